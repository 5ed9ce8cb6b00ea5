// yorlctl, libYORL and yorl-sim together, each the real binary, over a real pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ResultCodes.h"
#include "RoofRig.h"

namespace {

using namespace std::chrono_literals;

// One whole roof move as the wire must carry it: the greeting and the link's status query, the
// move's own status query and command, completion polls until the first reply that shows the
// roof at rest at the far end, then the stop pair once, and nothing after it.
void expectMoveOnWire(const std::vector<WireLine>& wire, const std::string& command,
                      const std::string& restWord) {
    SCOPED_TRACE(shown(wire));
    ASSERT_GE(wire.size(), 10u);
    EXPECT_EQ(wire[0].direction, '<');
    EXPECT_TRUE(contains(wire[0].text, "YORL"));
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
        EXPECT_EQ(wire[at].text, "ok#");
        ++at;
    }
    std::size_t polls = 0;
    bool reached = false;
    while (!reached && at + 1 < wire.size()) {
        ASSERT_EQ(wire[at].direction, '>') << "at line " << at;
        ASSERT_EQ(wire[at].text, "get#") << "at line " << at;
        ASSERT_EQ(wire[at + 1].direction, '<') << "at line " << at + 1;
        reached = contains(wire[at + 1].text, restWord);
        at += 2;
        ++polls;
    }
    ASSERT_TRUE(reached) << "no poll saw the roof at rest with " << restWord;
    EXPECT_GE(polls, 2u) << "the roof cannot have travelled before the first poll";
    ASSERT_EQ(wire.size(), at + 2) << "the stop pair, and only it, follows the last poll";
    EXPECT_EQ(wire[at].direction, '>');
    EXPECT_EQ(wire[at].text, "x#");
    EXPECT_EQ(wire[at + 1].direction, '>');
    EXPECT_EQ(wire[at + 1].text, "y#");
}

// Whether the tests and the programs they start run under an emulator (a cross build's).
const bool kEmulated = std::string(YORL_TEST_EMULATOR).size() > 0;
constexpr char kNoSubreaper[] =
    "the emulator refuses PR_SET_CHILD_SUBREAPER, so a simulator that outlived yorlctl would "
    "go to init unseen; this part runs natively";

// Orphans of this test's process tree come here, so a simulator that outlived yorlctl shows.
// qemu-user refuses the request (EINVAL); anywhere else a refusal is a failure.
bool becomeSubreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return true;
    const int error = errno;
    EXPECT_TRUE(kEmulated && error == EINVAL)
        << "PR_SET_CHILD_SUBREAPER: " << std::generic_category().message(error);
    return false;
}

// Reaps orphans until none is left; false if some still live when the time is up. Call it only
// after every child the test started itself has ended.
bool noOrphansWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (childrenOf(::getpid()).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    for (const pid_t orphan : childrenOf(::getpid())) ::kill(orphan, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return false;
}

// True when yorlctl ended and reaped every process it started before it exited itself, so that
// nothing was left for the parent-death signal or for this subreaper.
bool nothingLeftBehind() {
    errno = 0;
    return childrenOf(::getpid()).empty() && ::waitpid(-1, nullptr, WNOHANG) == -1 &&
           errno == ECHILD;
}

// Makes the status replies of a running simulator late from its next status query on, with the
// control line given, and returns once that query has come: its reply is then on its late way.
// The link and the move's first poll go at the line's own pace, so that only the poll in flight
// waits.
bool slowTheNextStatusReply(const Simulator& simulator, const std::string& control) {
    const std::size_t before = simulator.process->outLines().size();
    simulator.process->writeInput(control + "\n");
    if (!simulator.process->waitForLine("status delay", 10s, before)) return false;
    // The simulator fixes a reply's timing when it hears the query, so only a query it heard
    // after the change is answered late.
    const std::vector<std::string> lines = simulator.process->outLines();
    std::size_t changed = before;
    while (changed < lines.size() && !contains(lines[changed], "status delay")) ++changed;
    return simulator.process->waitForLine("received get#", 10s, changed + 1).has_value();
}

class YorlctlEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }
    // A failed test must not leave a simulator running; the checks themselves are in the tests.
    void TearDown() override { (void)noOrphansWithin(std::chrono::milliseconds(0)); }

    RoofRig rig;
};

TEST_F(YorlctlEndToEnd, OpensAndClosesTheRoofWithTheExactWireSequence) {
    Simulator simulator =
        rig.startSimulator({"--travel", "0.8", "--start", "closed", "--boot-delay", "20"});

    const CtlRun opening = rig.run({"--port", simulator.device, "--trace", "open"});
    ASSERT_EQ(opening.exitStatus, 0) << opening.err;
    EXPECT_TRUE(contains(opening.out, "roof open after"));
    expectMoveOnWire(opening.wire(), "open#", "not_moving_o");
    EXPECT_TRUE(simulator.process->waitForLine("stop pair", 5s));

    const CtlRun closing = rig.run({"--port", simulator.device, "--trace", "close"});
    ASSERT_EQ(closing.exitStatus, 0) << closing.err;
    EXPECT_TRUE(contains(closing.out, "roof closed after"));
    expectMoveOnWire(closing.wire(), "close#", "not_moving_c");
}

