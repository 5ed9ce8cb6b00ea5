#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Notifier.h"
#include "SessionEvent.h"

namespace yorl {

// What yorl-alpaca was asked to serve, and where.
struct ServerOptions {
    // Loopback unless the owner asks for the network: the roof moves for anyone who can reach it.
    std::string listenAddress = "127.0.0.1";
    std::uint16_t listenPort = 11111;
    // Alpaca's discovery port; answered where the server listens (see DiscoveryResponder).
    std::uint16_t discoveryPort = 32227;
    bool discovery = true;

    std::optional<std::string> port;
    std::optional<std::string> settings;
    std::optional<std::string> plugIn;
    bool simulate = false;
    double simulatorTravelSeconds = 5.0;
    std::vector<std::string> simulatorArguments;
    // How long a move may run before the roof is told to stop.
    double moveTimeoutSeconds = 120.0;
    bool trace = false;

    // The server links to the roof at start and again whenever the link is lost, whether or not
    // a client has connected a device.
    bool connect = false;
    // The roof's journal: one JSON line per event, kept to a size by rotation; none writes no
    // file (the page's recent events are kept all the same).
    std::optional<std::string> journal;
    std::uint64_t journalMaxBytes = 5'000'000;

    // The guards. --mount: the Alpaca Telescope whose AtPark every move asks first. --weather:
    // the Alpaca SafetyMonitor whose IsSafe, unsafe or unread for the grace, closes the roof.
    // --watchdog: the roof is closed once no client has asked anything for that long.
    std::optional<std::string> mountUrl;
    std::optional<std::string> weatherUrl;
    double weatherGraceSeconds = 60.0;
    std::optional<double> watchdogSeconds;
    // Notices of the events that need a person, posted to notifyUrl when one is given.
    std::optional<std::string> notifyUrl;
    std::set<SessionEvent::Kind> notifyKinds;  // the kinds chosen; every kind by default
    NoticeFormat notifyFormat = NoticeFormat::Text;
};

// Reads the command line into options. Returns true when the server should run; otherwise
// exitStatus is 0 after --help or --version and 2 after a usage error, already printed.
bool parseServerOptions(int argc, char** argv, ServerOptions& options, int& exitStatus);

// Splits "ADDR:PORT" ("[ADDR]:PORT" for an IPv6 address); nothing when it is not that shape.
std::optional<std::pair<std::string, std::uint16_t>> splitListenAddress(const std::string& text);

}  // namespace yorl
