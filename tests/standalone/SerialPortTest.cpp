/*
 * Runs a SerialPort against a pseudo-terminal whose far end the test itself plays, so real
 * descriptors, terminal settings and waits are exercised without hardware. The fixture ties
 * together the device side, an observer that records what the port reports, and the port; tests
 * open the line, move bytes through small helpers and check result codes, bytes and elapsed time.
 * Where a read has to be caught in the middle of its wait, it runs on a second thread that
 * publishes its thread id, and the test watches the kernel's state for that thread before it acts.
 * Such threads are joined before results are checked.
 */
#include "SerialPort.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PtyDevice.h"
#include "RecordingObserver.h"

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr unsigned long kBaudRate = 9600;
constexpr const char* kDtrOption = "-DTR_CONTROL 1";
// Bounds for waits that succeed at once when the code is right and would otherwise hang a test.
constexpr int kPatienceMs = 2000;

// Cuts off to whole milliseconds, so 199.9 ms counts as 199 and a check for at least 200 passes
// only once the full time has gone by.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Listing the directory opens a descriptor of its own, which is counted too. The number therefore
// means something only when compared with another result of this function.
std::size_t openDescriptorCount() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The scheduler state of a thread of this process: 'S' while it sleeps in a wait such as poll().
char threadState(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread's name stands in parentheses and may itself hold spaces or parentheses, so the
    // search runs from the end. In "7 (x) S 1" the match is at index 4 and the state letter at 6.
    // A thread that has gone leaves the line empty, which gives '?'.
    const std::size_t nameEnd = line.rfind(") ");
    return nameEnd == std::string::npos ? '?' : line[nameEnd + 2];
}

// Waits until a thread has gone to sleep, e.g. until a read on it blocks in poll().
bool waitUntilAsleep(const std::atomic<pid_t>& thread, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const pid_t id = thread.load();
        // An id of 0 means the thread has not published its own yet. Threads store it right before
        // the call under test, so that the sleep seen here is the one in that call.
        if (id != 0 && threadState(id) == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

std::string everyByteValue() {
    std::string bytes;
    // The counter is an int because a char could never reach 256 and the loop would not end. The
    // result holds a zero byte, so it must be handled by size and not as a C string.
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
}

// Member order matters: the port is built from the observer, so it comes after it, and being last
// it is destroyed first, while the pseudo-terminal still exists.
class SerialPortOnPty : public testing::Test {
protected:
    int openPort(unsigned long baudRate = kBaudRate,
                 SerXInterface::Parity parity = SerXInterface::NoParity,
                 const char* options = kDtrOption) {
        return port.open(pty.slavePath().c_str(), baudRate, parity, options);
    }

    // Gives only the result code. A test that needs the number of bytes written calls write
    // itself.
    int writeText(const std::string& text) {
        unsigned long written = 0;
        const unsigned long count = text.size();
        return port.write(text.data(), count, written);
    }

    struct ReadResult {
        int code;
        std::string bytes;
        long long elapsedMs;
    };

    // Cuts the buffer to the count the port reported, so a short read shows up as a short string
    // and not as trailing zero bytes. The time covers the read alone, not the wait for a thread to
    // start.
    ReadResult readText(unsigned long count, unsigned long timeoutMs) {
        std::string buffer(count, '\0');
        unsigned long got = 0;
        const Clock::time_point start = Clock::now();
        const int code = port.read(buffer.data(), count, got, timeoutMs);
        buffer.resize(got);
        return {code, buffer, msSince(start)};
    }

    PtyDevice pty;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    SerialPort port{observer};
};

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
        ASSERT_EQ(openPort(c.baudRate, c.parity), 0);
        // Taken while the port is still open, since these are the settings it has put on the line.
        const termios settings = pty.slaveSettings();
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        EXPECT_EQ(cfgetispeed(&settings), c.speed);
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // One stop bit and no hardware flow control.
        EXPECT_EQ(settings.c_cflag & (CSTOPB | CRTSCTS), 0u);
        // CLOCAL makes the line ignore modem status and CREAD turns the receiver on.
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // With any of these set, the driver would act on, drop or alter some byte values, for
        // instance turn a CR into a LF, and binary data would not pass intact.
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
        EXPECT_TRUE(port.isOpen());
        ASSERT_EQ(port.close(), 0);
        EXPECT_FALSE(port.isOpen());
    }
    EXPECT_THAT(observer->eventList(), Contains("open " + pty.slavePath()));
}

