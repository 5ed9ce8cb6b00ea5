#include "InterruptSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace yorl {

namespace {

volatile sig_atomic_t signalRaised = 0;
// Written by the handler so that a wait in poll wakes at once.
int wakeRead = -1;
int wakeWrite = -1;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int /*number*/) {
    signalRaised = 1;
    const int savedErrno = errno;
    const char byte = 1;
    const ssize_t ignored = ::write(wakeWrite, &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

}  // namespace

void InterruptSignal::install() {
    int fds[2];
    if (::pipe(fds) == 0) {
        for (const int fd : fds) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    // The next one takes the default course.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
    // A reader that went away must not kill yorlctl while the roof moves.
    (void)::signal(SIGPIPE, SIG_IGN);
}

bool InterruptSignal::raised() {
    return signalRaised != 0;
}

bool InterruptSignal::waitFor(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    while (signalRaised == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd wake{wakeRead, POLLIN, 0};
        ::poll(&wake, wakeRead >= 0 ? 1 : 0, static_cast<int>(left));
    }
    return true;
}

}  // namespace yorl
