#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;

// Longer waits are cut to this, which poll() can still express and the clock cannot overflow.
constexpr unsigned long kLongestWaitMs = INT_MAX;

// Pairs a rate with its termios code, because cfsetispeed() and cfsetospeed() take the B constants
// rather than the number itself.
struct BaudRate {
    unsigned long bitsPerSecond;
    speed_t code;
};

// Rates behind #ifdef are offered only where the platform's termios.h defines them.
constexpr BaudRate kBaudRates[] = {
    {300, B300},         {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},       {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400},     {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
};

// Accepts exact matches only: 9600 gives B9600, while 9601 returns false and leaves code
// untouched.
bool speedFor(unsigned long bitsPerSecond, speed_t& code) {
    for (const BaudRate& rate : kBaudRates) {
        if (rate.bitsPerSecond == bitsPerSecond) {
            code = rate.code;
            return true;
        }
    }
    return false;
}

bool parityFlagsFor(SerXInterface::Parity parity, tcflag_t& flags) {
    switch (parity) {
        case SerXInterface::NoParity:
            flags = 0;
            return true;
        case SerXInterface::OddParity:
            flags = PARENB | PARODD;
            return true;
        case SerXInterface::EvenParity:
            flags = PARENB;
            return true;
#ifdef CMSPAR
        // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0 (space).
        // Where CMSPAR is not defined, both fall to the default and are refused.
        case SerXInterface::MarkParity:
            flags = PARENB | PARODD | CMSPAR;
            return true;
        case SerXInterface::SpaceParity:
            flags = PARENB | CMSPAR;
            return true;
#endif
        default:
            return false;
    }
}

#ifdef CMSPAR
constexpr tcflag_t kParityMask = PARENB | PARODD | CMSPAR;
#else
constexpr tcflag_t kParityMask = PARENB | PARODD;
#endif

// Errors after which the device is gone for good, as opposed to a passing fault.
bool meansHangUp(int error) {
    // Decides between kHungUp and kIoError in flush(), purge(), read() and write().
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Tries the device number first, which works whatever the path is called, and falls back to the
// resolved path, so that a link to /dev/pts/3 is recognised too. If neither can be determined, the
// device is treated as a real line.
bool isPseudoTerminal(int fd, const char* path) {
#ifdef __linux__
    // Linux numbers every pseudo-terminal slave in these majors, whatever node or link names it.
    constexpr unsigned kFirstPtySlaveMajor = 136;
    constexpr unsigned kLastPtySlaveMajor = 143;
    struct stat status {};
    // st_rdev means something only for a device node, hence the check for a character device
    // first.
    if (fstat(fd, &status) == 0 && S_ISCHR(status.st_mode)) {
        const unsigned deviceMajor = major(status.st_rdev);
        if (deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor) return true;
    }
#endif
    char* real = realpath(path, nullptr);
    if (real == nullptr) return false;
    const bool underPts = std::strncmp(real, "/dev/pts/", 9) == 0;
    std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    return underPts;
}

// Closes a descriptor unless it is released, so that every early return of open() cleans up.
class DescriptorGuard {
public:
    explicit DescriptorGuard(int descriptor) : fd_(descriptor) {}
    ~DescriptorGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // given to another file.
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, which makes the destructor do nothing; the caller must close the
    // descriptor from then on.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Only Failed comes with an error number; the other outcomes leave waitUntil()'s error argument
// alone.
enum class Wait { Ready, TimedOut, HungUp, Failed };

// Blocks in poll() until the descriptor is ready for events or the deadline passes, resuming
// with the time that is left when a signal interrupts it.
Wait waitUntil(int fd, short events, Clock::time_point deadline, int& error) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        // A deadline already reached gives TimedOut without a poll, so a read with a timeout of 0
        // takes what is there and returns.
        if (now >= deadline) return Wait::TimedOut;
        const auto remainingUs =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        // Rounded up, so that the wait never ends before the deadline.
        const long long remainingMs = std::min<long long>((remainingUs + 999) / 1000, INT_MAX);
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(remainingMs));
        if (ready < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return Wait::Failed;
        }
        // The clock decides, not poll(): the next round returns TimedOut once the deadline has
        // passed, or waits again if the time had been cut to INT_MAX.
        if (ready == 0) continue;
        if ((entry.revents & POLLNVAL) != 0) {
            error = EBADF;
            return Wait::Failed;
        }
        // Checked before the hang-up flags, because both can be set at once and bytes that came
        // before the hang-up must still be read.
        if ((entry.revents & events) != 0) return Wait::Ready;
        if ((entry.revents & (POLLHUP | POLLERR)) != 0) return Wait::HungUp;
    }
}

