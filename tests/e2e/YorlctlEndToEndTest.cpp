// yorlctl, libYORL and yorl-sim together, each the real binary, over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RoofRig.h"
#include "YorlctlEndToEnd.h"

namespace {

using namespace std::chrono_literals;

// One whole roof move as the wire must carry it: the greeting and the link's status query, the
// move's own status query and command, completion polls until the first reply that shows the
// roof at rest at the far end, then the stop pair once, and nothing after it.
void expectMoveOnWire(const std::vector<WireLine>& wire, const std::string& command,
                      const std::string& restWord) {
    SCOPED_TRACE(shown(wire));
    // Ten lines are the greeting, two status queries with their replies, the command, one poll
    // with its reply and the stop pair. The fixed indexes 0 to 5 below rely on this, so it is an
    // ASSERT.
    ASSERT_GE(wire.size(), 10u);
    EXPECT_EQ(wire[0].direction, '<');
    EXPECT_TRUE(contains(wire[0].text, "YORL"));
    // Queries stand at 1 and 3, their replies at 2 and 4. Neither reply may show the rest word
    // yet, or a later poll that shows it would not prove that the roof moved.
    for (const std::size_t query : {1u, 3u}) {
        EXPECT_EQ(wire[query].direction, '>');
        EXPECT_EQ(wire[query].text, "get#");
        EXPECT_EQ(wire[query + 1].direction, '<');
        EXPECT_FALSE(contains(wire[query + 1].text, restWord));
    }
    EXPECT_EQ(wire[5].direction, '>');
    EXPECT_EQ(wire[5].text, command);

    std::size_t at = 6;
    // The controller's answer to the move, read before the next query so that it cannot pass for
    // that query's reply.
    if (at < wire.size() && wire[at].direction == '<') {
        // The answer is optional here: with it the polls start at index 7, without it at index 6.
        EXPECT_EQ(wire[at].text, "ok#");
        ++at;
    }
    std::size_t polls = 0;
    bool reached = false;
    // Each pass takes one query and its reply, and the bound keeps both indexes in range. With an
    // answer at 6 and two polls, the index goes 7, 9, 11, so the trace must hold exactly 13 lines.
    while (!reached && at + 1 < wire.size()) {
        ASSERT_EQ(wire[at].direction, '>') << "at line " << at;
        ASSERT_EQ(wire[at].text, "get#") << "at line " << at;
        ASSERT_EQ(wire[at + 1].direction, '<') << "at line " << at + 1;
        reached = contains(wire[at + 1].text, restWord);
        at += 2;
        ++polls;
    }
    // The loop also ends when the trace runs out, and then the lines after it would be judged as a
    // stop pair that is not there.
    ASSERT_TRUE(reached) << "no poll saw the roof at rest with " << restWord;
    EXPECT_GE(polls, 2u) << "the roof cannot have travelled before the first poll";
    ASSERT_EQ(wire.size(), at + 2) << "the stop pair, and only it, follows the last poll";
    EXPECT_EQ(wire[at].direction, '>');
    EXPECT_EQ(wire[at].text, "x#");
    EXPECT_EQ(wire[at + 1].direction, '>');
    EXPECT_EQ(wire[at + 1].text, "y#");
}

TEST_F(YorlctlEndToEnd, OpensAndClosesTheRoofWithTheExactWireSequence) {
    // One simulator serves both runs, so the closing run starts from where the opening run left
    // the roof.
    Simulator simulator =
        rig.startSimulator({"--travel", "0.8", "--start", "closed", "--boot-delay", "20"});

    const CtlRun opening = rig.run({"--port", simulator.device, "--trace", "open"});
    ASSERT_EQ(opening.exitStatus, 0) << opening.err;
    EXPECT_TRUE(contains(opening.out, "roof open after"));
    expectMoveOnWire(opening.wire(), "open#", "not_moving_o");
    // The trace tells only what yorlctl sent. The simulator's own output shows that the pair
    // arrived, and waiting for it here keeps the second run from starting earlier.
    EXPECT_TRUE(simulator.process->waitForLine("stop pair", 5s));

    const CtlRun closing = rig.run({"--port", simulator.device, "--trace", "close"});
    ASSERT_EQ(closing.exitStatus, 0) << closing.err;
    EXPECT_TRUE(contains(closing.out, "roof closed after"));
    expectMoveOnWire(closing.wire(), "close#", "not_moving_c");
}

TEST_F(YorlctlEndToEnd, RefusesToOpenAnUnsafeRoofWithoutSendingTheCommand) {
    Simulator simulator = rig.startSimulator({"--unsafe"});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "open"});

    // Status 1 stands for a run that was understood but failed; the tests of wrong usage and of
    // plug-ins that do not load expect 2.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err,
                         "open refused: the controller reports the roof unsafe: it said "
                         "\"closed,unsafe,not_moving_c\"; the roof was told to stop"))
        << run.err;
    // The link's status query, the move's, and the one after the stop.
    const auto wire = run.wire();
    EXPECT_EQ(countSent(wire, "open#"), 0u) << shown(wire);
    EXPECT_EQ(sentCommands(wire), (std::vector<std::string>{"get#", "get#", "x#", "y#", "get#"}))
        << shown(wire);
    EXPECT_TRUE(contains(run.err,
                         "\nyorlctl: after the stop the controller says the roof is at rest on the "
                         "closed limit: \"closed,unsafe,not_moving_c\""))
        << run.err;
}

