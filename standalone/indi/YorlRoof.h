#pragma once

#include <indidome.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "CYORL.h"
#include "NumberRange.h"

class DomeDriverInterface;

namespace yorl {
class HostedDriver;
class MoveRule;
class PlugInLibrary;
}  // namespace yorl
class RoofWorker;

// The YORL roll-off roof as an INDI dome: it loads libYORL by its two exported names, as the
// astronomy application does, and moves the roof only through that plug-in. The roof is the
// dome's shutter; a parked dome is a closed roof and an unparked dome an open one, and a roof at
// rest between its limits is neither.
//
// Every call into the plug-in that waits on the controller runs on a worker thread, so that the
// event loop answers clients while a poll is in flight; the stop alone is sent from the thread
// that asks for it, since the plug-in lets it through while a poll holds the line.
class YorlRoof : public INDI::Dome {
public:
    static constexpr const char* kDeviceName = "YORL Roof";
    // How long a move may take before the roof is told to stop, unless the user sets another.
    static constexpr double kDefaultMoveTimeoutSeconds = 120;
    // The poll periods a client may set: faster would keep the line busy with status queries,
    // slower would watch a move too seldom to stop it in time.
    static constexpr double kFastestPollMs = 50;
    static constexpr double kSlowestPollMs = 10000;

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

public:
    // Sends the stop pair if a move is in progress; for the driver's way out, from any thread.
    void stopIfMoving();

private:
    using Clock = std::chrono::steady_clock;

    enum class RoofMove { None, Opening, Closing };
    // The property through which the move was asked for, which carries its outcome.
    enum class Request { Shutter, Park, Motion };
    // Where the controller last said the roof rests.
    enum class RoofAt { Unknown, Closed, Open, Between, Moving };

    // A move the driver has asked for and watches.
    struct MoveInHand {
        RoofMove move = RoofMove::None;
        Request request = Request::Shutter;
        Clock::time_point began;
        std::shared_ptr<yorl::MoveRule> watch;
        // False until the plug-in has taken the move in hand.
        bool commanded = false;
    };

    // What one call into the plug-in gave, with the controller's reply it read.
    struct Exchange {
        int result = 0;
        bool complete = false;
        std::string reply;
    };

    void loadPlugIn();
    void followMountPark(XMLEle* root);
    bool mountLocksRoof() const;
    std::string connectFailure(int result, const std::string& lastEvent,
                               const std::string& lastReply) const;
    bool handlePark(ISState* states, char* names[], int n);
    bool handleAbort();
    bool refuseNumber(INumberVectorProperty& property, double values[], char* names[], int n,
                      const yorl::NumberRange& range);
    IPState startMove(RoofMove move, Request request);
    void postMoveCommand();
    void moveCommandAnswered(unsigned generation, const Exchange& exchange);
    std::string refusal(RoofMove move, int result, const StatusReading& reading) const;
    void postPoll();
    void pollAnswered(unsigned generation, bool duringMove, const Exchange& exchange);
    void judgeMove(const Exchange& exchange, const StatusReading& reading);
    void scheduleNextPoll();
    // Sends the stop pair and says whether both halves went out.
    bool stopRoof();
    void endMove(bool reached, bool aborted, const std::string& problem);
    // The property through which a move was asked for.
    ISwitchVectorProperty& requested(Request request);
    void showRoofAt(const StatusReading& reading);
    // Sets the park and shutter properties for where the roof is; sends them when send is true.
    void showRestingAt(RoofAt at, bool send);
    StatusReading showReply(const std::string& reply, bool send);
    void reportProblem(const std::string& problem);

    std::string plugInPath_;
    std::unique_ptr<yorl::PlugInLibrary> plugIn_;
    std::unique_ptr<yorl::HostedDriver> hosted_;
    std::unique_ptr<RoofWorker> worker_;
    // The dome the stop goes to, from any thread; set while the link is up.
    std::atomic<DomeDriverInterface*> stopTarget_{nullptr};
    // True from a move's request until it ends, for the stop on the way out.
    std::atomic<bool> roofMoving_{false};
    // Counts moves begun and ended, so that an answer for a move that is over is not judged.
    std::atomic<unsigned> moveGeneration_{0};
    // Counts stops, so that a move the worker sent while a stop went out is stopped again.
    std::atomic<unsigned> stopGeneration_{0};

    std::optional<MoveInHand> move_;
    // The move under way when another was asked for, watched again if the new one is refused.
    std::optional<MoveInHand> supersededMove_;
    int exchangesInFlight_ = 0;
    Clock::time_point nextPollDue_;
    int timerId_ = -1;
    bool configLoaded_ = false;
    bool connectedPropertiesDefined_ = false;
    RoofAt roofAt_ = RoofAt::Unknown;
    // The reply the link read, shown once the properties it fills are defined.
    std::string linkReply_;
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
