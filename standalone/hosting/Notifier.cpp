#include "Notifier.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "ShownText.h"

namespace yorl {

namespace {

using Kind = SessionEvent::Kind;

// "2026-01-01 21:04:05" (or with a T between, for JSON), in UTC.
std::string utcText(std::int64_t utcMs, char between = ' ') {
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[32] = {};
    const char format[] = {'%', 'Y', '-', '%', 'm', '-', '%', 'd', between,
                           '%', 'H', ':', '%', 'M', ':', '%', 'S', '\0'};
    if (std::strftime(text, sizeof text, format, &parts) == 0) return "";
    return text;
}

std::string clockText(std::int64_t utcMs) {
    return utcText(utcMs).substr(11);
}

struct Notice {
    const NoticeKind* kind;
    std::string contentType;
    std::string body;
    HttpHeaders headers;
};

std::string messageText(const SessionEvent& event, unsigned more, std::int64_t sinceUtcMs) {
    std::string text = printableText(event.detail);
    if (!event.who.empty()) text += "\nBy: " + printableText(event.who);
    if (!event.reply.empty()) text += "\nThe controller said: " + quotedReply(event.reply);
    if (more > 0) {
        text += "\n" + std::to_string(more) + " more like this since " + clockText(sinceUtcMs) +
                " UTC, not sent one by one.";
    }
    text += "\n" + printableText(event.host) + ", " + utcText(event.utcMs) + " UTC";
    return text;
}

Notice composed(const NoticeKind& kind, NoticeFormat format, const SessionEvent& event,
                unsigned more, std::int64_t sinceUtcMs) {
    Notice notice{&kind, "", "", {}};
    const std::string message = messageText(event, more, sinceUtcMs);
    if (format == NoticeFormat::Text) {
        notice.contentType = "text/plain; charset=utf-8";
        notice.body = message;
        notice.headers = {{"Title", kind.title}, {"Priority", kind.priority}, {"Tags", kind.tags}};
        return notice;
    }
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    std::string rest = kind.tags;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        tags.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    // In the order the fields are documented, for a person reading a receiver's log.
    const nlohmann::ordered_json body = {
        {"title", kind.title},
        {"message", message},
        {"priority", kind.priorityLevel},
        {"tags", tags},
        {"kind", eventKindName(event.kind)},
        {"host", event.host},
        {"who", event.who},
        {"detail", event.detail},
        {"reply", event.reply},
        {"time", utcText(event.utcMs, 'T') + "Z"},
        {"more", more},
    };
    notice.contentType = "application/json";
    // The controller's reply and a client's name are bytes from outside: any that are not UTF-8
    // become U+FFFD, so that the body is JSON whatever came down the line.
    notice.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return notice;
}

}  // namespace

const std::vector<NoticeKind>& noticeKinds() {
    static const std::vector<NoticeKind> kinds = {
        {Kind::MoveStoppedShort, "Roof stopped short", "high", 4, "warning"},
        {Kind::MoveRefused, "Roof move refused", "high", 4, "no_entry"},
        {Kind::MoveTimedOut, "Roof move timed out", "high", 4, "hourglass"},
        {Kind::UnsafeDuringMove, "Roof unsafe during a move", "urgent", 5, "rotating_light"},
        {Kind::StopFailed, "Roof stop not sent", "urgent", 5, "sos"},
        {Kind::LinkLost, "Roof link lost", "high", 4, "electric_plug"},
        {Kind::WeatherUnsafe, "Weather unsafe: the roof will be closed", "high", 4,
         "cloud_with_rain"},
        {Kind::WatchdogLapsed, "Clients quiet: the roof will be closed", "high", 4, "zzz"},
        {Kind::GuardCloseRefused, "Roof close refused", "urgent", 5, "no_entry"},
        {Kind::GuardHeldOff, "Roof left open: closing given up", "urgent", 5, "sos"},
    };
    return kinds;
}

const NoticeKind* findNoticeKind(SessionEvent::Kind kind) {
    for (const NoticeKind& notice : noticeKinds()) {
        if (notice.kind == kind) return &notice;
    }
    return nullptr;
}

std::optional<std::string> readNoticeKinds(const std::string& list,
                                           std::set<SessionEvent::Kind>& kinds) {
    std::set<SessionEvent::Kind> chosen;
    std::string names;
    for (const NoticeKind& notice : noticeKinds()) {
        names += (names.empty() ? "" : ", ") + std::string(eventKindName(notice.kind));
    }
    std::string rest = list;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string name = rest.substr(0, comma);
        if (name == "all") {
            for (const NoticeKind& notice : noticeKinds()) chosen.insert(notice.kind);
        } else {
            const NoticeKind* found = nullptr;
            for (const NoticeKind& notice : noticeKinds()) {
                if (name == eventKindName(notice.kind)) found = &notice;
            }
            if (found == nullptr) {
                return "no notice is sent for \"" + printableText(name) +
                       "\": the kinds are all, " + names;
            }
            chosen.insert(found->kind);
        }
        if (comma == std::string::npos) break;
        rest = rest.substr(comma + 1);
    }
    kinds = std::move(chosen);
    return std::nullopt;
}

