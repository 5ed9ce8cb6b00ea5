// Unlinking while the roof moves: a move the driver commanded is stopped with the stop pair
// before the port is closed, and a stop asked for at the same moment goes out once and is
// reported done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverRig.h"
#include "MutexInterface.h"
#include "ResultCodes.h"
#include "ScriptedSerialPort.h"
#include "X2Dome.h"

namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kClosedSafe[] = "closed,safe,not_moving_c#";

// The driver's calls on the port from the moment it was cleared, reads left out.
Strings unlinkCalls(DriverRig& rig) {
    rig.port().clearLog();
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    EXPECT_FALSE(rig.dome().isLinked());
    return rig.port().exchange();
}

const Strings kStopPairThenClose{"purge",    "write x#", "flush", "purge",
                                 "write y#", "flush",    "purge", "close"};

TEST(X2DomeUnlink, DuringACommandedMoveTheStopPairGoesOutBeforeThePortCloses) {
    for (const bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "opening" : "closing");
        DriverRig rig;
        ASSERT_EQ(rig.link(), ResultCode::Success);
        rig.port().queueBytes(kClosedSafe);
        ASSERT_EQ(opening ? rig.dome().dapiOpen() : rig.dome().dapiClose(), ResultCode::Success);

        EXPECT_EQ(unlinkCalls(rig), kStopPairThenClose);
        // The stop asked for afterwards is the one the unlink sent: nothing more reaches the port.
        rig.port().clearLog();
        EXPECT_EQ(rig.dome().dapiAbort(), ResultCode::Success);
        EXPECT_TRUE(rig.port().calls().empty());
    }
}

TEST(X2DomeUnlink, WithNoMoveCommandedNothingIsSent) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    EXPECT_EQ(unlinkCalls(rig), (Strings{"purge", "close"}));
}

// A move that reached its limit was released by its completion poll; the unlink has nothing to
// stop.
TEST(X2DomeUnlink, AfterAMoveSeenFinishedNothingIsSent) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    rig.port().queueBytes(kClosedSafe);
    ASSERT_EQ(rig.dome().dapiOpen(), ResultCode::Success);
    rig.port().queueBytes("opened,safe,not_moving_o#");
    bool complete = false;
    ASSERT_EQ(rig.dome().dapiIsOpenComplete(&complete), ResultCode::Success);
    ASSERT_TRUE(complete);
    EXPECT_EQ(unlinkCalls(rig), (Strings{"purge", "close"}));
}

// The host stops the roof, then unlinks: the stop pair is on the line once.
TEST(X2DomeUnlink, AStopJustBeforeTheUnlinkIsNotSentTwice) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    rig.port().queueBytes(kClosedSafe);
    ASSERT_EQ(rig.dome().dapiOpen(), ResultCode::Success);
    rig.port().clearLog();
    EXPECT_EQ(rig.dome().dapiAbort(), ResultCode::Success);
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    EXPECT_EQ(rig.port().writes(), (Strings{"x#", "y#"}));
}

// A stop pair the port did not take whole leaves the move commanded: a stop asked for afterwards
// tries the line again instead of reporting a stop that never went out.
TEST(X2DomeUnlink, AStopPairThatFailedIsTriedAgainByTheNextStop) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    rig.port().queueBytes(kClosedSafe);
    ASSERT_EQ(rig.dome().dapiOpen(), ResultCode::Success);
    rig.port().writeResults = {0, 5};
    EXPECT_EQ(unlinkCalls(rig), kStopPairThenClose);
    rig.port().clearLog();
    rig.port().writeResults = {9};
    EXPECT_EQ(rig.dome().dapiAbort(), ResultCode::CommandFailed);
    EXPECT_EQ(rig.port().writes(), (Strings{"x#", "y#"}));
}

// A host lock that tells how many callers wait for it.
class WatchedMutex : public MutexInterface {
public:
    int lock() override {
        ++waiting;
        held.lock();
        --waiting;
        return 0;
    }
    int unlock() override {
        held.unlock();
        return 0;
    }

    std::atomic<int> waiting{0};

private:
    std::mutex held;
};

// dapiAbort from another thread raises its stop request and waits for the host lock while the
// unlink sends its stop pair: the pair is on the line once, and the abort reports it done.
TEST(X2DomeUnlinkStop, AStopAskedForWhileTheUnlinkStopsTheRoofGoesOutOnce) {
    auto* port = new ScriptedSerialPort;
    auto* mutex = new WatchedMutex;
    X2Dome dome(nullptr, 0, port, nullptr, nullptr, nullptr, mutex, nullptr);
    port->queueBytes("YORL#");
    port->queueBytes(kClosedSafe);
    ASSERT_EQ(dome.establishLink(), ResultCode::Success);
    port->queueBytes(kClosedSafe);
    ASSERT_EQ(dome.dapiOpen(), ResultCode::Success);
    port->clearLog();

    std::future<int> stop;
    bool stopWaited = false;
    port->onWrite = [&](const std::string& written) {
        if (written != "x#" || stop.valid()) return;
        stop = std::async(std::launch::async, [&dome] { return dome.dapiAbort(); });
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (mutex->waiting.load() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        stopWaited = mutex->waiting.load() > 0;
    };
    EXPECT_EQ(dome.terminateLink(), ResultCode::Success);
    ASSERT_TRUE(stop.valid());
    EXPECT_TRUE(stopWaited) << "the stop waited for the lock while the unlink held it";
    ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stop.get(), ResultCode::Success);
    EXPECT_EQ(port->writes(), (Strings{"x#", "y#"}));
    EXPECT_EQ(port->exchange().back(), "close");
}

}  // namespace
