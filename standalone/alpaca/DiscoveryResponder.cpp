/*
 * Answers discovery datagrams on a UDP socket from a thread of its own. The constructor prepares
 * the reply, binds the socket and opens a pipe before it starts the thread, which then waits on
 * both descriptors. The destructor writes to the pipe to end that wait, and joins the thread
 * before it closes anything.
 */
#include "DiscoveryResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "SystemError.h"

namespace yorl {

namespace {

constexpr char kQuestion[] = "alpacadiscovery1";
constexpr std::size_t kLongestDatagram = 1024;

}  // namespace

DiscoveryResponder::DiscoveryResponder(const std::string& address, std::uint16_t port,
                                       std::uint16_t alpacaPort) {
    answer_ = nlohmann::json{{"AlpacaPort", alpacaPort}}.dump();
    sockaddr_storage where{};
    socklen_t length = 0;
    // Both pointers view the same storage; the address family that parses decides which one is
    // filled in, and ss_family then reads back that choice.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw std::runtime_error("discovery: '" + address + "' is no numeric address");
    }
    socket_ = ::socket(where.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("discovery: no socket: " + systemError(errno));
    // Several Alpaca servers on one machine share the discovery port.
    const int yes = 1;
    (void)::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Without this, a socket bound to "::" could also claim the port for IPv4.
    if (where.ss_family == AF_INET6) {
        (void)::setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    }
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Saved first, because the close calls below may overwrite errno. The destructor does not
        // run when a constructor throws, so the descriptors are released here.
        const int error = errno;
        ::close(socket_);
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
        throw std::runtime_error("discovery: cannot listen on UDP " + address + " port " +
                                 std::to_string(port) + ": " + systemError(error));
    }
    // Asks the system for the bound port, since a requested port of 0 is replaced by one it picks.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Started last: serve() reads socket_, wake_ and answer_ without a lock, so they must be final
    // by now.
    thread_ = std::thread([this] { serve(); });
}

DiscoveryResponder::~DiscoveryResponder() {
    const char byte = 0;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
    // Closing the descriptors before the join could leave serve() polling numbers the system has
    // already given to something else.
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DiscoveryResponder::serve() {
    char datagram[kLongestDatagram];
    for (;;) {
        pollfd ready[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int polled = ::poll(ready, 2, -1);
        if (polled < 0 && errno == EINTR) continue;
        // The pipe is checked before the socket, so shutdown wins even when datagrams are waiting.
        if (polled < 0 || ready[1].revents != 0) return;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(socket_, datagram, sizeof datagram, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) continue;
        // Leaves out the terminating zero, which gives 16 bytes to compare.
        const std::size_t questionLength = sizeof kQuestion - 1;
        // The length test comes first so that memcmp never reads bytes this datagram did not fill;
        // anything after the 16 bytes is ignored.
        if (static_cast<std::size_t>(got) < questionLength ||
            std::memcmp(datagram, kQuestion, questionLength) != 0) {
            continue;
        }
        (void)::sendto(socket_, answer_.data(), answer_.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

}  // namespace yorl
