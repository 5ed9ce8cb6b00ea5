/*
 * Process bookkeeping shared by the end-to-end tests, plus one helper that retimes a running
 * simulator. The checks look at the test process as a whole, through childrenOf and waitpid(-1),
 * so becomeSubreaper has to come before the run whose orphans a test wants to see. TearDown makes
 * the same sweep without waiting, which kills and reaps what a failed test left.
 */
#include "YorlctlEndToEnd.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

bool runsEmulated() {
    return !std::string(YORL_TEST_EMULATOR).empty();
}

bool becomeSubreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return true;
    const int error = errno;
    EXPECT_TRUE(runsEmulated() && error == EINVAL)
        << "PR_SET_CHILD_SUBREAPER: " << std::generic_category().message(error);
    return false;
}

bool noOrphansWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (childrenOf(::getpid()).empty()) return true;
        // Tested after the reaping and the look, so a timeout of 0 still makes one full pass.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pid_t orphan : childrenOf(::getpid())) ::kill(orphan, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return false;
}

bool nothingLeftBehind() {
    // ECHILD means there is no child at all, not even an ended one still to be reaped; for one
    // still running waitpid would give 0.
    errno = 0;
    return childrenOf(::getpid()).empty() && ::waitpid(-1, nullptr, WNOHANG) == -1 &&
           errno == ECHILD;
}

bool slowTheNextStatusReply(const Simulator& simulator, const std::string& control) {
    using namespace std::chrono_literals;
    const std::size_t before = simulator.process->outLines().size();
    simulator.process->writeInput(control + "\n");
    if (!simulator.process->waitForLine("status delay", 10s, before)) return false;
    // The simulator fixes a reply's timing when it hears the query, so only a query it heard
    // after the change is answered late.
    const std::vector<std::string> lines = simulator.process->outLines();
    // Starting at the old line count keeps an earlier change's answer from matching. With the
    // answer at index 7, the query is looked for from index 8.
    std::size_t changed = before;
    while (changed < lines.size() && !contains(lines[changed], "status delay")) ++changed;
    return simulator.process->waitForLine("received get#", 10s, changed + 1).has_value();
}

void YorlctlEndToEnd::SetUp() {
    (void)::signal(SIGPIPE, SIG_IGN);
}

void YorlctlEndToEnd::TearDown() {
    (void)noOrphansWithin(std::chrono::milliseconds(0));
}
