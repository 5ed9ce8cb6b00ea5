/*
 * Runs a simulator as a child process and owns its process id, its pipe ends and the thread that
 * empties its output. Construction has a fixed order: the child is spawned, its first output line
 * is read on the calling thread as the device path, and only then does the drain thread take over
 * the output streams, so the two never compete for the same bytes. Shutdown ends the process
 * first, then the thread, and last closes the descriptors the thread was reading.
 */
#include "SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "ChildSpawn.h"
#include "HostError.h"
#include "SystemError.h"

namespace yorl {

namespace {

using Clock = std::chrono::steady_clock;

// Never goes below 0, because poll takes a negative timeout as a wait without end.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Leaves -1 behind, so a second call does nothing and cannot close a number the system has since
// given to another file.
void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void pauseMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A program the simulator is started through, by its full path: an emulator that runs a
// simulator built for another architecture, or a checker such as valgrind.
constexpr char kLauncherVariable[] = "YORL_SIM_LAUNCHER";

}  // namespace

SimulatorProcess::SimulatorProcess(const std::string& program,
                                   const std::vector<std::string>& arguments) {
    // With a launcher set, exec succeeds on the launcher even when program is missing, so this
    // check is what names the missing program.
    if (::access(program.c_str(), X_OK) != 0) {
        throw HostError(HostError::Kind::SimulatorNotStarted,
                        "cannot start the roof simulator " + program + ": " + systemError(errno));
    }
    spawn(program, arguments);
    // The destructor does not run for an object whose constructor throws, so the child and its
    // descriptors are released here before the error goes on.
    try {
        readDevicePath();
    } catch (...) {
        stop();
        throw;
    }
    drain_ = std::thread([this] { drainOutput(); });
}

SimulatorProcess::~SimulatorProcess() {
    stop();
}

void SimulatorProcess::spawn(const std::string& program,
                             const std::vector<std::string>& arguments) {
    SpawnRequest request;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the host starts a thread
    const char* launcher = std::getenv(kLauncherVariable);
    // An empty variable counts as unset. With a launcher, argv is the launcher, then program, then
    // its arguments; without one, program comes first.
    if (launcher != nullptr && *launcher != '\0') request.argv.emplace_back(launcher);
    request.argv.push_back(program);
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.ownProcessGroup = true;
    request.endsWithHost = true;
    request.defaultBrokenPipe = true;
    SpawnedChild child;
    try {
        child = spawnChild(request);
    } catch (const SpawnError& error) {
        // Only a failure at the Exec stage has to do with the file being started, so the message
        // for the other stages leaves the program out.
        if (error.stage() != SpawnError::Stage::Exec) {
            throw HostError(
                HostError::Kind::SimulatorNotStarted,
                "cannot start the roof simulator: " + systemError(error.code().value()));
        }
        // argv.front() is what exec was given. When it is not program itself, the launcher may be
        // the cause and is named as well.
        const std::string through =
            request.argv.front() == program ? "" : " through " + request.argv.front();
        throw HostError(HostError::Kind::SimulatorNotStarted,
                        "cannot start the roof simulator " + program + through + ": " +
                            systemError(error.code().value()));
    }
    pid_ = child.pid;
    input_ = child.input;
    output_ = child.output;
    diagnostics_ = child.errors;
}

void SimulatorProcess::readDevicePath() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // pending_ is searched before each wait, so a line that arrives in pieces is joined:
    // "/dev/pts" and then "/4\r\n" give "/dev/pts/4". The deadline is set once, so a simulator
    // that trickles bytes without a line end cannot extend it.
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            devicePath_ = pending_.substr(0, end);
            if (!devicePath_.empty() && devicePath_.back() == '\r') devicePath_.pop_back();
            if (devicePath_.empty()) {
                throw HostError(HostError::Kind::SimulatorNotStarted,
                                "the roof simulator named no device on its first line");
            }
            return;
        }
        pollfd ready{output_, POLLIN, 0};
        const int wait = remainingMs(deadline);
        // When the time is used up, 0 stands in for poll's own timeout result, so both ways of
        // running out of time end in the same error.
        const int polled = wait > 0 ? ::poll(&ready, 1, wait) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            throw HostError(HostError::Kind::SimulatorNotStarted,
                            "the roof simulator named no device within " +
                                std::to_string(kStartTimeoutMs / 1000) + " s");
        }
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The end is awaited before stderr is read: once the child has exited, all it wrote is
            // already in the pipe, and readDiagnostics does not wait for more.
            const std::string end = describeEnd();
            std::string said = readDiagnostics();
            while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
            constexpr int kUsageStatus = 2;
            // endStatus_ is set only after a normal exit. A simulator that was killed by a signal
            // or is still running leaves it at -1 and gets the HostError below.
            if (endStatus_ == kUsageStatus && !said.empty()) {
                const std::size_t lineEnd = said.find('\n');
                // Only the first line goes into the refusal; without a line end, find gives npos
                // and substr takes the whole text.
                throw Refusal("the simulator refused it: " + said.substr(0, lineEnd));
            }
            throw HostError(HostError::Kind::SimulatorNotStarted,
                            "the roof simulator ended before naming its device (" + end + ")" +
                                (said.empty() ? "" : "\nit said: " + said));
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string SimulatorProcess::describeEnd() {
    int status = 0;
    pid_t ended = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kEndTimeoutMs);
    // Polls rather than blocks, because a simulator can close its output and still run on; the
    // host then waits kEndTimeoutMs at most.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && remainingMs(deadline) > 0) {
        pauseMs(kWaitStepMs);
    }
    if (ended != pid_) return "still running";
    // The child has been reaped and its number may be given to another process, so pid_ is cleared
    // to keep stop from signalling it.
    pid_ = -1;
    if (WIFEXITED(status)) {
        endStatus_ = WEXITSTATUS(status);
        return "exit status " + std::to_string(endStatus_);
    }
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Each step leaves its member in a state that makes the step do nothing the next time, so it can
// run after a failed start, after describeEnd has reaped the child, or twice.
void SimulatorProcess::stop() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        pid_t ended = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kEndTimeoutMs);
        // The simulator gets up to 3 s to act on SIGTERM. Only a result of 0, still running, leads
        // to SIGKILL, which cannot be caught, so the wait after it needs no time limit.
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && remainingMs(deadline) > 0) {
            pauseMs(kWaitStepMs);
        }
        if (ended == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    closeIfOpen(input_);
    // The thread must be joined before its descriptors are closed, or it could read from a reused
    // number. It sees the flag after one poll timeout at the latest when the simulator is silent.
    stopping_ = true;
    if (drain_.joinable()) drain_.join();
    closeIfOpen(output_);
    closeIfOpen(diagnostics_);
}

