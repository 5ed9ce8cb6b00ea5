// Alpaca discovery on Windows, through Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "DiscoveryResponder.h"
#include "Win32Error.h"

namespace yorl {

namespace {

constexpr char kQuestion[] = "alpacadiscovery1";
constexpr std::size_t kLongestDatagram = 1024;
// The serving thread looks whether it is to end at least this often.
constexpr int kLookForTheEndMs = 100;

// The class keeps its socket as a plain integer, so its header needs no Winsock types; this turns
// it back for each call.
SOCKET socketOf(std::uintptr_t socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

// Once WSAStartup has succeeded, each failure path must call WSACleanup itself, since the
// destructor does not run when the constructor throws. The thread starts last, after socket_ and
// answer_ are set.
DiscoveryResponder::DiscoveryResponder(const std::string& address, std::uint16_t port,
                                       std::uint16_t alpacaPort)
    : socket_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
    answer_ = nlohmann::json{{"AlpacaPort", alpacaPort}}.dump();
    // Winsock counts its users: this one is ended by the destructor.
    WSADATA winsock{};
    if (const int started = WSAStartup(MAKEWORD(2, 2), &winsock); started != 0)
        throw std::runtime_error("discovery: no sockets: " + win32ErrorText(started));
    sockaddr_storage where{};
    int length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    // Tries the text as IPv4, then as IPv6. The pointers share one storage, and the family is
    // written only after the address has parsed.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        WSACleanup();
        throw std::runtime_error("discovery: '" + address + "' is no numeric address");
    }
    const SOCKET made = ::socket(where.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (made == INVALID_SOCKET) {
        // Read before the cleanup calls, which may replace the thread's last error.
        const int error = WSAGetLastError();
        WSACleanup();
        throw std::runtime_error("discovery: no socket: " + win32ErrorText(error));
    }
    // Several Alpaca servers on one machine share the discovery port.
    const BOOL yes = TRUE;
    (void)setsockopt(made, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
    // Must be set before bind; it keeps an IPv6 socket from taking IPv4 traffic as well.
    if (where.ss_family == AF_INET6) {
        (void)setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&yes),
                         sizeof yes);
    }
    if (bind(made, reinterpret_cast<sockaddr*>(&where), length) != 0) {
        const int error = WSAGetLastError();
        closesocket(made);
        WSACleanup();
        throw std::runtime_error("discovery: cannot listen on UDP " + address + " port " +
                                 std::to_string(port) + ": " + win32ErrorText(error));
    }
    // With port 0 the system picks the port, so the number in port_ is read back from the socket.
    sockaddr_storage bound{};
    int boundLength = sizeof bound;
    (void)getsockname(made, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    socket_ = static_cast<std::uintptr_t>(made);
    thread_ = std::thread([this] { serve(); });
}

// There is no wake-up here: serve notices ending_ when its current wait runs out, so on an idle
// socket the join can take about 100 ms. The socket is closed only after the join, as the thread
// uses it until then, and WSACleanup follows the last socket call.
DiscoveryResponder::~DiscoveryResponder() {
    ending_ = true;
    if (thread_.joinable()) thread_.join();
    closesocket(socketOf(socket_));
    WSACleanup();
}

void DiscoveryResponder::serve() {
    char datagram[kLongestDatagram];
    while (!ending_) {
        // Filled in anew on each pass, for a single socket: broadcasts need no second one here.
        WSAPOLLFD ready{socketOf(socket_), POLLRDNORM, 0};
        const int polled = WSAPoll(&ready, 1, kLookForTheEndMs);
        // A failed poll ends the thread for good, and questions then go unanswered until the
        // object is made again.
        if (polled == SOCKET_ERROR) return;
        // The wait ran out without a datagram; going round again is what tests ending_.
        if (polled == 0) continue;
        sockaddr_storage from{};
        int fromLength = sizeof from;
        const int got = recvfrom(socketOf(socket_), datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A datagram longer than the buffer is no discovery question, and an ICMP refusal of an
        // earlier answer is no datagram at all.
        if (got == SOCKET_ERROR) continue;
        // Without the closing null: 17 - 1 = 16 bytes. got cannot be negative here, so the cast
        // below keeps its value, and an empty datagram fails the length test before any byte is
        // compared.
        const std::size_t questionLength = sizeof kQuestion - 1;
        if (static_cast<std::size_t>(got) < questionLength ||
            std::memcmp(datagram, kQuestion, questionLength) != 0) {
            continue;
        }
        (void)sendto(socketOf(socket_), answer_.data(), static_cast<int>(answer_.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

}  // namespace yorl