// One value for the simulator's --fault option and the trace and duration that the failed link
// must show.
struct LinkFailureCase {
    const char* fault;
    std::size_t greetingLines;  // what the controller sent before the link gave up
    // When true, the run must take at least 5 s and less than 10 s; when false, its duration is
    // not checked.
    bool waitsOneReplyTimeout;
};

// Joins the rig fixture with a parameter, so each fault runs on a new rig and ends with the orphan
// sweep of TearDown.
class YorlctlLinkFailure : public YorlctlEndToEnd,
                           public ::testing::WithParamInterface<LinkFailureCase> {};

TEST_P(YorlctlLinkFailure, FailsWithControllerNotIdentifiedAndSendsNothing) {
    const LinkFailureCase& failure = GetParam();
    Simulator simulator = rig.startSimulator({"--fault", failure.fault});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "status"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err, "the controller on " + simulator.device +
                                      " did not identify itself or answer its first status query"))
        << run.err;
    const auto wire = run.wire();
    // The line count and the direction check work together: the expected number of lines, each of
    // them from the controller, leaves no room for a query sent by yorlctl.
    EXPECT_EQ(wire.size(), failure.greetingLines) << shown(wire);
    for (const auto& line : wire) EXPECT_EQ(line.direction, '<') << shown(wire);
    if (failure.waitsOneReplyTimeout) {
        // One full reply time-out of the greeting read, and not a second one for a status query.
        EXPECT_GE(run.took, 5s);
        EXPECT_LT(run.took, 10s);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, YorlctlLinkFailure,
                         ::testing::Values(LinkFailureCase{"silent", 0, true},
                                           LinkFailureCase{"bad-greeting", 1, false}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so the hyphens are taken out: "bad-greeting"
                             // becomes "badgreeting".
                             std::string name = info.param.fault;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(YorlctlEndToEnd, AStalledRoofIsStoppedAsSoonAsItRestsShortOfTheLimit) {
    Simulator simulator =
        rig.startSimulator({"--travel", "1", "--fault", "stall", "--boot-delay", "20"});

    // The time-out is far above the travel time given to the simulator, so the run should end
    // because the roof was seen at rest and not because time ran out.
    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "--timeout", "30", "open"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(
        contains(run.err, "the roof came to rest short of the limit; the roof was told to stop"))
        << run.err;
    const auto wire = run.wire();
    SCOPED_TRACE(shown(wire));
    ASSERT_GE(wire.size(), 4u);
    // The stop right after the poll that saw the roof rest twice, then the status read after it.
    const auto stop = std::find_if(wire.begin(), wire.end(), [](const WireLine& line) {
        return line.direction == '>' && line.text == "x#";
    });
    // Both checks guard the std::prev below: end() would mean no stop was sent, and begin() has no
    // element before it.
    ASSERT_NE(stop, wire.end());
    ASSERT_NE(stop, wire.begin());
    // The line just before the stop must be a poll's reply, which shows that no further query went
    // out between seeing the roof at rest and stopping it.
    EXPECT_EQ(std::prev(stop)->text, "opened,safe,unknown#");
    EXPECT_EQ(sentFromLast(wire, "x#"), (std::vector<std::string>{"x#", "y#", "get#"}));
    EXPECT_EQ(wire.back().text, "opened,safe,unknown#");
    EXPECT_TRUE(contains(run.err,
                         "after the stop the controller says the roof is at rest between the "
                         "limits: \"opened,safe,unknown\""))
        << run.err;
    // sentFromLast looks only from the last "x#" on, so an earlier stop pair or a repeated command
    // would show up only in these counts.
    EXPECT_EQ(countSent(wire, "x#"), 1u);
    EXPECT_EQ(countSent(wire, "open#"), 1u);
    EXPECT_TRUE(simulator.process->waitForLine("stop pair", 5s)) << simulator.process->out();
}

TEST_F(YorlctlEndToEnd, TheStoredPortIsTheOneTheNextRunOpens) {
    // The link lies in the rig's own folder, and its path, not the pseudo-terminal's name, is what
    // gets stored and must be printed later.
    const std::string link = rig.folder() + "/roof";
    Simulator simulator = rig.startSimulator({"--link", link});

    // Nothing stored yet: the default port, which a test machine lacks. A test never opens a
    // device that may be a real controller.
    if (std::filesystem::exists("/dev/ttyUSB0"))
        GTEST_SKIP() << "/dev/ttyUSB0 is there and may be a roof";
    const CtlRun before = rig.run({"status"});
    EXPECT_EQ(before.exitStatus, 1);
    EXPECT_TRUE(contains(before.err, "the serial port /dev/ttyUSB0 was not opened: "))
        << before.err;
    EXPECT_TRUE(contains(before.err, "there is no device")) << before.err;
    EXPECT_TRUE(contains(before.err, "yorlctl ports lists the serial devices")) << before.err;

    const CtlRun store = rig.run({"port", link});
    ASSERT_EQ(store.exitStatus, 0) << store.err;

    // No --port is given, so the path in the output can only come from what the run before stored.
    const CtlRun status = rig.run({"status"});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_TRUE(contains(status.out, link)) << status.out;
    EXPECT_TRUE(contains(status.out, "linked")) << status.out;
    EXPECT_TRUE(contains(status.out, "closed")) << status.out;
    EXPECT_TRUE(contains(status.out, "\"closed,safe,not_moving_c\"")) << status.out;

    const CtlRun info = rig.run({"info"});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "X2Dome YORL")) << info.out;
    EXPECT_TRUE(contains(info.out, link)) << info.out;
    EXPECT_TRUE(contains(info.out, "9600")) << info.out;

    // A port given for one run is used for that run and not kept.
    const std::string other = rig.folder() + "/other";
    const CtlRun once = rig.run({"--port", other, "port"});
    EXPECT_EQ(once.exitStatus, 0) << once.err;
    EXPECT_TRUE(contains(once.out, other)) << once.out;
    // A new process has only the stored setting to go by, so the link must be back and the one-run
    // port gone.
    const CtlRun after = rig.run({"port"});
    EXPECT_TRUE(contains(after.out, link)) << after.out;
    EXPECT_FALSE(contains(after.out, other)) << after.out;
}

