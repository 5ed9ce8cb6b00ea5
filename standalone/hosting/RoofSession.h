#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CYORL.h"
#include "MoveGate.h"
#include "MoveRule.h"
#include "NumberRange.h"
#include "RoofDirection.h"
#include "RoofStatus.h"
#include "RoofStopper.h"
#include "SessionClock.h"
#include "SessionEvent.h"
#include "StopReport.h"
#include "StopRequest.h"

namespace yorl {

class HostedDriver;

// Where the roof stands as far as the session knows.
enum class RoofPosition { Unknown, Closed, Open, Moving, Between };
// "closed", "open", "moving", "between" (at rest short of both limits), "unknown".
const char* roofPositionName(RoofPosition position);

// A move the session commanded and follows.
struct MoveInProgress {
    const RoofDirection* direction = nullptr;
    std::string who;
    double elapsedSeconds = 0.0;
    double timeoutSeconds = 0.0;
};

// Everything a host may show of the roof at one moment, taken under one lock.
struct SessionSnapshot {
    bool linked = false;
    std::string port;
    bool portForThisRunOnly = false;
    // Moving while a move of the session's runs; between its limits after a stop until a status
    // reply read after the stop pair says where it came to rest.
    RoofPosition roof = RoofPosition::Unknown;
    SafetyWord safety = SafetyWord::None;  // the controller's last word on it
    MotionWord motion = MotionWord::None;  // the controller's last word on it
    // A move of the session's runs, or the controller last said the roof moves.
    bool moving = false;
    std::optional<MoveInProgress> move;
    std::string reply;  // the controller's last status reply, its terminator removed
    // That reply was read before a stop of the moving roof, and no reply since has said where it
    // came to rest: it may say the roof moves.
    bool replyBeforeStop = false;
    std::optional<double> replyAgeSeconds;  // how long ago it was read; none before any
    std::int64_t replyReadUtcMs = 0;
    std::string problem;  // why the last link, move, poll or stop went wrong; empty when none did
    // A status query failed after that reply was read: the reply may no longer hold.
    bool lookFailed = false;
    bool stopping = false;  // a stop pair is on its way to the wire
    // The link was lost, and has been neither made again nor ended on request since.
    bool linkLost = false;
    // Counts the stops asked for so far, so that a host can tell whether one came during a move
    // of its own.
    std::uint64_t stopsAsked = 0;
};

// How a link attempt went.
struct LinkReport {
    int code = 0;             // establishLink's result
    std::string portFailure;  // what the port reported of its failure, if it failed
    std::string lastWords;    // what the controller last said, terminator removed
    std::string sentence;     // what went wrong, naming the port; empty when linked
    bool regained = false;    // the link made again a link that was lost
    // The stop sent as soon as a link lost during a move was made again.
    std::optional<StopReport> stop;

    bool linked() const { return code == 0; }
};

// Where the roof came to rest once the session told it to stop: a status read through the plug-in
// right after the stop pair went out, so that no host shows a reply from before the stop as where
// the roof is.
struct StatusAfterStop {
    int code = 0;        // the completion query's result
    std::string reason;  // why it failed, as far as the line shows it
    RoofStatus status;   // what it read, when code is 0

    bool read() const { return code == 0; }
};

// How a request to move the roof went.
struct MoveStart {
    enum class Refusal {
        None,              // the move is under way and the session follows it
        NotLinked,         // the roof is not linked
        Unsafe,            // the controller reports the roof unsafe
        StatusUnreadable,  // the status read for the move could not be read
        AnswersLate,       // the reply that said safe was a late answer to an earlier query
        StopAsked,         // a stop was asked for as the move started
        CommandFailed,     // the move command itself failed
        Gated,             // the move gate (the mount) did not allow it; nothing went on the wire
    };
    Refusal refusal = Refusal::None;
    int code = 0;        // the plug-in's result for the start
    std::string reason;  // why the move did not start, in the session's one wording
    // The whole refusal as a host shows it: "open refused: <reason>; <what the stop did>".
    std::string problem;
    RoofStatus status;               // the status read for the start, before any stop
    std::optional<StopReport> stop;  // set whenever the roof was told to stop
    // Set whenever that stop went out.
    std::optional<StatusAfterStop> afterStop;

