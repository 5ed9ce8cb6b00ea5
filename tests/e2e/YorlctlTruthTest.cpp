// What yorlctl tells the person and the script about the roof, the stop and the settings, with
// the real yorlctl, libYORL and yorl-sim over a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "RoofRig.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs yorlctl on a terminal of its own with TERM as given (unset when null), typing input once
// it asks, and returns all it printed there; a test failure if it does not end within the time.
std::string runOnTerminal(const std::vector<std::string>& argv, const char* term,
                          const std::string& input = "", const std::string& prompt = "") {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    if (child == 0) {
        // The child is single-threaded from fork to exec.
        if (term != nullptr) {
            ::setenv("TERM", term, 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv("TERM");  // NOLINT(concurrency-mt-unsafe)
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        std::vector<std::string> copies = argv;
        for (auto& argument : copies) args.push_back(argument.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::string output;
    bool typed = input.empty();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[512];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            // The terminal reports EIO once the child and every descriptor of it are gone.
            if (got <= 0) break;
            output.append(buffer, static_cast<std::size_t>(got));
        }
        if (!typed && output.find(prompt) != std::string::npos) {
            typed =
                ::write(master, input.data(), input.size()) == static_cast<ssize_t>(input.size());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "yorlctl did not end: " << output;
            break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

class YorlctlTruth : public ::testing::Test {
protected:
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }

    RoofRig rig;
};

struct StatusCase {
    const char* name;
    std::vector<std::string> simulator;
    int exitStatus;
    std::vector<std::string> fields;  // as they must stand in the JSON object
};

class YorlctlStatus : public YorlctlTruth, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(YorlctlStatus, TheJsonObjectAndTheExitStatusSayWhatTheControllerSaid) {
    const StatusCase& status = GetParam();
    Simulator simulator = rig.startSimulator(status.simulator);

    const CtlRun run = rig.run({"--port", simulator.device, "status", "--json"});

    EXPECT_EQ(run.exitStatus, status.exitStatus) << run.out << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string& json = lines.front();
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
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
    for (const char* line :
         {"roof          open", "safety        safe", "motion        at-rest-open",
          "controller    \"opened,safe,not_moving_o\""}) {
        EXPECT_TRUE(contains(run.out, std::string(line) + "\n")) << line << "\n" << run.out;
    }
}

TEST_F(YorlctlTruth, ARoofThatTurnsUnsafeWhileOpeningIsStoppedAtOnce) {
    Simulator simulator = rig.startSimulator({"--travel", "20"});
    auto ctl = rig.start({"--port", simulator.device, "--trace", "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();

    simulator.process->writeInput("unsafe\n");

    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    CtlRun run;
    run.err = ctl->err();
    EXPECT_TRUE(contains(run.err,
                         "open stopped: the controller reports the roof unsafe; the roof "
                         "was told to stop"))
        << run.err;
    EXPECT_TRUE(contains(run.err,
                         "\nyorlctl: after the stop the controller says the roof is at rest "
                         "between the limits: \"opened,unsafe,unknown\" (roof unknown, safety "
                         "unsafe, motion unknown)"))
        << run.err;
    const auto wire = run.wire();
    ASSERT_GE(wire.size(), 3u) << shown(wire);
    // The stop right after the poll that read unsafe, then the status read after it.
    const auto stop = std::find_if(wire.begin(), wire.end(), [](const WireLine& line) {
        return line.direction == '>' && line.text == "x#";
    });
    ASSERT_NE(stop, wire.end()) << shown(wire);
    ASSERT_NE(stop, wire.begin()) << shown(wire);
    EXPECT_TRUE(contains(std::prev(stop)->text, "unsafe")) << shown(wire);
    EXPECT_EQ(sentFromLast(wire, "x#"), (std::vector<std::string>{"x#", "y#", "get#"}))
        << shown(wire);
    EXPECT_EQ(countSent(wire, "x#"), 1u) << shown(wire);
}

TEST_F(YorlctlTruth, ARefusedMoveNamesThePlugInAndTheReasonAndSendsOnlyTheStop) {
    Simulator simulator = rig.startSimulator({"--unsafe"});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "close"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.err,
                         "yorlctl: close refused by the plug-in (206): the controller "
                         "reports the roof unsafe"))
        << run.err;
    EXPECT_FALSE(contains(run.err, "refused by the controller")) << run.err;
    const auto wire = run.wire();
    EXPECT_EQ(countSent(wire, "close#"), 0u) << shown(wire);
    EXPECT_EQ(countSent(wire, "x#"), 1u) << shown(wire);
}

TEST_F(YorlctlTruth, ALineThatHangsUpMidMoveIsNotCalledStopped) {
    Simulator simulator = rig.startSimulator({"--travel", "20"});
    auto ctl = rig.start({"--port", simulator.device, "open"});
    ASSERT_TRUE(ctl->waitForLine("opening", 20s)) << ctl->out() << ctl->err();

    simulator.process->signal(SIGKILL);

    const auto status = ctl->waitForExit(30s);
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    EXPECT_EQ(*status, 1);
    const std::string err = ctl->err();
    EXPECT_FALSE(contains(err, "the roof was told to stop")) << err;
    EXPECT_TRUE(contains(err, "the stop could not be sent")) << err;
    EXPECT_TRUE(contains(err, "stop it by hand")) << err;
    EXPECT_TRUE(contains(err, "completion query failed")) << err;
}

TEST_F(YorlctlTruth, AbortSendsTheStopAlsoToAControllerThatDidNotIdentifyItself) {
    Simulator simulator = rig.startSimulator({"--fault", "silent"});

    const CtlRun sent = rig.run({"--port", simulator.device, "abort"});

    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_TRUE(contains(sent.out, "stop sent")) << sent.out;
}

TEST_F(YorlctlTruth, TheSimulatorLetsTheNextClientInAfterOneDiedHoldingTheLine) {
    Simulator simulator = rig.startSimulator({});
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(simulator.device.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(simulator.process->waitForLine("greeting sent", 10s)) << simulator.process->out();

    ::kill(holder, SIGKILL);
    int ended = 0;
    ASSERT_EQ(::waitpid(holder, &ended, 0), holder);
    ASSERT_TRUE(simulator.process->waitForLine("line dropped", 10s)) << simulator.process->out();

    // The superuser may open a held line, so the hold itself is read back.
    const int fd = ::open(simulator.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the line is still held";
    int exclusive = -1;
    const int asked = ::ioctl(fd, TIOCGEXCL, &exclusive);
    const int error = errno;
    ::close(fd);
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
            EXPECT_EQ(errorLine.rfind("yorlctl: ", 0), 0u) << errorLine;
            EXPECT_FALSE(contains(errorLine, "\x1b")) << "an escape byte reached the terminal";
        }
        for (const std::string& part : usage.said) {
            EXPECT_TRUE(contains(lines.front(), part)) << "yorlctl" << line << "\n" << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(rig.settings())) << "a usage error wrote the settings";
}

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
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_TRUE(contains(named.out, "help (from --port, for this run only)")) << named.out;

    const CtlRun watch = rig.run({"help", "watch"});
    EXPECT_EQ(watch.exitStatus, 0) << watch.err;
    EXPECT_TRUE(contains(watch.out, "--interval SECONDS")) << watch.out;
}

// A settings path that leads to no regular file ends the run at once, saying what stands there,
// and no port is opened in its place: a FIFO used to keep yorlctl waiting for a writer.
TEST_F(YorlctlTruth, AnUnusableSettingsFileIsReportedNotReplacedByTheDefault) {
    const fs::path settings = rig.settings();
    const fs::path fifo = fs::path(rig.folder()) / "roof.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"folder", [&] { fs::create_directories(settings); }, "it is a folder, not a regular file"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
         "it is a named pipe (FIFO), not a regular file"},
        {"link to a fifo", [&] { fs::create_symlink(fifo, settings); },
         "it is a symbolic link to a named pipe (FIFO), not a regular file"},
    };
    fs::create_directories(settings.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings);
        c.make();
        const auto type = fs::symlink_status(settings).type();
        for (const std::vector<std::string>& command : {std::vector<std::string>{"status"},
                                                        {"port"},
                                                        {"port", "/dev/ttyUSB3"},
                                                        {"open"},
                                                        {"ports"}}) {
            const CtlRun run = rig.run(command, 20s);
            EXPECT_EQ(run.exitStatus, 1) << command[0] << "\n" << run.out << run.err;
            // Said once, and nothing else: no link was tried on the default port.
            EXPECT_EQ(run.errLines(),
                      std::vector<std::string>{"yorlctl: cannot read the settings file " +
                                               settings.string() + ": " + c.why})
                << command[0];
        }
        EXPECT_EQ(fs::symlink_status(settings).type(), type);
    }
}

// A settings file saved with CR line ends (as old Mac OS editors save it) is read line by line,
// and storing a port through the plug-in keeps its line ends and the comment on the port's line.
TEST_F(YorlctlTruth, ASettingsFileWithCrLineEndsIsReadAndKeptInItsOwnLineEnds) {
    fs::create_directories(fs::path(rig.settings()).parent_path());
    std::ofstream(rig.settings(), std::ios::binary)
        << "; by hand\r[YORL]\rPortName=/dev/ttyUSB9 ; the roof\r";

    const CtlRun shown = rig.run({"port"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out.rfind("port          /dev/ttyUSB9\n", 0), 0U) << shown.out;

    const CtlRun stored = rig.run({"port", "/dev/ttyACM2"});
    ASSERT_EQ(stored.exitStatus, 0) << stored.err;
    EXPECT_EQ(fileText(rig.settings()), "; by hand\r[YORL]\rPortName=/dev/ttyACM2 ; the roof\r");
}

TEST_F(YorlctlTruth, StoringThePortKeepsTheUsersFileAndSaysWhyAWriteFailed) {
    const fs::path real = fs::path(rig.folder()) / "kept" / "roof.ini";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "; written by hand\n[Elsewhere]\nkey = value\n";
    fs::create_directories(fs::path(rig.settings()).parent_path());
    fs::create_symlink(real, rig.settings());

    const CtlRun before = rig.run({"port"});
    EXPECT_EQ(before.exitStatus, 0) << before.err;
    EXPECT_TRUE(contains(before.out, "the plug-in's default: no port is stored")) << before.out;

    const CtlRun store = rig.run({"port", "/dev/ttyUSB7"});
    ASSERT_EQ(store.exitStatus, 0) << store.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(rig.settings())));
    const std::string text = fileText(real);
    EXPECT_TRUE(contains(text, "; written by hand\n[Elsewhere]\nkey = value\n")) << text;
    EXPECT_TRUE(contains(text, "PortName = /dev/ttyUSB7")) << text;

    const CtlRun after = rig.run({"port"});
    EXPECT_TRUE(contains(after.out, "/dev/ttyUSB7")) << after.out;
    EXPECT_FALSE(contains(after.out, "default")) << after.out;

    fs::permissions(real, fs::perms::owner_read);
    const CtlRun refused = rig.run({"port", "/dev/ttyUSB8"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(contains(refused.err, "failed: Permission denied")) << refused.err;
    EXPECT_TRUE(contains(fileText(real), "/dev/ttyUSB7"));
    for (const auto& entry : fs::directory_iterator(real.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "roof.ini") << "left behind: " << entry.path();
    }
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
        const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    const CtlRun run = rig.run({"--port", simulator.device, "status"});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    ASSERT_EQ(held, 'y');
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "failed (200)")) << run.err;
    EXPECT_TRUE(
        contains(run.err, simulator.device + " is held by process " + std::to_string(holder)))
        << run.err;
    EXPECT_FALSE(contains(run.err, "(yorl-sim)")) << "the simulator keeps its end, not the lock";
    EXPECT_FALSE(contains(run.err, "check the port name")) << run.err;
}