struct BadPlugInCase {
    const char* name;
    // An empty path makes the test write its own file: the rig, and so its folder, does not exist
    // yet when the parameters are listed.
    std::string path;
};

class YorlctlBadPlugIn : public YorlctlEndToEnd,
                         public ::testing::WithParamInterface<BadPlugInCase> {};

TEST_P(YorlctlBadPlugIn, SaysWhyOnOneLineAndExitsWithTwo) {
    std::string path = GetParam().path;
    if (path.empty()) {
        path = rig.folder() + "/not-a-library.so";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // yorlctl tries to load the file.
        std::ofstream(path) << "plain text, no library\n";
    }

    const CtlRun run = rig.run({"--plugin", path, "info"});

    EXPECT_EQ(run.exitStatus, 2);
    // Scripts and people get a single line that names the path; the check on standard output below
    // makes sure that no part of the info was printed before the failure.
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_TRUE(contains(run.err, path)) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Libraries, YorlctlBadPlugIn,
                         ::testing::Values(BadPlugInCase{"Missing", "/nonexistent/libYORL.so"},
                                           BadPlugInCase{"NotALibrary", ""},
                                           BadPlugInCase{"LibraryWithoutTheEntryPoints",
                                                         NOT_A_PLUGIN_PATH}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(YorlctlEndToEnd, RejectsWrongUsageWithExitStatusTwo) {
    // Each row is the argument list without the program name; the first is yorlctl run bare. C
    // number parsing takes "nan", "inf" and "1e308" as valid, so those rows need a range check and
    // not just a parse. Other rows pair valid words wrongly, such as --sim-travel without --sim,
    // or a port given twice.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"fly"},
        {"--timeout", "soon", "open"},
        {"--timeout", "0", "open"},
        {"--timeout", "-5", "close"},
        {"--timeout", "nan", "open"},
        {"--timeout", "1e308", "open"},
        {"watch", "--interval", "inf"},
        {"--sim-travel", "3", "status"},
        {"--sim", "--sim-travel", "nan", "status"},
        {"--frobnicate", "status"},
        {"port", "/dev/ttyUSB0", "/dev/ttyUSB1"},
        {"--port", "/dev/ttyUSB0", "port", "/dev/ttyUSB1"},
        {"port", ""},
    };
    for (const auto& arguments : wrong) {
        std::string line;
        // The quotes make an empty argument visible in a failure message, as ''.
        for (const auto& argument : arguments) line += " '" + argument + "'";
        const CtlRun run = rig.run(arguments);
        EXPECT_EQ(run.exitStatus, 2) << "yorlctl" << line << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << "yorlctl" << line;
    }
    // One look after the loop covers every row, including those that name a port to store: a file
    // that opens here was written by a run that should have been refused.
    EXPECT_FALSE(std::ifstream(rig.settings()).good()) << "a usage error wrote the settings";

    // Asking for help is a success with status 0, unlike the bare call in the first row above,
    // which ends with 2.
    const CtlRun help = rig.run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* command : {"info", "status", "open", "close", "abort", "port", "demo"}) {
        EXPECT_TRUE(contains(help.out, command)) << command;
    }
}

TEST_F(YorlctlEndToEnd, DemoRunsAFullCycleOnItsOwnSimulatorAndEndsIt) {
    // This has to precede the run, because a process orphaned earlier would already have gone to
    // another parent.
    const bool subreaper = becomeSubreaper();

    const CtlRun run = rig.run({"--sim", "--sim-travel", "0.8", "demo"});

    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    std::size_t at = 0;
    for (const char* step : {"Linking", "Linked", "The roof is closed", "Opening the roof",
                             "opening", "The roof is open after", "Closing the roof", "closing",
                             "The roof is closed after", "Unlinking", "Done"}) {
        // Each search starts at the previous match, so the steps must come in this order. It is
        // case-sensitive: "opening" is not satisfied by "Opening the roof" and needs a progress
        // text of its own.
        const std::size_t found = run.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n"
                                            << run.out;
        at = found;
    }
    // The skip stands after the checks on the demo, so under an emulator only the look for
    // leftover processes is lost.
    if (!subreaper) GTEST_SKIP() << "the demo ran; " << kNoSubreaper;
    EXPECT_TRUE(nothingLeftBehind()) << "yorlctl did not end its simulator";
}

}  // namespace
