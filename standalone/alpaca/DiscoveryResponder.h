#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace yorl {

// Answers Alpaca's UDP discovery: a datagram that begins "alpacadiscovery1" gets back
// {"AlpacaPort": PORT}. It answers where the server listens: on every interface for a server on
// the wildcard address; for one on an address of its own, on that address and the broadcasts
// (255.255.255.255 and the interface's own) that arrive on its interface; on the loopback alone
// for a server kept to the loopback, which is not found from the network. POSIX sockets here,
// Winsock in DiscoveryResponderWin32.cpp (where a socket bound to an interface's address hears
// that interface's broadcasts itself).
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
#if !defined(_WIN32)
    // The IPv4 address in network order.
    void listenForBroadcasts(std::uint32_t address);
    void answerBroadcast();
#endif

#if defined(_WIN32)
    std::uintptr_t socket_;  // a Winsock SOCKET
    std::atomic<bool> ending_{false};
#else
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    // A server on an IPv4 address of one interface: the broadcasts arriving on that interface,
    // heard on the wildcard address (a socket bound to a unicast address hears none on Linux)
    // and answered through socket_, from the server's own address.
    int broadcastSocket_ = -1;
    unsigned interfaceIndex_ = 0;
    std::uint32_t interfaceBroadcast_ = 0;  // in network order
#endif
    std::uint16_t port_ = 0;
    std::string answer_;
    std::thread thread_;
};

}  // namespace yorl