    bool started() const { return refusal == Refusal::None; }
};

// What one poll found.
struct PollReport {
    bool polled = false;       // a status query went to the plug-in
    int code = 0;              // its result
    RoofStatus status;         // what it read, before any stop; the last reading when none was made
    double moveSeconds = 0.0;  // how long the move polled had run when the poll's answer came
    // The verdict on the move in progress; none at rest, or when a stop or another move since
    // the poll began made its answer moot. StopAsked when a stop asked for through the request
    // alone (a signal) ended the move before the poll.
    std::optional<MoveVerdict> verdict;
    std::string problem;             // why the move ended short, or the poll failed
    std::optional<StopReport> stop;  // set whenever the roof was told to stop
    // Set whenever a stop that ended the move went out: the status read right after it.
    std::optional<StatusAfterStop> afterStop;
    // This poll found the link lost, and the session ended it: the port is closed.
    bool linkLost = false;

    bool moveEnded() const { return verdict && *verdict != MoveVerdict::Moving; }
};

// How a stop asked of a roof that may not be linked went.
struct StopAnyway {
    // The link made for the stop; code 0 when the roof was linked already.
    LinkReport link;
    // None only when no port could be opened, which leaves no way to the roof.
    std::optional<StopReport> stop;
};

// A roof's whole life in a host: the link, moves, polls judged by MoveRule, the stop through the
// RoofStopper, and a snapshot of where the roof stands. Every host (yorlctl, the INDI driver, the
// Alpaca server) is a face over one of these, so that they move, judge and stop the roof alike.
//
// It has no thread of its own but the stopper's: the host calls poll from its own loop, timer or
// poller, when nextPollDue says. Every call into the plug-in but the stop is serialised by an
// operation lock, so that a poll's verdict belongs to the move it polled; counters of moves and
// stops drop a verdict that a stop or another move has made moot. The stop takes no lock that a
// poll holds: it goes out through the stopper at once, even while a poll waits on the line.
class RoofSession {
public:
    struct Settings {
        std::string host;  // the host's name in the events
        std::chrono::milliseconds movePollInterval{kMovePollIntervalMs};
        std::chrono::milliseconds idlePollInterval{1000};
        bool portForThisRunOnly = false;
        // A host that runs one move after another clears each stop request once the session has
        // seen it answered, so that its waits end early only for the next; a host whose stop ends
        // the run (yorlctl) leaves it raised for its own look at it.
        bool clearsAnsweredStops = false;
        // A host that links again by itself has the session end a link that is lost: after a
        // poll that failed at the port, or after this many failed polls in a row. 0: the link is
        // kept whatever the polls find, and the host decides.
        int failedPollsForLinkLost = 0;
        // Each asked before every move, one for each concern (the mount, the weather), in this
        // order until one refuses; none of the move's commands go out unless all allow it. The
        // stop is never asked about. They must outlive the session; none lets every move be
        // tried.
        std::vector<MoveGate*> moveGates;
    };
    static constexpr int kMovePollIntervalMs = 500;
    // The time-outs a host takes for a move: a shorter one than a poll or two could judge
    // nothing, and a roof that needs more than a day has no working drive.
    static constexpr NumberRange kMoveTimeoutSeconds{1.0, 86400.0};
    // Who the events name for what the session does by itself, and for a stop that came through
    // the request alone (a signal).
    static constexpr const char* kSessionWho = "session";
    static constexpr const char* kStopRequestWho = "stop request";