TEST_F(YorlctlTruth, ASettingsFileInAFolderThatDoesNotExistIsAnErrorNamingTheFolder) {
    const fs::path missing = fs::path(rig.folder()) / "nonexistent" / "dir";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"port", "/dev/ttyUSB1"}, {"port"}, {"status"}}) {
        std::vector<std::string> argv = builtProgram(YORLCTL_PATH);
        argv.insert(argv.end(), {"--settings", (missing / "x.ini").string()});
        argv.insert(argv.end(), command.begin(), command.end());
        ChildProcess yorlctl(argv, {"XDG_CONFIG_HOME=" + rig.folder()});
        const auto status = yorlctl.waitForExit(30s);
        ASSERT_TRUE(status) << command[0];
        EXPECT_EQ(*status, 2) << command[0] << ": " << yorlctl.out() << yorlctl.err();
        EXPECT_TRUE(contains(yorlctl.err(), "the folder " + missing.string() + " does not exist"))
            << yorlctl.err();
        EXPECT_FALSE(contains(yorlctl.out(), "port set")) << yorlctl.out();
    }
    EXPECT_FALSE(fs::exists(missing.parent_path())) << "a folder was created";
}

TEST_F(YorlctlTruth, ADemoOnARealPortNeedsConfirmation) {
    Simulator simulator = rig.startSimulator({});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "demo"});

    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(contains(run.err, "--yes")) << run.err;
    EXPECT_TRUE(run.wire().empty()) << shown(run.wire());
}