// strerror() is not safe across threads, and glibc's strerror_r may answer with its own text.
[[maybe_unused]] const char* chosenText(int /*filled*/, const char* buffer) {
    return buffer;
}
// The return type of strerror_r() picks the overload: int means the text was put in the buffer, a
// pointer is the text itself. Only one overload is used on a given platform.
[[maybe_unused]] const char* chosenText(const char* answer, const char* /*buffer*/) {
    return answer;
}

std::string errorText(int error) {
    char buffer[128] = {};
    return chosenText(strerror_r(error, buffer, sizeof buffer), buffer);
}

Clock::time_point deadlineAfter(unsigned long ms) {
    // The cut comes before the conversion to milliseconds; the longest wait is 2147483647 ms, a
    // little under 25 days.
    return Clock::now() + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
}

}  // namespace

SerialPort::SerialPort(std::shared_ptr<WireObserver> observer) : observer_(std::move(observer)) {}

SerialPort::~SerialPort() {
    closeDescriptor();
}

bool SerialPort::isOpen() const {
    return fd_ >= 0;
}

int SerialPort::open(const char* port, const unsigned long& baudRate, const Parity& parity,
                     const char* options) {
    // The old port is given up even if the new arguments are then refused, so after a failed
    // open() the object is closed.
    closeDescriptor();
    if (port == nullptr || *port == '\0') return fail(kInvalidArgument, "open: no port name", 0);
    const std::string name(port);

    speed_t speed = B0;
    if (!speedFor(baudRate, speed)) {
        return fail(kUnsupportedBaudRate,
                    "open " + name + ": unsupported baud rate " + std::to_string(baudRate), 0);
    }
    tcflag_t parityFlags = 0;
    if (!parityFlagsFor(parity, parityFlags)) {
        return fail(kInvalidArgument,
                    "open " + name + ": unsupported parity " + std::to_string(parity), 0);
    }

    int opened = -1;
    do {
        // O_NONBLOCK keeps open() from waiting for a carrier and makes later reads and writes
        // answer EAGAIN. O_NOCTTY keeps the device from becoming the controlling terminal, and
        // O_CLOEXEC keeps it out of programs started by this process.
        opened = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        // Saved at once, since building the message allocates memory and may change errno.
        const int error = errno;
        return fail(error == EBUSY ? kPortBusy : kOpenFailed, "open " + name + " failed", error);
    }
    // From here until release(), each return closes the descriptor, which also drops the lock.
    DescriptorGuard guard(opened);

    // The lock keeps out cooperating hosts (and other objects in this process); TIOCEXCL keeps
    // out every other non-root program that opens the device later. A file system without locks
    // leaves only TIOCEXCL.
    if (flock(opened, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return fail(kPortBusy, "open " + name + ": the port is in use", EWOULDBLOCK);
    }

    termios settings{};
    if (tcgetattr(opened, &settings) != 0) {
        const int error = errno;
        return fail(kOpenFailed, "open " + name + ": not a terminal", error);
    }
    cfmakeraw(&settings);
    // Clearing CSTOPB gives one stop bit. The size and parity bits must be cleared before new ones
    // are set, or old ones would mix with them.
    settings.c_cflag &= ~(CSIZE | CSTOPB | kParityMask);
#ifdef CRTSCTS
    settings.c_cflag &= ~CRTSCTS;
#endif
    // CLOCAL ignores the modem status lines, CREAD turns the receiver on, and HUPCL lowers the
    // modem lines at the last close.
    settings.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL | parityFlags;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // VMIN 1 makes a non-blocking read answer EAGAIN when nothing is there, so that a read of 0
    // bytes only ever means a hang-up.
    settings.c_cc[VMIN] = 1;
    // No timer in the driver; read() keeps its own deadline through waitUntil().
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(opened, TCSANOW, &settings) != 0) {
        const int error = errno;
        return fail(kConfigureFailed, "open " + name + ": line settings refused", error);
    }
    // tcsetattr succeeds when any part of the change took, so the result is read back. A
    // pseudo-terminal carries bytes, not frames, and its kernel driver drops the parity bits.
    const bool pty = isPseudoTerminal(opened, port);
    // Both sides of the comparison below are masked with this. With even parity a UART must show
    // CS8 and PARENB, while on a pseudo-terminal only CS8 has to match.
    const tcflag_t checked = pty ? CSIZE : CSIZE | kParityMask;
    termios applied{};
    if (tcgetattr(opened, &applied) != 0 || cfgetospeed(&applied) != speed ||
        (applied.c_cflag & checked) != ((CS8 | parityFlags) & checked)) {
        return fail(kConfigureFailed, "open " + name + ": line settings not taken", 0);
    }
    // Exclusive mode belongs to the terminal, not to the descriptor, and the guard's plain close
    // would not undo it. It is therefore set after the last check that returns through the guard;
    // later failures go through closeDescriptor(), which clears it.
    ioctl(opened, TIOCEXCL);

    // Must come before applyOptions(), which works on fd_.
    fd_ = guard.release();
    pseudoTerminal_ = pty;
    report("open " + name);
    const int optionsResult = applyOptions(options);
    if (optionsResult != 0) closeDescriptor();
    return optionsResult;
}

