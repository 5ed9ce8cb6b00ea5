#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll would take that as waiting without limit; 0 makes it look once and
// return.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Binding before connecting sets the address the server sees as its peer. A constructor that
// throws gets no destructor call, so each failure closes the socket itself.
RawConnection::RawConnection(int port, const std::string& from) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("no socket: errno " + std::to_string(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot bind to " + from + ": errno " + std::to_string(errno));
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot connect from " + from + ": errno " +
                                 std::to_string(errno));
    }
}

RawConnection::~RawConnection() {
    if (socket_ >= 0) ::close(socket_);
}

bool RawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed connection an ordinary error; otherwise SIGPIPE would end
        // the whole test program.
        const ssize_t wrote =
            ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::optional<RawAnswer> RawConnection::answer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t headEnd = unread_.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            RawAnswer got;
            got.head = unread_.substr(0, headEnd);
            // In "HTTP/1.1 200 OK" the first space is at 8, so the number is read from 9 and stops
            // at the next space.
            got.status = static_cast<int>(
                std::strtol(got.head.c_str() + got.head.find(' ') + 1, nullptr, 10));
            std::size_t length = 0;
            const std::size_t field = got.head.find("Content-Length: ");
            if (field != std::string::npos) {
                // The field name with its colon and space is 16 characters long. Without the field
                // the length stays 0, as for a 100 answer.
                length = std::strtoul(got.head.c_str() + field + 16, nullptr, 10);
            }
            if (unread_.size() >= headEnd + 4 + length) {
                got.body = unread_.substr(headEnd + 4, length);
                // Only this answer is removed, so one that arrived right behind it waits for the
                // next call.
                unread_.erase(0, headEnd + 4 + length);
                return got;
            }
        }
        // Looked at after the buffer, so an answer that came just before the close is still
        // returned.
        if (ended_) return std::nullopt;
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ended_ = true;
        } else {
            unread_.append(buffer, static_cast<std::size_t>(got));
        }
    }
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!ended_) {
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        // A reset counts as closed just as an orderly end does.
        if (got <= 0) {
            ended_ = true;
        } else {
            unread_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}
