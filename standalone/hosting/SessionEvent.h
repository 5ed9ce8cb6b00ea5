#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yorl {

// One thing that happened in a roof's session, as a journal or a notice would keep it.
struct SessionEvent {
    enum class Kind {
        LinkMade,          // the controller identified itself and answered a status query
        LinkFailed,        // a link was asked for and not made
        LinkEnded,         // the link was ended on request
        MoveAsked,         // someone asked for an opening or a closing
        MoveStarted,       // the move went out on a status reply that said safe
        MoveRefused,       // the move did not start, or was stopped as it started; detail says why
        MoveReached,       // the roof reached the limit the move was for
        MoveStoppedShort,  // the roof came to rest between its limits during the move
        MoveTimedOut,      // the move outlasted its time-out
        UnsafeDuringMove,  // the controller reported the roof unsafe while it moved
        PollFailed,        // a status query failed, during a move or at rest
        StopAsked,         // someone asked for the roof to stop
        StopSent,          // both halves of the stop pair went out
        StopFailed,        // the stop pair could not be sent: the roof may still be moving
        LinkLost,          // the port failed, or polls failed one after another, on a linked roof
        LinkRegained,      // a link lost earlier was made again
        // The guards that close the roof by themselves (CloseGuard).
        WeatherUnsafe,      // the weather sensor read unsafe, or could not be read
        WeatherSafe,        // the weather sensor reads safe again
        WatchdogLapsed,     // no client asked anything for the watchdog's time, the roof not closed
        GuardCloseRefused,  // a guard's close was refused; detail says why; it tries again
        GuardHeldOff,       // a guard's close was stopped or kept ending short: it closes no more
        // What a status reply says that no event above tells: a timeline draws from these.
        // The controller's safety word changed, at rest or moving; detail ends in it.
        SafetyChanged,
        // The roof's place changed with no move of the session's to account for it (the
        // controller's own buttons, another host, where a stopped roof came to rest, the first
        // reply of a link); detail ends in roofPositionName's word.
        RoofChanged,
    };

    std::int64_t utcMs = 0;  // when it happened, milliseconds since 1970-01-01 00:00 UTC
    std::string host;        // the host the session runs in ("yorl-alpaca")
    Kind kind = Kind::LinkMade;
    // Who asked, in the host's words ("client 7 at 192.168.1.20", "yorlctl"); for what the
    // session does by itself (a verdict on a poll, a stop that ends a move short), "session".
    std::string who;
    std::string detail;             // what happened, in a sentence
    std::vector<std::string> sent;  // the commands that went on the wire for it, as written
    std::string reply;              // the controller's last reply by then, as it came
};

// The event's kind as one word for a journal ("move-reached").
const char* eventKindName(SessionEvent::Kind kind);

// Hears a session's events as they happen, on the thread that made each one, with none of the
// session's own state locked. It may call the session's stop and snapshot, and nothing else: an
// event may come from inside another of the session's operations.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void sessionEvent(const SessionEvent& event) = 0;
};

// Tells several observers of one session each event in turn; those left null are skipped.
class SessionObservers : public SessionObserver {
public:
    explicit SessionObservers(std::vector<SessionObserver*> observers);
    void sessionEvent(const SessionEvent& event) override;

private:
    std::vector<SessionObserver*> observers_;
};

}  // namespace yorl
