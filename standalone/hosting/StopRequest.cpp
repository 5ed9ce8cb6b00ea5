#include "StopRequest.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace yorl {

namespace {

// A wait looks at the request again at least this often, so that a raise whose wake byte a
// concurrent clear took away is still seen.
constexpr std::chrono::milliseconds kLongestSlice{100};

void makePipe(int (&fds)[2]) {
    if (::pipe(fds) != 0) {
        fds[0] = fds[1] = -1;
        return;
    }
    for (const int fd : fds) {
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
}

void closePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) (void)::close(fd);
        fd = -1;
    }
}

void wake(int fd) {
    if (fd < 0) return;
    const char byte = 1;
    // A full pipe is already awake.
    const ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
}

void drain(int fd) {
    if (fd < 0) return;
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

StopRequest::StopRequest() {
    makePipe(waiterPipe_);
    makePipe(stopperPipe_);
}

StopRequest::~StopRequest() {
    closePipe(waiterPipe_);
    closePipe(stopperPipe_);
}

void StopRequest::raise() noexcept {
    const int savedErrno = errno;
    raises_.fetch_add(1);
    wake(waiterPipe_[1]);
    wake(stopperPipe_[1]);
    errno = savedErrno;
}

bool StopRequest::raised() const noexcept {
    return raises_.load() != clearedAt_.load();
}

unsigned StopRequest::raises() const noexcept {
    return raises_.load();
}

void StopRequest::clear() noexcept {
    clearedAt_.store(raises_.load());
    drain(waiterPipe_[0]);
}

void StopRequest::clearAnswered(unsigned raisesAnswered) noexcept {
    clearedAt_.store(raisesAnswered);
    // A raise after the count keeps the request raised, and a wait looks at raised() before it
    // sleeps, so draining its wake byte here loses nothing.
    if (raises_.load() == raisesAnswered) drain(waiterPipe_[0]);
}

bool StopRequest::waitFor(std::chrono::milliseconds duration) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    while (!raised()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const auto slice = std::min(left, kLongestSlice);
        pollfd wakeUp{waiterPipe_[0], POLLIN, 0};
        const int ready =
            ::poll(&wakeUp, waiterPipe_[0] >= 0 ? 1 : 0, static_cast<int>(slice.count()));
        // A raise counts before it wakes, so a wake with nothing raised is one that a clear
        // overtook: it is dropped, or every later wait would return at once to find nothing.
        if (ready > 0 && !raised()) drain(waiterPipe_[0]);
    }
    return true;
}

void StopRequest::drainStopperDescriptor() const {
    drain(stopperPipe_[0]);
}

}  // namespace yorl
