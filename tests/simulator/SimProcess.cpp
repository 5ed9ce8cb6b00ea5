/*
 * Runs the simulator as a child process and talks to it over three pipes. fill is where stdout is
 * read: it moves bytes into pending, nextLine cuts whole lines from there and records them, and
 * waitForLine and waitExit are built on nextLine. Lines are consumed in order, so a test has to
 * wait for them in the order they are printed. Stderr is collected separately, when errorOutput is
 * called.
 */
#include "SimProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ChildSpawn.h"

namespace {

// Clamped at 0 because poll takes a negative time-out as "wait for ever"; a deadline already past
// becomes a plain check.
int remainingMs(SimProcess::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SimProcess::Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& arguments) {
    yorl::SpawnRequest request;
    request.argv = {YORL_SIM_PATH};
#ifdef YORL_TEST_EMULATOR
    // yorl-sim built for another architecture runs under the emulator the build names.
    if (!std::string(YORL_TEST_EMULATOR).empty()) {
        // Goes in front, so the command line reads emulator, simulator path, options.
        request.argv.insert(request.argv.begin(), YORL_TEST_EMULATOR);
    }
#endif
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    const yorl::SpawnedChild child = yorl::spawnChild(request);
    pid = child.pid;
    stdinFd = child.input;
    stdoutFd = child.output;
    stderrFd = child.errors;
}

SimProcess::~SimProcess() {
    // A reaped pid may already belong to another process, so only a child not yet waited for is
    // killed.
    if (!reaped && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (const int fd : {stdinFd, stdoutFd, stderrFd}) {
        if (fd >= 0) close(fd);
    }
}

// True only when bytes were added to pending. On false, stdoutEnded tells the end of the output
// from a time-out.
bool SimProcess::fill(Clock::time_point deadline) {
    if (stdoutEnded) return false;
    pollfd fd{stdoutFd, POLLIN, 0};
    if (poll(&fd, 1, remainingMs(deadline)) <= 0) return false;
    std::array<char, 4096> buffer{};
    const ssize_t got = read(stdoutFd, buffer.data(), buffer.size());
    if (got <= 0) {
        stdoutEnded = true;
        return false;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> SimProcess::nextLine(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Looks in pending before reading, so lines that came in one read are handed out one by one,
    // even with a zero time-out.
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            lines.push_back(line);
            return line;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

bool SimProcess::waitForLine(const std::string& wanted, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // One deadline covers all the lines skipped; once it has passed, lines already received
        // are still looked at.
        const std::optional<std::string> line =
            nextLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return false;
        if (*line == wanted) return true;
    }
}

std::string SimProcess::transcript() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text + pending;
}

void SimProcess::control(const std::string& line) {
    const std::string text = line + "\n";
    if (write(stdinFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("writing to yorl-sim's stdin failed");
    }
}

void SimProcess::closeStdin() {
    if (stdinFd >= 0) close(stdinFd);
    stdinFd = -1;
}

void SimProcess::signal(int signalNumber) const {
    kill(pid, signalNumber);
}

std::optional<int> SimProcess::waitExit(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The child's stdout ends when it exits.
    while (!stdoutEnded) {
        while (nextLine(std::chrono::milliseconds(0))) {
        }
        // A failed fill means a time-out only while stdout is still open; at its end the loop
        // finishes and the child is reaped.
        if (!fill(deadline) && !stdoutEnded) return std::nullopt;
    }
    while (nextLine(std::chrono::milliseconds(0))) {
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    reaped = true;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// Takes what has arrived without waiting, and returns it together with the text of earlier calls.
std::string SimProcess::errorOutput() {
    std::array<char, 4096> buffer{};
    for (;;) {
        pollfd fd{stderrFd, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) break;
        const ssize_t got = read(stderrFd, buffer.data(), buffer.size());
        if (got <= 0) break;
        stderrText.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return stderrText;
}