// Reads the options word by word. Unknown words are reported and skipped, so they do not make
// open() fail; only a refused DTR change does. Null or empty options leave DTR as it is.
int SerialPort::applyOptions(const char* options) {
    if (options == nullptr) return 0;
    std::istringstream words(options);
    std::string word;
    while (words >> word) {
        if (word != "-DTR_CONTROL") {
            report("option ignored: " + word);
            continue;
        }
        int level = 0;
        // A failed extraction puts the stream in a failed state, so no further words could be read
        // and parsing ends here.
        if (!(words >> level)) {
            report("option ignored: -DTR_CONTROL without a level");
            return 0;
        }
        int line = TIOCM_DTR;
        // TIOCMBIS and TIOCMBIC change just the bits given, so the other modem lines keep their
        // state. Any level other than 0 raises DTR.
        if (ioctl(fd_, level != 0 ? TIOCMBIS : TIOCMBIC, &line) != 0) {
            // A pseudo-terminal has no modem lines and says so; that is no fault of the link.
            if (errno != ENOTTY && errno != EINVAL)
                return fail(kConfigureFailed, "open: setting DTR failed", errno);
            report("DTR left alone: the device has no modem lines");
        }
    }
    return 0;
}

int SerialPort::close() {
    if (!isOpen()) return kNotOpen;
    return closeDescriptor();
}

// Unlike close(), this treats a port that is not open as success, so the destructor and open() can
// call it without checking.
int SerialPort::closeDescriptor() {
    if (!isOpen()) return 0;
    // A pseudo-terminal outlives this descriptor while its other end is open, and would keep
    // refusing every later open if it stayed exclusive.
    ioctl(fd_, TIOCNXCL);
    // fd_ is cleared before the system call, so the object counts as closed even when closing
    // reports an error.
    const int closing = std::exchange(fd_, -1);
    pseudoTerminal_ = false;
    // After EINTR the descriptor is gone all the same, so it is not closed again.
    if (::close(closing) != 0 && errno != EINTR) return fail(kIoError, "close failed", errno);
    report("close");
    return 0;
}

