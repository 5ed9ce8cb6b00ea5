/*
 * Starts a program with its standard input, output and error on pipes, and reports a failed start
 * as a SpawnError. Three pipes carry the child's streams, and a fourth tells the parent whether
 * execve succeeded. spawnChild prepares the argument and environment arrays, forks, and returns
 * the parent's ends only after that fourth pipe has given its answer.
 */
#include "ChildSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX names it, no header

namespace yorl {

namespace {

void closeIfOpen(int& fd) {
    if (fd >= 0) (void)::close(fd);
    fd = -1;
}

// A pipe whose ends do not leak into the child beyond the descriptors it is given.
bool makePipe(int (&fds)[2]) {
    if (::pipe(fds) != 0) return false;
    (void)::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    (void)::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

// Makes fd the child's descriptor target, close-on-exec cleared even when it already is it.
void placeDescriptor(int fd, int target) {
    if (fd == target) {
        (void)::fcntl(fd, F_SETFD, 0);
    } else {
        (void)::dup2(fd, target);
    }
}

// The pointers lead into the strings themselves, so texts must be complete before the call and
// outlive the result unchanged. execve needs the closing null.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

SpawnedChild spawnChild(const SpawnRequest& request) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int execFailure[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* fds : {input, output, errors, execFailure}) {
            closeIfOpen(fds[0]);
            closeIfOpen(fds[1]);
        }
    };
    // Takes the error by value, so that closing the pipes cannot change errno first.
    const auto fail = [&](int error, const char* what) {
        closeAll();
        return SpawnError(SpawnError::Stage::Preparing, error, what);
    };
    if (request.argv.empty()) throw fail(EINVAL, "no program to start");
    if (!makePipe(input) || !makePipe(output) || !makePipe(errors) || !makePipe(execFailure)) {
        throw fail(errno, "pipe");
    }
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> argvText = request.argv;
    std::vector<char*> argv = pointersTo(argvText);
    std::vector<std::string> environmentText;
    for (char** entry = environ; *entry != nullptr; ++entry) environmentText.emplace_back(*entry);
    environmentText.insert(environmentText.end(), request.extraEnvironment.begin(),
                           request.extraEnvironment.end());
    std::vector<char*> environment = pointersTo(environmentText);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw fail(errno, "fork");
    if (child == 0) {
#if defined(__linux__)
        if (request.endsWithHost) (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
        // The host may have died before prctl took effect, and then no signal would come; a
        // changed parent shows it.
        if (request.endsWithHost && ::getppid() != parent) ::_exit(127);
        if (request.ownProcessGroup) (void)::setpgid(0, 0);
        // An ignored signal stays ignored across execve, so a host that ignores SIGPIPE would pass
        // that on.
        if (request.defaultBrokenPipe) (void)::signal(SIGPIPE, SIG_DFL);
        placeDescriptor(input[0], STDIN_FILENO);
        placeDescriptor(output[1], STDOUT_FILENO);
        placeDescriptor(errors[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), environment.data());
        const int error = errno;
        const ssize_t ignored = ::write(execFailure[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    // The parent must drop the child's ends: while it held them, reading output or errors would
    // never reach the end, and the read below would wait for ever after a successful exec.
    closeIfOpen(input[0]);
    closeIfOpen(output[1]);
    closeIfOpen(errors[1]);
    closeIfOpen(execFailure[1]);

    // The exec either succeeds, closing the child's end, or writes why it failed.
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(execFailure[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    closeIfOpen(execFailure[0]);
    // A successful exec gives a read of zero bytes. Here the child has failed and is exiting, so
    // waitpid collects it, lest it stay a zombie.
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        closeAll();
        throw SpawnError(SpawnError::Stage::Exec, execError, "exec");
    }
    // From here on this function closes nothing: the three remaining ends and the pid pass to the
    // caller.
    SpawnedChild spawned;
    spawned.pid = child;
    spawned.input = input[1];
    spawned.output = output[0];
    spawned.errors = errors[0];
    return spawned;
}

}  // namespace yorl
