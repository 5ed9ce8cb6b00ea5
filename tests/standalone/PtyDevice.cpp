/*
 * Builds a pseudo-terminal pair and moves bytes through its master side, while a second slave
 * descriptor serves for looking only. What send writes lands in the slave's input queue, where
 * pendingInput counts it without reading. What the port under test writes is taken from the master
 * by receive and receiveSome, each within a time limit. After hangUp only the slave descriptor is
 * left.
 */
#include "PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as a wait without end. Part of a
// millisecond is cut off, so 0.9 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtyDevice::PtyDevice() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no slave name");
    path_ = name;
    // The device's side passes bytes as they are.
    termios raw{};
    tcgetattr(master_, &raw);
    // On Linux, settings made through the master are those of the slave's line. Without raw mode
    // the line would echo the device's bytes back to it and hold input until a newline.
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    // As long as this descriptor is open the slave side has a user, so on Linux the master does
    // not report a hang-up when the port under test closes its own.
    slaveWatcher_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveWatcher_ < 0) throw std::runtime_error("cannot open the slave side");
}

PtyDevice::~PtyDevice() {
    if (slaveWatcher_ >= 0) ::close(slaveWatcher_);
    if (master_ >= 0) ::close(master_);
}

void PtyDevice::send(const std::string& bytes) {
    std::size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // ended.
    while (done < bytes.size()) {
        const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("the master_ side takes no bytes");
        done += static_cast<std::size_t>(put);
    }
}

std::string PtyDevice::receive(std::size_t count, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string bytes;
    while (bytes.size() < count) {
        pollfd entry{master_, POLLIN, 0};
        // The time left is worked out anew on each pass, so neither a signal nor a partial read
        // stretches the total wait.
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        // Never asks for more than is still missing, so later bytes stay queued for the next call.
        // With count 5000, a first read of 4096 leaves at most 904 for the second.
        const std::size_t wanted = std::min(sizeof chunk, count - bytes.size());
        const ssize_t got = ::read(master_, chunk, wanted);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string PtyDevice::receiveSome(int timeoutMs) {
    pollfd entry{master_, POLLIN, 0};
    // A timeout and a failed poll both give an empty string, as does a failed read below.
    if (::poll(&entry, 1, timeoutMs) <= 0) return "";
    char chunk[4096];
    const ssize_t got = ::read(master_, chunk, sizeof chunk);
    return got > 0 ? std::string(chunk, static_cast<std::size_t>(got)) : "";
}

void PtyDevice::hangUp() {
    if (master_ >= 0) ::close(master_);
    // Keeps the destructor, or a second hangUp, from closing a descriptor number that may by then
    // belong to something else.
    master_ = -1;
}

termios PtyDevice::slaveSettings() const {
    termios settings{};
    if (tcgetattr(slaveWatcher_, &settings) != 0) throw std::runtime_error("no slave settings");
    return settings;
}

std::size_t PtyDevice::pendingInput() const {
    int count = 0;
    // FIONREAD only counts the waiting bytes. A failure counts as none, so waitForPendingInput
    // goes on looking until its time is over.
    if (ioctl(slaveWatcher_, FIONREAD, &count) != 0) return 0;
    return static_cast<std::size_t>(count);
}

bool PtyDevice::waitForPendingInput(std::size_t count, int timeoutMs) const {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The queue is looked at before the clock, so a timeout of 0 still gets one look.
        if (pendingInput() >= count) return true;
        if (Clock::now() >= deadline) return false;
        // The kernel moves bytes from the master to the slave's queue on a work queue, with no
        // event to wait for once the first byte has made the slave readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace yorl
