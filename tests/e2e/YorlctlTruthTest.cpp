// What yorlctl tells the person and the script about the roof and the stop, with
// the real yorlctl, libYORL and yorl-sim over a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "RoofRig.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real yorlctl against a simulated controller and checks its exit status, its two output
// streams and, where --trace is given, the commands that crossed the line. A test that only needs
// the outcome uses rig.run. One that must act midway uses rig.start, waits for a line showing how
// far the program has got, and only then writes to the simulator or sends a signal. The wire
// record is parsed from the error stream, so a started process has its error text copied into a
// CtlRun first. Two tests fork a child that holds the line, and the last two put yorlctl behind a
// shell to take its output away.
class YorlctlTruth : public ::testing::Test {
protected:
    // Writing to a pipe whose reader has died then fails with EPIPE instead of ending the whole
    // test program. The setting is process-wide and stays in force after the test.
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }

    // GoogleTest builds a new fixture for each test, so no settings file carries over. A Simulator
    // local to a test body is destroyed before this member.
    RoofRig rig;
};

struct StatusCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    std::vector<std::string> simulator;
    int exitStatus;
    std::vector<std::string> fields;  // as they must stand in the JSON object
};

// YorlctlTruth already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class YorlctlStatus : public YorlctlTruth, public ::testing::WithParamInterface<StatusCase> {};

