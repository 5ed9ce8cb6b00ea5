#pragma once

#include <indidome.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CYORL.h"
#include "ClientStop.h"
#include "NumberRange.h"
#include "StopReport.h"
#include "StopRequest.h"

class DomeDriverInterface;

namespace yorl {
class HostedDriver;
class MoveRule;
class PlugInLibrary;
class RoofStopper;
}  // namespace yorl
class RoofWorker;

// The YORL roll-off roof as an INDI dome: it loads libYORL by its two exported names, as the
// astronomy application does, and moves the roof only through that plug-in. The roof is the
// dome's shutter; a parked dome is a closed roof and an unparked dome an open one, and a roof at
// rest between its limits is neither.
//
// Every call into the plug-in that waits on the controller runs on a worker thread, so that the
// event loop answers clients while a poll is in flight; the stop goes out from the kit's stopper
// thread, since the plug-in lets it through while a poll holds the line. A client's stop is raised
// the moment the driver's input relay reads it (stopAskedAhead), ahead of whatever a flood queued
// before it, and is reported when libindi dispatches the request in its turn. What the driver
// shows of the roof after a stop comes from a status read after the stop pair, or says plainly
// that the roof is between its limits.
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
    // On the input relay's thread, the moment a client's request to stop is read: raises the stop
    // when the roof is linked (the motion stop only while the roof moves on the motion buttons,
    // as libindi then stops it), and, when held, keeps it for the request's turn in the event
    // loop.
    void stopAskedAhead(yorl::ClientStop stop, const std::string& device, bool held);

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
        // True once its command was handed to the worker: it may have reached the controller.
        bool posted = false;
        // False until the plug-in has taken the move in hand.
        bool commanded = false;
    };

    // What one call into the plug-in gave, with the controller's reply it read.
    struct Exchange {
        int result = 0;
        bool complete = false;
        std::string reply;
        // The count of stops when the exchange began, every stop asked for before it sent: a
        // stop counted since means its reply was read before that stop.
        unsigned stops = 0;
        // Whether any byte came from the controller during the exchange; if none, the last reply
        // is an older exchange's.
        bool heard = false;
    };

    // A client's stop the input relay raised ahead of libindi's dispatch, kept until its request
    // is handled; raise is the stop request's count right after it, none when no stop was due,
    // and movesPosted the count of moves handed to the worker when it was raised.
    struct StopAhead {
        yorl::ClientStop stop;
        std::optional<unsigned> raise;
        unsigned movesPosted = 0;
        Clock::time_point read;
    };

    bool newSwitch(const char* dev, const char* name, ISState* states, char* names[], int n,
                   const std::optional<yorl::ClientStop>& stop);
    // The stop the relay raised for this request, when it did.
    void takeStopAhead(yorl::ClientStop stop);
    // Drops the stops kept so long that their requests cannot still be on their way to libindi;
    // the lock is held.
    void forgetStaleStopsAhead();
    // True while a stop the relay raised waits for its request's turn: whatever was asked before
    // it must not reach the roof after it.
    bool stopAheadWaiting();
    void noteMoveInHand();
    void loadPlugIn();
    void followMountPark(XMLEle* root);
    bool mountLocksRoof() const;
    std::string connectFailure(int result, const std::string& lastEvent,
                               const std::string& lastReply) const;
    bool handlePark(ISState* states, char* names[], int n);
    bool handleAbort(bool asked);
    bool refuseNumber(INumberVectorProperty& property, double values[], char* names[], int n,
                      const yorl::NumberRange& range);
    IPState startMove(RoofMove move, Request request);
    void postMoveCommand();
    // On the worker, before an exchange: the count of stops, once every stop asked for so far
    // has gone out.
    unsigned beginExchange();
    // After a stop: a status read at once.
    void pollNow();
    void moveCommandAnswered(unsigned generation, const Exchange& exchange);
    std::string refusal(RoofMove move, int result, const StatusReading& reading) const;
    void postPoll();
    void pollAnswered(unsigned generation, bool duringMove, const Exchange& exchange);
    void judgeMove(const Exchange& exchange, const StatusReading& reading);
    void scheduleNextPoll();
    // Sends the stop pair through the stopper, or takes the report of the one the relay raised
    // for the request in hand.
    yorl::StopReport stopRoof();
    // stopSent says whether the stop pair went out before the move ended short.
    void endMove(bool reached, bool aborted, const std::string& problem, bool stopSent);
    // The property through which a move was asked for.
    ISwitchVectorProperty& requested(Request request);
    void showRoofAt(const StatusReading& reading);
    // Sets the park and shutter properties for where the roof is; sends them when send is true.
    void showRestingAt(RoofAt at, bool send);
    StatusReading showReply(const std::string& reply, bool send);
    // After a stop while the roof may have moved, until a status read after it: the lights say
    // the roof is at rest between its limits, and no reply from before the stop is shown.
    void showStopped();
    void reportProblem(const std::string& problem);

    std::string plugInPath_;
    std::unique_ptr<yorl::PlugInLibrary> plugIn_;
    std::unique_ptr<yorl::HostedDriver> hosted_;
    // Every stop while linked goes out through the stopper, which the worker makes and ends with
    // the link; the request outlives it.
    yorl::StopRequest stopRequest_;
    std::unique_ptr<yorl::RoofStopper> stopper_;
    std::unique_ptr<RoofWorker> worker_;
    // The dome the stop goes to, from any thread; set while the link is up.
    std::atomic<DomeDriverInterface*> stopTarget_{nullptr};
    // True from a move's request until it ends, for the stop on the way out.
    std::atomic<bool> roofMoving_{false};
    // Counts moves begun and ended, so that an answer for a move that is over is not judged.
    std::atomic<unsigned> moveGeneration_{0};
    // Counts stops, so that a move the worker sent while a stop went out is stopped again, and
    // a reply read before a stop is not shown as the roof now.
    std::atomic<unsigned> stopGeneration_{0};
    // Whether the move in hand was asked for by the motion buttons, for the relay's thread.
    std::atomic<bool> motionMoveInHand_{false};
    // Counts the moves handed to the worker: a stop the relay raised before one of them does not
    // stop it.
    std::atomic<unsigned> movesPosted_{0};

    // The stops the relay raised ahead, in the order libindi dispatches their requests, and the
    // device they must name; shared with the relay's thread.
    std::mutex aheadMutex_;
    std::deque<StopAhead> stopsAhead_;
    std::string stopDevice_;
    // The one taken for the switch request being handled.
    std::optional<StopAhead> stopAheadInHand_;
    // True from a stop until a status read after it was shown.
    bool readAfterStopWanted_ = false;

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
