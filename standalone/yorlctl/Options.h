#pragma once

#include <optional>
#include <string>
#include <vector>

// What one run of yorlctl was asked to do.
struct Options {
    enum class Command { Info, Status, Open, Close, Abort, Port, Demo, Conform };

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

    // conform: leave its moves unasked on a real roof, where to write the report, and the
    // owner's word that the roof's safety input reads unsafe right now.
    bool conformYes = false;
    std::optional<std::string> conformJson;  // FILE
    bool conformUnsafeNow = false;
};
