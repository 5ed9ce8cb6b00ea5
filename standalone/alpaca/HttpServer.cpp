#include "HttpServer.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <list>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace yorl {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

// Out of descriptors, the server tries to accept again after a pause rather than spin.
constexpr std::chrono::milliseconds kAcceptRetry{50};
// After its last answer a closing connection reads what the client still sends for this long, so
// that closing on unread bytes does not reset the connection before the client has the answer.
constexpr std::chrono::milliseconds kLingerTime{1000};

// The headers a request is framed, routed or read by: a request that gives one twice could mean
// two things, and is refused rather than read one way.
const std::pair<http::field, const char*> kHeadersReadOnce[] = {
    {http::field::host, "Host"},
    {http::field::content_length, "Content-Length"},
    {http::field::transfer_encoding, "Transfer-Encoding"},
    {http::field::content_type, "Content-Type"},
};

// No program the server starts inherits a client's connection; on Windows it starts none.
void closeOnExec(tcp::socket::native_handle_type descriptor) {
#if defined(_WIN32)
    (void)descriptor;
#else
    if (descriptor >= 0) (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
#endif
}

bool isParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The status and reason for a request that could not be read as HTTP/1.1.
std::pair<int, std::string> refusalFor(const beast::error_code& ec) {
    if (ec == http::error::header_limit) return {431, "the request's headers are too long"};
    if (ec == http::error::body_limit) return {413, "the request's body is too long"};
    if (ec == http::error::bad_content_length) {
        return {400,
                "the request's Content-Length is not one number, or differs from another "
                "Content-Length, or comes with Transfer-Encoding"};
    }
    if (ec == http::error::bad_transfer_encoding) {
        return {400, "the request's Transfer-Encoding is repeated or comes with Content-Length"};
    }
    return {400, "the request is not well-formed HTTP/1.1: " + ec.message()};
}

}  // namespace

class HttpConnection;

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

// One client's connection: reads one request at a time within its deadline, hands it to the
// handler and writes the answer, until either side ends it. Lives on the server's thread, held by
// its pending operation or by the reply the handler owes.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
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

void HttpConnection::readRequest() {
    state_ = State::Waiting;
    waitingSince_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits_.longestHeaderBytes));
    parser_->body_limit(core_.limits_.longestBodyBytes);
    // One deadline for the whole request: reads that each bring a byte do not extend it.
    stream_.expires_after(core_.limits_.requestDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                                self->onHeader(ec);
                            });
}

void HttpConnection::onHeader(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec) {
        onReadFailure(ec);
        return;
    }
    const auto& message = parser_->get();
    if (const auto problem = ambiguity(message)) {
        version_ = message.version();
        refuse(400, *problem);
        return;
    }
    const auto readBody = [self = shared_from_this()] {
        http::async_read(
            self->stream_, self->buffer_, *self->parser_,
            [self](const beast::error_code& read, std::size_t) { self->onRequest(read); });
    };
    const auto expect = message.find(http::field::expect);
    if (expect == message.end() || !beast::iequals(expect->value(), "100-continue") ||
        parser_->is_done()) {
        readBody();
        return;
    }
    // Some clients send a form only once told to; the request's deadline still runs.
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(
        stream_, net::buffer(kContinue),
        [self = shared_from_this(), readBody](const beast::error_code& wrote, std::size_t) {
            if (self->state_ == State::Closed) return;
            if (wrote) {
                self->close();
            } else {
                readBody();
            }
        });
}

void HttpConnection::onReadFailure(const beast::error_code& ec) {
    if (isParseError(ec)) {
        const auto [status, why] = refusalFor(ec);
        refuse(status, why);
    } else {
        // The client left, or was too slow: the deadline has closed the socket already.
        close();
    }
}

std::optional<std::string> HttpConnection::ambiguity(
    const http::request<http::string_body>& message) const {
    for (const auto& [field, name] : kHeadersReadOnce) {
        if (message.count(field) > 1) {
            return std::string("the request gives its ") + name + " header more than once";
        }
    }
    const auto length = message.find(http::field::content_length);
    if (length != message.end() && length->value().find(',') != beast::string_view::npos) {
        return std::string("the request's Content-Length is a list, not one number");
    }
    const auto coding = message.find(http::field::transfer_encoding);
    if (coding != message.end() && !beast::iequals(coding->value(), "chunked")) {
        return std::string("the request's Transfer-Encoding is not chunked alone");
    }
    if (message.version() >= 11 && message.count(http::field::host) == 0) {
        return std::string("an HTTP/1.1 request names its Host");
    }
    return std::nullopt;
}

void HttpConnection::onRequest(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec) {
        onReadFailure(ec);
        return;
    }
    stream_.expires_never();
    http::request<http::string_body> message = parser_->release();
    version_ = message.version();
    keepAlive_ = message.keep_alive();

    HttpRequest request;
    request.method = std::string(message.method_string());
    const beast::string_view target = message.target();
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != beast::string_view::npos)
        request.query = std::string(target.substr(question + 1));
    if (const auto host = message.find(http::field::host); host != message.end()) {
        request.host = std::string(host->value());
    }
    if (const auto type = message.find(http::field::content_type); type != message.end()) {
        request.contentType = std::string(type->value());
    }
    request.body = std::move(message.body());
    request.peer = peer_;

    state_ = State::Handling;
    auto pending = std::make_shared<PendingReply>(shared_from_this(), core_.io_.get_executor());
    HttpReplySender sender = [pending](HttpReply reply) {
        if (!pending->connection) return;
        auto connection = std::move(pending->connection);
        net::post(pending->executor,
                  [connection = std::move(connection), reply = std::move(reply)]() mutable {
                      connection->send(std::move(reply));
                  });
    };
    try {
        core_.handler_->handle(std::move(request), std::move(sender));
    } catch (const std::exception&) {
        // The handler answers its own failures; one that escapes it still gets an answer.
        refuse(500, "the server could not answer this request");
    }
}

void HttpConnection::refuse(int status, const std::string& why) {
    keepAlive_ = false;
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = why + "\n";
    send(std::move(reply));
}

void HttpConnection::send(HttpReply reply) {
    if (state_ == State::Closed) return;
    state_ = State::Writing;
    response_ = {};
    response_.version(version_ == 10 ? 10 : 11);
    response_.result(static_cast<unsigned>(reply.status));
    if (!reply.contentType.empty()) response_.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) response_.set(name, value);
    response_.body() = std::move(reply.body);
    response_.keep_alive(keepAlive_);
    response_.prepare_payload();
    stream_.expires_after(core_.limits_.replyDeadline);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                          self->onSent(ec);
                      });
}

void HttpConnection::onSent(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec) {
        close();
    } else if (keepAlive_) {
        readRequest();
    } else {
        linger();
    }
}

void HttpConnection::linger() {
    if (state_ != State::Lingering) {
        state_ = State::Lingering;
        waitingSince_ = Clock::now();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
    }
    stream_.async_read_some(net::buffer(discarded_),
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                                if (self->state_ == State::Closed) return;
                                if (ec) {
                                    self->close();
                                } else {
                                    self->linger();
                                }
                            });
}

void HttpConnection::close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    core_.forget(this);
}

void HttpServer::Core::accept() {
    acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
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
