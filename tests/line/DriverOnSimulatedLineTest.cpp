// The real driver against the simulator's controller, the behaviour yorl-sim serves, over a line
// in virtual time: each of the controller's faults and slow lines, with its time-outs and the
// roof's travel taking no real time. What the driver does here is what a host sees of it on
// yorl-sim over a real line, where every such case waits out its real time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ResultCodes.h"
#include "RoofController.h"
#include "SimulatedLine.h"
#include "X2Dome.h"

namespace {

using namespace std::chrono_literals;
using Box = yorl::sim::RoofController;
using Strings = std::vector<std::string>;

constexpr auto kTravel = 2s;
// The host's pause between completion polls: yorlctl's. A poll that comes before an over-long
// reply has ended reads that reply's rest as its own, see the over-long case.
constexpr auto kPollInterval = 500ms;
constexpr int kPolls = 2 * static_cast<int>(kTravel / kPollInterval) + 4;

// What an open asked for after the link comes to.
enum class Move {
    None,        // the link failed: nothing is asked
    Completes,   // the open goes out, a poll sees the roof open and sends the stop pair once
    Refused,     // 206, and only the status query goes out
    StopsShort,  // the open goes out, the roof stalls between the limits and no poll completes
};

struct LineCase {
    const char* name;
    Box::Fault fault;
    Box::Flood flood;
    SimulatedLine::Timing timing;
    int link;                 // establishLink's result
    Box::Duration linkLeast;  // the link takes at least this long on the line's clock
    Box::Duration linkMost;   // and no longer than this
    Strings linkCommands;     // what the link writes
    Move move;
};

void PrintTo(const LineCase& line, std::ostream* out) {
    *out << line.name;
}

SimulatedLine::Timing dribbling(int ms) {
    SimulatedLine::Timing timing;
    timing.dribble = std::chrono::milliseconds(ms);
    return timing;
}

SimulatedLine::Timing lateStatus(int ms) {
    SimulatedLine::Timing timing;
    timing.statusDelay = std::chrono::milliseconds(ms);
    return timing;
}

SimulatedLine::Timing lateAnswers(int least, int most) {
    SimulatedLine::Timing timing;
    timing.answerDelay = {std::chrono::milliseconds(least), std::chrono::milliseconds(most)};
    return timing;
}

class DriverOnSimulatedLine : public ::testing::TestWithParam<LineCase> {
protected:
    DriverOnSimulatedLine() {
        Box::Config config;
        config.travelTime = kTravel;
        config.fault = GetParam().fault;
        config.flood = GetParam().flood;
        line = new SimulatedLine(config, GetParam().timing);
        line->recordWrites = true;
        // The driver owns the port and deletes it with itself.
        dome =
            std::make_unique<X2Dome>("YORL", 0, line, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    Strings writtenSince(std::size_t mark) const {
        const Strings& all = line->written();
        return Strings(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }

    SimulatedLine* line;
    std::unique_ptr<X2Dome> dome;
};

TEST_P(DriverOnSimulatedLine, LinksAndMovesAsTheLineAllows) {
    const LineCase& expected = GetParam();
    const Box::TimePoint began = line->now();
    const int linked = dome->establishLink();
    const Box::Duration took = line->now() - began;
    EXPECT_EQ(linked, expected.link);
    EXPECT_GE(took, expected.linkLeast);
    EXPECT_LE(took, expected.linkMost);
    EXPECT_EQ(line->written(), expected.linkCommands);

    if (linked != ResultCode::Success) {
        // A failed link leaves the port open until the next link or unlink closes it.
        EXPECT_TRUE(line->isOpen());
        EXPECT_EQ(dome->terminateLink(), ResultCode::Success);
        EXPECT_FALSE(line->isOpen());
        EXPECT_EQ(expected.move, Move::None);
        return;
    }

    const std::size_t beforeMove = line->written().size();
    const int opened = dome->dapiOpen();
    if (expected.move == Move::Refused) {
        EXPECT_EQ(opened, ResultCode::CommandFailed);
        EXPECT_EQ(writtenSince(beforeMove), Strings{"get#"});
        EXPECT_EQ(line->box().drive(), Box::Drive::Released);
        EXPECT_EQ(dome->terminateLink(), ResultCode::Success);
        return;
    }
    ASSERT_EQ(opened, ResultCode::Success);
    EXPECT_EQ(writtenSince(beforeMove), (Strings{"get#", "open#"}));
    bool complete = false;
    int polls = 0;
    for (; polls < kPolls && !complete; ++polls) {
        line->wait(kPollInterval);
        ASSERT_EQ(dome->dapiIsOpenComplete(&complete), ResultCode::Success) << "poll " << polls;
    }
    if (expected.move == Move::Completes) {
        EXPECT_TRUE(complete) << "after " << polls << " polls";
        EXPECT_TRUE(line->box().openLimitMade());
        EXPECT_EQ(line->stopPairsWritten(), 1U);
        EXPECT_EQ(line->box().stopPairs(), 1);
        EXPECT_EQ(line->box().drive(), Box::Drive::Released);
    } else {
        EXPECT_FALSE(complete);
        EXPECT_TRUE(line->box().isStalled());
        EXPECT_FALSE(line->box().openLimitMade());
        // Whether to stop a roof that rests short of its limit is the host's to decide.
        EXPECT_EQ(line->stopPairsWritten(), 0U);
    }
    EXPECT_EQ(dome->terminateLink(), ResultCode::Success);
}

// The greeting comes 300 ms after the open (yorl-sim's boot delay), at 9600 baud; one reply
// time-out is 5 s. The driver's own clock is the line's plus the real time the test takes, so a
// time-out may end that much sooner on the line's clock: half a second is room for a loaded
// machine, and far from a second time-out.
const Strings kNothing{};
const Strings kQuery{"get#"};
const SimulatedLine::Timing kOnTime{};

INSTANTIATE_TEST_SUITE_P(
    Faults, DriverOnSimulatedLine,
    ::testing::Values(
        LineCase{"Healthy", Box::Fault::None, Box::Flood::Off, kOnTime, ResultCode::Success, 300ms,
                 1s, kQuery, Move::Completes},
        // Nothing at all: one reply time-out for the greeting, and no query.
        LineCase{"Silent", Box::Fault::Silent, Box::Flood::Off, kOnTime,
                 ResultCode::ControllerNotIdentified, 4500ms, 5s, kNothing, Move::None},
        LineCase{"BadGreeting", Box::Fault::BadGreeting, Box::Flood::Off, kOnTime,
                 ResultCode::ControllerNotIdentified, 300ms, 1s, kNothing, Move::None},
        // The greeting and the first status reply each wait out a whole time-out.
        LineCase{"NoTerminator", Box::Fault::NoTerminator, Box::Flood::Off, kOnTime,
                 ResultCode::ControllerNotIdentified, 9500ms, 11s, kQuery, Move::None},
        // Every reply is cut at 255 bytes; the greeting's rest is read as the first status reply,
        // which states nothing, and the link stands. The status reply of a poll half a second
        // later is read from its start. (A 320-byte reply takes 333 ms at 9600 baud: a host that
        // polls more often than that reads the rest of the last reply at every poll, and the
        // move is never seen to end.)
        LineCase{"Overlong", Box::Fault::Overlong, Box::Flood::Off, kOnTime, ResultCode::Success,
                 300ms, 1s, kQuery, Move::Completes},
        LineCase{"Garbage", Box::Fault::Garbage, Box::Flood::Off, kOnTime, ResultCode::Success,
                 300ms, 1s, kQuery, Move::Refused},
        // The first status reply stops halfway and the line hangs up under the driver.
        LineCase{"Hangup", Box::Fault::Hangup, Box::Flood::Off, kOnTime,
                 ResultCode::ControllerNotIdentified, 300ms, 1s, kQuery, Move::None},
        LineCase{"Stall", Box::Fault::Stall, Box::Flood::Off, kOnTime, ResultCode::Success, 300ms,
                 1s, kQuery, Move::StopsShort},
        // A good greeting, then one reply time-out on the first status query.
        LineCase{"Mute", Box::Fault::Mute, Box::Flood::Off, kOnTime,
                 ResultCode::ControllerNotIdentified, 4800ms, 6s, kQuery, Move::None},
        // Noise without end: every status read is noise, which states nothing and moves nothing.
        LineCase{"FloodWithoutFrames", Box::Fault::None, Box::Flood::Raw, kOnTime,
                 ResultCode::Success, 300ms, 2s, kQuery, Move::Refused},
        LineCase{"FloodInFrames", Box::Fault::None, Box::Flood::Framed, kOnTime,
                 ResultCode::Success, 300ms, 1s, kQuery, Move::Refused},
        // A 25-byte status reply dribbling at 100 ms a byte takes 2.4 s, within the time-out; at
        // 300 ms a byte it takes 7.2 s, and the link's first query gives up on it after 5 s.
        LineCase{"DribblingWithinTheTimeOut", Box::Fault::None, Box::Flood::Off, dribbling(100),
                 ResultCode::Success, 2700ms, 3s, kQuery, Move::Completes},
        LineCase{"DribblingPastTheTimeOut", Box::Fault::None, Box::Flood::Off, dribbling(300),
                 ResultCode::ControllerNotIdentified, 4800ms, 6s, kQuery, Move::None},
        LineCase{"StatusLateWithinTheTimeOut", Box::Fault::None, Box::Flood::Off, lateStatus(4000),
                 ResultCode::Success, 4300ms, 5s, kQuery, Move::Completes},
        LineCase{"StatusLatePastTheTimeOut", Box::Fault::None, Box::Flood::Off, lateStatus(5050),
                 ResultCode::ControllerNotIdentified, 4800ms, 6s, kQuery, Move::None},
        LineCase{"AnswersLate", Box::Fault::None, Box::Flood::Off, lateAnswers(0, 50),
                 ResultCode::Success, 300ms, 1s, kQuery, Move::Completes}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
