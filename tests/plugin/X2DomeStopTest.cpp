// The stop against a controller that answers in real time: dapiAbort from another thread while a
// poll waits on a slow, silent or flooding controller puts the stop pair on the wire at once, and
// a move asked for right after a stop or after another move is carried out although the
// controller's answers to those commands come late.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PacedSerialPort.h"
#include "ResultCodes.h"
#include "StdMutex.h"
#include "X2Dome.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// Long enough never to be reached by a working driver; it only keeps a faulty one from hanging.
constexpr auto kBoundedWait = 30s;
// The stop must not wait for the reply in flight. Every controller below keeps the poll's reply
// coming (or not) for seconds, so a stop that waited for it would take far longer than this; the
// bound is wide so that a loaded machine does not fail it, and the benchmark measures the real
// figure.
constexpr auto kStopBound = 400ms;

struct Driver {
    PacedSerialPort* port = new PacedSerialPort;
    X2Dome dome{nullptr, 0, port, nullptr, nullptr, nullptr, new yorl::StdMutex, nullptr};
};

Strings commandsSince(const PacedSerialPort& port, std::size_t first) {
    const Strings all = port.writtenCommands();
    return Strings(all.begin() + static_cast<long>(first), all.end());
}

struct SlowController {
    const char* name;
    std::function<void(PacedSerialPort&)> apply;
};

class X2DomeStopLatency : public ::testing::TestWithParam<SlowController> {};