TEST_F(YorlctlTruth, ADemoOnARealPortAsksOnTheTerminalAndMovesTheRoofOnlyOnAYes) {
    Simulator simulator = rig.startSimulator({"--travel", "0.3", "--boot-delay", "20"});
    std::vector<std::string> demo = builtProgram(YORLCTL_PATH);
    demo.insert(demo.end(), {"--settings", rig.settings(), "--port", simulator.device, "demo"});

    const std::string refused = runOnTerminal(demo, "dumb", "n\n", "[y/N]");
    EXPECT_TRUE(contains(refused, "demo opens and closes the real roof on " + simulator.device))
        << refused;
    EXPECT_TRUE(contains(refused, "demo cancelled: the roof was not moved")) << refused;
    EXPECT_FALSE(contains(refused, "Linking")) << refused;

    const std::string agreed = runOnTerminal(demo, "dumb", "y\n", "[y/N]");
    EXPECT_TRUE(contains(agreed, "Opening the roof")) << agreed;
    EXPECT_TRUE(contains(agreed, "Done: the roof went through a full open and close cycle"))
        << agreed;
}

TEST_F(YorlctlTruth, PortsListsDevicesAndEndsWithZero) {
    const CtlRun run = rig.run({"ports"});

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "no port stored yet")) << run.out;
}

