// One client's connection: its request read within the limits and judged before it is served,
// and its answer written.
#include "HttpConnection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <exception>
#include <utility>

#include "HttpServerCore.h"

namespace yorl {

namespace {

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

// Tells bad input, which deserves an answer, from a lost connection. bad_target serves only to
// name the category of Beast's HTTP errors. end_of_stream and partial_message share that category
// but mean that the client stopped sending, before a request or in the middle of one.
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

// Starts each request on the connection, the first as well as those after a kept-alive answer. A
// parser reads a single message, so a new one is made each time, while buffer_ is kept because it
// may already hold the start of the next request.
void HttpConnection::readRequest() {
    state_ = State::Waiting;
    waitingSince_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits_.longestHeaderBytes));
    parser_->body_limit(core_.limits_.longestBodyBytes);
    // One deadline for the whole request: reads that each bring a byte do not extend it.
    stream_.expires_after(core_.limits_.requestDeadline);
    // The callback's shared pointer keeps the connection alive while the read is pending; the
    // later steps do the same.
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                                self->onHeader(ec);
                            });
}

void HttpConnection::onHeader(const beast::error_code& ec) {
    // A callback can still arrive after close, which cancels pending operations; it must not start
    // new work then.
    if (state_ == State::Closed) return;
    if (ec) {
        onReadFailure(ec);
        return;
    }
    const auto& message = parser_->get();
    // Judged on the headers alone, so an ambiguous request is refused before its body is read. The
    // version is taken here because onRequest, which sets it for accepted requests, is not
    // reached.
    if (const auto problem = ambiguity(message)) {
        version_ = message.version();
        refuse(400, *problem);
        return;
    }
    // Continues with the same parser and buffer, either at once or after the interim answer has
    // been written.
    const auto readBody = [self = shared_from_this()] {
        http::async_read(
            self->stream_, self->buffer_, *self->parser_,
            [self](const beast::error_code& read, std::size_t) { self->onRequest(read); });
    };
    const auto expect = message.find(http::field::expect);
    // Goes straight on when the client asks for no interim answer, or when the message is already
    // complete, as with a request that has no body.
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
    // Names are counted, not values: two equal Host headers are refused as well.
    for (const auto& [field, name] : kHeadersReadOnce) {
        if (message.count(field) > 1) {
            return std::string("the request gives its ") + name + " header more than once";
        }
    }
    const auto length = message.find(http::field::content_length);
    // A single header can hold a list too: "5, 5" is refused although its numbers agree.
    if (length != message.end() && length->value().find(',') != beast::string_view::npos) {
        return std::string("the request's Content-Length is a list, not one number");
    }
    const auto coding = message.find(http::field::transfer_encoding);
    // "gzip, chunked" is refused, since only the chunked framing is undone here.
    if (coding != message.end() && !beast::iequals(coding->value(), "chunked")) {
        return std::string("the request's Transfer-Encoding is not chunked alone");
    }
    // Version 11 stands for HTTP/1.1; an HTTP/1.0 request, version 10, may leave Host out.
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
    // The request's deadline ends here, so the handler's own time is not counted; send sets a new
    // one for the answer.
    stream_.expires_never();
    http::request<http::string_body> message = parser_->release();
    version_ = message.version();
    keepAlive_ = message.keep_alive();

    HttpRequest request;
    request.method = std::string(message.method_string());
    const beast::string_view target = message.target();
    // Cuts at the first "?": "/setup?a=1?b" gives the path "/setup" and the query "a=1?b". Without
    // one, substr up to npos takes the whole target and the query stays empty. Neither part is
    // decoded here.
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
    // Holds the connection alive until the handler answers, which may be after handle has
    // returned.
    auto pending = std::make_shared<PendingReply>(shared_from_this(), core_.io_.get_executor());
    HttpReplySender sender = [pending](HttpReply reply) {
        // The first answer moves the connection out, so a second call finds it empty and does
        // nothing.
        if (!pending->connection) return;
        auto connection = std::move(pending->connection);
        // Posted rather than sent directly, so the connection's state is touched on the server's
        // executor whichever thread the handler answers from.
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
    // After a refusal the rest of the request may be unread, so where the next one would begin is
    // not known. Turning keep-alive off leads onSent to linger and close.
    keepAlive_ = false;
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = why + "\n";
    send(std::move(reply));
}

void HttpConnection::send(HttpReply reply) {
    // The connection may have been closed while the handler was at work; its answer is then
    // dropped.
    if (state_ == State::Closed) return;
    state_ = State::Writing;
    // The response is a member because the write goes on after this function returns; it is
    // cleared so that no header of the previous answer remains.
    response_ = {};
    response_.version(version_ == 10 ? 10 : 11);
    response_.result(static_cast<unsigned>(reply.status));
    if (!reply.contentType.empty()) response_.set(http::field::content_type, reply.contentType);
    // set replaces, so a Content-Type among the reply's headers wins over contentType, and of two
    // headers with one name the last stays.
    for (const auto& [name, value] : reply.headers) response_.set(name, value);
    response_.body() = std::move(reply.body);
    response_.keep_alive(keepAlive_);
    // Derives Content-Length from the body, so it must come after the body is in place.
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

// Called once to begin and again after each read. Only the first call shuts the sending side and
// sets the deadline, so a client that keeps sending cannot stretch the 1000 ms. The bytes read are
// thrown away; the client's own close or the deadline arrives as an error and ends it.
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

// May be called more than once; only the first call acts. The state is set before the socket
// closes, so callbacks of the cancelled operations find Closed and return. forget comes last, and
// no member is touched after it.
void HttpConnection::close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    core_.forget(this);
}

}  // namespace yorl
