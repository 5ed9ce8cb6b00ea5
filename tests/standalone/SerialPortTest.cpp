// The serial port on a pseudo-terminal: opened raw at the speed and parity asked for, refused
// where it cannot open, held exclusively, closed cleanly, and every step told to the observer.
#include "SerialPort.h"

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyDevice.h"
#include "RecordingObserver.h"
#include "SerialPortOnPty.h"

namespace yorl {

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

// Counts the entries of /proc/self/fd, which exists on Linux only. Listing the directory holds a
// descriptor of its own, so the result is one higher than without the call. That extra one is in
// every count, so compare counts only with one another.
std::size_t openDescriptorCount() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// One row pairs the rate as a caller passes it with the termios constant it must become. On Linux
// the B constants are codes, not rates, so the two can't be compared directly.
struct LineSettingsCase {
    unsigned long baudRate;
    SerXInterface::Parity parity;
    speed_t speed;
};

// The parity bits themselves cannot be seen here: Linux's pseudo-terminal driver clears them.
TEST_F(SerialPortOnPty, OpensRawWithTheRequestedSpeedWhateverTheParity) {
    const LineSettingsCase cases[] = {
        {9600, SerXInterface::NoParity, B9600},      {19200, SerXInterface::EvenParity, B19200},
        {115200, SerXInterface::OddParity, B115200}, {4800, SerXInterface::MarkParity, B4800},
        {1200, SerXInterface::SpaceParity, B1200},   {230400, SerXInterface::NoParity, B230400},
    };
    for (const LineSettingsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baudRate << " baud, parity " << c.parity);
        // All rows share the fixture's one port, so a failed open ends the test here rather than
        // checking settings no open has made.
        ASSERT_EQ(openPort(c.baudRate, c.parity), 0);
        const termios settings = pty.slaveSettings();
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        EXPECT_EQ(cfgetispeed(&settings), c.speed);
        // CSIZE is a mask of several bits, so the masked field is compared as a whole with CS8.
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // One stop bit and no RTS/CTS flow control.
        EXPECT_EQ(settings.c_cflag & (CSTOPB | CRTSCTS), 0u);
        // Both bits must be set: CLOCAL ignores the modem lines, CREAD lets bytes in.
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        // With ICANON set a read would wait for a line end; with ISIG set a byte such as 3 could
        // become a signal.
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // Each of these flags would alter or swallow input: IXON takes bytes 17 and 19 as flow
        // control, ICRNL turns 13 into 10, and ISTRIP clears the eighth bit.
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
        EXPECT_TRUE(port.isOpen());
        ASSERT_EQ(port.close(), 0);
        EXPECT_FALSE(port.isOpen());
    }
    EXPECT_THAT(observer->eventList(), Contains("open " + pty.slavePath()));
}