TEST_F(YorlctlEndToEnd, RefusesToOpenAnUnsafeRoofWithoutSendingTheCommand) {
    Simulator simulator = rig.startSimulator({"--unsafe"});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "open"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err,
                         "open refused by the plug-in (206): the controller reports the "
                         "roof unsafe"))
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

struct LinkFailureCase {
    const char* fault;
    std::size_t greetingLines;  // what the controller sent before the link gave up
    bool waitsOneReplyTimeout;
};

class YorlctlLinkFailure : public YorlctlEndToEnd,
                           public ::testing::WithParamInterface<LinkFailureCase> {};

TEST_P(YorlctlLinkFailure, FailsWithControllerNotIdentifiedAndSendsNothing) {
    const LinkFailureCase& failure = GetParam();
    Simulator simulator = rig.startSimulator({"--fault", failure.fault});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "status"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err, std::string("failed (203): ") +
                                      ResultCode::meaning(ResultCode::ControllerNotIdentified)))
        << run.err;
    const auto wire = run.wire();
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
                             std::string name = info.param.fault;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(YorlctlEndToEnd, AStalledRoofIsStoppedAsSoonAsItRestsShortOfTheLimit) {
    Simulator simulator =
        rig.startSimulator({"--travel", "1", "--fault", "stall", "--boot-delay", "20"});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "--timeout", "30", "open"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err, "the roof stopped short of the limit; the roof was told to stop"))
        << run.err;
    const auto wire = run.wire();
    SCOPED_TRACE(shown(wire));
    ASSERT_GE(wire.size(), 4u);
    // The stop right after the poll that saw the roof rest twice, then the status read after it.
    const auto stop = std::find_if(wire.begin(), wire.end(), [](const WireLine& line) {
        return line.direction == '>' && line.text == "x#";
    });
    ASSERT_NE(stop, wire.end());
    ASSERT_NE(stop, wire.begin());
    EXPECT_EQ(std::prev(stop)->text, "opened,safe,unknown#");
    EXPECT_EQ(sentFromLast(wire, "x#"), (std::vector<std::string>{"x#", "y#", "get#"}));
    EXPECT_EQ(wire.back().text, "opened,safe,unknown#");
    EXPECT_TRUE(contains(run.err,
                         "after the stop the controller says the roof is at rest between the "
                         "limits: \"opened,safe,unknown\""))
        << run.err;
    EXPECT_EQ(countSent(wire, "x#"), 1u);
    EXPECT_EQ(countSent(wire, "open#"), 1u);
    EXPECT_TRUE(simulator.process->waitForLine("stop pair", 5s)) << simulator.process->out();
}

TEST_F(YorlctlEndToEnd, TheStoredPortIsTheOneTheNextRunOpens) {
    const std::string link = rig.folder() + "/roof";
    Simulator simulator = rig.startSimulator({"--link", link});

    // Nothing stored yet: the plug-in's default port, which this machine lacks.
    const CtlRun before = rig.run({"status"});
    EXPECT_EQ(before.exitStatus, 1);
    EXPECT_TRUE(contains(before.err, "failed (200)")) << before.err;
    EXPECT_TRUE(contains(before.err, "there is no device")) << before.err;
    EXPECT_TRUE(contains(before.err, "yorlctl ports lists the serial devices")) << before.err;

    const CtlRun store = rig.run({"port", link});
    ASSERT_EQ(store.exitStatus, 0) << store.err;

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
    const CtlRun after = rig.run({"port"});
    EXPECT_TRUE(contains(after.out, link)) << after.out;
    EXPECT_FALSE(contains(after.out, other)) << after.out;
}

struct BadPlugInCase {
    const char* name;
    std::string path;
};

class YorlctlBadPlugIn : public YorlctlEndToEnd,
                         public ::testing::WithParamInterface<BadPlugInCase> {};

TEST_P(YorlctlBadPlugIn, SaysWhyOnOneLineAndExitsWithTwo) {
    std::string path = GetParam().path;
    if (path.empty()) {
        path = rig.folder() + "/not-a-library.so";
        std::ofstream(path) << "plain text, no library\n";
    }

    const CtlRun run = rig.run({"--plugin", path, "info"});

    EXPECT_EQ(run.exitStatus, 2);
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
        for (const auto& argument : arguments) line += " '" + argument + "'";
        const CtlRun run = rig.run(arguments);
        EXPECT_EQ(run.exitStatus, 2) << "yorlctl" << line << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << "yorlctl" << line;
    }
    EXPECT_FALSE(std::ifstream(rig.settings()).good()) << "a usage error wrote the settings";

    const CtlRun help = rig.run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* command : {"info", "status", "open", "close", "abort", "port", "demo"}) {
        EXPECT_TRUE(contains(help.out, command)) << command;
    }
}

