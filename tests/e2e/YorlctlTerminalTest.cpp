// yorlctl on a terminal of its own: the question before a real roof moves, and the progress line
// that rewrites itself only where the terminal can take it, with the real yorlctl, libYORL and
// yorl-sim.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "RoofRig.h"

namespace {

using namespace std::chrono_literals;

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

class YorlctlOnATerminal : public ::testing::Test {
protected:
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }

    RoofRig rig;
};

TEST_F(YorlctlOnATerminal, ADemoOnARealPortNeedsConfirmation) {
    Simulator simulator = rig.startSimulator({});

    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "demo"});

    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(contains(run.err, "--yes")) << run.err;
    EXPECT_TRUE(run.wire().empty()) << shown(run.wire());
}

TEST_F(YorlctlOnATerminal, ADemoOnARealPortAsksOnTheTerminalAndMovesTheRoofOnlyOnAYes) {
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

TEST_F(YorlctlOnATerminal, TheProgressLineRewritesItselfOnlyOnATerminalThatCanTakeIt) {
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

}  // namespace