    // The driver, the request and the clock must outlive the session; the observer, if any, too.
    RoofSession(HostedDriver& driver, StopRequest& stopRequest, SessionClock& clock,
                Settings settings, SessionObserver* observer = nullptr);
    // Stops a move in progress and ends the link; no other call may be running.
    ~RoofSession();
    RoofSession(const RoofSession&) = delete;
    RoofSession& operator=(const RoofSession&) = delete;

    // A link made again after a loss is a LinkRegained; when the link was lost during a move the
    // session commanded, or after a stop that could not be sent, the roof is told to stop first
    // thing, before anything else goes to it.
    LinkReport link(const std::string& who);
    // A move the session commanded is stopped first: nobody would follow it any more. Gives that
    // stop's report.
    std::optional<StopReport> unlink(const std::string& who);
    // The plug-in reads the status afresh and moves the roof only on a reply that says safe. After
    // any start that the plug-in did not carry out the roof is told to stop, since a port's failure
    // can look like a refusal and the stop pair is harmless on a roof at rest; the status is then
    // read again.
    // A host that queued the move hands stopsSoFar() as it was when the move was asked for: a
    // stop asked for since refuses it before anything goes to the plug-in.
    MoveStart startMove(const RoofDirection& direction, const std::string& who,
                        double timeoutSeconds,
                        std::optional<std::uint64_t> stopsWhenAsked = std::nullopt);
    // A completion poll of the move in progress, or a plain look at a roof at rest.
    PollReport poll();
    // Sends the stop pair at once and returns once it has gone out, whatever a poll is doing; the
    // next poll is due at once, to read where the roof came to rest.
    StopReport stop(const std::string& who);
    // A stop that must reach the wire whenever a port can be opened: a roof that is not linked is
    // linked for it, and when the controller does not identify itself the stop goes out all the
    // same over the port that stays open; the link made for it is ended afterwards.
    StopAnyway stopAnyway(const std::string& who);
    // The same for a roof that is linked, and nothing for one that is not. The stop is counted
    // under the same look at the link, so that an unlink that comes meanwhile ends the link only
    // once the stop pair is out: a client's stop never fails for a link that went down under it.
    std::optional<StopReport> stopIfLinked(const std::string& who);
    // An event of the host's own, such as a guard's, to the session's observer beside the
    // session's own events, with the time and the controller's last reply; it sends nothing.
    void report(SessionEvent::Kind kind, const std::string& who, const std::string& detail);
    // A stop the host raised through the request on a thread that does not wait for it (a reader
    // of its clients' input, which raises it the moment it reads the client's request), taken as
    // a stop asked for by who: waits until the stop that answers the raise numbered raise
    // (raises() read right after it) has gone out, and reports it, as stop does.
    StopReport stopAnswering(unsigned raise, const std::string& who);
    // How many stops have been asked for so far, through the session and the request alike. A
    // host that queues a move reads it when the move is asked for and hands it to startMove, so
    // that a stop asked for in between keeps the roof where it is.
    std::uint64_t stopsSoFar() const;
    // Stores the port the next link opens; why it was not stored, or nothing when it was.
    std::optional<std::string> setPort(const std::string& name);

    SessionSnapshot snapshot() const;
    bool linked() const;
    bool moveInProgress() const;
    SessionClock::TimePoint nextPollDue() const;
    std::chrono::milliseconds untilNextPoll() const;
    // Waits on the clock until the next poll is due; true when a stop request ended the wait.
    bool waitForNextPoll();
    void setIdlePollInterval(std::chrono::milliseconds interval);
    // For the moves that start from now on.
    void setMovePollInterval(std::chrono::milliseconds interval);

private:
    struct Move {
        const RoofDirection* direction;
        std::string who;
        SessionClock::TimePoint began;
        double timeoutSeconds;
        MoveRule rule;
    };