TEST_F(YorlctlEndToEnd, DemoRunsAFullCycleOnItsOwnSimulatorAndEndsIt) {
    const bool subreaper = becomeSubreaper();

    const CtlRun run = rig.run({"--sim", "--sim-travel", "0.8", "demo"});

    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    std::size_t at = 0;
    for (const char* step : {"Linking", "Linked", "The roof is closed", "Opening the roof",
                             "opening", "The roof is open after", "Closing the roof", "closing",
                             "The roof is closed after", "Unlinking", "Done"}) {
        const std::size_t found = run.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n"
                                            << run.out;
        at = found;
    }
    if (!subreaper) GTEST_SKIP() << "the demo ran; " << kNoSubreaper;
    EXPECT_TRUE(nothingLeftBehind()) << "yorlctl did not end its simulator";
}

// The signals that end a move, as a person or a service manager sends them: each stops the
// roof before yorlctl exits, and a second Ctrl-C hurries the end without skipping the stop.
struct EndingSignals {
    const char* name;
    std::vector<int> numbers;
};

void PrintTo(const EndingSignals& signals, std::ostream* out) {
    *out << signals.name;
}

class YorlctlSignalled : public YorlctlEndToEnd,
                         public ::testing::WithParamInterface<EndingSignals> {};

// The simulator's roof at rest between its limits, as it reads once a stop cut its travel short.
constexpr char kRestingBetweenTheLimits[] =
    "after the stop the controller says the roof is at rest between the limits: "
    "\"opened,safe,unknown\"";