// The expected fields are matched as pieces of text, so their order in the object is free, but a
// space after a colon would fail the test.
TEST_P(YorlctlStatus, TheJsonObjectAndTheExitStatusSayWhatTheControllerSaid) {
    const StatusCase& status = GetParam();
    Simulator simulator = rig.startSimulator(status.simulator);

    const CtlRun run = rig.run({"--port", simulator.device, "status", "--json"});

    EXPECT_EQ(run.exitStatus, status.exitStatus) << run.out << run.err;
    const auto lines = linesOf(run.out);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string& json = lines.front();
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
    // Checked here and not in the table, since the device path is known only once the simulator
    // runs.
    EXPECT_TRUE(contains(json, "\"port\":\"" + simulator.device + "\"")) << json;
    for (const std::string& field : status.fields) EXPECT_TRUE(contains(json, field)) << json;
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, YorlctlStatus,
    ::testing::Values(StatusCase{"Closed",
                                 {},
                                 0,
                                 {"\"linked\":true", "\"readable\":true", "\"roof\":\"closed\"",
                                  "\"safety\":\"safe\"", "\"motion\":\"at-rest-closed\"",
                                  "\"reply\":\"closed,safe,not_moving_c\""}},
                      StatusCase{"OpenAndUnsafe",
                                 {"--start", "open", "--unsafe"},
                                 0,
                                 {"\"roof\":\"open\"", "\"safety\":\"unsafe\"",
                                  "\"motion\":\"at-rest-open\"",
                                  "\"reply\":\"opened,unsafe,not_moving_o\""}},
                      StatusCase{"LineNoise",
                                 {"--fault", "garbage"},
                                 1,
                                 {"\"linked\":true", "\"readable\":false", "\"roof\":\"unknown\"",
                                  "\"safety\":\"unknown\"", "\"reply\":\"\\u00"}},
                      StatusCase{"NoController",
                                 {"--fault", "silent"},
                                 1,
                                 {"\"linked\":false", "\"result\":203", "\"reply\":\"\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(YorlctlTruth, StatusShowsEachPartOfTheReplyOnItsOwnLine) {
    Simulator simulator = rig.startSimulator({"--start", "open"});

    const CtlRun run = rig.run({"--port", simulator.device, "status"});

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Values start after 14 columns: "roof" is followed by ten spaces and "controller" by four.
    for (const char* line :
         {"roof          open", "safety        safe", "motion        at-rest-open",
          "controller    \"opened,safe,not_moving_o\""}) {
        // The added newline ties the match to the end of the line, so extra text after a value
        // fails.
        EXPECT_TRUE(contains(run.out, std::string(line) + "\n")) << line << "\n" << run.out;
    }
}

// Twenty seconds of travel leave time to turn the roof unsafe while it is still between its
// limits.
TEST_F(YorlctlTruth, ARoofThatTurnsUnsafeWhileOpeningIsStoppedAtOnce) {
    Simulator simulator = rig.startSimulator({"--travel", "20"});
    auto ctl = rig.start({"--port", simulator.device, "--trace", "open"});
    // Without this wait the roof could turn unsafe before the move began, and the move would be
    // refused rather than stopped.
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();

    simulator.process->writeInput("unsafe\n");

    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    // Only the error text is filled in, as wire() needs nothing else from the run.
    CtlRun run;
    run.err = ctl->err();
    EXPECT_TRUE(contains(run.err,
                         "open stopped: the controller reports the roof unsafe; the roof "
                         "was told to stop"))
        << run.err;
    // The leading newline pins the message to the start of a line. The reply begins with "opened",
    // yet the roof is expected as unknown, because the motion field names no limit.
    EXPECT_TRUE(contains(run.err,
                         "\nyorlctl: after the stop the controller says the roof is at rest "
                         "between the limits: \"opened,unsafe,unknown\" (roof unknown, safety "
                         "unsafe, motion unknown)"))
        << run.err;
    const auto wire = run.wire();
    ASSERT_GE(wire.size(), 3u) << shown(wire);
    // The stop right after the poll that read unsafe, then the status read after it.
    const auto stop = std::find_if(wire.begin(), wire.end(), [](const WireLine& line) {
        // '>' marks a line sent to the controller.
        return line.direction == '>' && line.text == "x#";
    });
    ASSERT_NE(stop, wire.end()) << shown(wire);
    // std::prev below needs a line before the stop.
    ASSERT_NE(stop, wire.begin()) << shown(wire);
    EXPECT_TRUE(contains(std::prev(stop)->text, "unsafe")) << shown(wire);
    // The stop is a pair, x# then y#, and the one get# after it fetches the status quoted in the
    // message; no other command may follow.
    EXPECT_EQ(sentFromLast(wire, "x#"), (std::vector<std::string>{"x#", "y#", "get#"}))
        << shown(wire);
    EXPECT_EQ(countSent(wire, "x#"), 1u) << shown(wire);
}

// The status is read before the move, so close# is held back, but the stop still goes out once.
TEST_F(YorlctlTruth, ARefusedMoveSaysWhyAndSendsOnlyTheStop) {
    Simulator simulator = rig.startSimulator({"--unsafe"});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "close"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err,
                         "yorlctl: close refused: the controller reports the roof unsafe: it said "
                         "\"closed,unsafe,not_moving_c\""))
        << run.err;
    // yorlctl itself held the move back after reading the status, so the message must not say the
    // controller refused a command.
    EXPECT_FALSE(contains(run.err, "refused by the controller")) << run.err;
    const auto wire = run.wire();
    EXPECT_EQ(countSent(wire, "close#"), 0u) << shown(wire);
    EXPECT_EQ(countSent(wire, "x#"), 1u) << shown(wire);
}

TEST_F(YorlctlTruth, ALineThatHangsUpMidMoveIsNotCalledStopped) {
    Simulator simulator = rig.startSimulator({"--travel", "20"});
    auto ctl = rig.start({"--port", simulator.device, "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();

    // SIGKILL gives the simulator no chance to answer or finish the move, so the line simply goes
    // away under yorlctl.
    simulator.process->signal(SIGKILL);

    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    const std::string err = ctl->err();
    // With the line gone no stop can arrive, so claiming one would leave a person trusting a roof
    // that may still be moving.
    EXPECT_FALSE(contains(err, "the roof was told to stop")) << err;
    EXPECT_TRUE(contains(err, "the stop could not be sent")) << err;
    EXPECT_TRUE(contains(err, "stop it by hand")) << err;
    EXPECT_TRUE(contains(err, "the status could not be read during the move")) << err;
}

// Success here means that the stop was written, not that a controller confirmed it, hence exit
// status 0 with a warning on the error stream.
TEST_F(YorlctlTruth, AbortSendsTheStopAlsoToAControllerThatDidNotIdentifyItself) {
    Simulator simulator = rig.startSimulator({"--fault", "silent"});

    const CtlRun sent = rig.run({"--port", simulator.device, "abort"});

    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_TRUE(contains(sent.out, "stop sent")) << sent.out;
    EXPECT_TRUE(contains(sent.err, "sending the stop all the same")) << sent.err;
    // The stop went out over the port the failed link left open, and the controller heard it.
    EXPECT_TRUE(simulator.process->waitForLine("stop pair", 5s)) << simulator.process->out();
}

// Exclusive mode belongs to the terminal rather than to the descriptor, so it can outlast the
// client that set it while the simulator keeps its own end open.
TEST_F(YorlctlTruth, TheSimulatorLetsTheNextClientInAfterOneDiedHoldingTheLine) {
    Simulator simulator = rig.startSimulator({});
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(simulator.device.c_str(), O_RDWR | O_NOCTTY);
        // _exit skips the destructors and exit handlers, so the forked copy does not tear down the
        // simulator and rig that the parent still uses.
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(simulator.process->waitForLine("greeting sent", 10s)) << simulator.process->out();

    ::kill(holder, SIGKILL);
    int ended = 0;
    // Once the child is reaped its descriptors are closed, so the simulator can see the line drop.
    ASSERT_EQ(::waitpid(holder, &ended, 0), holder);
    ASSERT_TRUE(simulator.process->waitForLine("line dropped", 10s)) << simulator.process->out();

    // The superuser may open a held line, so the hold itself is read back.
    const int fd = ::open(simulator.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the line is still held";
    // Starts at -1 so that a 0 can only have come from the ioctl.
    int exclusive = -1;
    const int asked = ::ioctl(fd, TIOCGEXCL, &exclusive);
    // Saved at once, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Skips only when the programs run through an emulator; natively a failed query goes on to the
    // check below and fails there.
    if (asked != 0 && !builtProgramInShell().empty()) {
        GTEST_SKIP() << "the line was let go, but the emulator cannot ask whether it is still held "
                        "(TIOCGEXCL: "
                     << std::generic_category().message(error) << "); asked natively";
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(exclusive, 0);
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::vector<std::string> said;  // parts of the first error line
};

TEST_F(YorlctlTruth, UsageErrorsNameTheWordAndSuggestTheNearestOne) {
    // Rows cover misspelt commands and options, misplaced words, values out of range and
    // unprintable port names. The last row passes a real escape byte and expects it back as the
    // visible text \x1b.
    const std::vector<UsageCase> cases = {
        {{"stauts"}, {"yorlctl: 'stauts' is not a yorlctl command", "did you mean 'status'?"}},
        {{"--tiemout", "3", "open"}, {"yorlctl: unknown option '--tiemout'", "'--timeout'"}},
        {{"status", "--jsno"}, {"unknown option '--jsno'", "'--json'"}},
        {{"help", "wach"}, {"yorlctl: help: 'wach' is not a yorlctl command", "'watch'"}},
        {{}, {"yorlctl: a command is needed"}},
        {{"status", "open"}, {"yorlctl: 'open' is not expected after status"}},
        {{"--sim-travel", "3", "status"}, {"yorlctl: --sim-travel goes with --sim"}},
        {{"--sim", "--sim-travel", "7200", "status"}, {"yorlctl: --sim-travel", "3600"}},
        {{"--sim", "--sim-arg=--travel=3", "status"},
         {"yorlctl: --sim-arg=--travel=3: the simulator's travel time is given with --sim-travel"}},
        {{"--sim", "--sim-arg=--fault=bogus", "status"},
         {"yorlctl: --sim-arg=--fault=bogus: the simulator refused it: --fault"}},
        {{"port", std::string(1000, 'p')}, {"yorlctl: port", "1000 bytes long"}},
        {{"port", "/dev/tty\x1b[2JUSB0"}, {"\\x1b[2J", "control character"}},
    };
    for (const UsageCase& usage : cases) {
        std::string line;
        for (const auto& argument : usage.arguments) line += " '" + argument + "'";
        const CtlRun run = rig.run(usage.arguments);
        EXPECT_EQ(run.exitStatus, 2) << "yorlctl" << line << "\n" << run.err;
        const auto lines = run.errLines();
        ASSERT_FALSE(lines.empty()) << "yorlctl" << line;
        for (const std::string& errorLine : lines) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(errorLine.rfind("yorlctl: ", 0), 0u) << errorLine;
            EXPECT_FALSE(contains(errorLine, "\x1b")) << "an escape byte reached the terminal";
        }
        for (const std::string& part : usage.said) {
            EXPECT_TRUE(contains(lines.front(), part)) << "yorlctl" << line << "\n" << run.err;
        }
    }
    // The port rows would store a name if accepted, so the missing file shows that they were
    // rejected before any write.
    EXPECT_FALSE(fs::exists(rig.settings())) << "a usage error wrote the settings";
}

// Both limits are inclusive: 0.001 and 3600 must get through yorlctl and the simulator alike,
// while 0.0009 and 3600.5 are refused with status 2.
TEST_F(YorlctlTruth, TheSimulatorTakesEveryTravelTimeYorlctlTakes) {
    for (const char* travel : {"0.001", "3600"}) {
        const CtlRun run = rig.run({"--sim", "--sim-travel", travel, "status"});
        EXPECT_EQ(run.exitStatus, 0) << travel << "\n" << run.err;
    }
    for (const char* travel : {"0.0009", "3600.5"}) {
        const CtlRun run = rig.run({"--sim", "--sim-travel", travel, "status"});
        EXPECT_EQ(run.exitStatus, 2) << travel;
        EXPECT_TRUE(
            contains(run.err, "yorlctl: --sim-travel: a number of seconds from 0.001 to 3600"))
            << run.err;
    }
}

TEST_F(YorlctlTruth, HelpAndVersionAnswerWithExitStatusZero) {
    const CtlRun version = rig.run({"-V"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("yorlctl ", 0), 0u) << version.out;

    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"help"}, std::vector<std::string>{"--help"}}) {
        const CtlRun help = rig.run(asked);
        EXPECT_EQ(help.exitStatus, 0) << help.err;
        for (const auto& line : linesOf(help.out)) EXPECT_LE(line.size(), 100u) << line;
        for (const char* part :
             {"status", "watch", "ports", "Examples:", "Exit status:", "(default: 120)"}) {
            EXPECT_TRUE(contains(help.out, part)) << part;
        }
        EXPECT_FALSE(contains(help.out, "Needs:")) << help.out;
    }
    // A value spelt like a command is a value.
    const CtlRun named = rig.run({"--port", "help", "port"});
    // "help" is consumed as the value of --port, so the command is port, which prints that name
    // instead of the help text.
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_TRUE(contains(named.out, "help (from --port, for this run only)")) << named.out;

    const CtlRun watch = rig.run({"help", "watch"});
    EXPECT_EQ(watch.exitStatus, 0) << watch.err;
    EXPECT_TRUE(contains(watch.out, "--interval SECONDS")) << watch.out;
}

TEST_F(YorlctlTruth, APortHeldByAnotherProgramNamesTheProgram) {
    Simulator simulator = rig.startSimulator({});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Another host's hold on the line, as the serial port of every host takes it.
        const int fd = ::open(simulator.device.c_str(), O_RDWR | O_NOCTTY);
        // LOCK_NB makes a lock that is already taken come back as 'n' at once instead of blocking
        // the child.
        const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    // Blocks until the child has tried for the lock, so yorlctl cannot reach the port first.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    const CtlRun run = rig.run({"--port", simulator.device, "status"});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // Checked only after the holder is killed and reaped, so a failure here leaves no paused
    // process behind.
    ASSERT_EQ(held, 'y');
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "the serial port " + simulator.device + " was not opened"))
        << run.err;
    EXPECT_TRUE(
        contains(run.err, simulator.device + " is held by process " + std::to_string(holder)))
        << run.err;
    EXPECT_FALSE(contains(run.err, "(yorl-sim)")) << "the simulator keeps its end, not the lock";
    // The name is right and the holder is known, so advice about the name would mislead.
    EXPECT_FALSE(contains(run.err, "check the port name")) << run.err;
}