    // Stops asked for through the session and through the request alike; the lock is held.
    std::uint64_t stopCount() const;
    // A stop that came through the request alone since the session last looked (a signal) is
    // taken into account: the move it stopped ends. Gives the stop's report if there was one.
    std::optional<StopReport> noticeRequestedStop();
    StopReport stopThroughStopper(const std::string& who);
    // Sends a stop already counted in stopsInFlight_ (and in stopsAsked_, or as the request's raise
    // numbered raise, which the stopper then answers).
    StopReport sendCountedStop(const std::string& who,
                               std::optional<unsigned> raise = std::nullopt);
    // The roof was told to stop: the move in progress, if any, is over, and a roof that moved
    // stands between its limits until a reply read after the stop says where; the lock is held.
    void afterStop(const StopReport& report);
    // Ends a link that the poll just found lost; the operation lock is held.
    void loseLink(const std::string& reason, std::size_t commandMark);
    // Reads the status through the plug-in right after a stop pair went out, and takes it as where
    // the roof is unless another stop came meanwhile; the operation lock is held.
    StatusAfterStop readAfterStop(const RoofDirection& direction);
    // Takes a status reply as what the roof is now, and keeps what it changed of the safety word
    // and the roof's place for the events; the lock is held.
    void takeReading(const RoofStatus& status, SessionClock::TimePoint at);
    void endMove();
    // What readings changed of the safety word and the roof's place, for the events.
    using ReadingChanges = std::vector<std::pair<SessionEvent::Kind, std::string>>;

    // No lock is held for these.
    void emit(SessionEvent::Kind kind, const std::string& who, const std::string& detail,
              std::size_t commandMark);
    // Tells the changes that readings made since they were last told, after the operation's own
    // events.
    void tellReadingChanges();
    void tellReadingChanges(const ReadingChanges& changes);
    PollReport pollOnce();

    HostedDriver& driver_;
    StopRequest& request_;
    SessionClock& clock_;
    Settings settings_;
    SessionObserver* observer_;

    // Held across every call into the plug-in but the stop.
    std::mutex operationMutex_;
    // Guards everything below; never held across a call into the plug-in.
    mutable std::mutex stateMutex_;
    bool linked_ = false;
    std::string port_;
    std::optional<Move> move_;
    // Counts every start and end of a move, so that a poll's verdict applies only to its move.
    std::uint64_t moveSerial_ = 0;
    // Counts stops asked for through the session, each before it goes to the stopper.
    std::uint64_t stopsAsked_ = 0;
    int stopsInFlight_ = 0;
    // Told whenever a stop in flight has gone out, for an unlink that waits for them.
    std::condition_variable stopsGone_;
    // The request's raises, and the stopper's stops, that the session has accounted for.
    unsigned raisesSeen_ = 0;
    RoofStopper::StopMark stopsSeen_ = 0;
    RoofPosition roof_ = RoofPosition::Unknown;
    SafetyWord safety_ = SafetyWord::None;
    MotionWord motion_ = MotionWord::None;
    bool controllerSaysMoving_ = false;
    bool betweenUntilRead_ = false;
    std::string reply_;
    std::optional<SessionClock::TimePoint> replyReadAt_;
    std::int64_t replyReadUtcMs_ = 0;
    std::string problem_;
    SessionClock::TimePoint nextPoll_{};
    bool lookFailed_ = false;
    // The polls that failed in a row, and whether a move of the session's was under way in them.
    int failedPolls_ = 0;
    bool moveInFailedPolls_ = false;
    bool lastStopFailed_ = false;
    bool linkLost_ = false;
    // The roof is told to stop as soon as the link is made again.
    bool stopOwed_ = false;
    // What the events last told of the safety word and the roof's place since the link was made,
    // and the changes that readings made and no event has told yet.
    std::optional<SafetyWord> toldSafety_;
    std::optional<RoofPosition> toldRoof_;
    ReadingChanges readingChanges_;

    std::unique_ptr<RoofStopper> stopper_;
};

}  // namespace yorl
