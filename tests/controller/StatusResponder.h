#pragma once

#include <deque>
#include <string>
#include <utility>

#include "ScriptedSerialPort.h"

// Plays the controller's side of the status query: each "get#" written to the port is answered
// with the next scripted reply, so a whole conversation of polls can be set up in advance.
// A "get#" with nothing left to answer meets silence, which the port reports as a time-out.
class StatusResponder {
public:
    explicit StatusResponder(ScriptedSerialPort& port) : port(port) {
        port.onWrite = [this](const std::string& written) {
            if (written == "get#") answer();
        };
    }
    StatusResponder(const StatusResponder&) = delete;
    StatusResponder& operator=(const StatusResponder&) = delete;

    // The bytes the controller sends, normally ending in "#".
    void reply(std::string wire) { replies.push_back({Kind::Bytes, std::move(wire), 0}); }
    void timeout() { replies.push_back({Kind::Timeout, {}, 0}); }
    void readFailure(int code) { replies.push_back({Kind::Failure, {}, code}); }

    std::size_t unanswered() const { return replies.size(); }

private:
    enum class Kind { Bytes, Timeout, Failure };
    struct Reply {
        Kind kind;
        std::string wire;
        int code;
    };

    void answer() {
        if (replies.empty()) return;
        const Reply next = replies.front();
        replies.pop_front();
        switch (next.kind) {
            case Kind::Bytes:
                port.queueBytes(next.wire);
                break;
            case Kind::Timeout:
                port.queueTimeout();
                break;
            case Kind::Failure:
                port.queueReadFailure(next.code);
                break;
        }
    }

    ScriptedSerialPort& port;
    std::deque<Reply> replies;
};
