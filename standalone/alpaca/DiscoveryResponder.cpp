/*
 * Answers discovery questions over UDP from a thread of its own, using one socket bound to the
 * server's address and, for an IPv4 address on an interface with broadcast, a second one for
 * broadcasts. The constructor binds the sockets, builds the answer and starts the thread last, so
 * the thread reads members that no longer change. The thread sleeps in poll until a datagram comes
 * or the destructor writes to the wake pipe. Both ways of hearing a question apply the same test
 * and answer through socket_.
 */
#include "DiscoveryResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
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

bool isQuestion(const char* datagram, ssize_t got) {
    // sizeof counts the closing null, which is not sent: 17 - 1 = 16 bytes. Only the beginning is
    // compared, so a longer datagram that starts with the question passes.
    const std::size_t questionLength = sizeof kQuestion - 1;
    // The sign is tested before the cast, since a failed receive's -1 would turn into a huge
    // length and pass.
    return got >= 0 && static_cast<std::size_t>(got) >= questionLength &&
           std::memcmp(datagram, kQuestion, questionLength) == 0;
}

// The interface that holds the IPv4 address, and its broadcast address; nothing for an address
// no interface holds, or one on an interface without broadcast (the loopback).
struct BroadcastInterface {
    // 0 means that no interface was found; real interface indexes start at 1.
    unsigned index = 0;
    std::uint32_t broadcast = 0;
};
BroadcastInterface broadcastInterfaceOf(std::uint32_t address) {
    BroadcastInterface found;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return found;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may be listed without an address, and is listed again for each address
        // family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // Both sides are in network order, so they compare without conversion.
        if (own->sin_addr.s_addr != address) continue;
        // Leaves by break, not return, so that the list is still freed below.
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr) break;
        found.index = ::if_nametoindex(entry->ifa_name);
        found.broadcast =
            reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr;
        break;
    }
    ::freeifaddrs(interfaces);
    return found;
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(const std::string& address, std::uint16_t port,
                                       std::uint16_t alpacaPort) {
    // Built once, since the Alpaca port stays the same for the object's life.
    answer_ = nlohmann::json{{"AlpacaPort", alpacaPort}}.dump();
    sockaddr_storage where{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    // The text itself decides the family: IPv4 is tried first, then IPv6. Host names such as
    // "localhost" match neither and are refused, as nothing here resolves names.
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
    // Keeps an IPv6 socket to IPv6, so that it does not also take the IPv4 port; this must be set
    // before bind.
    if (where.ss_family == AF_INET6) {
        (void)::setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    }
    // pipe2 runs only once bind has succeeded. After a failed bind both ends of wake_ are still
    // -1, which the cleanup below checks. The destructor does not run for a constructor that
    // throws, so the sockets are closed here by hand.
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Saved first, because the close calls may change errno.
        const int error = errno;
        ::close(socket_);
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
        throw std::runtime_error("discovery: cannot listen on UDP " + address + " port " +
                                 std::to_string(port) + ": " + systemError(error));
    }
    // Asks the system which port was bound, as port 0 lets it choose. listenForBroadcasts needs
    // the real number, so this comes before it.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // A wildcard socket hears broadcasts itself and needs no second one.
    if (where.ss_family == AF_INET && v4->sin_addr.s_addr != htonl(INADDR_ANY)) {
        listenForBroadcasts(v4->sin_addr.s_addr);
    }
    // Started last: serve reads broadcastSocket_ and the interface fields without a lock.
    thread_ = std::thread([this] { serve(); });
}

// Opens the second socket, or leaves broadcastSocket_ at -1 when the address has no interface with
// broadcast; serve then polls without it.
void DiscoveryResponder::listenForBroadcasts(std::uint32_t address) {
    const BroadcastInterface interface = broadcastInterfaceOf(address);
    if (interface.index == 0) return;
    const int heard = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (heard < 0) throw std::runtime_error("discovery: no socket: " + systemError(errno));
    const int yes = 1;
    (void)::setsockopt(heard, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port_);
    // IP_PKTINFO makes each datagram carry its destination address and arrival interface.
    // answerBroadcast relies on both, because a wildcard socket hears every interface, so failing
    // to set it is an error.
    if (::setsockopt(heard, IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes) != 0 ||
        ::bind(heard, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        const int error = errno;
        ::close(heard);
        ::close(socket_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        throw std::runtime_error("discovery: cannot hear broadcasts on UDP port " +
                                 std::to_string(port_) + ": " + systemError(error));
    }
    broadcastSocket_ = heard;
    interfaceIndex_ = interface.index;
    interfaceBroadcast_ = interface.broadcast;
}

// The byte makes the wake pipe readable, which ends serve. The join must come before the closes,
// or the thread could go on to use descriptors already closed.
DiscoveryResponder::~DiscoveryResponder() {
    const char byte = 0;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
    if (broadcastSocket_ >= 0) ::close(broadcastSocket_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DiscoveryResponder::answerBroadcast() {
    char datagram[kLongestDatagram];
    sockaddr_in from{};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec part{datagram, sizeof datagram};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(broadcastSocket_, &message, 0);
    if (!isQuestion(datagram, got)) return;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info{};
        // Copied out because the control data need not be aligned for the struct.
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        // Only the broadcasts of the server's own interface: a unicast datagram to the server's
        // address reaches socket_ itself, and one to another address is not the server's.
        const bool broadcast = info.ipi_addr.s_addr == htonl(INADDR_BROADCAST) ||
                               info.ipi_addr.s_addr == interfaceBroadcast_;
        if (broadcast && static_cast<unsigned>(info.ipi_ifindex) == interfaceIndex_) {
            (void)::sendto(socket_, answer_.data(), answer_.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        return;
    }
}

void DiscoveryResponder::serve() {
    char datagram[kLongestDatagram];
    for (;;) {
        // The broadcast socket stands last so that the count can leave it out: 2 entries without
        // it, 3 with it.
        pollfd ready[3] = {
            {socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {broadcastSocket_, POLLIN, 0}};
        const int polled = ::poll(ready, broadcastSocket_ >= 0 ? 3 : 2, -1);
        // A signal only interrupts the wait; other poll failures end the thread.
        if (polled < 0 && errno == EINTR) continue;
        // The wake pipe is looked at before the sockets, so a steady stream of questions cannot
        // hold up the destructor.
        if (polled < 0 || ready[1].revents != 0) return;
        if (broadcastSocket_ >= 0 && ready[2].revents != 0) answerBroadcast();
        // The wake-up may have been for the broadcast socket alone; reading socket_ then would
        // block until its next datagram.
        if (ready[0].revents == 0) continue;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(socket_, datagram, sizeof datagram, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (!isQuestion(datagram, got)) continue;
        (void)::sendto(socket_, answer_.data(), answer_.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

}  // namespace yorl
