#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace yorl {

// One HTTP request as the server has judged it: whole, framed without doubt, and with at most one
// of each header it is read by.
struct HttpRequest {
    std::string method;  // "GET", "PUT", ... as sent
    std::string path;    // the target up to any '?', as sent
    std::string query;   // the target after the '?', still encoded; empty when none
    std::string host;    // the Host header; empty when the request had none
    std::string contentType;
    std::string body;
    std::string peer;  // the client's address, numeric
};

// The answer to one request; the server adds the framing headers.
struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Hands one reply back to the server, from any thread, once; a sender dropped uncalled closes
// the connection.
using HttpReplySender = std::function<void(HttpReply)>;

// What the server serves: called on the server's own thread, which also reads and writes every
// other connection, so it answers at once or hands the work to a thread of its own.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    virtual void handle(HttpRequest request, HttpReplySender send) = 0;
};

// What one client may hold of the server, so that no client can take from another, or from the
// stop, the means to be heard.
struct HttpLimits {
    // From the moment the server waits for a request (a new or kept-alive connection) until the
    // request is whole, headers and body: a client that sends it slower is cut off.
    std::chrono::milliseconds requestDeadline{5000};
    // For an answer to be taken by the client.
    std::chrono::milliseconds replyDeadline{10000};
    // A new connection beyond either limit takes the place of the one, from that address or from
    // any, that has waited longest for a request; when none waits, it is closed at once.
    std::size_t connectionsPerAddress = 200;
    std::size_t connectionsInAll = 512;
    std::size_t longestHeaderBytes = std::size_t{8} * 1024;
    std::size_t longestBodyBytes = std::size_t{64} * 1024;
};

}  // namespace yorl
