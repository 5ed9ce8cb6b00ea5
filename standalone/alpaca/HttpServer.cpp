/*
 * Accepts TCP connections on one server thread, keeps their number within the limits and closes
 * them all when the server stops. After listen has bound the socket, start arms the first accept
 * and runs the event loop; each accepted socket goes through admit, which may close a waiting
 * connection to make room, and then the next accept is armed. The connection list and the count
 * per address belong to that thread and take no lock, so stop posts its work there and joins.
 */
#include "HttpServer.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <utility>
#include <vector>

#include "HttpConnection.h"
#include "HttpServerCore.h"

namespace yorl {

namespace {

// Out of descriptors, the server tries to accept again after a pause rather than spin.
constexpr std::chrono::milliseconds kAcceptRetry{50};

// No program the server starts inherits a client's connection; on Windows it starts none.
void closeOnExec(tcp::socket::native_handle_type descriptor) {
#if defined(_WIN32)
    (void)descriptor;
#else
    if (descriptor >= 0) (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
#endif
}

}  // namespace

void HttpServer::Core::accept() {
    acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
        // Closing the acceptor ends its pending accept with operation_aborted; returning here
        // without arming another lets the chain of accepts end.
        if (stopping_ || ec == net::error::operation_aborted) return;
        if (ec) {
            acceptRetry_.expires_after(kAcceptRetry);
            acceptRetry_.async_wait([this](const beast::error_code& waited) {
                if (!waited && !stopping_) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void HttpServer::Core::admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;
    net::ip::address address = remote.address();
    // An IPv4 client seen through IPv6 is turned back to its plain IPv4 form, so that both forms
    // count as one address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    std::string peer = address.to_string();
    const auto held = perAddress_.find(peer);
    const bool addressFull =
        held != perAddress_.end() && held->second >= limits_.connectionsPerAddress;
    const bool serverFull = connections_.size() >= limits_.connectionsInAll;
    if (addressFull || serverFull) {
        ++shed_;
        // With 200 held by one address and a limit of 200, its next connection may displace only
        // one of its own; when only the server is full, the longest waiting of any address goes.
        HttpConnection* room = oldestWaiting(addressFull ? &peer : nullptr);
        if (room == nullptr) {
            socket.close(ec);
            return;
        }
        room->close();
    }
    closeOnExec(socket.native_handle());
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<HttpConnection>(*this, std::move(socket), peer);
    // The list holds a bare pointer, not ownership, so a connection must be forgotten before it
    // dies; place lets forget erase it without a search.
    connection->place = connections_.insert(connections_.end(), connection.get());
    ++perAddress_[peer];
    connection->begin();
}

HttpConnection* HttpServer::Core::oldestWaiting(const std::string* peer) const {
    HttpConnection* oldest = nullptr;
    for (HttpConnection* connection : connections_) {
        if (!connection->waiting() || (peer != nullptr && connection->peer() != *peer)) continue;
        if (oldest == nullptr || connection->waitingSince() < oldest->waitingSince()) {
            oldest = connection;
        }
    }
    return oldest;
}

void HttpServer::Core::forget(HttpConnection* connection) {
    connections_.erase(connection->place);
    const auto held = perAddress_.find(connection->peer());
    if (held != perAddress_.end() && --held->second == 0) perAddress_.erase(held);
}

void HttpServer::Core::closeAll() {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    // A copy is walked because forget erases from connections_, which would invalidate the
    // iterator of a loop over the list itself.
    const std::vector<HttpConnection*> open(connections_.begin(), connections_.end());
    for (HttpConnection* connection : open) connection->close();
}

HttpServer::HttpServer(HttpLimits limits) : core_(std::make_shared<Core>(limits)) {}

HttpServer::~HttpServer() {
    stop();
}

std::uint16_t HttpServer::listen(const std::string& address, std::uint16_t port) {
    beast::error_code ec;
    const net::ip::address ip = net::ip::make_address(address, ec);
    if (ec) return 0;
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor& acceptor = core_->acceptor_;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return 0;
    closeOnExec(acceptor.native_handle());
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (ip.is_v6()) acceptor.set_option(net::ip::v6_only(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close(ec);
        return 0;
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::start(HttpHandler& handler) {
    Core& core = *core_;
    core.handler_ = &handler;
    core.accept();
    core.thread_ = std::thread([&core] {
        // A handler's failure ends that request, never the server.
        for (;;) {
            try {
                // run passes on an exception thrown by a handler and may then be called again
                // without a restart; it returns normally once stopped.
                core.io_.run();
                return;
            } catch (const std::exception&) {
            }
        }
    });
}

void HttpServer::stop() {
    Core& core = *core_;
    if (!core.thread_.joinable()) return;
    net::post(core.io_, [&core] {
        core.closeAll();
        core.io_.stop();
    });
    core.thread_.join();
}

std::uint64_t HttpServer::connectionsShed() const {
    return core_->shed_.load();
}

}  // namespace yorl
