#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yorl::test {

// An HTTP server on the loopback for the tests of what the hosts send: it keeps every request it
// reads and answers each as scripted (a status and body, or never), one connection at a time,
// on a thread of its own. Requests beyond the script have the standing answer.
class LoopbackHttpReceiver {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // by name in lower case
        std::string body;
    };
    struct Answer {
        int status = 200;
        std::string body = "ok";
        bool never = false;       // reads the request and holds the connection open without a word
        bool untilClose = false;  // no Content-Length: the body ends where the connection does
    };

    LoopbackHttpReceiver();
    ~LoopbackHttpReceiver();
    LoopbackHttpReceiver(const LoopbackHttpReceiver&) = delete;
    LoopbackHttpReceiver& operator=(const LoopbackHttpReceiver&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery = "/") const;

    void setStandingAnswer(const Answer& answer);
    void script(std::vector<Answer> answers);

    std::vector<Request> requests() const;
    // Waits, in real time, until count requests came; false when they did not within the wait.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds wait) const;

private:
    void serve();
    void converse(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> ending_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<Answer> script_;
    Answer standing_;
    std::vector<Request> requests_;
    std::vector<int> heldOpen_;
    std::thread thread_;
};

}  // namespace yorl::test