TEST_P(X2DomeStopLatency, AbortDuringAPollGoesOutAtOnce) {
    Driver driver;
    ASSERT_EQ(driver.dome.establishLink(), ResultCode::Success);
    GetParam().apply(*driver.port);
    const std::size_t before = driver.port->writes().size();

    std::future<int> poll = std::async(std::launch::async, [&] {
        bool complete = false;
        return driver.dome.dapiIsOpenComplete(&complete);
    });
    Clock::time_point queried;
    ASSERT_TRUE(driver.port->waitForWrite("get#", before, kBoundedWait, queried));
    // Lets the poll settle into its wait for the reply; the stop must be prompt wherever it is.
    std::this_thread::sleep_for(150ms);

    const Clock::time_point requested = Clock::now();
    const int stopped = driver.dome.dapiAbort();
    Clock::time_point secondHalf;
    ASSERT_TRUE(driver.port->waitForWrite("y#", before, 0s, secondHalf));
    EXPECT_EQ(stopped, ResultCode::Success);
    EXPECT_LT(secondHalf - requested, kStopBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(secondHalf - requested).count()
        << " ms from the request to the stop pair";

    ASSERT_EQ(poll.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_EQ(poll.get(), ResultCode::CommandFailed) << "the poll gave way and reports no roof";
    EXPECT_EQ(commandsSince(*driver.port, before), (Strings{"get#", "x#", "y#"}));
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, X2DomeStopLatency,
    ::testing::Values(SlowController{"Dribbling100msAByte",
                                     [](PacedSerialPort& port) {
                                         port.setStatus({"closed,safe,not_moving_c#", 0ms, 100ms});
                                     }},
                      SlowController{"Dribbling1sAByte",
                                     [](PacedSerialPort& port) {
                                         port.setStatus({"closed,safe,not_moving_c#", 0ms, 1s});
                                     }},
                      SlowController{"Silent",
                                     [](PacedSerialPort& port) {
                                         port.setStatus({"", 0ms, 0ms});
                                     }},
                      SlowController{"Flooding",
                                     [](PacedSerialPort& port) { port.flooding = true; }},
                      SlowController{"ReplyLateByFourSeconds",
                                     [](PacedSerialPort& port) {
                                         port.setStatus({"closed,safe,not_moving_c#", 4s, 0ms});
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A host whose mutex lets the poll thread back in before the stop still gets the stop out: a
// locked operation that starts while a stop waits does nothing on the line.
TEST(X2DomeStop, PollsThatComeWhileAStopWaitsLeaveTheLineAlone) {
    Driver driver;
    ASSERT_EQ(driver.dome.establishLink(), ResultCode::Success);
    driver.port->setStatus({"closed,safe,not_moving_c#", 0ms, 100ms});
    const std::size_t before = driver.port->writes().size();

    std::atomic<bool> stopGone{false};
    std::future<int> polls = std::async(std::launch::async, [&] {
        int gaveWay = 0;
        while (!stopGone) {
            bool complete = false;
            if (driver.dome.dapiIsOpenComplete(&complete) != ResultCode::Success) ++gaveWay;
        }
        return gaveWay;
    });
    Clock::time_point queried;
    ASSERT_TRUE(driver.port->waitForWrite("get#", before, kBoundedWait, queried));
    std::this_thread::sleep_for(50ms);
    // Polls after the one in flight get their replies at once.
    driver.port->setStatus({"closed,safe,not_moving_c#", 0ms, 0ms});
    const Clock::time_point requested = Clock::now();
    EXPECT_EQ(driver.dome.dapiAbort(), ResultCode::Success);
    const Clock::time_point returned = Clock::now();
    stopGone = true;
    ASSERT_EQ(polls.wait_for(kBoundedWait), std::future_status::ready);
    EXPECT_GE(polls.get(), 1);
    EXPECT_LT(returned - requested, kStopBound);

    // Whatever the polls did after the stop, the stop pair came right after the first query.
    const Strings commands = commandsSince(*driver.port, before);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(Strings(commands.begin(), commands.begin() + 3), (Strings{"get#", "x#", "y#"}));
}

// The controller answers every command, and its answers come 0 to 50 ms late: after the next
// command's purge. Neither an abort nor a finished move may leave an answer behind that passes
// for the status reply of the move asked for at once afterwards.
class X2DomeLateAnswers : public ::testing::TestWithParam<int> {};

TEST_P(X2DomeLateAnswers, AMoveRightAfterAStopOrAFinishedMoveIsCarriedOut) {
    const auto late = std::chrono::milliseconds(GetParam());
    Driver driver;
    ASSERT_EQ(driver.dome.establishLink(), ResultCode::Success);
    driver.port->setAcknowledgement({"ok#", late, 0ms});

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // An abort, then a close at once.
        driver.port->setStatus({"opened,safe,moving#", 0ms, 0ms});
        std::size_t before = driver.port->writes().size();
        ASSERT_EQ(driver.dome.dapiAbort(), ResultCode::Success);
        EXPECT_EQ(driver.dome.dapiClose(), ResultCode::Success);
        EXPECT_EQ(commandsSince(*driver.port, before), (Strings{"x#", "y#", "get#", "close#"}));

        // The close finishes: its poll sends the stop pair; an open follows at once.
        driver.port->setStatus({"closed,safe,not_moving_c#", 0ms, 0ms});
        bool complete = false;
        ASSERT_EQ(driver.dome.dapiIsCloseComplete(&complete), ResultCode::Success);
        EXPECT_TRUE(complete);
        before = driver.port->writes().size();
        EXPECT_EQ(driver.dome.dapiOpen(), ResultCode::Success);
        EXPECT_EQ(commandsSince(*driver.port, before), (Strings{"get#", "open#"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, X2DomeLateAnswers, ::testing::Values(0, 5, 20, 50),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A status reply that comes 50 ms after its time-out still says "safe", but the safety input has
// tripped since: the open retried at once is refused on the fresh reply, not sent on the stale one.
// The late reply shows that the controller's answers come late, so an open asked for once it says
// safe again is refused too, although its reply is read in time: the line is trusted again only
// after a whole late-reply bound of answers in time, which the controller's tests follow in
// virtual time.
TEST(X2DomeStaleStatus, AReplyAfterItsTimeOutIsNotTakenForTheNextQuestion) {
    Driver driver;
    ASSERT_EQ(driver.dome.establishLink(), ResultCode::Success);
    driver.port->setStatus({"closed,safe,not_moving_c#", 5050ms, 0ms});
    const std::size_t before = driver.port->writes().size();
    EXPECT_EQ(driver.dome.dapiOpen(), ResultCode::CommandFailed);

    driver.port->setStatus({"closed,unsafe,not_moving_c#", 0ms, 0ms});
    EXPECT_EQ(driver.dome.dapiOpen(), ResultCode::CommandFailed);
    EXPECT_EQ(commandsSince(*driver.port, before), (Strings{"get#", "get#"}));

    driver.port->setStatus({"closed,safe,not_moving_c#", 0ms, 0ms});
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(driver.dome.dapiOpen(), ResultCode::CommandFailed);
    EXPECT_LT(Clock::now() - asked, kStopBound) << "refused at once, not after a wait";
    EXPECT_EQ(commandsSince(*driver.port, before), (Strings{"get#", "get#", "get#"}));
}

}  // namespace
