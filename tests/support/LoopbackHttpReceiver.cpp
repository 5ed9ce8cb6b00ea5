/*
 * Serves HTTP over plain sockets from one background thread, so a test can see what a client sent
 * and decide what it gets back. The constructor binds a port and starts serve(), which accepts a
 * connection and hands it to converse() to read, record and answer before the next is accepted.
 * Test threads and the serving thread share the script, the standing answer and the recorded
 * requests under mutex_, and arrived_ wakes those waiting for a request. Destruction raises
 * ending_, joins the thread and only then closes the sockets.
 */
#include "LoopbackHttpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace yorl::test {

namespace {

std::string lowered(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so a char that may be signed
    // goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

LoopbackHttpReceiver::LoopbackHttpReceiver() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below for url().
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind or listen on the loopback failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last because serve() uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpReceiver::~LoopbackHttpReceiver() {
    ending_ = true;
    // Both polling loops look at ending_ at least every 20 ms or so while idle, so the join is
    // short. After it nothing else touches heldOpen_, which is why no lock is taken.
    thread_.join();
    for (const int connection : heldOpen_) ::close(connection);
    ::close(listener_);
}

std::string LoopbackHttpReceiver::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void LoopbackHttpReceiver::setStandingAnswer(const Answer& answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    standing_ = answer;
}

void LoopbackHttpReceiver::script(std::vector<Answer> answers) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Replaces whatever was left of an earlier script instead of adding to it.
    script_.assign(answers.begin(), answers.end());
}

std::vector<LoopbackHttpReceiver::Request> LoopbackHttpReceiver::requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool LoopbackHttpReceiver::waitForRequests(std::size_t count,
                                           std::chrono::milliseconds wait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases mutex_ while it sleeps, so converse() can record; requests that came
    // before the call count too.
    return arrived_.wait_for(lock, wait, [&] { return requests_.size() >= count; });
}

void LoopbackHttpReceiver::serve() {
    while (!ending_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection >= 0) converse(connection);
    }
}

void LoopbackHttpReceiver::converse(int connection) {
    std::string text;
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = 0;
    Request request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ending_ && std::chrono::steady_clock::now() < deadline) {
        // With the blank line found at offset 60 and a Content-Length of 5, the request is
        // complete at 60 + 4 + 5 = 69 bytes.
        if (headerEnd != std::string::npos && text.size() >= headerEnd + 4 + wanted) break;
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(connection, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (headerEnd == std::string::npos) {
            headerEnd = text.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            std::size_t lineStart = text.find("\r\n") + 2;
            const std::string first = text.substr(0, lineStart - 2);
            request.method = first.substr(0, first.find(' '));
            request.target = first.substr(first.find(' ') + 1);
            // From "POST /a?b=1 HTTP/1.1" the step above leaves "/a?b=1 HTTP/1.1", and cutting at
            // the last space leaves "/a?b=1".
            request.target = request.target.substr(0, request.target.rfind(' '));
            while (lineStart < headerEnd) {
                const std::size_t lineEnd = text.find("\r\n", lineStart);
                const std::string line = text.substr(lineStart, lineEnd - lineStart);
                const std::size_t colon = line.find(':');
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                request.headers[lowered(line.substr(0, colon))] = value;
                // The last header ends at headerEnd itself, so this step moves past it and ends
                // the loop. A header name sent twice keeps its later value.
                lineStart = lineEnd + 2;
            }
            if (const auto length = request.headers.find("content-length");
                length != request.headers.end()) {
                wanted = std::stoul(length->second);
            }
        }
    }
    // A connection that ends or runs out of time before its headers are complete is neither
    // recorded nor uses up a scripted answer.
    if (headerEnd == std::string::npos) {
        ::close(connection);
        return;
    }
    request.body = text.substr(headerEnd + 4, wanted);
    Answer answer;
    {
        // Taking the answer and recording the request happen before any reply is sent, so a client
        // that has its reply will find its request in requests().
        const std::lock_guard<std::mutex> lock(mutex_);
        if (script_.empty()) {
            answer = standing_;
        } else {
            answer = script_.front();
            script_.pop_front();
        }
        requests_.push_back(request);
        if (answer.never) heldOpen_.push_back(connection);
    }
    arrived_.notify_all();
    if (answer.never) return;
    const std::string length =
        answer.untilClose ? "" : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                              reasonFor(answer.status) + "\r\n" + length +
                              "Connection: close\r\n\r\n" + answer.body;
    std::size_t written = 0;
    while (written < reply.size()) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t put =
            ::send(connection, reply.data() + written, reply.size() - written, MSG_NOSIGNAL);
        if (put <= 0) break;
        written += static_cast<std::size_t>(put);
    }
    ::close(connection);
}

}  // namespace yorl::test