TEST_F(YorlctlTruth, WatchPrintsChangesWithTheTimeAndUnlinksOnInterrupt) {
    Simulator simulator = rig.startSimulator({"--travel", "1"});
    const std::string log = rig.folder() + "/roof.log";
    auto ctl = rig.start(
        {"--port", simulator.device, "--trace", "watch", "--interval", "0.2", "--log", log});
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
        if (!contains(line, "  roof ")) continue;
        ++changes;
        // HH:MM:SS before each change.
        ASSERT_GE(line.size(), 8u);
        EXPECT_EQ(line[2], ':') << line;
        EXPECT_EQ(line[5], ':') << line;
    }
    EXPECT_EQ(changes, 2u) << ctl->out();
    const std::string logged = fileText(log);
    EXPECT_EQ(linesOf(logged).size(), 2u) << logged;
    EXPECT_EQ(logged[4], '-') << "the log has the date: " << logged;
    CtlRun run;
    run.err = ctl->err();
    const auto wire = run.wire();
    EXPECT_EQ(countSent(wire, "x#"), 0u) << "watch sent a stop: " << shown(wire);
    EXPECT_EQ(countSent(wire, "open#") + countSent(wire, "close#"), 0u) << shown(wire);
}

TEST_F(YorlctlTruth, TheProgressLineRewritesItselfOnlyOnATerminalThatCanTakeIt) {
    // Long enough for a progress line at the first poll, half a second in.
    Simulator simulator = rig.startSimulator({"--travel", "0.8", "--boot-delay", "20"});
    const auto command = [&](const char* move) {
        std::vector<std::string> argv = builtProgram(YORLCTL_PATH);
        argv.insert(argv.end(), {"--settings", rig.settings(), "--port", simulator.device, move});
        return argv;
    };
    struct TermCase {
        const char* term;  // null: unset
        bool rewrites;
    };
    for (const TermCase& terminal :
         {TermCase{"xterm", true}, TermCase{"dumb", false}, TermCase{nullptr, false}}) {
        const std::string name = terminal.term != nullptr ? terminal.term : "(unset)";
        // A full cycle, so that every case starts from a closed roof.
        const std::string shown = runOnTerminal(command("open"), terminal.term) +
                                  runOnTerminal(command("close"), terminal.term);
        EXPECT_TRUE(contains(shown, "roof open after")) << name << ": " << shown;
        EXPECT_TRUE(contains(shown, "roof closed after")) << name << ": " << shown;
        EXPECT_EQ(contains(shown, "\x1b[K"), terminal.rewrites) << name << ": " << shown;
        EXPECT_EQ(contains(shown, "\x1b"), terminal.rewrites) << name << ": " << shown;
    }
}

TEST_F(YorlctlTruth, WatchEndsWhenNothingReadsItsOutputAnyMore) {
    Simulator simulator = rig.startSimulator({});
    // The pipeline ends only when both ends have: head after one line, watch once it sees that.
    ChildProcess shell(
        {"/bin/sh", "-c",
         builtProgramInShell() +
             "\"$0\" --settings \"$1\" --port \"$2\" watch --interval 0.2 | head -n 1",
         YORLCTL_PATH, rig.settings(), simulator.device});

    const auto status = shell.waitForExit(30s);

    ASSERT_TRUE(status) << "watch went on with nobody reading: " << shell.err();
    EXPECT_TRUE(contains(shell.err(), "yorlctl: watch ended: its output is gone")) << shell.err();
    EXPECT_TRUE(simulator.process->waitForLine("line dropped", 10s)) << simulator.process->out();
}

TEST_F(YorlctlTruth, OutputThatCannotBeWrittenEndsWithOne) {
    for (const char* command : {"help", "port", "ports"}) {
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
