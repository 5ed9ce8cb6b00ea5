// Ten thousand roof cycles of the real driver against the simulator's controller model, in
// virtual time: every move is accepted, every finished move gets exactly one stop pair, and the
// run ends holding no more heap and no more descriptors than it held after its warm-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "HeapCounter.h"
#include "ResultCodes.h"
#include "RoofController.h"
#include "SimulatedLine.h"
#include "X2Dome.h"

namespace {

using namespace std::chrono_literals;
using Box = yorl::sim::RoofController;

constexpr int kCycles = 10000;
constexpr int kWarmUpCycles = 50;
// The host's pause between two completion polls, and how many polls a move may take before the
// run counts it as stuck: twice the travel time's worth.
constexpr auto kPollInterval = 250ms;
constexpr auto kTravel = 2s;
constexpr int kMaxPolls = 2 * static_cast<int>(kTravel / kPollInterval) + 4;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class RoofCycleSoak : public ::testing::Test {
protected:
    RoofCycleSoak() {
        Box::Config config;
        config.travelTime = kTravel;
        config.bootDelay = 300ms;
        line = new SimulatedLine(config);
        // The driver owns the port and deletes it with itself.
        dome =
            std::make_unique<X2Dome>("YORL", 0, line, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // One move and its completion polls; false (with the test failed) when it did not finish.
    bool move(bool opening) {
        const std::size_t stopPairsBefore = line->stopPairsWritten();
        const int boxStopPairsBefore = line->box().stopPairs();
        const int started = opening ? dome->dapiOpen() : dome->dapiClose();
        EXPECT_EQ(started, ResultCode::Success) << (opening ? "open" : "close") << " refused";
        if (started != ResultCode::Success) return false;
        for (int poll = 0; poll < kMaxPolls; ++poll) {
            line->wait(kPollInterval);
            bool complete = false;
            const int result = opening ? dome->dapiIsOpenComplete(&complete)
                                       : dome->dapiIsCloseComplete(&complete);
            EXPECT_EQ(result, ResultCode::Success);
            if (result != ResultCode::Success) return false;
            if (!complete) continue;
            EXPECT_EQ(line->stopPairsWritten() - stopPairsBefore, 1U)
                << "stop pairs written for one finished move";
            EXPECT_EQ(line->box().stopPairs() - boxStopPairsBefore, 1)
                << "stop pairs the controller heard for one finished move";
            EXPECT_EQ(line->box().drive(), Box::Drive::Released);
            EXPECT_TRUE(opening ? line->box().openLimitMade() : line->box().closedLimitMade());
            return !::testing::Test::HasFailure();
        }
        ADD_FAILURE() << (opening ? "opening" : "closing") << " never finished";
        return false;
    }

    bool cycles(int count) {
        for (int cycle = 0; cycle < count; ++cycle) {
            if (!move(true) || !move(false)) {
                ADD_FAILURE() << "in cycle " << cycle;
                return false;
            }
        }
        return true;
    }

    SimulatedLine* line;
    std::unique_ptr<X2Dome> dome;
};

TEST_F(RoofCycleSoak, TenThousandCyclesEachMoveAcceptedAndStoppedOnceWithNothingKept) {
    ASSERT_EQ(dome->establishLink(), ResultCode::Success);
    ASSERT_TRUE(cycles(kWarmUpCycles));
    const HeapUse heapBefore = heapInUse();
    const std::size_t descriptorsBefore = openDescriptors();
    const std::size_t writesBefore = line->writes();

    ASSERT_TRUE(cycles(kCycles));

    const HeapUse heapAfter = heapInUse();
    EXPECT_GT(heapBefore.blocks, 0U) << "the heap counter sees the program's allocations";
    EXPECT_EQ(line->box().refusals(), 0);
    EXPECT_EQ(line->box().stopPairs(), 2 * (kWarmUpCycles + kCycles));
    EXPECT_GT(line->writes() - writesBefore, static_cast<std::size_t>(4 * kCycles))
        << "each cycle writes two moves, their status queries and two stop pairs";
    EXPECT_LE(heapAfter.blocks, heapBefore.blocks);
    EXPECT_LE(heapAfter.bytes, heapBefore.bytes);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(dome->terminateLink(), ResultCode::Success);
}

}  // namespace
