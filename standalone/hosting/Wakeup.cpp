/*
 * Makes a wake-up from a pipe: giving writes a byte, and the read end then polls as readable until
 * the bytes are drained. Waiting only polls and reads nothing, so one call can wake several
 * waiters. If the pipe could not be made, both ends stay -1, giving and taking back do nothing,
 * and waits are cut short.
 */
#include "Wakeup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace yorl {

namespace {

constexpr int kLookWithoutPipeMs = 10;
constexpr nfds_t kMostWakeups = 4;

}  // namespace

Wakeup::Wakeup() {
    if (::pipe(pipe_) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // Without O_NONBLOCK a full pipe would hang a signal handler in give, and takeBack would block
    // once it had emptied the pipe.
    for (const int fd : pipe_) {
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
}

Wakeup::~Wakeup() {
    for (int& fd : pipe_) {
        if (fd >= 0) (void)::close(fd);
        fd = -1;
    }
}

void Wakeup::give() const noexcept {
    if (pipe_[1] < 0) return;
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe is already awake.
    const ssize_t ignored = ::write(pipe_[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

void Wakeup::takeBack() const noexcept {
    if (pipe_[0] < 0) return;
    const int savedErrno = errno;
    char bytes[64];
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    errno = savedErrno;
}

void Wakeup::waitForAny(std::initializer_list<const Wakeup*> wakeups,
                        std::chrono::milliseconds timeout) {
    pollfd entries[kMostWakeups] = {};
    nfds_t count = 0;
    bool everyPipe = true;
    for (const Wakeup* wakeup : wakeups) {
        if (count == kMostWakeups) break;
        everyPipe = everyPipe && wakeup->pipe_[0] >= 0;
        // poll skips an entry whose descriptor is negative, so a missing pipe does no harm here.
        entries[count++] = {wakeup->pipe_[0], POLLIN, 0};
    }
    int waitMs =
        timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), INT_MAX));
    // A wait of 100 ms or forever becomes 10 ms, while one of 5 ms stays as it is.
    if (!everyPipe && (waitMs < 0 || waitMs > kLookWithoutPipeMs)) waitMs = kLookWithoutPipeMs;
    (void)::poll(entries, count, waitMs);
}

}  // namespace yorl
