/*
 * Sends one HTTP/1.1 request over a fresh TCP connection and turns what comes of it into an
 * HttpResponse. get and post both go through exchange, which takes the URL apart with
 * parseHttpUrl, builds the request and runs an Exchange on the calling thread until it ends.
 * Inside, each finished step starts the next: resolved, connected, sent, headerRead, read. The
 * handlers share timedOut_, stage_ and result_ without a lock, since one thread runs them all. A
 * failed step ends the chain through fail, and an exception becomes failure text in exchange.
 */
#include "HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <exception>
#include <optional>

namespace yorl {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte past
// 127 may be.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// One request's conversation, from resolving the host to the last byte of the answer, on an
// io_context of its own; the timer ends whatever step is under way at the deadline.
class Exchange {
public:
    Exchange(const HttpUrl& url, http::request<http::string_body> request, std::size_t bodyLimit,
             std::chrono::milliseconds deadline)
        : url_(url),
          request_(std::move(request)),
          deadline_(deadline),
          resolver_(io_),
          stream_(io_),
          timer_(io_) {
        parser_.emplace();
        parser_->body_limit(bodyLimit);
        bodyLimit_ = bodyLimit;
    }

    // Arms the timer, starts the first step and blocks in io_.run() until no handler is left.
    // result_ is moved out at the end, so an Exchange serves one run.
    HttpResponse run() {
        timer_.expires_after(deadline_);
        timer_.async_wait([this](const beast::error_code& ec) {
            // Cancelling the timer also calls this handler, with an error; only a wait that ran
            // its full time counts as a timeout.
            if (ec) return;
            timedOut_ = true;
            // Cancelling the resolver and closing the socket make the pending step complete with
            // an error. Its own handler then calls fail, so the result is written there and not
            // here.
            resolver_.cancel();
            beast::error_code ignored;
            stream_.socket().close(ignored);
        });
        stage_ = "while finding the host";
        resolver_.async_resolve(
            url_.host, url_.port,
            [this](const beast::error_code& ec, const tcp::resolver::results_type& results) {
                resolved(ec, results);
            });
        io_.run();
        return std::move(result_);
    }

private:
    std::string where() const { return url_.host + ":" + url_.port; }

    // Ends the conversation without an answer. Cancelling the timer lets io_.run() return now
    // instead of at the deadline. After a timeout the step's own text gives way to the deadline
    // and stage_, as in "host:80 did not answer within 5000 ms (while connecting)", because the
    // error code would only tell of the cancelled step.
    void fail(const std::string& text) {
        timer_.cancel();
        result_.status = 0;
        result_.body.clear();
        result_.failure = timedOut_ ? where() + " did not answer within " +
                                          std::to_string(deadline_.count()) + " ms (" + stage_ + ")"
                                    : text;
    }

    void resolved(const beast::error_code& ec, const tcp::resolver::results_type& results) {
        // timedOut_ is tested beside ec here and in the later steps: a step may have succeeded
        // with its handler still queued when the timer fires, and the chain must not go on from
        // there.
        if (ec || timedOut_) {
            fail("the host " + url_.host + " was not found: " + ec.message());
            return;
        }
        stage_ = "while connecting";
        // The host's addresses are tried in turn until one accepts, all within the one deadline.
        stream_.async_connect(results, [this](const beast::error_code& connectError,
                                              const tcp::endpoint&) { connected(connectError); });
    }

    void connected(const beast::error_code& ec) {
        if (ec || timedOut_) {
            fail("no connection to " + where() + ": " + ec.message());
            return;
        }
        stage_ = "while sending the request";
        http::async_write(
            stream_, request_,
            [this](const beast::error_code& writeError, std::size_t) { sent(writeError); });
    }

    void sent(const beast::error_code& ec) {
        if (ec || timedOut_) {
            fail("the request to " + where() + " could not be sent: " + ec.message());
            return;
        }
        stage_ = "while reading the answer";
        http::async_read_header(
            stream_, buffer_, *parser_,
            [this](const beast::error_code& readError, std::size_t) { headerRead(readError); });
    }

    void failTooLong() {
        fail("the answer from " + where() + " has a body longer than " +
             std::to_string(bodyLimit_) + " bytes");
    }

    // The parser's own limit misses a Content-Length beyond it in some Boost releases, so the
    // length announced is checked here before any of the body is read.
    void headerRead(const beast::error_code& ec) {
        // Tested before the general error so that an answer that is too long gets its own message.
        if (ec == http::error::body_limit) {
            failTooLong();
            return;
        }
        if (ec || timedOut_) {
            fail("the answer from " + where() + " could not be read: " + ec.message());
            return;
        }
        // With a limit of 1048576, an announced length of 2000000 ends here. An answer without
        // Content-Length, such as a chunked one, passes and is held to the limit in read.
        if (const auto length = parser_->content_length(); length && *length > bodyLimit_) {
            failTooLong();
            return;
        }
        // The same buffer_ and parser go on from the header: bytes of the body may have arrived
        // with it and already lie in buffer_.
        http::async_read(
            stream_, buffer_, *parser_,
            [this](const beast::error_code& readError, std::size_t) { read(readError); });
    }

