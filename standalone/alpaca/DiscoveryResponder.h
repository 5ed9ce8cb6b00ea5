#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace yorl {

// Answers Alpaca's UDP discovery: a datagram that begins "alpacadiscovery1" gets back
// {"AlpacaPort": PORT} from the address it was sent to. It listens on the server's own address
// only, so that a server kept to the loopback is not found from the network. POSIX sockets here,
// Winsock in DiscoveryResponderWin32.cpp.
class DiscoveryResponder {
public:
    // Binds address:port (port 0 takes a free one); throws std::runtime_error when it cannot.
    DiscoveryResponder(const std::string& address, std::uint16_t port, std::uint16_t alpacaPort);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void serve();

#if defined(_WIN32)
    std::uintptr_t socket_;  // a Winsock SOCKET
    std::atomic<bool> ending_{false};
#else
    int socket_ = -1;
    int wake_[2] = {-1, -1};
#endif
    std::uint16_t port_ = 0;
    std::string answer_;
    std::thread thread_;
};

}  // namespace yorl
