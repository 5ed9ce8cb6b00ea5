#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostInstallOptions.h"
#include "Journal.h"

namespace yorl {

// What one run of yorlctl was asked to do.
struct Options {
    enum class Command {
        Info,
        Status,
        Open,
        Close,
        Abort,
        Port,
        Ports,
        Watch,
        Demo,
        Conform,
        Install,
        Uninstall,
        Journal
    };

    Command command = Command::Info;
    std::optional<std::string> portToStore;  // port NAME
    std::optional<std::string> helpTopic;    // help COMMAND
    bool json = false;                       // status --json
    double watchIntervalSeconds = 2.0;       // watch --interval
    std::optional<std::string> watchLog;     // watch --log
    bool yes = false;                        // demo --yes, conform --yes
    std::optional<std::string> mountUrl;     // open --mount, close --mount

    std::optional<std::string> plugIn;
    std::optional<std::string> port;
    std::optional<std::string> settings;
    bool trace = false;
    bool simulate = false;
    double simulatorTravelSeconds = 5.0;
    std::vector<std::string> simulatorArguments;
    double timeoutSeconds = 120.0;

    // conform: where to write the report, and the owner's word that the roof's safety input
    // reads unsafe right now.
    std::optional<std::string> conformJson;  // FILE
    bool conformUnsafeNow = false;
    HostInstallOptions hostInstall;  // install, uninstall

    // --journal FILE: the moves and stops of this run are appended to it, one JSON line each.
    std::optional<std::string> journal;
    std::uint64_t journalMaxBytes = Journal::kDefaultMaxBytes;  // --journal-max-bytes
    // journal FILE [--since WHEN] [--all]: a journal shown as a table (--json: as it is).
    std::optional<std::string> journalToShow;
    std::optional<std::string> journalSince;
    bool journalAll = false;
};

}  // namespace yorl
