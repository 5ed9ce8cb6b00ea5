/*
 * Runs a program for a test while a background thread gathers its output. The constructor spawns
 * the child and starts the thread, which from then on is the only reader of the pipes and the only
 * one to reap the process. The waits and accessors see the child just through the text and exit
 * status the thread publishes under one mutex, with a condition variable to announce each change.
 * The destructor relies on the same thread: it kills the child, gives the thread time to reap it,
 * joins it and only then closes the descriptors.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "ChildSpawn.h"

// Set by the build for a cross build's tests; natively, and for tests that start only programs of
// this machine, nothing runs under an emulator.
#ifndef YORL_TEST_EMULATOR
#define YORL_TEST_EMULATOR ""
#endif

namespace {

constexpr char kEmulator[] = YORL_TEST_EMULATOR;
constexpr int kGatherStepMs = 20;

// Reads what the pipe holds now; false once it has reached its end.
bool readAvailable(int fd, std::string& into) {
    char buffer[4096];
    // The descriptor must be non-blocking: the loop reads until the pipe is empty, and a blocking
    // read would hold the gatherer there.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN means empty but still open. A count of 0 means that every write end is closed,
        // and any other error is treated as the end too.
        return got < 0 && errno == EAGAIN;
    }
}

}  // namespace

std::vector<std::string> builtProgram(const std::string& path) {
    if (kEmulator[0] == '\0') return {path};
    return {kEmulator, path};
}

// An empty result lets a caller put it before the program unconditionally; otherwise the trailing
// space separates the two words.
std::string builtProgramInShell() {
    if (kEmulator[0] == '\0') return {};
    return "'" + std::string(kEmulator) + "' ";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    yorl::SpawnRequest request;
    request.argv = argv;
    request.extraEnvironment = environment;
    const yorl::SpawnedChild child = yorl::spawnChild(request);
    pid_ = child.pid;
    input_ = child.input;
    output_ = child.output;
    errors_ = child.errors;
    ::fcntl(output_, F_SETFL, O_NONBLOCK);
    ::fcntl(errors_, F_SETFL, O_NONBLOCK);
    // The thread starts last because gather() reads the pid and the descriptors without the lock.
    gatherer_ = std::thread([this] { gather(); });
}

ChildProcess::~ChildProcess() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once exit_ is set the pid has been reaped and may belong to another process, so no
        // signal is sent.
        if (!exit_) ::kill(pid_, SIGKILL);
    }
    // The gatherer reaps the process, then ends when told to.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait is bounded. stopping_ then ends the thread even if a descendant of the child
        // still holds a pipe open.
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return exit_.has_value(); });
        stopping_ = true;
    }
    gatherer_.join();
    for (const int fd : {input_, output_, errors_}) ::close(fd);
}

void ChildProcess::gather() {
    bool outOpen = true;
    bool errOpen = true;
    for (;;) {
        // poll skips a negative descriptor, so a pipe at its end no longer wakes it. With both at
        // their end the call is a pause of 20 ms between checks for the exit.
        pollfd fds[2] = {{outOpen ? output_ : -1, POLLIN, 0}, {errOpen ? errors_ : -1, POLLIN, 0}};
        ::poll(fds, 2, kGatherStepMs);
        std::string out;
        std::string err;
        if (outOpen) outOpen = readAvailable(output_, out);
        if (errOpen) errOpen = readAvailable(errors_, err);
        std::optional<int> ended;
        int status = 0;
        bool reaped = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reaped = exit_.has_value();
        }
        // WNOHANG gives 0 while the child runs. A reaped pid is not waited for again.
        if (!reaped && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by SIGKILL, signal 9, reads as 137.
            ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Everything the process wrote before it ended is in the pipes by now.
            if (outOpen) outOpen = readAvailable(output_, out);
            if (errOpen) errOpen = readAvailable(errors_, err);
        }
        {
            // Text and exit status are published in one step, so a waiter that sees the exit also
            // finds the output drained after it.
            std::lock_guard<std::mutex> lock(mutex_);
            out_ += out;
            err_ += err;
            if (ended) exit_ = ended;
            if (!out.empty() || !err.empty() || ended) changed_.notify_all();
            if (stopping_ || (exit_ && !outOpen && !errOpen)) return;
        }
    }
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& needle,
                                                     Milliseconds timeout, std::size_t from) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        const auto lines = linesOf(out_);
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(needle) != std::string::npos) {
                found = lines[i];
                return true;
            }
        }
        // An exit ends the wait early with nothing found, after the scan above has seen the final
        // text.
        return exit_.has_value() && !found;
    });
    return found;
}

std::optional<int> ChildProcess::waitForExit(Milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return exit_.has_value(); });
    return exit_;
}

std::string ChildProcess::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

std::vector<std::string> ChildProcess::outLines() const {
    return linesOf(out());
}

void ChildProcess::signal(int number) const {
    ::kill(pid_, number);
}

void ChildProcess::writeInput(const std::string& text) const {
    const ssize_t written = ::write(input_, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("writing to the child's input failed");
    }
}

Simulator startSimulator(const std::string& path, const std::vector<std::string>& arguments,
                         ChildProcess::Milliseconds timeout) {
    std::vector<std::string> argv = builtProgram(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = std::make_unique<ChildProcess>(argv);
    // The empty needle matches any complete line, so this is the first one, even if it is blank.
    const auto first = process->waitForLine("", timeout);
    if (!first || first->empty()) {
        throw std::runtime_error("yorl-sim named no device; stderr: " + process->err());
    }
    return Simulator{std::move(process), *first};
}

// Text after the last line end is left out: "a\nb\nc" gives "a" and "b", and "c" appears only once
// its own line end has come.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', begin)) {
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}
