#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MutexInterface.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"
#include "X2Dome.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Long enough never to be reached by a working driver; it only keeps a faulty one from hanging.
constexpr auto kBoundedWait = 10s;

// A host mutex that really excludes, and counts the callers that have asked for it. A caller that
// cannot have it within the bounded wait gives up and is reported, so a driver that never unlocks
// fails the test instead of hanging it.
class WatchedMutex : public MutexInterface {
public:
    int lock() override {
        std::unique_lock<std::mutex> hold(stateMutex);
        ++attempts;
        changed.notify_all();
        if (!changed.wait_for(hold, kBoundedWait, [&] { return !held; })) {
            gaveUp = true;
            return 1;
        }
        held = true;
        owner = std::this_thread::get_id();
        return 0;
    }
    int unlock() override {
        {
            std::lock_guard<std::mutex> hold(stateMutex);
            if (!held || owner != std::this_thread::get_id()) return 1;
            held = false;
        }
        changed.notify_all();
        return 0;
    }
    bool waitForAttempts(int count) {
        std::unique_lock<std::mutex> hold(stateMutex);
        return changed.wait_for(hold, kBoundedWait, [&] { return attempts >= count; });
    }

    std::atomic<bool> gaveUp{false};

private:
    std::mutex stateMutex;
    std::condition_variable changed;
    bool held = false;
    std::thread::id owner;
    int attempts = 0;
};

// Holds one reader inside the port until released, as a controller slow to greet would.
class ReadGate {
public:
    void holdReader() {
        std::unique_lock<std::mutex> hold(stateMutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(hold, kBoundedWait, [&] { return released; });
    }
    bool waitUntilEntered() {
        std::unique_lock<std::mutex> hold(stateMutex);
        return changed.wait_for(hold, kBoundedWait, [&] { return entered; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> hold(stateMutex);
            released = true;
        }
        changed.notify_all();
    }

private:
    std::mutex stateMutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Releases the gate however the test leaves, so that no thread is left waiting.
struct ReleaseOnExit {
    ReadGate& gate;
    ~ReleaseOnExit() { gate.release(); }
};

TEST(X2DomeConcurrency, LinkHoldsOffDomeOperationsButNotIsLinked) {
    auto* port = new ScriptedSerialPort;
    auto* mutex = new WatchedMutex;
    X2Dome dome(nullptr, 0, port, nullptr, nullptr, nullptr, mutex, nullptr);

    ReadGate gate;
    std::atomic<bool> firstRead{true};
    std::atomic<int> writesSeen{0};
    port->onRead = [&] {
        if (firstRead.exchange(false)) gate.holdReader();
    };
    port->onWrite = [&](const std::string&) { ++writesSeen; };
    port->queueBytes("YORL#");
    port->queueBytes("closed,safe,not_moving_c#");  // first status query, inside the link
    port->queueBytes("closed,safe,not_moving_c#");  // the status query of the opening

    std::future<int> link;
    std::future<bool> linkedAnswer;
    std::future<int> open;
    {
        ReleaseOnExit releaseGate{gate};
        link = std::async(std::launch::async, [&] { return dome.establishLink(); });
        ASSERT_TRUE(gate.waitUntilEntered());

        linkedAnswer = std::async(std::launch::async, [&] { return dome.isLinked(); });
        ASSERT_EQ(linkedAnswer.wait_for(kBoundedWait), std::future_status::ready)
            << "isLinked waited for the link";
        EXPECT_FALSE(linkedAnswer.get());

        open = std::async(std::launch::async, [&] { return dome.dapiOpen(); });
        ASSERT_TRUE(mutex->waitForAttempts(2)) << "dapiOpen did not ask for the mutex";
        // The opening has asked for the lock that the link holds: it must not have run.
        EXPECT_EQ(open.wait_for(0s), std::future_status::timeout);
        EXPECT_EQ(writesSeen.load(), 0);
    }

    // Polls while the link thread writes the state, which is safe only if the state is atomic.
    const auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    while (!dome.isLinked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(dome.isLinked());

    ASSERT_EQ(link.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_EQ(link.get(), ResultCode::Success);
    ASSERT_EQ(open.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_EQ(open.get(), ResultCode::Success);  // it ran after the link, so it found it linked
    EXPECT_EQ(port->writes(), (Strings{"get#", "get#", "open#"}));
    EXPECT_FALSE(mutex->gaveUp);
}

}  // namespace
