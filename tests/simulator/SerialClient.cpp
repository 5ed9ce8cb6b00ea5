/*
 * Opens a terminal device by path and exchanges bytes with the controller behind it, each wait
 * bounded by a timeout. The public reading calls share one loop that stops at a terminator or a
 * count, and that records when the first and last bytes came and whether the other end went away.
 * The descriptor is the shared state, and -1 means that there is none.
 */
#include "SerialClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

// A failed open does not throw but leaves the descriptor at -1. Raw mode keeps the terminal layer
// from echoing or translating bytes.
SerialClient::SerialClient(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetspeed(&settings, B9600);
        tcsetattr(fd, TCSANOW, &settings);
    }
}

SerialClient::~SerialClient() {
    close();
}

// Setting the descriptor to -1 makes a second call harmless, such as the destructor's after an
// explicit close.
void SerialClient::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The descriptor is non-blocking, so a write may be cut short, and that throws as well.
void SerialClient::send(const std::string& bytes) const {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("writing to the simulated controller failed");
    }
}

SerialClient::Received SerialClient::readUntil(char terminator,
                                               std::chrono::milliseconds timeout) const {
    // The largest size_t means no limit on the count.
    return read(terminator, static_cast<std::size_t>(-1), timeout);
}

SerialClient::Received SerialClient::readCount(std::size_t count,
                                               std::chrono::milliseconds timeout) const {
    // A zero terminator means none, so zero bytes are counted like others.
    return read('\0', count, timeout);
}

std::string SerialClient::ask(const std::string& command, std::chrono::milliseconds timeout) const {
    send(command);
    return readUntil('#', timeout).bytes;
}

void SerialClient::purge() const {
    tcflush(fd, TCIFLUSH);
}

// The bytes are counted but left unread for a later read.
bool SerialClient::waitUnread(int count, std::chrono::milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) != 0) return false;
        if (unread >= count) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // A poll wakes when the first byte lands, not when the count is reached, so once
        // something is there the count is looked at again every millisecond.
        pollfd waiting{fd, POLLIN, 0};
        const int polled =
            unread > 0 ? poll(nullptr, 0, 1) : poll(&waiting, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) return false;
    }
}

SerialClient::Received SerialClient::read(char terminator, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    Received received;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (received.bytes.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
        // Input is tested before the hangup, so bytes sent before the other end closed are still
        // collected.
        if ((waiting.revents & POLLIN) == 0) {
            received.ended = (waiting.revents & POLLHUP) != 0;
            break;
        }
        // One byte at a time, as the plug-in reads, so nothing past the terminator is taken.
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        // On Linux, reading a pseudo-terminal whose other side has closed gives EIO, so it counts
        // as an end like a zero read.
        if (got == 0 || (got < 0 && errno == EIO)) {
            received.ended = true;
            break;
        }
        if (got < 0) continue;
        const Clock::time_point now = Clock::now();
        if (received.bytes.empty()) received.first = now;
        received.last = now;
        received.bytes += byte;
        if (terminator != '\0' && byte == terminator) break;
    }
    return received;
}
