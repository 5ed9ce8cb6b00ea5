#pragma once

#include <indidome.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ClientStop.h"
#include "NumberRange.h"
#include "RoofRecords.h"
#include "SessionClock.h"
#include "StopReport.h"
#include "StopRequest.h"
#include "StopsAhead.h"

namespace yorl {
class HostSetup;
class RoofSession;
struct MoveStart;
struct PollReport;
struct RoofDirection;
struct SessionSnapshot;
}  // namespace yorl
class RoofWorker;

// The YORL roll-off roof as an INDI dome: a face over the host kit's roof session, which links,
// moves, judges and stops the roof through libYORL as it does for every host. What is the
// driver's own is INDI's: its properties, the mount policy, and what a parked or unparked dome
// and its shutter say of the roof. The roof is the dome's shutter; a parked dome is a closed roof
// and an unparked dome an open one, and a roof at rest between its limits is neither.
//
// Every session call that waits on the controller runs on a worker thread, so that the event loop
// answers clients while a poll is in flight; the stop goes out from the session's stopper thread,
// since the plug-in lets it through while a poll holds the line. A client's stop is raised the
// moment the driver's input relay reads it (stopAskedAhead), ahead of whatever a flood queued
// before it, and is reported when libindi dispatches the request in its turn. What the driver
// shows of the roof after a stop comes from a status read after the stop pair, or says plainly
// that the roof is between its limits.
class YorlRoof : public INDI::Dome {
public:
    static constexpr const char* kDeviceName = "YORL Roof";
    // Who the session's events name for what the driver does by itself.
    static constexpr const char* kDriverWho = "indi_yorl_roof";
    // The driver's own stops: as it ends, and when a client unlinks a moving roof.
    static constexpr const char* kEndingWho = "indi_yorl_roof, ending";
    static constexpr const char* kUnlinkStopWho = "indi_yorl_roof, unlinked during the move";
    // INDI names no client to a driver: the events name the property a request came through.
    static std::string clientWho(const char* property);
    // How long a move may take before the roof is told to stop, unless the user sets another.
    static constexpr double kDefaultMoveTimeoutSeconds = 120;
    // The poll periods a client may set: faster would keep the line busy with status queries,
    // slower would watch a move too seldom to stop it in time.
    static constexpr double kFastestPollMs = 50;
    static constexpr double kSlowestPollMs = 10000;
    static constexpr const char* kMountLockText =
        "the mount is not parked: the mount policy keeps the roof where it is";

    // plugInPath names the libYORL to load on the first connect; empty for the one beside the
    // driver program.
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

    // Sends the stop pair if a move is asked for or in progress; for the driver's way out, from
    // any thread.
    void stopIfMoving();
    // On the input relay's thread, the moment a client's request to stop is read: raises the stop
    // when the roof is linked (the motion stop only while the roof moves on the motion buttons,
    // as libindi then stops it), and, when held, keeps it for the request's turn in the event
    // loop.
    void stopAskedAhead(yorl::ClientStop stop, const std::string& device, bool held);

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
    // The property through which a move was asked for, which carries its outcome.
    enum class Request { Shutter, Park, Motion };
    // Where the park and shutter properties show the roof.
    enum class RoofAt { Unknown, Closed, Open, Between, Moving };
    // How a request in hand ended.
    enum class Ending { Reached, Aborted, Failed };

    // A move a client asked for, whose property shows it Busy until the session says how it
    // ended.
    struct AskedMove {
        const yorl::RoofDirection* direction = nullptr;
        Request request = Request::Shutter;
        std::chrono::steady_clock::time_point asked;
        // The move command may have reached the controller: the roof may have moved.
        bool mayHaveMoved = false;
        // The controller's late answers held the move back: it is asked for again at the next
        // poll.
        bool waitsForRetry = false;
    };

    // RoofProperties.cpp: the properties, their values from clients and the configuration.
    bool refuseNumber(INumberVectorProperty& property, double values[], char* names[], int n,
                      const yorl::NumberRange& range);
    // The journal's and the notices' settings, each checked whole before it is kept and saved.
    void newJournalSetting(char* texts[], char* names[], int n);
    void newNoticeSetting(char* texts[], char* names[], int n);
    void followMountPark(XMLEle* root);
    bool mountLocksRoof() const;
    std::chrono::milliseconds pollPeriod();