TEST_F(SerialPortOnPty, RefusesWhatItCannotOpen) {
    // Parity is an int here so that a row can hold 5; it is cast to the enum just before the call.
    struct Case {
        const char* what;
        const char* path;
        unsigned long baudRate;
        int parity;
        int expected;
    };
    // The rows keep pointers into this string, so it must outlive the table.
    const std::string slave = pty.slavePath();
    // Each row has one fault and is otherwise valid, so the expected code can't come from another
    // check.
    const Case cases[] = {
        {"missing device", "/dev/no-such-serial-device", kBaudRate, 0, SerialPort::kOpenFailed},
        {"no name", nullptr, kBaudRate, 0, SerialPort::kInvalidArgument},
        {"empty name", "", kBaudRate, 0, SerialPort::kInvalidArgument},
        {"not a terminal", "/dev/null", kBaudRate, 0, SerialPort::kOpenFailed},
        {"odd baud rate", slave.c_str(), 12345, 0, SerialPort::kUnsupportedBaudRate},
        {"no baud rate", slave.c_str(), 0, 0, SerialPort::kUnsupportedBaudRate},
        {"unknown parity", slave.c_str(), kBaudRate, 5, SerialPort::kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parity = static_cast<SerXInterface::Parity>(c.parity);
        EXPECT_EQ(port.open(c.path, c.baudRate, parity, kDtrOption), c.expected);
        EXPECT_FALSE(port.isOpen());
    }
}

TEST_F(SerialPortOnPty, EveryOperationOnAClosedPortFails) {
    // The order matters: the port counts as never opened only in the first pass.
    for (const bool wasOpened : {false, true}) {
        SCOPED_TRACE(wasOpened ? "after close" : "never opened");
        if (wasOpened) {
            ASSERT_EQ(openPort(), 0);
            ASSERT_EQ(port.close(), 0);
        }
        char buffer[4] = {};
        // 99 is a marker: a call that fails without setting the count would leave it there, and
        // the check for 0 would catch it. It is set again before the write because the read should
        // have zeroed it.
        unsigned long count = 99;
        const unsigned long four = 4;
        const unsigned long timeoutMs = 10;
        EXPECT_EQ(port.read(buffer, four, count, timeoutMs), SerialPort::kNotOpen);
        EXPECT_EQ(count, 0u);
        count = 99;
        EXPECT_EQ(port.write("get#", four, count), SerialPort::kNotOpen);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(port.flush(), SerialPort::kNotOpen);
        EXPECT_EQ(port.purge(), SerialPort::kNotOpen);
        EXPECT_EQ(port.close(), SerialPort::kNotOpen);
    }
}

TEST_F(SerialPortOnPty, ReopeningClosesTheOldDescriptorAndReleasesTheLine) {
    const std::size_t before = openDescriptorCount();
    ASSERT_EQ(openPort(), 0);
    ASSERT_EQ(openPort(), 0);
    ASSERT_EQ(openPort(), 0);
    // Three opens without a close add one descriptor; if reopening leaked the old one, the count
    // would be before + 3.
    EXPECT_EQ(openDescriptorCount(), before + 1);
    ASSERT_EQ(port.close(), 0);
    EXPECT_EQ(openDescriptorCount(), before);
    // The pseudo-terminal lives on while its master is open, so an exclusive hold that
    // outlasted close would refuse this.
    EXPECT_EQ(openPort(), 0);
}

TEST_F(SerialPortOnPty, HoldsTheLineExclusively) {
    ASSERT_EQ(openPort(), 0);
    SerialPort other;
    EXPECT_EQ(other.open(pty.slavePath().c_str(), kBaudRate, SerXInterface::NoParity, kDtrOption),
              SerialPort::kPortBusy);
    EXPECT_FALSE(other.isOpen());
    ASSERT_EQ(port.close(), 0);
    // The same call now succeeds, so the earlier refusal came from the first port's hold, and a
    // refused port can be used again.
    EXPECT_EQ(other.open(pty.slavePath().c_str(), kBaudRate, SerXInterface::NoParity, kDtrOption),
              0);
}

TEST_F(SerialPortOnPty, AcceptsTheDtrOptionAndIgnoresOthers) {
    const char* optionTexts[] = {kDtrOption, "-DTR_CONTROL 0", "",
                                 nullptr,    "-DTR_CONTROL",   "-RTS_CONTROL 1"};
    // The port is not closed between passes, so each open after the first is also a reopen. Only
    // the result and the open state are checked, not the DTR line itself.
    for (const char* options : optionTexts) {
        SCOPED_TRACE(options != nullptr ? options : "(null)");
        EXPECT_EQ(openPort(kBaudRate, SerXInterface::NoParity, options), 0);
        EXPECT_TRUE(port.isOpen());
    }
}

TEST_F(SerialPortOnPty, ObserverSeesEveryByteAndEveryStep) {
    ASSERT_EQ(openPort(), 0);
    ASSERT_EQ(writeText("ping"), 0);
    ASSERT_EQ(port.flush(), 0);
    ASSERT_EQ(pty.receive(4, kPatienceMs), "ping");
    pty.send("pong");
    ASSERT_EQ(readText(4, kPatienceMs).bytes, "pong");
    ASSERT_EQ(port.purge(), 0);
    ASSERT_EQ(port.close(), 0);
    // The refused close must not show up as a second "close" in the steps below.
    ASSERT_EQ(port.close(), SerialPort::kNotOpen);

    EXPECT_EQ(observer->sentText(), "ping");
    EXPECT_EQ(observer->receivedText(), "pong");
    std::vector<std::string> steps;
    for (const std::string& event : observer->eventList()) {
        // The open event carries the path, so it is matched by its prefix; rfind with position 0
        // looks only at the start. Other events are left out, and ElementsAre then checks both
        // order and number.
        if (event.rfind("open", 0) == 0 || event == "flush" || event == "purge" ||
            event == "close") {
            steps.push_back(event);
        }
    }
    EXPECT_THAT(steps, ElementsAre("open " + pty.slavePath(), "flush", "purge", "close"));
}

TEST(SerialPortFailures, AFailedOpenTellsTheObserverWhy) {
    auto observer = std::make_shared<RecordingObserver>();
    SerialPort port(observer);
    const SerXInterface::Parity none = SerXInterface::NoParity;
    EXPECT_NE(port.open("/dev/no-such-serial-device", kBaudRate, none, kDtrOption), 0);
    // One single event must hold both the path and the system's text for the error. AllOf needs no
    // using line, since its arguments' types let the compiler find it in the testing namespace.
    EXPECT_THAT(observer->eventList(), Contains(AllOf(HasSubstr("/dev/no-such-serial-device"),
                                                      HasSubstr("No such file or directory"))));
}

}  // namespace

}  // namespace yorl