TEST_F(SerialPortOnPty, RefusesWhatItCannotOpen) {
    struct Case {
        const char* what;
        const char* path;
        unsigned long baudRate;
        // An int, so that the table can carry a value that has no enumerator; it is cast just
        // before the call.
        int parity;
        int expected;
    };
    const std::string slave = pty.slavePath();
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
    // The second pass opens and closes first, since a port that was once open must answer just
    // like one that never was.
    for (const bool wasOpened : {false, true}) {
        SCOPED_TRACE(wasOpened ? "after close" : "never opened");
        if (wasOpened) {
            ASSERT_EQ(openPort(), 0);
            ASSERT_EQ(port.close(), 0);
        }
        char buffer[4] = {};
        // Starts at a value the port would not produce, so the check for 0 proves that the failing
        // call sets the count and does not leave it as it was.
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
    // Three opens in a row without a close must leave one descriptor, not three.
    EXPECT_EQ(openDescriptorCount(), before + 1);
    ASSERT_EQ(port.close(), 0);
    EXPECT_EQ(openDescriptorCount(), before);
    // The pseudo-terminal lives on while its master is open, so an exclusive hold that
    // outlasted close would refuse this.
    EXPECT_EQ(openPort(), 0);
}

TEST_F(SerialPortOnPty, HoldsTheLineExclusively) {
    ASSERT_EQ(openPort(), 0);
    // Belongs to the same process and user as the first port, so the refusal has to come from the
    // hold on the line and not from file permissions. Once the first port closes, the same call
    // must succeed.
    SerialPort other;
    EXPECT_EQ(other.open(pty.slavePath().c_str(), kBaudRate, SerXInterface::NoParity, kDtrOption),
              SerialPort::kPortBusy);
    EXPECT_FALSE(other.isOpen());
    ASSERT_EQ(port.close(), 0);
    EXPECT_EQ(other.open(pty.slavePath().c_str(), kBaudRate, SerXInterface::NoParity, kDtrOption),
              0);
}

TEST_F(SerialPortOnPty, AcceptsTheDtrOptionAndIgnoresOthers) {
    // Null, an empty text and an option without its value are all accepted. Each pass opens over
    // the port left open by the one before.
    const char* optionTexts[] = {kDtrOption, "-DTR_CONTROL 0", "",
                                 nullptr,    "-DTR_CONTROL",   "-RTS_CONTROL 1"};
    for (const char* options : optionTexts) {
        SCOPED_TRACE(options != nullptr ? options : "(null)");
        EXPECT_EQ(openPort(kBaudRate, SerXInterface::NoParity, options), 0);
        EXPECT_TRUE(port.isOpen());
    }
}

TEST_F(SerialPortOnPty, PassesEveryByteValueUnchangedBothWays) {
    ASSERT_EQ(openPort(), 0);
    // The 256 values are followed by 3 line-ending bytes and 5 control bytes, 264 in all. They are
    // joined as std::string, so the zero byte does not cut the text short.
    const std::string bytes = everyByteValue() + "\r\n\r" + "\x03\x11\x13\x1a\x7f";

    ASSERT_EQ(writeText(bytes), 0);
    EXPECT_EQ(pty.receive(bytes.size(), kPatienceMs), bytes);

    pty.send(bytes);
    const ReadResult result = readText(bytes.size(), kPatienceMs);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, bytes);
    // Nothing came back that the line should not have produced (an echo, a CR for a LF).
    EXPECT_EQ(pty.receive(1, 50), "");
}