TEST_P(YorlctlSignalled, StopsTheRoofThenEndsTheSimulatorAndExits) {
    const bool subreaper = becomeSubreaper();
    auto ctl = rig.start({"--sim", "--sim-travel", "10", "--trace", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();

    for (const int number : GetParam().numbers) ctl->signal(number);

    const auto status = ctl->waitForExit(20s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1) << "yorlctl must end on its own, not by the signal";
    CtlRun run;
    run.err = ctl->err();
    EXPECT_TRUE(contains(run.err, "open interrupted; the roof was told to stop")) << run.err;
    const auto wire = run.wire();
    EXPECT_EQ(countSent(wire, "open#"), 1u) << shown(wire);
    // After the stop pair, the status is read once more, and that reading says where the roof
    // is. A second signal may come during that read, which then gives way to a second stop.
    const std::vector<std::string> afterLastStop = sentFromLast(wire, "x#");
    const std::vector<std::string> stopAndRead{"x#", "y#", "get#"};
    if (GetParam().numbers.size() == 1) {
        EXPECT_EQ(countSent(wire, "x#"), 1u) << shown(wire);
        EXPECT_EQ(afterLastStop, stopAndRead) << shown(wire);
        EXPECT_TRUE(contains(run.err, kRestingBetweenTheLimits)) << run.err;
    } else {
        const std::vector<std::string> stopOnly{"x#", "y#"};
        EXPECT_TRUE(afterLastStop == stopAndRead || afterLastStop == stopOnly) << shown(wire);
        EXPECT_TRUE(contains(run.err, kRestingBetweenTheLimits) ||
                    contains(run.err,
                             "where the roof is after the stop is not known: the status "
                             "read after it failed (206): it gave way to another stop"))
            << run.err;
    }
    EXPECT_FALSE(contains(run.err, "moving\"")) << "a reply from before the stop: " << run.err;
    if (!subreaper) GTEST_SKIP() << "the roof was stopped; " << kNoSubreaper;
    EXPECT_TRUE(nothingLeftBehind()) << "yorlctl did not end its simulator";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, YorlctlSignalled,
    ::testing::Values(EndingSignals{"Interrupt", {SIGINT}}, EndingSignals{"Terminate", {SIGTERM}},
                      EndingSignals{"HangUp", {SIGHUP}},
                      EndingSignals{"InterruptTwice", {SIGINT, SIGINT}},
                      EndingSignals{"InterruptThenTerminate", {SIGINT, SIGTERM}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C just after the move went out, before any poll: the status read before the move said the
// roof was closed, which is no longer true; what yorlctl says comes from a read after the stop.
TEST_F(YorlctlEndToEnd, AnInterruptBeforeTheFirstPollSaysWhereTheStopLeftTheRoof) {
    Simulator simulator = rig.startSimulator({"--travel", "10", "--start", "closed"});
    auto ctl = rig.start({"--port", simulator.device, "open"});
    ASSERT_TRUE(simulator.process->waitForLine("received open#", 20s))
        << simulator.process->out() << ctl->err();

    ctl->signal(SIGINT);

    ASSERT_TRUE(simulator.process->waitForLine("stop pair", 20s)) << simulator.process->out();
    const auto status = ctl->waitForExit(20s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(contains(ctl->err(), kRestingBetweenTheLimits)) << ctl->err();
    EXPECT_FALSE(contains(ctl->err(), "closed,safe,not_moving_c")) << ctl->err();
    // The simulator saw the status query after the stop pair.
    const std::vector<std::string> events = simulator.process->outLines();
    const auto stop = std::find_if(events.begin(), events.end(), [](const std::string& line) {
        return contains(line, "stop pair");
    });
    EXPECT_TRUE(std::any_of(stop, events.end(), [](const std::string& line) {
        return contains(line, "received get#");
    })) << simulator.process->out();
}

// Ctrl-C twice while a status reply is late: the second one must not end yorlctl before the stop
// pair is out, however long the poll in flight keeps the driver. Coming while the status after
// the stop is being read (as slow as every reply), it sends the stop again and cuts that read
// short; coming while the first stop is still going out, it is answered by that stop.
TEST_F(YorlctlEndToEnd, ASecondInterruptDuringALatePollStillStopsTheRoof) {
    Simulator simulator = rig.startSimulator({"--travel", "30", "--boot-delay", "20"});
    auto ctl = rig.start({"--port", simulator.device, "--trace", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 30s)) << ctl->out() << ctl->err();
    ASSERT_TRUE(slowTheNextStatusReply(simulator, "status-delay 2000")) << simulator.process->out();
    // The poll now under way waits two seconds on its reply.
    std::this_thread::sleep_for(300ms);

    ctl->signal(SIGINT);
    std::this_thread::sleep_for(300ms);
    ctl->signal(SIGINT);

    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1) << "a second Ctrl-C ended yorlctl\n" << ctl->err();
    CtlRun run;
    run.err = ctl->err();
    EXPECT_TRUE(contains(run.err, "open interrupted; the roof was told to stop")) << run.err;
    const auto wire = run.wire();
    ASSERT_GE(wire.size(), 2u) << shown(wire);
    const std::size_t stops = countSent(wire, "x#");
    EXPECT_TRUE(stops == 1 || stops == 2) << shown(wire);
    EXPECT_EQ(countSent(wire, "y#"), stops) << shown(wire);
    EXPECT_TRUE(contains(run.err, kRestingBetweenTheLimits) ||
                contains(run.err,
                         "where the roof is after the stop is not known: the status "
                         "read after it failed (206): it gave way to another stop"))
        << run.err;
}

// Ctrl-C while a status reply is four seconds late: the stop does not wait for that poll. The
// stop pair reaches the controller long before the reply would have come, and yorlctl ends
// with the move stopped.
TEST_F(YorlctlEndToEnd, AnInterruptDuringALatePollStopsTheRoofBeforeTheReplyComes) {
    Simulator simulator =
        rig.startSimulator({"--travel", "60", "--start", "closed", "--boot-delay", "20"});
    auto ctl = rig.start({"--port", simulator.device, "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 60s)) << ctl->out() << ctl->err();
    ASSERT_TRUE(slowTheNextStatusReply(simulator, "status-delay 4000")) << simulator.process->out();
    // The poll now under way has its reply four seconds off.
    std::this_thread::sleep_for(300ms);

    const auto asked = std::chrono::steady_clock::now();
    ctl->signal(SIGINT);
    const auto stopHeard = simulator.process->waitForLine("received x#", 20s);
    const auto took = std::chrono::steady_clock::now() - asked;

    ASSERT_TRUE(stopHeard) << simulator.process->out();
    // Waiting for the poll would take more than 3.5 s; the bound leaves a loaded machine room.
    EXPECT_LT(took, 2500ms) << "the stop waited for the poll in flight";
    EXPECT_TRUE(simulator.process->waitForLine("received y#", 20s)) << simulator.process->out();
    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(contains(ctl->err(), "open interrupted; the roof was told to stop")) << ctl->err();
}

TEST_F(YorlctlEndToEnd, TheSimulatorDiesWithAKilledYorlctl) {
    if (!becomeSubreaper()) GTEST_SKIP() << kNoSubreaper;
    auto ctl = rig.start({"--sim", "--sim-travel", "10", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();
    ASSERT_EQ(childrenOf(ctl->pid()).size(), 1u) << "yorlctl runs no simulator";

    ctl->signal(SIGKILL);

    const auto status = ctl->waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGKILL);
    EXPECT_TRUE(noOrphansWithin(5s)) << "the simulator outlived a killed yorlctl";
}

}  // namespace