TEST_F(YorlctlTruth, WatchPrintsChangesWithTheTimeAndUnlinksOnInterrupt) {
    Simulator simulator = rig.startSimulator({"--travel", "1"});
    const std::string log = rig.folder() + "/roof.log";
    auto ctl = rig.start(
        {"--port", simulator.device, "--trace", "watch", "--interval", "0.2", "--log", log});
    // The first reading is printed as a change too, and must be out before the roof turns unsafe,
    // or the two could merge into one.
    ASSERT_TRUE(ctl->waitForLine("safety safe", 20s)) << ctl->out() << ctl->err();

    simulator.process->writeInput("unsafe\n");
    ASSERT_TRUE(ctl->waitForLine("safety unsafe", 20s)) << ctl->out() << ctl->err();
    ctl->signal(SIGINT);

    const auto status = ctl->waitForExit(20s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 0) << ctl->err();
    const auto lines = ctl->outLines();
    std::size_t changes = 0;
    for (const auto& line : lines) {
        // The two spaces before "roof" follow the time, which tells change lines from other
        // output.
        if (!contains(line, "  roof ")) continue;
        ++changes;
        // HH:MM:SS before each change.
        ASSERT_GE(line.size(), 8u);
        EXPECT_EQ(line[2], ':') << line;
        EXPECT_EQ(line[5], ':') << line;
    }
    // One for the first reading and one for the turn to unsafe; the polls every 0.2 seconds that
    // find nothing new print nothing.
    EXPECT_EQ(changes, 2u) << ctl->out();
    const std::string logged = fileText(log);
    EXPECT_EQ(linesOf(logged).size(), 2u) << logged;
    // In a date such as 2031-05-07 index 4 is the first dash, while in a time such as 21:04:05 it
    // is a digit.
    EXPECT_EQ(logged[4], '-') << "the log has the date: " << logged;
    CtlRun run;
    run.err = ctl->err();
    const auto wire = run.wire();
    // Watching only reads, so ending it must not halt a roof that something else is moving.
    EXPECT_EQ(countSent(wire, "x#"), 0u) << "watch sent a stop: " << shown(wire);
    EXPECT_EQ(countSent(wire, "open#") + countSent(wire, "close#"), 0u) << shown(wire);
}

