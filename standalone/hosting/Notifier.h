#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "SessionClock.h"
#include "SessionEvent.h"
#include "StopRequest.h"

namespace yorl {

// A kind of event that needs a person, and how its notice is headed.
struct NoticeKind {
    SessionEvent::Kind kind;
    const char* title;     // the notice's title
    const char* priority;  // as ntfy names it: "urgent", "high", "default"
    int priorityLevel;     // the same from 1 to 5, as JSON receivers take it
    const char* tags;      // ntfy's tags, comma-separated
};

// Every kind a notice is sent for, in one table: a kind added to the sessions' events that needs
// a person is one line here.
const std::vector<NoticeKind>& noticeKinds();
const NoticeKind* findNoticeKind(SessionEvent::Kind kind);

// Reads a list of kinds by their event names ("move-refused,move-timed-out"), or "all"; gives
// why the list cannot be used, naming the kinds there are.
std::optional<std::string> readNoticeKinds(const std::string& list,
                                           std::set<SessionEvent::Kind>& kinds);

// How a notice is written: the plain text that ntfy and similar push services take, with its
// title, priority and tags as headers; or one JSON object with all of it, for a webhook.
enum class NoticeFormat { Text, Json };

// Sends a notice over HTTP for each event of the kinds chosen, from a thread of its own, so that
// no session ever waits on the network: an event is queued (a bounded queue, the newest dropped
// and counted when it is full) and the call returns. At most one notice a kind is sent in each
// period; the events of that kind that come within it are counted, and a notice at its end says
// how many there were and gives the last. A notice the receiver does not take (no answer, 5xx,
// 429) is tried again after a back-off that doubles, a bounded number of times, then given up
// and reported; any other refusal is reported at once, since trying again would not help.
class Notifier : public SessionObserver {
public:
    struct Settings {
        std::string url;  // http only; see HttpClient
        NoticeFormat format = NoticeFormat::Text;
        std::set<SessionEvent::Kind> kinds;  // empty: every kind of noticeKinds()
        std::chrono::milliseconds perKindPeriod{60000};
        int tries = 3;
        std::chrono::milliseconds firstRetryAfter{2000};
        std::chrono::milliseconds requestDeadline{5000};
        std::size_t queueLimit = 32;
    };
    // Hears, on the notifier's thread, each notice given up, in a sentence.
    using Report = std::function<void(const std::string&)>;

    // The clock must outlive the notifier; waits for a retry or for a period's end go through it.
    Notifier(Settings settings, SessionClock& clock, Report report);
    // What is queued, and the counts of periods not yet ended, is sent with one try each until a
    // try fails; the rest is reported as not sent.
    ~Notifier() override;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Queues the event if its kind was chosen; never waits on anything but a short lock.
    void sessionEvent(const SessionEvent& event) override;

    // Notices the receiver took, for a host's figures and the tests.
    std::uint64_t delivered() const;

private:
    struct Pending {
        SessionEvent last;
        unsigned count = 0;
        std::int64_t firstUtcMs = 0;
    };
    struct KindState {
        std::optional<SessionClock::TimePoint> lastSent;
        std::optional<Pending> held;  // events of the period, said at its end
    };

    void run();
    // Sends the notice now, or holds it for its period's end.
    void take(const SessionEvent& event, bool ending);
    // The events a period held, as one notice: the last, with the count of the others.
    void sendHeld(KindState& state, bool ending);
    // Sends with retries, and reports a notice given up; as the program ends, one try each
    // until one fails, and a count of the rest.
    void deliver(const SessionEvent& event, unsigned more, std::int64_t sinceUtcMs, bool ending);
    std::optional<SessionClock::TimePoint> nextHeldDue() const;

    const Settings settings_;
    SessionClock& clock_;
    Report report_;
    HttpClient client_;

    mutable std::mutex mutex_;
    std::deque<SessionEvent> queue_;
    std::uint64_t overflowed_ = 0;
    bool ending_ = false;
    std::uint64_t delivered_ = 0;
    // Raised for each event queued and for the end, so that a wait on the clock ends early;
    // the second for the end alone, which cuts a back-off short.
    StopRequest wake_;
    StopRequest end_;

    // The notifier thread's own.
    std::map<SessionEvent::Kind, KindState> kinds_;
    bool failedAtEnd_ = false;
    std::uint64_t notSentAtEnd_ = 0;
    std::thread thread_;
};

}  // namespace yorl
