#pragma once

#include <chrono>
#include <string>

// A client of the simulated controller's device, set up as a program opens a real serial port:
// raw mode, no controlling terminal. Every read is bounded by a time-out.
class SerialClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Received {
        std::string bytes;
        Clock::time_point first{};  // when the first byte was read
        Clock::time_point last{};   // when the last byte was read
        bool ended = false;         // the line hung up
    };

    explicit SerialClient(const std::string& path);
    SerialClient(const SerialClient&) = delete;
    SerialClient& operator=(const SerialClient&) = delete;
    ~SerialClient();

    bool isOpen() const { return fd >= 0; }
    void send(const std::string& bytes) const;
    // Reads until the terminator, count bytes, the line hanging up, or the time-out.
    Received readUntil(char terminator, std::chrono::milliseconds timeout) const;
    Received readCount(std::size_t count, std::chrono::milliseconds timeout) const;
    // Sends a command and reads its answer up to "#".
    std::string ask(const std::string& command, std::chrono::milliseconds timeout) const;
    // Discards what has arrived and not been read, as a host's purge does.
    void purge() const;
    // Waits until count bytes have arrived unread; false when they do not in time.
    bool waitUnread(int count, std::chrono::milliseconds timeout) const;
    void close();

private:
    Received read(char terminator, std::size_t count, std::chrono::milliseconds timeout) const;

    int fd = -1;
};