TEST_F(SerialPortOnPty, ReadTimesOutAfterTheTimeAskedForWhileBlocked) {
    ASSERT_EQ(openPort(), 0);
    // The thread's CPU clock advances only while the thread runs, so time spent blocked does not
    // count.
    timespec cpuBefore{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const ReadResult result = readText(1, 200);
    timespec cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    // The nanosecond part may be negative and still come out right: from 1 s 999000000 ns to 2 s
    // 1000000 ns gives 1000 - 998 = 2 ms.
    const long long cpuMs = (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1000LL +
                            (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1000000;

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, "");
    EXPECT_GE(result.elapsedMs, 200);
    EXPECT_LT(result.elapsedMs, kPatienceMs);
    // A read that spun instead of blocking would have used about the whole wait.
    EXPECT_LT(cpuMs, 50);
}

TEST_F(SerialPortOnPty, ReadReturnsTheBytesThatCameWhenTheTimeRunsOut) {
    ASSERT_EQ(openPort(), 0);
    pty.send("ab");
    // Both bytes are in before the read starts, so the time measured below is spent waiting for
    // the three that never come. Running out of time with part of the data is a success with a
    // short count, not an error.
    ASSERT_TRUE(pty.waitForPendingInput(2, kPatienceMs));
    const ReadResult result = readText(5, 200);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, "ab");
    EXPECT_GE(result.elapsedMs, 200);
}

TEST_F(SerialPortOnPty, ReadTakesNoMoreThanAskedForAndLeavesTheRest) {
    ASSERT_EQ(openPort(), 0);
    pty.send("abcdef");
    ASSERT_TRUE(pty.waitForPendingInput(6, kPatienceMs));
    // What one read leaves behind must stay in order for the next: 4 of the 6 bytes, then one,
    // then the last.
    EXPECT_EQ(readText(4, kPatienceMs).bytes, "abcd");
    EXPECT_EQ(readText(1, kPatienceMs).bytes, "e");
    EXPECT_EQ(readText(1, kPatienceMs).bytes, "f");
}

TEST_F(SerialPortOnPty, ReadGathersBytesThatArriveWhileItWaits) {
    ASSERT_EQ(openPort(), 0);
    ReadResult result{};
    std::thread reader([&] { result = readText(4, 5000); });
    pty.send("ab");
    // The second half is sent only after the port has reported the first two bytes, so the read
    // has to gather its four bytes in more than one step.
    const bool firstPartSeen = observer->waitForReceived(2, kPatienceMs);
    pty.send("cd");
    reader.join();
    // Checked only after the join, because leaving the test with a joinable thread would terminate
    // the program.
    ASSERT_TRUE(firstPartSeen);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, "abcd");
}

std::atomic<int> signalsCaught{0};
// May interrupt a thread at any point, so it does nothing but add to an atomic, which has to be
// global as a handler gets no context.
void countSignal(int /*signal*/) {
    signalsCaught.fetch_add(1);
}

TEST_F(SerialPortOnPty, ReadWaitsOutItsTimeThroughSignals) {
    ASSERT_EQ(openPort(), 0);
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll() itself sees EINTR
    struct sigaction previous {};
    // Must be in place before the first signal is sent, since SIGUSR1 ends the process by default.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    signalsCaught = 0;

    std::atomic<pid_t> readerThread{0};
    ReadResult result{};
    std::thread reader([&] {
        readerThread = gettid();
        result = readText(1, 300);
    });
    // Each signal goes to the reader once it sleeps in poll() again after the last one.
    int caught = 0;
    // Sends at most three signals. A reader that has finished no longer shows as asleep, so the
    // wait then runs out and ends the loop.
    while (caught < 3 && waitUntilAsleep(readerThread, kPatienceMs)) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (signalsCaught.load() == caught && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (signalsCaught.load() == caught) break;  // the read ended before the signal came
        caught = signalsCaught.load();
    }
    reader.join();
    // Restored only after the join, so that no signal meant for the reader can meet the default
    // action.
    sigaction(SIGUSR1, &previous, nullptr);

    // One signal is enough: how many fit into the 300 ms read depends on scheduling.
    EXPECT_GE(caught, 1);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, "");
    EXPECT_GE(result.elapsedMs, 300);
    EXPECT_LT(result.elapsedMs, kPatienceMs);
}

// The device reads as a controller does, concurrently with the host's writes: an output purge on
// a pseudo-terminal then throws many of the commands away.
TEST_F(SerialPortOnPty, PurgeAfterFlushNeverLosesACommandJustWritten) {
    ASSERT_EQ(openPort(), 0);
    std::mutex mutex;
    std::condition_variable arrived;
    std::string received;
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop) {
            const std::string bytes = pty.receiveSome(10);
            // Nothing came within the short wait, so look at the stop flag again.
            if (bytes.empty()) continue;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                received += bytes;
            }
            arrived.notify_all();
        }
    });

    constexpr int kAttempts = 500;
    int delivered = 0;
    for (; delivered < kAttempts; ++delivered) {
        ASSERT_EQ(writeText("get#"), 0);
        ASSERT_EQ(port.flush(), 0);
        // The order of write, flush and purge is what is being tested: by the time of the purge,
        // the command must be out of its reach.
        ASSERT_EQ(port.purge(), 0);
        std::unique_lock<std::mutex> lock(mutex);
        // Counts all bytes since the start: 4 after the first attempt, 2000 after the last. One
        // lost command therefore leaves the total short for good, and the wait runs out.
        const std::size_t expected = 4 * static_cast<std::size_t>(delivered + 1);
        if (!arrived.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                              [&] { return received.size() >= expected; })) {
            // Leaves the loop instead of failing at once, so that the device thread is still
            // stopped and joined below.
            break;
        }
    }
    stop = true;
    device.join();

    EXPECT_EQ(delivered, kAttempts) << "a command was lost after attempt " << delivered;
    std::string expected;
    for (int i = 0; i < delivered; ++i) expected += "get#";
    // Read without the mutex, which is fine once the device thread has been joined. Comparing the
    // whole text also catches bytes that are altered or repeated, which the size alone would miss.
    EXPECT_EQ(received, expected);
}

