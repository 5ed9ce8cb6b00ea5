#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HttpExchange.h"

namespace yorl {

class HttpConnection;

// An HTTP/1.1 server on one thread of its own that waits on every connection at once: no client,
// however slow or however many, holds a thread, and each may hold only what HttpLimits allows.
// Requests whose framing or headers could be read two ways are refused with 400 and the
// connection closed, never guessed at. Answers go out with TCP_NODELAY, headers and body in one
// write.
class HttpServer {
public:
    explicit HttpServer(HttpLimits limits = {});
    // Stops first if still running.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on a numeric address; port 0 takes a free one. The port listened on, or 0 when the
    // address cannot be had.
    std::uint16_t listen(const std::string& address, std::uint16_t port);
    // Serves requests to handler from the server's thread until stop.
    void start(HttpHandler& handler);
    // Closes every connection and ends the thread; replies sent later are dropped.
    void stop();

    // How many connections were closed to make room for another, or refused for want of it.
    std::uint64_t connectionsShed() const;

private:
    friend class HttpConnection;
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace yorl
