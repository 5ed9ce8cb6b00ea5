#pragma once

// What the server keeps on its thread: the listener, the connections and what each address holds.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <thread>

#include "HttpConnection.h"
#include "HttpExchange.h"
#include "HttpServer.h"

namespace yorl {

class HttpServer::Core {
public:
    explicit Core(HttpLimits limits) : limits_(limits) {}

    void accept();
    void admit(tcp::socket socket);
    // The connection that has waited longest for a request, from peer or from any when peer is
    // null; null when none waits.
    HttpConnection* oldestWaiting(const std::string* peer) const;
    void forget(HttpConnection* connection);
    void closeAll();

    const HttpLimits limits_;
    // First, so that it goes last: the sockets and timers below are its.
    net::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    net::steady_timer acceptRetry_{io_};
    HttpHandler* handler_ = nullptr;
    std::thread thread_;
    bool stopping_ = false;
    // Touched on the server's thread only.
    std::list<HttpConnection*> connections_;
    std::map<std::string, std::size_t> perAddress_;
    std::atomic<std::uint64_t> shed_{0};
};

}  // namespace yorl
