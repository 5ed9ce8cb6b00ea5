/*
 * Runs the dome operations of X2Dome against a probed serial port and checks the result code, the
 * commands written and the host variables filled in. A table holds one expected outcome per
 * operation and situation; runTable builds a new rig for each run, lets prepare bring it into the
 * situation and then makes a single call. Order matters there: link first, queue the reply, clear
 * the log, then call, so that the log shows the operation's own traffic. The tests after the table
 * follow sequences that a single call cannot show, such as a sync read back after linking again or
 * an opening polled to its end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DriverRig.h"
#include "ResultCodes.h"
#include "X2Dome.h"

namespace {

using Strings = std::vector<std::string>;

// A marker that none of the checks expects from the driver (those are 0, 10, 20, 90 and 123.5). A
// variable that still holds it proves that the operation did not write through its pointer.
constexpr double kUntouchedAngle = -1234.5;
// Nonzero, so the port reports a failed write. The table expects kFailed in its place, so a driver
// that passed this raw code on to the host would fail the comparison.
constexpr int kSerialError = 7;

// The host's variables that a dome operation may be handed.
struct HostVariables {
    double azimuth = kUntouchedAngle;
    double elevation = kUntouchedAngle;
    bool complete = false;
};

// What the operation writes through the host's pointers.
enum class Answers { Nothing, Position, Flag };

// The situations every operation is run in.
enum Situation { kUnlinked, kReady, kUnsafe, kStatusTimeout, kWritesFail, kSituations };

// Must stay in the order of Situation, because runTable indexes this array and the outcomes with
// the same number. A forgotten entry would still compile and leave a null pointer, which the
// string built for the trace cannot take.
const char* const kSituationNames[kSituations] = {
    "not linked, writes failing", "linked, closed and safe", "linked, closed and unsafe",
    "linked, status reply never comes", "linked, every write fails"};

// Expected result and traffic of one operation in one situation. When no commands are listed,
// runTable also demands that the port log holds no calls of another kind.
struct Outcome {
    int result;
    const char* writes;  // the commands written, separated by spaces
};

// One row of the table. The lambda in call hides the differing signatures: it passes either fixed
// arguments or pointers into HostVariables, and answers tells runTable which of those variables to
// check afterwards.
struct DomeOperation {
    const char* name;
    std::function<int(X2Dome&, HostVariables&)> call;
    Answers answers;
    // Read only for operations that answer with a flag; in the other rows it is a filler. In the
    // ready situation the queued status says closed, so dapiIsCloseComplete must leave true and
    // dapiIsOpenComplete false.
    bool flagWhenReady;  // the completion flag the controller leaves in the ready situation
    // Filled by position, so a row lists its outcomes in the order of Situation. A row cut short
    // would compile, with result 0 and a null writes pointer that words() cannot read.
    Outcome outcomes[kSituations];
};

constexpr int kNotLinked = ResultCode::NotLinked;
constexpr int kFailed = ResultCode::CommandFailed;

// Folded operations turn every controller failure into 206; the others answer 0 once linked.
// dapiAbort alone ignores the link and always sends the stop pair; it succeeds only when both of
// its writes did.
const DomeOperation kOperations[] = {
    {"dapiGetAzEl",
     [](X2Dome& d, HostVariables& v) { return d.dapiGetAzEl(&v.azimuth, &v.elevation); },
     Answers::Position,
     false,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiGotoAzEl",
     [](X2Dome& d, HostVariables&) { return d.dapiGotoAzEl(123.5, 45.0); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiAbort",
     [](X2Dome& d, HostVariables&) { return d.dapiAbort(); },
     Answers::Nothing,
     false,
     {{kFailed, "x# y#"}, {0, "x# y#"}, {0, "x# y#"}, {0, "x# y#"}, {kFailed, "x# y#"}}},
    {"dapiOpen",
     [](X2Dome& d, HostVariables&) { return d.dapiOpen(); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""},
      {0, "get# open#"},
      {kFailed, "get#"},
      {kFailed, "get#"},
      {kFailed, "get#"}}},
    {"dapiClose",
     [](X2Dome& d, HostVariables&) { return d.dapiClose(); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""},
      {0, "get# close#"},
      {kFailed, "get#"},
      {kFailed, "get#"},
      {kFailed, "get#"}}},
    {"dapiPark",
     [](X2Dome& d, HostVariables&) { return d.dapiPark(); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiUnpark",
     [](X2Dome& d, HostVariables&) { return d.dapiUnpark(); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiFindHome",
     [](X2Dome& d, HostVariables&) { return d.dapiFindHome(); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiIsGotoComplete",
     [](X2Dome& d, HostVariables& v) { return d.dapiIsGotoComplete(&v.complete); },
     Answers::Flag,
     true,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiIsOpenComplete",
     [](X2Dome& d, HostVariables& v) { return d.dapiIsOpenComplete(&v.complete); },
     Answers::Flag,
     false,
     {{kNotLinked, ""}, {0, "get#"}, {0, "get#"}, {kFailed, "get#"}, {kFailed, "get#"}}},
    {"dapiIsCloseComplete",
     [](X2Dome& d, HostVariables& v) { return d.dapiIsCloseComplete(&v.complete); },
     Answers::Flag,
     true,
     {{kNotLinked, ""}, {0, "get#"}, {0, "get#"}, {kFailed, "get#"}, {kFailed, "get#"}}},
    {"dapiIsParkComplete",
     [](X2Dome& d, HostVariables& v) { return d.dapiIsParkComplete(&v.complete); },
     Answers::Flag,
     true,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiIsUnparkComplete",
     [](X2Dome& d, HostVariables& v) { return d.dapiIsUnparkComplete(&v.complete); },
     Answers::Flag,
     true,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiIsFindHomeComplete",
     [](X2Dome& d, HostVariables& v) { return d.dapiIsFindHomeComplete(&v.complete); },
     Answers::Flag,
     true,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    {"dapiSync",
     [](X2Dome& d, HostVariables&) { return d.dapiSync(10.0, 20.0); },
     Answers::Nothing,
     false,
     {{kNotLinked, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}},
};

// Splits at white space, so "get# open#" becomes the two entries "get#" and "open#", comparable
// with the port's list of writes. Text without words gives an empty list.
Strings words(const char* text) {
    Strings out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A driver brought into the situation, its port log cleared, ready for one operation.
void prepare(DriverRig& rig, Situation situation) {
    ProbedSerialPort& port = rig.port();
    switch (situation) {
        case kUnlinked:
            // No link is made, yet writes are set to fail, which is why dapiAbort is expected to
            // return kFailed here and not the not-linked code. Its two commands still count as
            // written, since the port logs failed writes too.
            port.writeResult = kSerialError;
            break;
        case kReady:
            ASSERT_EQ(rig.link(), ResultCode::Success);
            // Queued after linking, so that this reply is there for the operation under test. One
            // is enough, as no outcome in the table holds more than one get#.
            port.queueBytes("closed,safe,not_moving_c#");
            break;
        case kUnsafe:
            // An unsafe roof does not stop the link from succeeding; it makes dapiOpen and
            // dapiClose give up after their get#, while the two roof polls still succeed.
            ASSERT_EQ(rig.link("closed,unsafe,not_moving_c"), ResultCode::Success);
            port.queueBytes("closed,unsafe,not_moving_c#");
            break;
        case kStatusTimeout:
            // Nothing is queued after the link, so a get# sent by the operation finds no reply.
            // Operations that do not query the roof are expected to succeed all the same.
            ASSERT_EQ(rig.link(), ResultCode::Success);
            break;
        case kWritesFail:
            ASSERT_EQ(rig.link(), ResultCode::Success);
            // A good reply is waiting although writes fail, so the expected failure can come only
            // from the write and not from a missing answer. The write error is set after linking
            // because the link has to succeed first.
            port.queueBytes("closed,safe,not_moving_c#");
            port.writeResult = kSerialError;
            break;
        case kSituations:
            break;
    }
    // Drops the traffic of the link from the log. The queued reply and the write result have to
    // outlast this call, since the outcomes expected afterwards depend on them.
    port.clearLog();
}

// Runs the whole table with the given set of host services. Nine operations run once per situation
// and the six that answer with a flag run twice, which makes 5 * (9 + 12) = 105 runs.
void runTable(unsigned services) {
    for (const DomeOperation& op : kOperations) {
        for (int s = 0; s < kSituations; ++s) {
            const auto situation = static_cast<Situation>(s);
            const Outcome& expected = op.outcomes[s];
            // A flag is tried at both values, so that neither an untouched nor a rewritten flag
            // goes unseen.
            const std::vector<bool> flagsBefore = op.answers == Answers::Flag
                                                      ? std::vector<bool>{false, true}
                                                      : std::vector<bool>{false};
            for (const bool flagBefore : flagsBefore) {
                SCOPED_TRACE(std::string(op.name) + ", " + kSituationNames[s] +
                             (flagBefore ? ", flag true" : ", flag false"));
                // A new rig for each run, so that no link, position or unfinished move carries
                // over from the run before.
                DriverRig rig(services);
                prepare(rig, situation);
                // A failed ASSERT inside prepare returns from prepare alone. Without this check
                // the operation would run on a rig that never reached its situation and report
                // misleading failures.
                if (::testing::Test::HasFatalFailure()) return;
                HostVariables vars;
                vars.complete = flagBefore;

                EXPECT_EQ(op.call(rig.dome(), vars), expected.result);

                const Strings sent = words(expected.writes);
                // Compares the order as well as the commands: an open# sent ahead of its get#
                // would fail here.
                EXPECT_EQ(rig.port().writes(), sent);
                // An operation that sends nothing does not touch the port at all.
                if (sent.empty()) {
                    EXPECT_TRUE(rig.port().calls().empty());
                }

                const bool linked = situation != kUnlinked;
                if (op.answers == Answers::Position) {
                    // A new controller reports 0 and 0.
                    EXPECT_EQ(vars.azimuth, linked ? 0.0 : kUntouchedAngle);
                    EXPECT_EQ(vars.elevation, linked ? 0.0 : kUntouchedAngle);
                }
                // Without a link the flag must keep its value. Since both values are tried, a
                // driver that wrote a constant would be caught in one of the two runs.
                if (op.answers == Answers::Flag && !linked) {
                    EXPECT_EQ(vars.complete, flagBefore);
                }
                // The flag is compared with a fixed value only in the ready situation; for the
                // other linked situations the table states none.
                if (op.answers == Answers::Flag && situation == kReady) {
                    EXPECT_EQ(vars.complete, op.flagWhenReady);
                }
            }
        }
    }
}

TEST(X2DomeOperations, ResultsAndTrafficOfEveryOperationInEverySituation) {
    runTable(DriverRig::kAllServices);
}

TEST(X2DomeOperations, WithoutAMutexEveryOperationBehavesTheSame) {
    // Takes the mutex out of the service mask and expects the same table to hold, so the driver
    // has to cope with a host that offers none.
    runTable(DriverRig::kAllServices & ~DriverRig::kMutex);
}

// The requested elevation of 45 is never reported back: a roof linked as opened gives 90, and
// closed, moving or unknown gives 0. As a goto sends nothing on the line, the roof state has to
// come from what the driver learned while linking.
TEST(X2DomeEmulation, GotoKeepsTheAzimuthAndDerivesTheElevationFromTheRoof) {
    struct RoofCase {
        const char* status;
        double elevation;
    };
    const RoofCase cases[] = {
        {"opened,safe,not_moving_o", 90.0},
        {"closed,safe,not_moving_c", 0.0},
        {"closed,safe,moving", 0.0},
        {"closed,safe,unknown", 0.0},
    };
    for (const RoofCase& c : cases) {
        SCOPED_TRACE(c.status);
        DriverRig rig;
        ASSERT_EQ(rig.link(c.status), ResultCode::Success);
        ASSERT_EQ(rig.dome().dapiGotoAzEl(123.5, 45.0), ResultCode::Success);
        double azimuth = kUntouchedAngle;
        double elevation = kUntouchedAngle;
        ASSERT_EQ(rig.dome().dapiGetAzEl(&azimuth, &elevation), ResultCode::Success);
        EXPECT_EQ(azimuth, 123.5);
        EXPECT_EQ(elevation, c.elevation);
    }
}

TEST(X2DomeEmulation, SyncedPositionSurvivesUnlinkingAndLinkingAgain) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    ASSERT_EQ(rig.dome().dapiSync(10.0, 20.0), ResultCode::Success);
    double azimuth = kUntouchedAngle;
    double elevation = kUntouchedAngle;
    ASSERT_EQ(rig.dome().dapiGetAzEl(&azimuth, &elevation), ResultCode::Success);
    EXPECT_EQ(azimuth, 10.0);
    EXPECT_EQ(elevation, 20.0);

    ASSERT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    ASSERT_EQ(rig.link("opened,safe,not_moving_o"), ResultCode::Success);
    // Resets both variables, because the 10 and 20 left from the first read would otherwise
    // satisfy the checks below. The elevation must still be 20 although the roof is now open, so
    // linking does not derive it anew.
    azimuth = elevation = kUntouchedAngle;
    ASSERT_EQ(rig.dome().dapiGetAzEl(&azimuth, &elevation), ResultCode::Success);
    EXPECT_EQ(azimuth, 10.0);
    EXPECT_EQ(elevation, 20.0);
}

TEST(X2DomeEmulation, GetAzElWritesThroughWhicheverPointerIsGiven) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    ASSERT_EQ(rig.dome().dapiSync(10.0, 20.0), ResultCode::Success);
    double azimuth = kUntouchedAngle;
    double elevation = kUntouchedAngle;
    EXPECT_EQ(rig.dome().dapiGetAzEl(&azimuth, nullptr), ResultCode::Success);
    EXPECT_EQ(rig.dome().dapiGetAzEl(nullptr, &elevation), ResultCode::Success);
    // With both pointers null the call must still succeed and leave the two values read before as
    // they are.
    EXPECT_EQ(rig.dome().dapiGetAzEl(nullptr, nullptr), ResultCode::Success);
    EXPECT_EQ(azimuth, 10.0);
    EXPECT_EQ(elevation, 20.0);
}

// A commanded opening ends with the stop pair at the first poll that sees the roof open, also
// when the host gives no flag to fill in.
TEST(X2DomeEmulation, FinishedOpeningGetsItsStopPairWithOrWithoutAFlag) {
    for (const bool withFlag : {true, false}) {
        SCOPED_TRACE(withFlag ? "with a flag" : "null flag");
        DriverRig rig;
        ASSERT_EQ(rig.link(), ResultCode::Success);
        // Answers the get# that dapiOpen sends before its open#; without a closed and safe reply
        // here the opening would not be commanded.
        rig.port().queueBytes("closed,safe,not_moving_c#");
        ASSERT_EQ(rig.dome().dapiOpen(), ResultCode::Success);
        rig.port().queueBytes("opened,safe,not_moving_o#");
        // One reply for each of the two polls expected to succeed. The third poll finds none left
        // and has to fail.
        rig.port().queueBytes("opened,safe,not_moving_o#");
        rig.port().clearLog();

        bool complete = false;
        bool* flag = withFlag ? &complete : nullptr;
        EXPECT_EQ(rig.dome().dapiIsOpenComplete(flag), ResultCode::Success);
        EXPECT_EQ(rig.port().writes(), (Strings{"get#", "x#", "y#"}));
        // Without a flag the local variable was never handed over, so it stays false; with one it
        // must have become true.
        EXPECT_EQ(complete, withFlag);

        // The move is over: the next poll sends no second stop pair.
        rig.port().clearLog();
        EXPECT_EQ(rig.dome().dapiIsOpenComplete(flag), ResultCode::Success);
        EXPECT_EQ(rig.port().writes(), Strings{"get#"});

        // With nothing more from the controller the poll fails, folded as ever.
        EXPECT_EQ(rig.dome().dapiIsOpenComplete(flag), ResultCode::CommandFailed);
    }
}

}  // namespace
