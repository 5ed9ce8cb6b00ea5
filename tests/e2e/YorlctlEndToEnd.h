#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "RoofRig.h"

// Whether the tests and the programs they start run under an emulator (a cross build's).
bool runsEmulated();
inline constexpr char kNoSubreaper[] =
    "the emulator refuses PR_SET_CHILD_SUBREAPER, so a simulator that outlived yorlctl would "
    "go to init unseen; this part runs natively";

// Orphans of this test's process tree come here, so a simulator that outlived yorlctl shows.
// qemu-user refuses the request (EINVAL); anywhere else a refusal is a failure.
bool becomeSubreaper();
// Reaps orphans until none is left; false if some still live when the time is up. Call it only
// after every child the test started itself has ended.
bool noOrphansWithin(std::chrono::milliseconds timeout);
// True when yorlctl ended and reaped every process it started before it exited itself, so that
// nothing was left for the parent-death signal or for this subreaper.
bool nothingLeftBehind();
// Makes the status replies of a running simulator late from its next status query on, with the
// control line given, and returns once that query has come: its reply is then on its late way.
// The link and the move's first poll go at the line's own pace, so that only the poll in flight
// waits.
bool slowTheNextStatusReply(const Simulator& simulator, const std::string& control);

// The real yorlctl run on a rig of its own, which leaves no simulator behind.
class YorlctlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    // A failed test must not leave a simulator running; the checks themselves are in the tests.
    void TearDown() override;

    RoofRig rig;
};
