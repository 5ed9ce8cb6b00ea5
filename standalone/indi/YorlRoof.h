#pragma once

#include <indidome.h>

#include <chrono>
#include <memory>
#include <string>

#include "CYORL.h"

namespace yorl {
class HostedDriver;
class MoveRule;
class PlugInLibrary;
}  // namespace yorl

// The YORL roll-off roof as an INDI dome: it loads libYORL by its two exported names, as the
// astronomy application does, and moves the roof only through that plug-in. The roof is the
// dome's shutter; a parked dome is a closed roof and an unparked dome an open one.
class YorlRoof : public INDI::Dome {
public:
    static constexpr const char* kDeviceName = "YORL Roof";
    // How long a move may take before the roof is told to stop, unless the user sets another.
    static constexpr double kDefaultMoveTimeoutSeconds = 120;

    // plugInPath names the libYORL to load on the first connect.
    explicit YorlRoof(std::string plugInPath);
    ~YorlRoof() override;
    YorlRoof(const YorlRoof&) = delete;
    YorlRoof& operator=(const YorlRoof&) = delete;

    const char* getDefaultName() override;
    bool initProperties() override;
    void ISGetProperties(const char* dev) override;
    bool updateProperties() override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                     int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                     int n) override;
    bool ISSnoopDevice(XMLEle* root) override;
    void TimerHit() override;

protected:
    bool Connect() override;
    bool Disconnect() override;
    IPState ControlShutter(ShutterOperation operation) override;
    IPState Move(DomeDirection dir, DomeMotionCommand operation) override;
    IPState Park() override;
    IPState UnPark() override;
    bool Abort() override;
    bool saveConfigItems(FILE* fp) override;

private:
    using Clock = std::chrono::steady_clock;

    enum class RoofMove { None, Opening, Closing };
    // The property through which the move was asked for, which carries its outcome.
    enum class Request { Shutter, Park, Motion };

    bool loadPlugIn();
    void followMountPark(XMLEle* root);
    bool mountLocksRoof() const;
    std::string connectFailure(int result) const;
    IPState startMove(RoofMove move, Request request);
    // Sends a move through the plug-in, which first reads whether the roof is safe.
    int commandMove(RoofMove move);
    std::string refusal(RoofMove move, int result, const StatusReading& reading) const;
    void pollMove();
    void pollIdle();
    // Sends the stop pair and says whether both halves went out.
    bool stopRoof();
    void endMove(bool reached, const std::string& problem);
    // The property through which a move was asked for.
    ISwitchVectorProperty& requested(Request request);
    void showRoofAt(const StatusReading& reading);
    void showParked(bool parked);
    StatusReading showLastReply();
    void reportProblem(const std::string& problem);
    std::string resultText(int result) const;

    std::string plugInPath_;
    std::unique_ptr<yorl::PlugInLibrary> plugIn_;
    std::unique_ptr<yorl::HostedDriver> hosted_;

    RoofMove move_ = RoofMove::None;
    Request request_ = Request::Shutter;
    Clock::time_point moveBegan_;
    std::unique_ptr<yorl::MoveRule> watch_;
    // False until the plug-in has taken the move in hand.
    bool moveCommanded_ = false;
    int timerId_ = -1;
    bool configLoaded_ = false;
    // Whether the snooped mount last said it is parked, and not busy parking.
    bool mountParked_ = false;

    IText portT_[1]{};
    ITextVectorProperty portTP_{};
    INumber moveTimeoutN_[1]{};
    INumberVectorProperty moveTimeoutNP_{};
    ILight safetyL_[1]{};
    ILightVectorProperty safetyLP_{};
    ILight motionL_[4]{};
    ILightVectorProperty motionLP_{};
    IText reportT_[2]{};
    ITextVectorProperty reportTP_{};
};
