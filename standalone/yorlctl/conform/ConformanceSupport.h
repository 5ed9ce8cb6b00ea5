#pragma once

// What the conformance checks share: their limits, and the words in which they tell what the
// wire and the controller showed. Only the conformance run's own files include it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "CYORL.h"
#include "Console.h"
#include "Failure.h"
#include "HostError.h"
#include "HostServices.h"
#include "HostSetup.h"
#include "HostedDriver.h"
#include "InterruptSignal.h"
#include "PlugInEntryPoints.h"
#include "PlugInLibrary.h"
#include "ResultCodes.h"
#include "ResultText.h"
#include "RoofSession.h"
#include "RoofStatus.h"
#include "SerialPortParams2Interface.h"
#include "SessionWording.h"
#include "ShownText.h"
#include "SimulatorProcess.h"
#include "Terminal.h"
#include "WireMonitor.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace conformance {

using Clock = std::chrono::steady_clock;

// The bits a byte takes on the line: a start bit, eight data bits and a stop bit.
inline constexpr double kBitsPerByte = 10.0;
// A status poll may take this many times its bytes' time on the wire before it counts as slow:
// the controller needs a moment to answer, the driver should need none.
inline constexpr double kPollTimeRatioLimit = 3.0;
// Waiting on a blocking read should cost next to no processor time.
inline constexpr double kWaitCpuShareLimit = 0.05;
// "At once" for an answer that needs no controller: far below any exchange on the wire.
inline constexpr double kAtOnceSeconds = 0.2;
// A change of the simulator's safety input shows in the status within this time.
inline constexpr double kSafetyChangeSeconds = 3.0;
// A stopped roof comes to rest within this time (a real drive may coast a little).
inline constexpr double kComeToRestSeconds = 3.0;
// One reply time-out, and not two, is what a silent controller may cost a link.
inline constexpr double kReplyTimeoutSeconds = kReplyTimeoutMs / 1000.0;
inline constexpr double kTimeoutSlackSeconds = 2.5;

inline double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline std::string fixed(double value, int decimals) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Who the roof session's events name for the run's moves.
inline constexpr const char* kConformWho = "yorlctl conform";

// The conformance report shows seconds to the hundredth.
inline constexpr int kSecondsDecimals = 2;

inline bool printable(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) return false;
    }
    return true;
}

inline std::vector<ControllerCommand> commandsSince(const WireMonitor& wire, std::size_t mark) {
    std::vector<ControllerCommand> commands;
    for (const std::string& bytes : wire.commandsSince(mark))
        commands.push_back(CYORL::readCommand(bytes));
    return commands;
}

inline const char* commandName(ControllerCommand command) {
    switch (command) {
        case ControllerCommand::StatusQuery:
            return "status query";
        case ControllerCommand::Open:
            return "open";
        case ControllerCommand::Close:
            return "close";
        case ControllerCommand::StopFirst:
            return "stop (first half)";
        case ControllerCommand::StopSecond:
            return "stop (second half)";
        case ControllerCommand::Other:
            break;
    }
    return "an unknown command";
}

inline std::string commandList(const std::vector<ControllerCommand>& commands) {
    if (commands.empty()) return "nothing";
    std::string text;
    for (const ControllerCommand command : commands) {
        if (!text.empty()) text += ", ";
        text += commandName(command);
    }
    return text;
}

inline int stopPairs(const std::vector<ControllerCommand>& commands) {
    int pairs = 0;
    for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
        if (commands[i] == ControllerCommand::StopFirst &&
            commands[i + 1] == ControllerCommand::StopSecond)
            ++pairs;
    }
    return pairs;
}

inline StatusReading readReply(const std::string& bytes) {
    return RoofStatus::fromReply(bytes).reading;
}

// A reply as a detail shows it: long ones are cut, with their length, to keep one line readable.
inline constexpr std::size_t kShownReplyBytes = 48;

inline const std::vector<ControllerCommand> kStatusOnly{ControllerCommand::StatusQuery};

inline std::string temporaryLinkPath() {
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    return (folder / ("yorl-conform-" + std::to_string(::getpid()) + "-line")).string();
}

}  // namespace conformance

}  // namespace yorl