    // YorlRoof.cpp: the requests that move or stop the roof.
    bool newSwitch(const char* dev, const char* name, ISState* states, char* names[], int n,
                   const std::optional<yorl::ClientStop>& stop);
    bool handlePark(ISState* states, char* names[], int n);
    bool handleAbort(bool asked);

    // RoofLink.cpp: the session's life, its moves and polls on the worker.
    std::string linkOnWorker(const std::string& port);
    IPState askMove(const yorl::RoofDirection& direction, Request request);
    void postMove(const yorl::RoofDirection& direction, Request request);
    // A move the mount policy keeps back: refused before anything goes to the controller.
    void refuseForMount(const yorl::RoofDirection& direction, Request request);
    void moveAnswered(const yorl::MoveStart& start);
    void postPoll();
    void pollAnswered(const yorl::PollReport& report);
    // The stop the relay raised for the request in hand, or a stop of the driver's own; none when
    // the roof is not linked.
    std::optional<yorl::StopReport> stopRoof(const std::string& who);
    // Abort, for a stop asked for through this property.
    bool abortFor(const char* property);
    // The journal and notices as last chosen, made afresh when they differ from those in hand;
    // for a connect, before its session is made.
    void takeRecordsChoice();
    // Sets the timer for the next poll the session says is due, unless an exchange is in flight.
    void scheduleNextPoll();
    void takeSession(std::unique_ptr<yorl::RoofSession> session);

    // RoofView.cpp: the session's snapshot and reports as INDI states and texts.
    void endRequest(Ending ending, const std::string& problem);
    // The property through which a move was asked for.
    ISwitchVectorProperty& requested(Request request);
    void showSession(const yorl::SessionSnapshot& shot, bool send);
    // Follows where the roof is, also when it moved without this driver.
    void showRoofAt(const yorl::SessionSnapshot& shot);
    // Sets the park and shutter properties for where the roof is; sends them when send is true.
    void showRestingAt(RoofAt at, bool send);
    void showBusy(const yorl::RoofDirection& direction, Request request);
    void reportProblem(const std::string& problem);
    // Shows an aborted move's words in the report without calling them a fault.
    void reportAborted(const std::string& words);
    // Shows a journal that cannot be written, once, and when it is written again; and the
    // notices that were given up.
    void showRecords();

    std::string plugInPath_;
    std::unique_ptr<RoofWorker> worker_;
    // Made on the worker at the first connect that loads the plug-in, and kept.
    std::unique_ptr<yorl::HostSetup> setup_;
    // Raised for every stop, by the session's stopper, and by the input relay the moment it reads
    // a client's stop; the session clears each once it is answered.
    yorl::StopRequest stopRequest_;
    yorl::SystemSessionClock clock_;
    // The journal and notices that hear the sessions; replaced only while no session runs.
    std::unique_ptr<RoofRecords> records_;
    // What the settings last took, for the next connect.
    JournalChoice journalChoice_;
    NoticeChoice noticeChoice_;
    // The journal's problem as the driver last showed it.
    std::string journalProblemShown_;
    // The session of the link in hand. Made and ended on the worker while the event loop waits;
    // the relay's thread and the way out read it under the lock.
    std::mutex sessionMutex_;
    std::unique_ptr<yorl::RoofSession> session_;
    std::atomic<bool> linked_{false};
    // Counts the sessions, so that the worker's answer for an ended one is dropped.
    unsigned sessionSerial_ = 0;
    // True from a move's request until it ends, for the stop on the way out.
    std::atomic<bool> moveAsked_{false};
    // Whether the move in hand was asked for by the motion buttons, for the relay's thread.
    std::atomic<bool> motionMoveInHand_{false};
    yorl::StopsAhead stopsAhead_;
    // The one taken for the switch request being handled.
    std::optional<yorl::StopsAhead::Ahead> stopAheadInHand_;

    std::optional<AskedMove> asked_;
    // Moves handed to the worker and not yet answered: an answer while another is on its way is
    // for a request that a later one took over.
    int startsInFlight_ = 0;
    bool pollInFlight_ = false;
    int timerId_ = -1;
    bool configLoaded_ = false;
    bool connectedPropertiesDefined_ = false;
    RoofAt roofAt_ = RoofAt::Unknown;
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
    IText journalT_[2]{};
    ITextVectorProperty journalTP_{};
    IText noticeT_[3]{};
    ITextVectorProperty noticeTP_{};
};
