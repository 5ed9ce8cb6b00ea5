// yorl-alpaca: the YORL roll-off roof as an ASCOM Alpaca dome, with a status page. It loads the
// very plug-in the astronomy application loads and moves the roof only through it.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AlpacaApi.h"
#include "AlpacaMemberFlag.h"
#include "ClientActivity.h"
#include "DiscoveryResponder.h"
#include "HostKit.h"
#include "HostServices.h"
#include "HttpServer.h"
#include "Journal.h"
#include "Notifier.h"
#include "RoofService.h"
#include "ServerExit.h"
#include "ServerOptions.h"
#include "StopSignals.h"
#include "StoredUniqueId.h"

namespace yorl {
namespace {

// The name the server gives itself to the plug-in, and its own settings file.
const HostIdentity kAlpacaHost{"yorl-alpaca", "yorl-alpaca.ini"};
// The ClientID the server gives itself when it reads the mount and the weather sensor.
constexpr std::uint32_t kGuardsClientId = 30211;

#if !defined(_WIN32)
// Descriptors kept for everything but the clients' connections: the serial port, the plug-in,
// discovery, the stopper's pipes, the simulator's pipes.
constexpr rlim_t kDescriptorsBesideClients = 64;
#endif

bool isLoopback(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0;
}

std::string hostInUrl(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The Host header values a loopback server answers: what a browser or client on this machine
// sends for it.
std::vector<std::string> loopbackHosts(const std::string& address, int port) {
    std::vector<std::string> hosts;
    for (const std::string& name : {hostInUrl(address), std::string("localhost")}) {
        hosts.push_back(name + ":" + std::to_string(port));
        if (port == 80) hosts.push_back(name);
    }
    return hosts;
}

std::string thisMachine() {
    char name[256] = {};
#if defined(_WIN32)
    DWORD length = sizeof name;
    if (!GetComputerNameA(name, &length)) return "";
#else
    if (::gethostname(name, sizeof name - 1) != 0) return "";
#endif
    return name;
}

// What a client may hold of the server. The connections in all are as many as the process may
// open, so that a crowd of connections is met by the server's own rule and not by a failing
// accept.
HttpLimits httpLimits() {
    HttpLimits limits;
    // The count of open files is POSIX's: Windows keeps none that a server of this size meets.
#if !defined(_WIN32)
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = limits.connectionsInAll + kDescriptorsBesideClients;
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
            files.rlim_cur =
                files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
            (void)::setrlimit(RLIMIT_NOFILE, &files);
            (void)::getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
            const rlim_t room = files.rlim_cur > kDescriptorsBesideClients * 2
                                    ? files.rlim_cur - kDescriptorsBesideClients
                                    : files.rlim_cur / 2;
            limits.connectionsInAll = static_cast<std::size_t>(room);
            limits.connectionsPerAddress =
                std::min(limits.connectionsPerAddress, limits.connectionsInAll);
        }
    }
#endif
    return limits;
}

int serve(const ServerOptions& options, const char* argv0, StopRequest& ending) {
    HostSetupRequest request;
    request.host = kAlpacaHost;
    request.argv0 = argv0;
    request.plugIn = options.plugIn;
    request.port = options.port;
    request.simulate = options.simulate;
    request.simulatorTravelSeconds = options.simulatorTravelSeconds;
    request.simulatorArguments = options.simulatorArguments;
    request.settingsPath = options.settings;
    request.trace = options.trace ? &std::cerr : nullptr;
    // The port check, the simulator, the settings guard, the plug-in and the driver; the
    // simulator outlives the driver that talks to it.
    HostSetup setup(std::move(request));
    HostedDriver& driver = setup.driver();
    ServerIdentity identity;
    if (const auto& problem = setup.settingsProblem()) {
        std::cerr << "yorl-alpaca: " << *problem << std::endl;
    }
    try {
        identity.uniqueId = storedUniqueId(setup.settingsPath(), kDomeUniqueIdKey);
        identity.safetyMonitorId = storedUniqueId(setup.settingsPath(), kSafetyMonitorUniqueIdKey);
        identity.switchId = storedUniqueId(setup.settingsPath(), kSwitchUniqueIdKey);
    } catch (const std::exception& error) {
        throw ServerStartFailure(ServerExitStatus::kCouldNotServe, error.what());
    }

    identity.version = YORL_VERSION_TEXT;
    identity.location = thisMachine();
    identity.driverInfo = setup.plugIn().name() + ": " + textFrom([&](BasicStringInterface& text) {
                              driver.dome().driverInfoDetailedInfo(text);
                          });

    // The journal: the page's recent events in memory, and the file of --journal. Made before the
    // roof's service and so ended after it, with the events of the roof's last stop and unlink.
    Journal::Settings journalSettings;
    if (options.journal) {
        journalSettings =
            Journal::toFile(*options.journal, options.journalMaxBytes, kAlpacaHost.name);
    }
    journalSettings.recentCapacity = Journal::kDefaultRecentCapacity;
    Journal journal(journalSettings);
    // Notices: made before the roof and so ended after it, since the roof's session reports to
    // it until its last stop.
    SystemSessionClock noticeClock;
    std::unique_ptr<Notifier> notifier;
    if (options.notifyUrl) {
        Notifier::Settings noticeSettings;
        noticeSettings.url = *options.notifyUrl;
        noticeSettings.kinds = options.notifyKinds;
        noticeSettings.format = options.notifyFormat;
        notifier = std::make_unique<Notifier>(
            noticeSettings, noticeClock,
            [](const std::string& line) { std::cerr << "yorl-alpaca: " << line << std::endl; });
    }

    RoofService::Settings roofSettings;
    roofSettings.moveTimeoutSeconds = options.moveTimeoutSeconds;
    roofSettings.portForThisRunOnly = setup.portForThisRunOnly();
    // --connect: the server links at start and links again whenever the link is lost.
    roofSettings.holdsLink = options.connect;
    roofSettings.linkNotice = [](const std::string& notice) {
        std::cout << "yorl-alpaca: " << printableText(notice) << std::endl;
    };
    // The guards: the mount read before every move, the weather read each second, the watchdog.
    std::unique_ptr<AlpacaMemberFlag> mountAtPark;
    std::unique_ptr<MountParkGate> mountGate;
    if (options.mountUrl) {
        mountAtPark =
            std::make_unique<AlpacaMemberFlag>(*options.mountUrl, "atpark", kGuardsClientId);
        mountGate = std::make_unique<MountParkGate>(*mountAtPark);
        roofSettings.mountGate = mountGate.get();
    }
    std::unique_ptr<AlpacaMemberFlag> weatherIsSafe;
    if (options.weatherUrl) {
        weatherIsSafe =
            std::make_unique<AlpacaMemberFlag>(*options.weatherUrl, "issafe", kGuardsClientId);
        roofSettings.weather = weatherIsSafe.get();
        roofSettings.weatherGrace = std::chrono::milliseconds(
            static_cast<std::int64_t>(options.weatherGraceSeconds * 1000.0));
    }
    if (options.watchdogSeconds) {
        roofSettings.watchdog =
            std::chrono::milliseconds(static_cast<std::int64_t>(*options.watchdogSeconds * 1000.0));
    }
    // A server that guards the roof keeps its link, so that a close is never missed for a link
    // that nobody holds.
    if (options.weatherUrl || options.watchdogSeconds) roofSettings.holdsLink = true;
    roofSettings.observer = notifier.get();
    RoofService roof(driver, roofSettings, &journal);

    HttpServer server(httpLimits());
    const bool loopback = isLoopback(options.listenAddress);
    const std::uint16_t port = server.listen(options.listenAddress, options.listenPort);
    if (port == 0) {
        throw ServerStartFailure(ServerExitStatus::kCouldNotServe,
                                 "cannot listen on " + hostInUrl(options.listenAddress) + ":" +
                                     std::to_string(options.listenPort) +
                                     " (in use, or not an address of this machine)");
    }
    // Made after the server and so ended before it: the replies its lanes owe go to connections
    // the server still holds.
    AlpacaApi api(
        roof, identity,
        loopback ? loopbackHosts(options.listenAddress, port) : std::vector<std::string>{});

    std::unique_ptr<DiscoveryResponder> discovery;
    if (options.discovery) {
        try {
            discovery = std::make_unique<DiscoveryResponder>(options.listenAddress,
                                                             options.discoveryPort, port);
        } catch (const std::exception& error) {
            throw ServerStartFailure(ServerExitStatus::kCouldNotServe, error.what());
        }
    }

    std::cout << "yorl-alpaca: dome 0 on http://" << hostInUrl(options.listenAddress) << ":" << port
              << "/";
    if (discovery) std::cout << ", discovery on UDP port " << discovery->port();
    std::cout << ", serial port " << printableText(driver.portName()) << std::endl;
    if (!loopback) {
        std::cerr << "yorl-alpaca: listening beyond the loopback: anyone who can reach "
                  << hostInUrl(options.listenAddress) << ":" << port
                  << " can open and close the roof" << std::endl;
    } else {
        // Said once, since a server nobody else can find looks like a broken one from elsewhere.
        std::cout << "yorl-alpaca: on the loopback only: other machines neither reach nor "
                     "discover it; --listen 0.0.0.0:"
                  << (options.listenPort != 0 ? options.listenPort : port)
                  << " serves and answers discovery on every network of this machine, and "
                     "anyone on those networks can then open and close the roof"
                  << std::endl;
    }

    if (notifier) {
        std::string kinds;
        for (const NoticeKind& kind : noticeKinds()) {
            if (options.notifyKinds.count(kind.kind) == 0) continue;
            kinds += (kinds.empty() ? "" : ", ") + std::string(eventKindName(kind.kind));
        }
        std::cout << "yorl-alpaca: notices of " << kinds << " to " << *options.notifyUrl
                  << std::endl;
    }

    ClientActivity activity(api, roof);
    server.start(activity);
    while (!ending.waitFor(std::chrono::hours(1))) {
    }
    std::cout << "yorl-alpaca: ending" << std::endl;
    // The roof is stopped before anything else ends.
    roof.shutdown();
    server.stop();
    return ServerExitStatus::kEndedCleanly;
}

}  // namespace
}  // namespace yorl

int main(int argc, char** argv) {
    using namespace yorl;
    ServerOptions options;
    int exitStatus = 0;
    if (!parseServerOptions(argc, argv, options, exitStatus)) return exitStatus;

    try {
        // SIGTERM, SIGINT and SIGHUP end the server, which stops a moving roof first; a second
        // one only hurries that along.
        StopRequest ending;
        StopSignals::install(ending);
        return serve(options, argc > 0 ? argv[0] : nullptr, ending);
    } catch (const ServerStartFailure& failure) {
        std::cerr << "yorl-alpaca: " << failure.what() << std::endl;
        return failure.exitStatus();
    } catch (const HostError& error) {
        std::cerr << "yorl-alpaca: " << error.what() << std::endl;
        return serverExitStatusFor(error.kind());
    } catch (const std::exception& error) {
        std::cerr << "yorl-alpaca: unexpected error: " << error.what() << std::endl;
        return ServerExitStatus::kUsageOrSetup;
    }
}
