#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControllerLine.h"
#include "HostedDriver.h"
#include "PlugInLibrary.h"
#include "RoofSession.h"
#include "SessionEvent.h"
#include "StopRequest.h"
#include "VirtualClock.h"

namespace yorl {

// Keeps every event a session reports; from any thread.
class EventRecord : public SessionObserver {
public:
    void sessionEvent(const SessionEvent& event) override;
    std::vector<SessionEvent> events() const;
    std::vector<SessionEvent::Kind> kinds() const;
    // The kinds of the events from the index given on.
    std::vector<SessionEvent::Kind> kindsFrom(std::size_t from) const;
    std::size_t size() const;
    // Runs once, on the thread of the first event of this kind, before it is kept.
    void onFirst(SessionEvent::Kind kind, std::function<void()> action);

private:
    mutable std::mutex mutex_;
    std::vector<SessionEvent> events_;
    std::optional<SessionEvent::Kind> hookKind_;
    std::function<void()> hook_;
};

// The real plug-in, loaded as a host loads it, driven through a roof session in virtual time,
// with a scripted controller at the far end of its serial port.
class SessionRig {
public:
    static constexpr const char* kPort = "/dev/ttyROOF";
    static constexpr double kTimeoutSeconds = 60.0;

    // The session's events go to observer when one is given, else to record.
    explicit SessionRig(RoofSession::Settings settings = defaultSettings(),
                        SessionObserver* observer = nullptr);
    static RoofSession::Settings defaultSettings();

    // Links on a controller whose first status reply is the one given.
    void link(const std::string& status = "closed,safe,not_moving_c");
    // Waits out the poll interval on the clock and polls.
    PollReport pollWhenDue();

    PlugInLibrary plugIn;
    ControllerLine* line = nullptr;  // the driver owns it
    std::unique_ptr<HostedDriver> driver;
    StopRequest request;
    VirtualClock clock;
    EventRecord record;
    std::unique_ptr<RoofSession> session;
};

}  // namespace yorl
