#pragma once

#include <stdexcept>
#include <string>

namespace yorl {

// Exit statuses of yorlctl, the promise scripts rely on.
namespace ExitStatus {
inline constexpr int kSuccess = 0;
inline constexpr int kOperationFailed = 1;
inline constexpr int kUsageOrSetup = 2;
}  // namespace ExitStatus

// Ends a run with a message for the person at the terminal and the exit status it deserves;
// main turns it into stderr lines, so no command has to print its own errors.
class Failure : public std::runtime_error {
public:
    Failure(int exitStatus, const std::string& message)
        : std::runtime_error(message), exitStatus_(exitStatus) {}

    int exitStatus() const { return exitStatus_; }

private:
    int exitStatus_;
};

}  // namespace yorl