// The paths reach the script as $0, $1 and $2, so spaces or quotes in them cannot change the
// command.
TEST_F(YorlctlTruth, WatchEndsWhenNothingReadsItsOutputAnyMore) {
    Simulator simulator = rig.startSimulator({});
    // The pipeline ends only when both ends have: head after one line, watch once it sees that.
    ChildProcess shell(
        {"/bin/sh", "-c",
         builtProgramInShell() +
             "\"$0\" --settings \"$1\" --port \"$2\" watch --interval 0.2 | head -n 1",
         YORLCTL_PATH, rig.settings(), simulator.device});

    // A pipeline's status is that of head, its last command, so only the fact that it ended is
    // checked.
    const auto status = shell.waitForExit(30s);

    ASSERT_TRUE(status) << "watch went on with nobody reading: " << shell.err();
    // The error stream is not part of the pipe, so this message still arrives after head has gone.
    EXPECT_TRUE(contains(shell.err(), "yorlctl: watch ended: its output is gone")) << shell.err();
    EXPECT_TRUE(simulator.process->waitForLine("line dropped", 10s)) << simulator.process->out();
}

// Each write to /dev/full fails with ENOSPC. Short output may sit in a buffer until it is flushed,
// so the failure can surface as late as the final flush.
TEST_F(YorlctlTruth, OutputThatCannotBeWrittenEndsWithOne) {
    for (const char* command : {"help", "port", "ports"}) {
        // exec replaces the shell, so the status read below comes from the command itself.
        ChildProcess shell({"/bin/sh", "-c",
                            "exec " + builtProgramInShell() + "\"$0\" --settings \"$1\" " +
                                command + " >/dev/full",
                            YORLCTL_PATH, rig.settings()});
        const auto status = shell.waitForExit(30s);
        ASSERT_TRUE(status) << command;
        EXPECT_EQ(*status, 1) << command << ": " << shell.err();
        EXPECT_TRUE(contains(shell.err(), "yorlctl: writing the output failed")) << shell.err();
    }
}

}  // namespace
