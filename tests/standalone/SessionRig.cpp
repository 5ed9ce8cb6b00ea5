/*
 * Builds the rig the session tests run on and keeps what its session reports. The constructor
 * seeds an in-memory settings store with the port name, hands it to the driver along with a
 * factory for the scripted line, then puts a session on top. Events go to the record, whose one
 * mutex lets test and session threads share it.
 */
#include "SessionRig.h"

#include <algorithm>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "HostIdentity.h"

namespace yorl {

namespace {

// The plug-in's settings in memory, with the port already chosen.
class MemoryStore : public BasicIniUtilInterface {
public:
    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override {
        const auto found = values_.find({section, key});
        const std::string value = found != values_.end() ? found->second : defaultValue;
        if (outSize <= 0) return 0;
        // One byte is kept for the terminator, so a longer value is cut: with outSize 5,
        // "/dev/ttyROOF" comes out as "/dev".
        const std::size_t copied = std::min(value.size(), static_cast<std::size_t>(outSize - 1));
        value.copy(out, copied);
        out[copied] = '\0';
        return 0;
    }
    int writeString(const char* section, const char* key, const char* value) override {
        values_[{section, key}] = value;
        return 0;
    }

private:
    std::map<std::pair<std::string, std::string>, std::string> values_;
};

}  // namespace

void EventRecord::sessionEvent(const SessionEvent& event) {
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (hookKind_ && *hookKind_ == event.kind) {
            action = std::move(hook_);
            // Disarmed before the action runs, so an event of the same kind that the action causes
            // doesn't run it again.
            hookKind_.reset();
        }
    }
    // Run without the lock, which is not recursive, so the action may read this record or cause
    // further events. Those are kept ahead of this one.
    if (action) action();
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
}

std::vector<SessionEvent> EventRecord::events() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<SessionEvent::Kind> EventRecord::kinds() const {
    return kindsFrom(0);
}

std::vector<SessionEvent::Kind> EventRecord::kindsFrom(std::size_t from) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SessionEvent::Kind> kinds;
    for (std::size_t i = from; i < events_.size(); ++i) kinds.push_back(events_[i].kind);
    return kinds;
}

std::size_t EventRecord::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

// A second call before the event comes replaces the first hook, whatever its kind.
void EventRecord::onFirst(SessionEvent::Kind kind, std::function<void()> action) {
    const std::lock_guard<std::mutex> lock(mutex_);
    hookKind_ = kind;
    hook_ = std::move(action);
}

RoofSession::Settings SessionRig::defaultSettings() {
    RoofSession::Settings settings;
    settings.host = "session-test";
    return settings;
}

SessionRig::SessionRig(RoofSession::Settings settings, SessionObserver* observer)
    : plugIn(YORL_PLUGIN_PATH) {
    auto store = std::make_unique<MemoryStore>();
    store->writeString("YORL", "PortName", kPort);
    driver = std::make_unique<HostedDriver>(
        plugIn, HostIdentity{"session-test", ""}, std::move(store), nullptr,
        [this](std::shared_ptr<WireObserver> wire) {
            auto port = std::make_unique<ControllerLine>(std::move(wire));
            // The driver gets ownership; this plain pointer lets tests script the line, and link()
            // needs it set.
            line = port.get();
            return port;
        });
    session = std::make_unique<RoofSession>(*driver, request, clock, std::move(settings),
                                            observer != nullptr ? observer : &record);
}

void SessionRig::link(const std::string& status) {
    // Queued before linking, so the reply is ready when the session asks.
    line->answer({ControllerLine::reply(status)});
    ASSERT_TRUE(session->link("test").linked());
}

PollReport SessionRig::pollWhenDue() {
    (void)session->waitForNextPoll();
    return session->poll();
}

}  // namespace yorl
