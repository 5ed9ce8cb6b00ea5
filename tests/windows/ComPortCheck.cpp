// The Windows serial port of the standalone hosts, run under Wine against the roof simulator on a
// COM port: a bare COM name opens, a read waits its whole time-out in all however few bytes come,
// a short wait is a short wait (the controller's read slices), a wait of zero takes only what has
// arrived, a command written and flushed is answered, and a missing or closed port says so. It
// is the line itself under test, so it runs in real time, with bounds wide enough for a loaded
// machine.
//   yorl_com_port_check.exe PORT
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "HostObject.h"
#include "SerialPort.h"
#include "WireObserver.h"

namespace {

using Clock = std::chrono::steady_clock;

int failedChecks = 0;

void check(bool holds, const std::string& what) {
    std::printf("%s  %s\n", holds ? "ok    " : "FAILED", what.c_str());
    if (!holds) ++failedChecks;
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the port reports of itself.
class EventLog : public yorl::WireObserver {
public:
    void sent(const unsigned char* /*bytes*/, std::size_t /*count*/) override {}
    void received(const unsigned char* /*bytes*/, std::size_t /*count*/) override {}
    void event(const char* what) override { events.emplace_back(what); }
    void failed(const char* what) override { failures.emplace_back(what); }

    std::vector<std::string> events;
    std::vector<std::string> failures;
};

struct Read {
    int result;
    std::string bytes;
    long long milliseconds;
};

Read readFor(yorl::SerialPort& port, unsigned long byteCount, unsigned long timeoutMs) {
    std::string buffer(byteCount, '\0');
    unsigned long got = 0;
    const Clock::time_point start = Clock::now();
    const int result = port.read(buffer.data(), byteCount, got, timeoutMs);
    return {result, buffer.substr(0, got), millisecondsSince(start)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: yorl_com_port_check PORT\n");
        return 2;
    }
    const std::string name = argv[1];
    auto log = std::make_shared<EventLog>();
    auto port = yorl::makeHostObject<yorl::SerialPort>(log);
    const unsigned long baudRate = 9600;
    const yorl::SerialPort::Parity parity = yorl::SerialPort::NoParity;

    check(port->open("COM199", baudRate, parity, nullptr) == yorl::SerialPort::kOpenFailed &&
              !log->failures.empty() && log->failures.back().rfind("open COM199 failed: ", 0) == 0,
          "a COM port the system lacks fails to open, and the port says why");

    const int opened = port->open(name.c_str(), baudRate, parity, "-DTR_CONTROL 1");
    check(opened == 0 && port->isOpen() && !log->events.empty() &&
              log->events.front() == "open " + name,
          "the bare name " + name + " opens at 9600 baud (" + std::to_string(opened) + ")");
    if (opened != 0) return 1;

    // The greeting comes a moment after the open; a read of more than it holds waits its whole
    // time-out and hands back what came.
    const Read greeting = readFor(*port, 256, 1500);
    check(greeting.result == 0 && greeting.bytes.find("YORL") != std::string::npos &&
              greeting.bytes.back() == '#',
          "the greeting came: \"" + greeting.bytes + "\"");
    check(greeting.milliseconds >= 1450 && greeting.milliseconds < 5000,
          "a read of 256 bytes waited its whole 1500 ms for the few that came (" +
              std::to_string(greeting.milliseconds) + " ms)");

    const Read nothing = readFor(*port, 1, 0);
    check(nothing.result == 0 && nothing.bytes.empty() && nothing.milliseconds < 200,
          "a wait of zero on a quiet line returns at once with nothing (" +
              std::to_string(nothing.milliseconds) + " ms)");

    // Twenty waits of 20 ms, as the controller slices a reply's time-out: each ends near its
    // time, not at some longer grain of the port's own.
    const Clock::time_point slicesStart = Clock::now();
    bool allEmpty = true;
    for (int slice = 0; slice < 20; ++slice) {
        const Read wait = readFor(*port, 1, 20);
        allEmpty = allEmpty && wait.result == 0 && wait.bytes.empty();
    }
    const long long slices = millisecondsSince(slicesStart);
    check(allEmpty && slices >= 380 && slices < 2000,
          "twenty waits of 20 ms on a quiet line took " + std::to_string(slices) + " ms in all");

    check(port->purge() == 0, "purge");
    unsigned long written = 0;
    const unsigned long queryLength = 4;
    check(port->write("get#", queryLength, written) == 0 && written == queryLength,
          "the status query went out whole");
    check(port->flush() == 0, "flush");
    std::string reply;
    for (;;) {
        const Read byte = readFor(*port, 1, 2000);
        if (byte.result != 0 || byte.bytes.empty()) break;
        reply += byte.bytes;
        if (byte.bytes == "#") break;
    }
    check(reply == "closed,safe,not_moving_c#", "the controller answered \"" + reply + "\"");

    // The same answer read at once into a larger buffer: every byte of it within the one
    // time-out, which the read waits out whole.
    check(
        port->purge() == 0 && port->write("get#", queryLength, written) == 0 && port->flush() == 0,
        "the status query went out again");
    const Read whole = readFor(*port, 100, 800);
    check(whole.result == 0 && whole.bytes == "closed,safe,not_moving_c#",
          "a read of 100 bytes gathered the whole reply: \"" + whole.bytes + "\"");
    check(whole.milliseconds >= 750 && whole.milliseconds < 5000,
          "and waited out its 800 ms (" + std::to_string(whole.milliseconds) + " ms)");

    check(port->close() == 0 && !port->isOpen() && log->events.back() == "close", "close");
    check(port->close() == yorl::SerialPort::kNotOpen, "a second close finds the port closed");
    check(readFor(*port, 1, 10).result == yorl::SerialPort::kNotOpen,
          "a read of a closed port finds it closed");

    std::printf("%s\n", failedChecks == 0 ? "PASSED" : "FAILED");
    return failedChecks == 0 ? 0 : 1;
}