    void read(const beast::error_code& ec) {
        if (ec == http::error::body_limit) {
            failTooLong();
            return;
        }
        if (ec || timedOut_) {
            fail("the answer from " + where() + " could not be read: " + ec.message());
            return;
        }
        // A last check on the bytes really received, whatever the header announced.
        if (parser_->get().body().size() > bodyLimit_) {
            failTooLong();
            return;
        }
        // Without this, io_.run() would wait for the deadline although the answer is complete.
        timer_.cancel();
        http::response<http::string_body> answer = parser_->release();
        result_.status = static_cast<int>(answer.result_int());
        result_.body = std::move(answer.body());
        result_.failure.clear();
        // The answer is already in result_, so an error while shutting the socket down changes
        // nothing.
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    // A reference: the HttpUrl must outlive the Exchange, as parts does in exchange.
    const HttpUrl& url_;
    http::request<http::string_body> request_;
    std::chrono::milliseconds deadline_;
    std::size_t bodyLimit_ = 0;
    asio::io_context io_;
    tcp::resolver resolver_;
    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> parser_;
    bool timedOut_ = false;
    std::string stage_;
    HttpResponse result_;
};

HttpResponse failed(std::string text) {
    HttpResponse response;
    response.failure = std::move(text);
    return response;
}

// Builds and runs one request. A null body means a request without content, while an empty one
// still gets its Content-Type. What cannot be sent is answered before a connection is opened.
HttpResponse exchange(const std::string& url, http::verb method, const std::string* body,
                      const std::string& contentType, const HttpHeaders& headers,
                      std::size_t bodyLimit, std::chrono::milliseconds deadline) {
    try {
        const HttpUrl parts = parseHttpUrl(url);
        if (!parts.failure.empty()) return failed(parts.failure);
        if (deadline.count() <= 0) return failed("the request's deadline had passed");
        http::request<http::string_body> request(method, parts.target, 11);
        const bool defaultPort = parts.port == "80";
        // parseHttpUrl takes the brackets off an IPv6 address and the Host header needs them back:
        // "::1" with port 8080 is shown as "[::1]:8080", with port 80 as "[::1]".
        const bool ipv6 = parts.host.find(':') != std::string::npos;
        const std::string shownHost = ipv6 ? "[" + parts.host + "]" : parts.host;
        request.set(http::field::host, defaultPort ? shownHost : shownHost + ":" + parts.port);
        request.set(http::field::user_agent, "yorl");
        // The connection carries one request, so the server is asked to close it after its answer.
        request.set(http::field::connection, "close");
        for (const auto& [name, value] : headers) {
            // A line break in a header would start a header or a request of the caller's
            // choosing; such a request is not sent at all.
            if ((name + value).find_first_of("\r\n") != std::string::npos) {
                return failed("the header " + name + " holds a line break");
            }
            // set replaces a field of the same name, so a caller's header overrides the ones
            // above, while the content type set below overrides the caller's.
            request.set(name, value);
        }
        if (body != nullptr) {
            request.set(http::field::content_type, contentType);
            request.body() = *body;
            // Derives Content-Length from the body, so it has to come after the body is assigned.
            request.prepare_payload();
        }
        Exchange conversation(parts, std::move(request), bodyLimit, deadline);
        return conversation.run();
    } catch (const std::exception& error) {
        return failed(std::string("the request failed: ") + error.what());
    } catch (...) {
        return failed("the request failed");
    }
}

}  // namespace

HttpUrl parseHttpUrl(const std::string& url) {
    HttpUrl parts;
    const std::size_t schemeEnd = url.find("://");
    const std::string scheme =
        schemeEnd == std::string::npos ? "" : lowered(url.substr(0, schemeEnd));
    if (scheme == "https") {
        parts.failure =
            "https is not supported: give an http URL (a server on the LAN, such "
            "as a local ntfy or a relay)";
        return parts;
    }
    if (scheme != "http") {
        parts.failure = "the URL " + url + " does not start with http://";
        return parts;
    }
    const std::string rest = url.substr(schemeEnd + 3);
    // The authority ends at the first of these; with none of them substr takes the whole rest and
    // the target is "/".
    const std::size_t pathStart = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, pathStart);
    parts.target = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
    // A fragment is for the client alone and is not sent to a server.
    if (const std::size_t fragment = parts.target.find('#'); fragment != std::string::npos) {
        parts.target.erase(fragment);
    }
    if (parts.target.empty() || parts.target[0] != '/') parts.target.insert(0, "/");
    // Only the authority is searched, so an @ in the path or query is allowed.
    if (authority.find('@') != std::string::npos) {
        parts.failure = "the URL " + url + " holds a user name, which is not supported";
        return parts;
    }
    std::string port = "80";
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            parts.failure = "the URL " + url + " opens an IPv6 address with [ and never closes it";
            return parts;
        }
        parts.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                parts.failure = "the URL " + url + " has text after its IPv6 address";
                return parts;
            }
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        // Without a colon the position is npos, substr keeps the whole authority and port stays
        // "80".
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (parts.host.empty()) {
        parts.failure = "the URL " + url + " names no host";
        return parts;
    }
    // The order matters: once the text is known to be one to five digits, std::stoi can neither
    // throw nor overflow. "0" and "70000" fall to the range tests.
    if (!allDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        parts.failure = "the URL " + url + " has no port from 1 to 65535 after its host";
        return parts;
    }
    parts.port = port;
    return parts;
}

HttpResponse HttpClient::get(const std::string& url, std::chrono::milliseconds deadline) const {
    return exchange(url, http::verb::get, nullptr, "", {}, bodyLimit_, deadline);
}

HttpResponse HttpClient::post(const std::string& url, const std::string& body,
                              const std::string& contentType, const HttpHeaders& headers,
                              std::chrono::milliseconds deadline) const {
    return exchange(url, http::verb::post, &body, contentType, headers, bodyLimit_, deadline);
}

}  // namespace yorl
