#pragma once

#include <chrono>
#include <optional>
#include <string>

// An HTTP answer as it came over a raw connection.
struct RawAnswer {
    int status = 0;
    std::string head;  // the status line and headers
    std::string body;
};

// One TCP connection to a server on the loopback, made byte by byte as a hostile or careless
// client would: from a chosen loopback source address, sending whatever bytes it is given.
class RawConnection {
public:
    // Connects from `from` (any 127.x.y.z) to 127.0.0.1:port; throws when it cannot.
    explicit RawConnection(int port, const std::string& from = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server has closed or reset the connection.
    bool send(const std::string& bytes);
    // The next whole answer (its body by Content-Length), or none when the server closed first
    // or none came within timeout.
    std::optional<RawAnswer> answer(std::chrono::milliseconds timeout);
    // True as soon as the server has closed or reset the connection, within timeout.
    bool closedWithin(std::chrono::milliseconds timeout);
    // True when the server has closed or reset the connection already; looks without waiting.
    bool closed() { return closedWithin(std::chrono::milliseconds(0)); }
    int descriptor() const { return socket_; }

private:
    int socket_ = -1;
    std::string unread_;
    bool ended_ = false;
};