int SerialPort::flush() {
    if (!isOpen()) return kNotOpen;
    // Blocks until the output has drained and starts over after a signal; there is no time limit,
    // unlike in write().
    while (tcdrain(fd_) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        return fail(meansHangUp(error) ? kHungUp : kIoError, "flush failed", error);
    }
    report("flush");
    return 0;
}

int SerialPort::purge() {
    if (!isOpen()) return kNotOpen;
    if (tcflush(fd_, pseudoTerminal_ ? TCIFLUSH : TCIOFLUSH) != 0) {
        const int error = errno;
        return fail(meansHangUp(error) ? kHungUp : kIoError, "purge failed", error);
    }
    report("purge");
    return 0;
}

int SerialPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                     const unsigned long& timeoutMs) {
    bytesRead = 0;
    if (!isOpen()) return kNotOpen;
    // Tested before the buffer, so a null buffer is accepted when no bytes are asked for.
    if (byteCount == 0) return 0;
    if (buffer == nullptr) return kInvalidArgument;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // One deadline covers the whole call, so bytes that trickle in do not extend it.
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    for (;;) {
        // bytesRead is both count and offset: after 4 of 10 bytes, the next call asks for 6 at
        // position 4. On a failure it still tells how many bytes arrived.
        const ssize_t got = ::read(fd_, bytes + bytesRead, byteCount - bytesRead);
        if (got > 0) {
            // The observer sees the pieces as the system delivers them, so one read() may report
            // several.
            if (observer_) observer_->received(bytes + bytesRead, static_cast<std::size_t>(got));
            bytesRead += static_cast<unsigned long>(got);
            if (bytesRead == byteCount) return 0;
            continue;
        }
        if (got == 0) return fail(kHungUp, "read: the device hung up", 0);
        if (errno == EINTR) continue;
        // EAGAIN only means that nothing is there yet, and leads to the wait below.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            return fail(meansHangUp(error) ? kHungUp : kIoError, "read failed", error);
        }
        int error = 0;
        switch (waitUntil(fd_, POLLIN, deadline, error)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return 0;
            case Wait::HungUp:
                return fail(kHungUp, "read: the device hung up", 0);
            case Wait::Failed:
                return fail(kIoError, "read: poll failed", error);
        }
    }
}

int SerialPort::write(const void* buffer, const unsigned long& byteCount,
                      unsigned long& bytesWritten) {
    bytesWritten = 0;
    if (!isOpen()) return kNotOpen;
    if (byteCount == 0) return 0;
    if (buffer == nullptr) return kInvalidArgument;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (bytesWritten < byteCount) {
        // May take only part of the bytes; the loop goes on from bytesWritten, which stays correct
        // for the caller if a later step fails.
        const ssize_t put = ::write(fd_, bytes + bytesWritten, byteCount - bytesWritten);
        if (put > 0) {
            if (observer_) observer_->sent(bytes + bytesWritten, static_cast<std::size_t>(put));
            bytesWritten += static_cast<unsigned long>(put);
            continue;
        }
        if (put == 0) return fail(kIoError, "write: the device took nothing", 0);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            return fail(meansHangUp(error) ? kHungUp : kIoError, "write failed", error);
        }
        int error = 0;
        // The deadline is set anew for each wait, so the limit applies to a single stall and a
        // long write on a slow line may take longer in all.
        switch (waitUntil(fd_, POLLOUT, deadlineAfter(kWriteStallTimeoutMs), error)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return fail(kWriteStalled, "write: the device takes no more bytes", 0);
            case Wait::HungUp:
                return fail(kHungUp, "write: the device hung up", 0);
            case Wait::Failed:
                return fail(kIoError, "write: poll failed", error);
        }
    }
    return 0;
}

// Returns the code it is given, so callers can report and return in one statement. An error of 0
// means there is no system reason to append. The text lives only until the observer's failed()
// returns.
int SerialPort::fail(int code, const std::string& what, int error) {
    const std::string text = error != 0 ? what + ": " + errorText(error) : what;
    if (observer_) observer_->failed(text.c_str());
    return code;
}

void SerialPort::report(const std::string& what) const {
    if (observer_) observer_->event(what.c_str());
}

}  // namespace yorl
