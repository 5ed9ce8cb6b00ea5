#pragma once

// The server's connections and its core, for the server's own sources: both live on the server's
// thread, and each knows the other.
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "HttpExchange.h"
#include "HttpServer.h"

namespace yorl {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// One client's connection: reads one request at a time within its deadline, hands it to the
// handler and writes the answer, until either side ends it. Lives on the server's thread, held by
// its pending operation or by the reply the handler owes.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    using Clock = std::chrono::steady_clock;

    HttpConnection(HttpServer::Core& core, tcp::socket socket, std::string peer)
        : core_(core), stream_(std::move(socket)), peer_(std::move(peer)) {}

    void begin() { readRequest(); }
    // Ends the connection at once; what is pending on it is cancelled.
    void close();

    const std::string& peer() const { return peer_; }
    // Waiting for a request, or lingering after its last answer: nothing of the client's is
    // lost when the connection is closed to make room.
    bool waiting() const { return state_ == State::Waiting || state_ == State::Lingering; }
    Clock::time_point waitingSince() const { return waitingSince_; }

    std::list<HttpConnection*>::iterator place;

private:
    enum class State { Waiting, Handling, Writing, Lingering, Closed };

    // Keeps the connection until the handler's reply comes, and closes it if none ever does.
    struct PendingReply {
        std::shared_ptr<HttpConnection> connection;
        net::io_context::executor_type executor;
        ~PendingReply() {
            if (!connection) return;
            net::post(executor, [dropped = std::move(connection)] { dropped->close(); });
        }
        PendingReply(std::shared_ptr<HttpConnection> c, net::io_context::executor_type e)
            : connection(std::move(c)), executor(std::move(e)) {}
        PendingReply(const PendingReply&) = delete;
        PendingReply& operator=(const PendingReply&) = delete;
    };

    void readRequest();
    // Judges the headers before the body is read, and lets a client that waits for leave to
    // send its body have it.
    void onHeader(const beast::error_code& ec);
    void onRequest(const beast::error_code& ec);
    // A request that cannot be read as HTTP/1.1, or that timed out or ended.
    void onReadFailure(const beast::error_code& ec);
    // A problem with the request as HTTP, or nothing when it can be read one way only.
    std::optional<std::string> ambiguity(const http::request<http::string_body>& message) const;
    void refuse(int status, const std::string& why);
    void send(HttpReply reply);
    void onSent(const beast::error_code& ec);
    void linger();

    HttpServer::Core& core_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    std::array<char, 512> discarded_{};
    std::string peer_;
    State state_ = State::Waiting;
    Clock::time_point waitingSince_ = Clock::now();
    unsigned version_ = 11;
    bool keepAlive_ = false;
};

}  // namespace yorl
