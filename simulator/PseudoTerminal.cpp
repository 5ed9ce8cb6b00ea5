#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace yorl::sim {

namespace {

std::string failure(const char* what) {
    return std::string(what) + ": " + std::generic_category().message(errno);
}

speed_t speedFor(unsigned baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            // Only the pacing knows other rates; the line settings show the box's usual one.
            return B9600;
    }
}

}  // namespace

std::optional<PseudoTerminal> PseudoTerminal::create(unsigned baud, std::string& error) {
    const int masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (masterFd < 0) {
        error = failure("posix_openpt");
        return std::nullopt;
    }
    if (grantpt(masterFd) != 0 || unlockpt(masterFd) != 0) {
        error = failure("grantpt/unlockpt");
        ::close(masterFd);
        return std::nullopt;
    }
    std::array<char, 128> name{};
    if (ptsname_r(masterFd, name.data(), name.size()) != 0) {
        error = failure("ptsname");
        ::close(masterFd);
        return std::nullopt;
    }
    const int keeperFd = ::open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (keeperFd < 0) {
        error = failure("open of the pseudo-terminal's slave");
        ::close(masterFd);
        return std::nullopt;
    }
    const int watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd < 0 || inotify_add_watch(watchFd, name.data(), IN_OPEN | IN_CLOSE) < 0) {
        error = failure("inotify on the pseudo-terminal");
        if (watchFd >= 0) ::close(watchFd);
        ::close(keeperFd);
        ::close(masterFd);
        return std::nullopt;
    }
    PseudoTerminal terminal(masterFd, watchFd, keeperFd, name.data(), baud);
    if (!terminal.makeRaw(error)) return std::nullopt;
    return terminal;
}

PseudoTerminal::PseudoTerminal(int masterFd, int watchFd, int keeperFd, std::string slavePath,
                               unsigned baud)
    : master(masterFd),
      watch(watchFd),
      keeper(keeperFd),
      slave(std::move(slavePath)),
      baudRate(baud) {}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master(std::exchange(other.master, -1)),
      watch(std::exchange(other.watch, -1)),
      probe(std::exchange(other.probe, -1)),
      keeper(std::exchange(other.keeper, -1)),
      slave(std::move(other.slave)),
      baudRate(other.baudRate) {}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept {
    if (this != &other) {
        close();
        master = std::exchange(other.master, -1);
        watch = std::exchange(other.watch, -1);
        probe = std::exchange(other.probe, -1);
        keeper = std::exchange(other.keeper, -1);
        slave = std::move(other.slave);
        baudRate = other.baudRate;
    }
    return *this;
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

std::vector<PseudoTerminal::Notice> PseudoTerminal::takeNotices() const {
    std::vector<Notice> notices;
    if (watch < 0) return notices;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(watch, buffer.data(), buffer.size());
        if (got <= 0) return notices;
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
            inotify_event header{};
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            if ((header.mask & IN_OPEN) != 0U) notices.push_back(Notice::Opened);
            if ((header.mask & IN_CLOSE) != 0U) notices.push_back(Notice::Closed);
            offset += sizeof(inotify_event) + header.len;
        }
    }
}

bool PseudoTerminal::makeRaw(std::string& error) const {
    // On Linux the master and slave share one set of line settings, so the slave is configured
    // here without opening it.
    termios settings{};
    if (tcgetattr(master, &settings) != 0) {
        error = failure("tcgetattr");
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speedFor(baudRate));
    cfsetospeed(&settings, speedFor(baudRate));
    if (tcsetattr(master, TCSANOW, &settings) != 0) {
        error = failure("tcsetattr");
        return false;
    }
    return true;
}

void PseudoTerminal::discardQueued() const {
    if (master >= 0) tcflush(master, TCIOFLUSH);
    // What the box sent stays in the slave's own queue when its reader goes, since the keeper
    // holds the slave open; only a flush there keeps it from the next client, as a real port
    // loses what it had not read when it is closed.
    if (keeper >= 0) tcflush(keeper, TCIFLUSH);
}

int PseudoTerminal::unreadByClient() {
    if (probe < 0) probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return 0;
    // Bytes written to the master reach the slave's queue a little later; a poll of the slave
    // waits for them to land, so the count that follows includes them.
    pollfd slaveSide{probe, POLLIN, 0};
    poll(&slaveSide, 1, 0);
    int unread = 0;
    if (ioctl(probe, FIONREAD, &unread) != 0) return 0;
    return unread;
}

void PseudoTerminal::releaseExclusiveHold() const {
    if (keeper >= 0) (void)ioctl(keeper, TIOCNXCL);
}

void PseudoTerminal::close() {
    if (watch >= 0) ::close(std::exchange(watch, -1));
    if (probe >= 0) ::close(std::exchange(probe, -1));
    if (keeper >= 0) ::close(std::exchange(keeper, -1));
    if (master >= 0) ::close(std::exchange(master, -1));
}

}  // namespace yorl::sim