Notifier::Notifier(Settings settings, SessionClock& clock, Report report)
    : settings_(std::move(settings)), clock_(clock), report_(std::move(report)) {
    thread_ = std::thread([this] { run(); });
}

Notifier::~Notifier() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    end_.raise();
    wake_.raise();
    thread_.join();
}

void Notifier::sessionEvent(const SessionEvent& event) {
    const NoticeKind* kind = findNoticeKind(event.kind);
    if (kind == nullptr) return;
    if (!settings_.kinds.empty() && settings_.kinds.count(event.kind) == 0) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return;
        if (queue_.size() >= settings_.queueLimit) {
            ++overflowed_;
            return;
        }
        queue_.push_back(event);
    }
    wake_.raise();
}

std::uint64_t Notifier::delivered() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

void Notifier::run() {
    while (true) {
        wake_.clear();
        std::optional<SessionEvent> next;
        bool ending = false;
        std::uint64_t overflowed = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            ending = ending_;
            overflowed = std::exchange(overflowed_, 0);
        }
        if (overflowed > 0) {
            report_(std::to_string(overflowed) +
                    " notices were dropped: more events came at once than the queue holds");
        }
        if (next) {
            take(*next, ending);
            continue;
        }
        if (ending) break;
        const SessionClock::TimePoint now = clock_.now();
        for (auto& [kind, state] : kinds_) {
            if (state.held && now - *state.lastSent >= settings_.perKindPeriod) {
                sendHeld(state, false);
            }
        }
        if (const auto due = nextHeldDue()) {
            (void)clock_.waitUntil(*due, wake_);
        } else {
            (void)wake_.waitFor(std::chrono::hours(1));
        }
    }
    // The end: what the periods still hold goes out now, while the receiver takes it.
    for (auto& [kind, state] : kinds_) {
        if (state.held) sendHeld(state, true);
    }
    if (notSentAtEnd_ > 0) {
        report_(std::to_string(notSentAtEnd_) +
                " notices were not sent: the receiver did not take one as the program ended");
    }
}

void Notifier::take(const SessionEvent& event, bool ending) {
    KindState& state = kinds_[event.kind];
    const SessionClock::TimePoint now = clock_.now();
    if (state.lastSent && now - *state.lastSent < settings_.perKindPeriod) {
        if (state.held) {
            state.held->last = event;
            ++state.held->count;
        } else {
            state.held = Pending{event, 1, event.utcMs};
        }
        return;
    }
    // A period that ended with events held: the next notice of the kind says how many.
    unsigned more = 0;
    std::int64_t since = 0;
    if (state.held) {
        more = state.held->count;
        since = state.held->firstUtcMs;
        state.held.reset();
    }
    state.lastSent = now;
    deliver(event, more, since, ending);
}

void Notifier::sendHeld(KindState& state, bool ending) {
    const Pending held = *state.held;
    state.held.reset();
    state.lastSent = clock_.now();
    deliver(held.last, held.count - 1, held.firstUtcMs, ending);
}

std::optional<SessionClock::TimePoint> Notifier::nextHeldDue() const {
    std::optional<SessionClock::TimePoint> due;
    for (const auto& [kind, state] : kinds_) {
        if (!state.held) continue;
        const SessionClock::TimePoint at = *state.lastSent + settings_.perKindPeriod;
        if (!due || at < *due) due = at;
    }
    return due;
}

void Notifier::deliver(const SessionEvent& event, unsigned more, std::int64_t sinceUtcMs,
                       bool ending) {
    if (failedAtEnd_) {
        ++notSentAtEnd_;
        return;
    }
    const NoticeKind& kind = *findNoticeKind(event.kind);
    const Notice notice = composed(kind, settings_.format, event, more, sinceUtcMs);
    int tries = ending ? 1 : settings_.tries;
    std::chrono::milliseconds backOff = settings_.firstRetryAfter;
    std::string why;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        const HttpResponse response = client_.post(settings_.url, notice.body, notice.contentType,
                                                   notice.headers, settings_.requestDeadline);
        if (response.succeeded()) {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++delivered_;
            return;
        }
        why = response.answered()
                  ? "the receiver answered with status " + std::to_string(response.status)
                  : response.failure;
        // A refusal for the request itself (a wrong path, a topic that needs a login) would
        // be refused again.
        const bool worthAnotherTry =
            !response.answered() || response.status >= 500 || response.status == 429;
        if (!worthAnotherTry) {
            tries = attempt;
            break;
        }
        if (attempt == tries) break;
        // A back-off that the end cuts short leaves one last try.
        if (clock_.waitUntil(clock_.now() + backOff, end_)) tries = attempt + 1;
        backOff *= 2;
    }
    if (ending) {
        failedAtEnd_ = true;
        ++notSentAtEnd_;
        return;
    }
    report_("the notice \"" + std::string(kind.title) + "\" was not sent after " +
            std::to_string(tries) + (tries == 1 ? " try: " : " tries: ") + why);
}

}  // namespace yorl