TEST_F(SerialPortOnPty, PurgeDiscardsInputWaitingToBeRead) {
    ASSERT_EQ(openPort(), 0);
    pty.send("stale reply#");
    // All 12 bytes must have arrived first; one that came after the purge would rightly survive it
    // and fail the test.
    ASSERT_TRUE(pty.waitForPendingInput(12, kPatienceMs));
    ASSERT_EQ(port.purge(), 0);
    EXPECT_EQ(pty.pendingInput(), 0u);
    EXPECT_EQ(readText(1, 50).bytes, "");

    // The purge must not affect what arrives later.
    pty.send("x");
    EXPECT_EQ(readText(1, kPatienceMs).bytes, "x");
}

TEST_F(SerialPortOnPty, HangUpOfTheDeviceFailsReadAndWriteWithoutHanging) {
    ASSERT_EQ(openPort(), 0);
    pty.hangUp();

    // Given 5 seconds but expected back within 2, so a read that merely times out cannot pass for
    // one that noticed the hang-up.
    const ReadResult result = readText(1, 5000);
    EXPECT_EQ(result.code, SerialPort::kHungUp);
    EXPECT_LT(result.elapsedMs, kPatienceMs);
    EXPECT_NE(writeText("get#"), 0);
    // Whatever they answer, these must come back.
    port.flush();
    port.purge();
    EXPECT_EQ(port.close(), 0);
}

TEST_F(SerialPortOnPty, HangUpEndsAReadThatIsWaiting) {
    ASSERT_EQ(openPort(), 0);
    std::atomic<pid_t> readerThread{0};
    ReadResult result{};
    std::thread reader([&] {
        readerThread = gettid();
        result = readText(1, 5000);
    });
    // Hanging up before the reader sleeps would test a read that starts on a dead line, which is
    // the previous test's case.
    const bool asleep = waitUntilAsleep(readerThread, kPatienceMs);
    pty.hangUp();
    reader.join();
    ASSERT_TRUE(asleep);
    EXPECT_EQ(result.code, SerialPort::kHungUp);
    // The measured time includes up to kPatienceMs spent waiting for the reader to sleep, hence
    // the extra second. The limit of 3000 ms still lies below the 5000 ms the read was given.
    EXPECT_LT(result.elapsedMs, kPatienceMs + 1000);
}

TEST_F(SerialPortOnPty, WriteGivesUpOnADeviceThatTakesNothing) {
    ASSERT_EQ(openPort(), 0);
    // Far more than the pseudo-terminal buffers while nobody reads its master.
    const std::string flood(1 << 20, 'z');
    unsigned long written = 0;
    const unsigned long count = flood.size();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port.write(flood.data(), count, written), SerialPort::kWriteStalled);
    // Part of the flood fits into the buffers before the line stalls, so the failing write must
    // still report how much it got rid of.
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, count);
    EXPECT_GE(msSince(start), SerialPort::kWriteStallTimeoutMs);
    // The observer must be told of just the bytes that went out, not of the whole request.
    EXPECT_EQ(observer->sentText().size(), written);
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
    // The refused second close must leave no event either; the list below allows a single "close".
    ASSERT_EQ(port.close(), SerialPort::kNotOpen);

    EXPECT_EQ(observer->sentText(), "ping");
    EXPECT_EQ(observer->receivedText(), "pong");
    std::vector<std::string> steps;
    for (const std::string& event : observer->eventList()) {
        // Searching backwards from position 0 can match only at the start, so this picks events
        // that begin with "open", whatever follows. Other events are left out, and the order of
        // the rest is compared.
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
    // One and the same event must name the device and give the system's reason; two separate
    // events would not do.
    EXPECT_THAT(observer->eventList(), Contains(AllOf(HasSubstr("/dev/no-such-serial-device"),
                                                      HasSubstr("No such file or directory"))));
}

}  // namespace

}  // namespace yorl
