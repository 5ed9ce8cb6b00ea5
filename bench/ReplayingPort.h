#pragma once

#include <cstddef>
#include <cstring>

#include "SerXInterface.h"

// Answers every command with the same status reply, one byte per read, and allocates nothing. With
// a greeting it greets first, as the controller does once the line is opened.
class ReplayingPort : public SerXInterface {
public:
    explicit ReplayingPort(const char* reply, const char* greeting = nullptr)
        : reply(reply),
          replyLength(std::strlen(reply)),
          greeting(greeting),
          greetingLength(greeting != nullptr ? std::strlen(greeting) : 0) {}

    int open(const char*, const unsigned long&, const Parity&, const char*) override {
        if (greeting != nullptr) serve(greeting, greetingLength);
        return 0;
    }
    int close() override { return 0; }
    int flush() override { return 0; }
    // The driver purges before every command, so the reply starts over there.
    int purge() override {
        serve(reply, replyLength);
        return 0;
    }
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long&) override {
        bytesRead = 0;
        if (byteCount == 0 || next >= length) return 0;
        static_cast<char*>(buffer)[0] = text[next++];
        bytesRead = 1;
        return 0;
    }
    int write(const void*, const unsigned long& byteCount, unsigned long& bytesWritten) override {
        bytesWritten = byteCount;
        return 0;
    }

private:
    void serve(const char* answer, std::size_t answerLength) {
        text = answer;
        length = answerLength;
        next = 0;
    }

    const char* reply;
    std::size_t replyLength;
    const char* greeting;
    std::size_t greetingLength;
    const char* text = reply;
    std::size_t length = replyLength;
    std::size_t next = 0;
};
