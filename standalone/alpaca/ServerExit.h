#pragma once

#include <stdexcept>
#include <string>

#include "HostError.h"

namespace yorl {

// Exit statuses of yorl-alpaca, which a service manager and the owner's scripts read.
namespace ServerExitStatus {
inline constexpr int kEndedCleanly = 0;
inline constexpr int kCouldNotServe = 1;
inline constexpr int kUsageOrSetup = 2;
}  // namespace ServerExitStatus

// Ends the server before it serves, with a message for stderr and the exit status it deserves.
class ServerStartFailure : public std::runtime_error {
public:
    ServerStartFailure(int exitStatus, const std::string& message)
        : std::runtime_error(message), exitStatus_(exitStatus) {}

    int exitStatus() const { return exitStatus_; }

private:
    int exitStatus_;
};

// A settings file that exists but cannot be read is a fault of the machine, not of the command
// line; everything else the kit refuses is set up wrongly (a missing plug-in, a bad simulator).
int serverExitStatusFor(HostError::Kind kind);

}  // namespace yorl
