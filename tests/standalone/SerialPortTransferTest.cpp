// The serial port's reads and writes on a pseudo-terminal: every byte value both ways, reads that
// wait out their time through signals and gather what comes meanwhile, purges that lose no
// command, and a hang-up or a line that takes nothing never hanging the host.
#include "SerialPort.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SerialPortOnPty.h"

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;

// The scheduler state of a thread of this process: 'S' while it sleeps in a wait such as poll().
char threadState(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(") ");
    return nameEnd == std::string::npos ? '?' : line[nameEnd + 2];
}

// Waits until a thread has gone to sleep, e.g. until a read on it blocks in poll().
bool waitUntilAsleep(const std::atomic<pid_t>& thread, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const pid_t id = thread.load();
        if (id != 0 && threadState(id) == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

std::string everyByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
}

TEST_F(SerialPortOnPty, PassesEveryByteValueUnchangedBothWays) {
    ASSERT_EQ(openPort(), 0);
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
    timespec cpuBefore{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const ReadResult result = readText(1, 200);
    timespec cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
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
    EXPECT_EQ(readText(4, kPatienceMs).bytes, "abcd");
    EXPECT_EQ(readText(1, kPatienceMs).bytes, "e");
    EXPECT_EQ(readText(1, kPatienceMs).bytes, "f");
}

TEST_F(SerialPortOnPty, ReadGathersBytesThatArriveWhileItWaits) {
    ASSERT_EQ(openPort(), 0);
    ReadResult result{};
    std::thread reader([&] { result = readText(4, 5000); });
    pty.send("ab");
    const bool firstPartSeen = observer->waitForReceived(2, kPatienceMs);
    pty.send("cd");
    reader.join();
    ASSERT_TRUE(firstPartSeen);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.bytes, "abcd");
}

std::atomic<int> signalsCaught{0};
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
    sigaction(SIGUSR1, &previous, nullptr);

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
        ASSERT_EQ(port.purge(), 0);
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t expected = 4 * static_cast<std::size_t>(delivered + 1);
        if (!arrived.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                              [&] { return received.size() >= expected; })) {
            break;
        }
    }
    stop = true;
    device.join();

    EXPECT_EQ(delivered, kAttempts) << "a command was lost after attempt " << delivered;
    std::string expected;
    for (int i = 0; i < delivered; ++i) expected += "get#";
    EXPECT_EQ(received, expected);
}

TEST_F(SerialPortOnPty, PurgeDiscardsInputWaitingToBeRead) {
    ASSERT_EQ(openPort(), 0);
    pty.send("stale reply#");
    ASSERT_TRUE(pty.waitForPendingInput(12, kPatienceMs));
    ASSERT_EQ(port.purge(), 0);
    EXPECT_EQ(pty.pendingInput(), 0u);
    EXPECT_EQ(readText(1, 50).bytes, "");

    pty.send("x");
    EXPECT_EQ(readText(1, kPatienceMs).bytes, "x");
}

TEST_F(SerialPortOnPty, HangUpOfTheDeviceFailsReadAndWriteWithoutHanging) {
    ASSERT_EQ(openPort(), 0);
    pty.hangUp();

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
    const bool asleep = waitUntilAsleep(readerThread, kPatienceMs);
    pty.hangUp();
    reader.join();
    ASSERT_TRUE(asleep);
    EXPECT_EQ(result.code, SerialPort::kHungUp);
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
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, count);
    EXPECT_GE(msSince(start), SerialPort::kWriteStallTimeoutMs);
    EXPECT_EQ(observer->sentText().size(), written);
}

}  // namespace

}  // namespace yorl
