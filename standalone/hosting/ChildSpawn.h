#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>
#include <vector>

namespace yorl {

// How a child program is started: the one fork and exec of the hosts and their tests.
struct SpawnRequest {
    std::vector<std::string> argv;              // argv[0] is the program's path
    std::vector<std::string> extraEnvironment;  // NAME=value added to this process's own
    // In a process group of its own, so that a Ctrl-C at the terminal reaches the host alone,
    // which stops the roof before it ends the child.
    bool ownProcessGroup = false;
    // Sent SIGTERM when the host dies, where the system offers it (Linux).
    bool endsWithHost = false;
    // A host that ignores SIGPIPE for itself gives the child the default course back; otherwise
    // the child inherits the host's.
    bool defaultBrokenPipe = false;
};

// A started child: its process id and the host's ends of its standard input, output and error,
// each closed on exec so that no later child inherits them.
struct SpawnedChild {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
};

// Why a child did not start: while it was being prepared (a pipe or the fork), or at its exec
// (no such program, no permission), with the system's reason.
class SpawnError : public std::system_error {
public:
    enum class Stage { Preparing, Exec };

    SpawnError(Stage stage, int error, const char* what)
        : std::system_error(error, std::generic_category(), what), stage_(stage) {}

    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

// Starts the child and returns once it runs the program; throws SpawnError when it cannot. A
// child whose exec failed is reaped first.
SpawnedChild spawnChild(const SpawnRequest& request);

}  // namespace yorl