std::string SimulatorProcess::readDiagnostics() {
    std::string text;
    char buffer[512];
    for (;;) {
        // A timeout of 0 takes only what is already there, so a stderr that is still open cannot
        // hold up the caller.
        pollfd ready{diagnostics_, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) break;
        const ssize_t got = ::read(diagnostics_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The false for a simulator that has gone relies on SIGPIPE being ignored, as both StopSignals
// functions arrange; with the default action the write would end the host instead of returning an
// error.
bool SimulatorProcess::control(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the line, so the next one goes on from done.
        const ssize_t wrote = ::write(input_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void SimulatorProcess::drainOutput() {
    char buffer[512];
    bool outputOpen = true;
    bool diagnosticsOpen = true;
    while (!stopping_ && (outputOpen || diagnosticsOpen)) {
        // poll skips an entry with a negative descriptor. Without that, a stream that has ended
        // would report its hang-up at once on each pass, and the loop would spin while the other
        // stream is still open.
        pollfd ready[2] = {{outputOpen ? output_ : -1, POLLIN, 0},
                           {diagnosticsOpen ? diagnostics_ : -1, POLLIN, 0}};
        const int polled = ::poll(ready, 2, kWaitStepMs * 10);
        // A timeout or an interruption goes back to the loop condition, which is where stopping_
        // is noticed.
        if (polled <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (ready[i].fd < 0 || ready[i].revents == 0) continue;
            const ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                (i == 0 ? outputOpen : diagnosticsOpen) = false;
                continue;
            }
            // What the simulator says on its stderr is for the person running the host.
            if (i == 1) {
                ssize_t ignored = ::write(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
                (void)ignored;
            }
        }
    }
}

}  // namespace yorl
