#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace yorl {

// What came of one HTTP request: the server's answer, or why there was none. A status other
// than 2xx is an answer, not a failure: the caller decides what it means.
struct HttpResponse {
    int status = 0;       // the answer's status code; 0 when there was no answer
    std::string body;     // the answer's body, as it came
    std::string failure;  // empty when an answer came; else why not, in a sentence

    bool answered() const { return failure.empty(); }
    bool succeeded() const { return answered() && status >= 200 && status < 300; }
};

// Header lines sent beside a request's own, as name and value ("Title", "Roof stopped short").
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A small HTTP/1.1 client for the hosts, one request at a time on a connection of its own.
// URLs are "http://host[:port]/path?query" (port 80 when none is given, an IPv6 address in
// brackets); https is not supported, so a push service is reached through a server on the LAN
// (a local ntfy, a relay). Each request has one deadline for all of it: resolving, connecting,
// writing and reading the whole answer. Redirects are not followed. Nothing throws: every fault
// comes back as the failure text. A host name the system's resolver is slow over may hold a
// request past its deadline; a numeric address never does.
class HttpClient {
public:
    static constexpr std::size_t kDefaultBodyLimit = std::size_t{1024} * 1024;

    // Answers whose body is longer than bodyLimit bytes are failures, not read to their end.
    explicit HttpClient(std::size_t bodyLimit = kDefaultBodyLimit) : bodyLimit_(bodyLimit) {}

    HttpResponse get(const std::string& url, std::chrono::milliseconds deadline) const;
    HttpResponse post(const std::string& url, const std::string& body,
                      const std::string& contentType, const HttpHeaders& headers,
                      std::chrono::milliseconds deadline) const;

private:
    std::size_t bodyLimit_;
};

// A URL taken apart for a request; failure says what is wrong with one that cannot be used.
struct HttpUrl {
    std::string host;    // without brackets for an IPv6 address
    std::string port;    // "80" when none was given
    std::string target;  // the path with its query, "/" at least
    std::string failure;
};
HttpUrl parseHttpUrl(const std::string& url);

}  // namespace yorl
