#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaFlagSource.h"
#include "CloseGuard.h"
#include "Journal.h"
#include "MountParkGate.h"
#include "RelinkBackoff.h"
#include "RoofSession.h"
#include "RoofSnapshot.h"
#include "SessionClock.h"
#include "SessionOutcomes.h"
#include "ShutterView.h"
#include "StopRequest.h"
#include "WeatherGate.h"
#include "WeatherWatch.h"

namespace yorl {

class HostedDriver;

// What holds the one roof link: each Alpaca device that a client has connected, and the server
// itself when it was told to keep the link.
enum class LinkHolder { Dome, SafetyMonitor, Switch, Server };

// The roof behind the Alpaca device: a face over the kit's roof session, which links, moves,
// judges and stops the roof as it does for every host. What is the server's own is the poller
// thread that polls the session whenever it says a poll is due, the meaning of the session's
// answers to a client (RoofOutcome), and what a client sees of the roof (ShutterView).
//
// The stop takes no lock of the session's operations or of this face: the session's stopper puts
// it on the wire at once, whatever a poll or a move in flight is waiting for, and a client's
// abort waits only for that stop to go out.
//
// Three devices share the one link. Each keeps its own Connected, true while its client has
// connected it and the roof is linked; the link is held while any of them, or the server itself,
// holds it, and a link that is lost while held is made again by the poller with a back-off.
class RoofService {
public:
    struct Settings {
        double moveTimeoutSeconds = 120.0;
        bool portForThisRunOnly = false;
        // The server holds the link by itself from the start, whatever the clients do.
        bool holdsLink = false;
        // Hears what the server does on its own about the link, a sentence at a time.
        std::function<void(const std::string&)> linkNotice;

        // The guards, each left out when not set; the gate and the sensor must outlive the
        // service. Every move, the guards' closes included, asks the mount; the weather sensor is
        // read on a thread of its own, and no open starts unless its latest reading says safe.
        MountParkGate* mountGate = nullptr;
        AlpacaFlagSource* weather = nullptr;
        std::chrono::milliseconds weatherGrace{60000};
        std::optional<std::chrono::milliseconds> watchdog;
        // Hears the session's events (notices); must outlive the service.
        SessionObserver* observer = nullptr;
    };
    // A controller that stops answering is taken for lost after this many failed polls in a row;
    // a port that fails is lost at once.
    static constexpr int kFailedPollsForLinkLost = 3;
    // Who the session's events name for what the server does as it ends.
    static constexpr const char* kServerWho = "yorl-alpaca";

    // The journal, if any, hears every event of the roof's session; it must outlive the service.
    RoofService(HostedDriver& driver, Settings settings, Journal* journal = nullptr);
    // Ends the poller; a move still in progress is stopped and the link ended.
    ~RoofService();
    RoofService(const RoofService&) = delete;
    RoofService& operator=(const RoofService&) = delete;

    // who names the client for the session's events: "ClientID 7 at 192.168.1.20". The link is
    // made when it is not, and the device holds it from then on; a link that fails leaves the
    // device not connected.
    RoofOutcome connect(LinkHolder device, const std::string& who);
    // The device lets go of the link, which ends when nothing else holds it. The dome's
    // disconnect stops a move in progress first, since only the dome moves the roof and nobody
    // would follow the move any more; the others never stop the roof.
    RoofOutcome disconnect(LinkHolder device, const std::string& who);
    // The device's Connected: its client connected it, and the roof is linked.
    bool connected(LinkHolder device) const;
    RoofOutcome open(const std::string& who);
    RoofOutcome close(const std::string& who);
    // Sends the stop pair at once when the roof is linked; the move in progress, if any, ends
    // there. A disconnect that comes meanwhile ends the link only once the pair is out.
    RoofOutcome stop(const std::string& who);
    // Stores the port the next link opens.
    RoofOutcome setPort(const std::string& name);
    // Stops a move in progress and ends the link, for a server on its way out; no link or move
    // starts after it.
    void shutdown();

    RoofSnapshot snapshot() const;
    // The journal's latest events from utcMs on, oldest first, as a JSON array of the journal's
    // lines; [] without a journal.
    std::string journalLinesSince(std::int64_t utcMs) const;

    // A client sent a device request: the watchdog starts its time again. From any thread.
    void noteClientRequest();

private:
    RoofOutcome startMove(const RoofDirection& direction, const std::string& who);
    // Takes the roof as the session now shows it into the view, and wakes the poller, whose next
    // poll may have come due sooner.
    void afterCall();
    void pollLoop();
    // One attempt to make again a link that is held and not made; the poller's lock is not held.
    void relink();
    void tell(const std::string& notice) const;
    // One look of the close guard each poll period, from a thread of its own, since a look may
    // wait on the mount or the line and no poll may wait for it.
    void guardLoop();

    const Settings settings_;
    const std::chrono::milliseconds pollPeriod_;
    Journal* journal_;
    // The journal and the settings' observer, each told every event of the session.
    SessionObservers observers_;
    SystemSessionClock clock_;
    // Raised for every stop by the session's stopper, and cleared once the stop is answered.
    StopRequest stopRequest_;
    // The weather, when watched, and the gates every move asks, made before the session that
    // asks them and so ended after it: the weather first, since it answers at once and an open
    // it refuses then waits on no mount.
    std::unique_ptr<WeatherWatch> weatherWatch_;
    std::unique_ptr<WeatherGate> weatherGate_;
    const std::vector<MoveGate*> moveGates_;
    RoofSession session_;

    // Held by every request that may link or move the roof, so that none starts after the end.
    std::mutex actMutex_;
    std::atomic<bool> ending_{false};

    mutable std::mutex viewMutex_;
    ShutterView view_;

    mutable std::mutex pollerMutex_;
    std::condition_variable pollerWake_;
    std::uint64_t wakes_ = 0;  // counts the calls that may have moved the next poll
    bool pollerEnding_ = false;
    // What holds the link, and when the poller next tries to make it again; under pollerMutex_.
    std::set<LinkHolder> holders_;
    RelinkBackoff backoff_;
    std::thread poller_;

    // The guards that close the roof, when set.
    std::unique_ptr<CloseGuard> closeGuard_;
    std::atomic<SessionClock::TimePoint::rep> lastRequest_{0};
    std::mutex guardMutex_;
    std::condition_variable guardWake_;
    bool guardEnding_ = false;
    std::thread guardThread_;
};

}  // namespace yorl
