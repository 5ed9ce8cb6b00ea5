/*
 * Plays a fixed reply in place of a serial line: purge rewinds it and read hands it out, so a
 * caller must purge before each command, as CYORL::exchange does.
 */
#pragma once

#include <cstddef>
#include <cstring>

#include "SerXInterface.h"

// Answers every command with the same status reply, one byte per read, and allocates nothing.
class ReplayingPort : public SerXInterface {
public:
    // Keeps the pointer, not a copy, so the NUL-terminated text must outlive the port.
    explicit ReplayingPort(const char* reply) : reply(reply), length(std::strlen(reply)) {}

    int open(const char*, const unsigned long&, const Parity&, const char*) override { return 0; }
    int close() override { return 0; }
    int flush() override { return 0; }
    int purge() override {
        next = 0;
        return 0;
    }
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long&) override {
        bytesRead = 0;
        // A used-up reply gives success with zero bytes, which CYORL::readReply takes as a wait
        // that got nothing.
        if (byteCount == 0 || next >= length) return 0;
        static_cast<char*>(buffer)[0] = reply[next++];
        bytesRead = 1;
        return 0;
    }
    // Leaves the read position alone; a write without a purge would find the reply already used
    // up.
    int write(const void*, const unsigned long& byteCount, unsigned long& bytesWritten) override {
        bytesWritten = byteCount;
        return 0;
    }

private:
    const char* reply;
    std::size_t length;
    std::size_t next = 0;
};
