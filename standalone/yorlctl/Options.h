#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostInstallOptions.h"

// What one run of yorlctl was asked to do.
struct Options {
    enum class Command { Info, Status, Open, Close, Abort, Port, Demo };

    Command command = Command::Info;
    std::optional<std::string> portToStore;  // port NAME

    std::optional<std::string> plugIn;
    std::optional<std::string> port;
    std::optional<std::string> settings;
    bool trace = false;
    bool simulate = false;
    double simulatorTravelSeconds = 5.0;
    std::vector<std::string> simulatorArguments;
    double timeoutSeconds = 120.0;

    HostInstallOptions hostInstall;  // install, uninstall
};
