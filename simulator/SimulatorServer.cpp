#include "SimulatorServer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "DeviceLink.h"
#include "LinePacer.h"
#include "PseudoTerminal.h"
#include "Transmitter.h"

namespace yorl::sim {

namespace {

using Clock = RoofController::Clock;
using TimePoint = RoofController::TimePoint;

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signalNumber) {
    stopSignal = signalNumber;
}

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::chrono::seconds kHangupGrace{2};

// Stop signals are blocked except while waiting in ppoll, so one that comes at any other moment
// is taken at the next wait instead of killing the process with its link in place.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signalNumber : kStopSignals) {
            sigaction(signalNumber, &action, nullptr);
            sigaddset(&blocked, signalNumber);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        pthread_sigmask(SIG_BLOCK, &blocked, &waitMask);
        for (const int signalNumber : kStopSignals) sigdelset(&waitMask, signalNumber);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() = default;

    const sigset_t* whileWaiting() const { return &waitMask; }

private:
    sigset_t waitMask{};
};

void say(const std::string& line) {
    // A reader that has gone away must not stop the simulator, so write failures are ignored.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

std::string trimmed(const std::string& line) {
    const char* const blank = " \t\r";
    const std::size_t first = line.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    const std::size_t last = line.find_last_not_of(blank);
    return line.substr(first, last - first + 1);
}

class ServingLoop {
public:
    ServingLoop(const SimulatorServer::Options& options, PseudoTerminal& terminal)
        : roof(options.roof, Clock::now()),
          transmitter(options.baud, options.timing),
          pacer(transmitter.line()),
          pty(terminal) {}

    int serve(const sigset_t* waitMask);

private:
    void takeFromRoof(TimePoint now);
    void writeDue(TimePoint now);
    std::optional<TimePoint> wakeUp() const;
    void handleNotices(TimePoint now);
    void readClient(TimePoint now);
    void readControl(TimePoint now);
    void control(const std::string& line, TimePoint now);
    bool timingControl(const std::string& word, const std::string& value);
    void dropped(TimePoint now);
    bool masterHungUp() const;
    bool clientStillReading(TimePoint now);

    RoofController roof;
    Transmitter transmitter;
    LinePacer& pacer;
    PseudoTerminal& pty;
    int opens = 0;
    bool writeBlocked = false;
    std::optional<TimePoint> hangupDeadline;
    bool stdinOpen = true;
    bool quit = false;
    std::string controlInput;
};

int ServingLoop::serve(const sigset_t* waitMask) {
    while (!quit && stopSignal == 0) {
        const TimePoint now = Clock::now();
        // Opens and closes are taken first: bytes written after a client has gone would wait on
        // the line for the next one.
        handleNotices(now);
        roof.advance(now);
        takeFromRoof(now);
        writeDue(now);
        if (roof.hungUp() && (pacer.empty() || opens == 0) && !clientStillReading(now)) {
            pty.close();
            say("hung up");
            return 0;
        }

        std::vector<pollfd> fds;
        const auto watched = [&fds](int fd, short events) {
            fds.push_back(pollfd{fd, events, 0});
            return fds.size() - 1;
        };
        const std::size_t none = static_cast<std::size_t>(-1);
        const std::size_t controlAt = stdinOpen ? watched(STDIN_FILENO, POLLIN) : none;
        const std::size_t noticeAt = watched(pty.watchFd(), POLLIN);
        // With no client the master reports a hang-up all the time, so it is left out until the
        // next open, which the watch reports.
        const std::size_t clientAt =
            opens > 0
                ? watched(pty.masterFd(), static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)))
                : none;

        timespec timeout{};
        const timespec* timeoutPointer = nullptr;
        if (const std::optional<TimePoint> wake = wakeUp()) {
            const auto wait = std::max(*wake - Clock::now(), Clock::duration::zero());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
            timeout.tv_sec = static_cast<std::time_t>(seconds.count());
            timeout.tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count());
            timeoutPointer = &timeout;
        }
        const int ready = ppoll(fds.data(), fds.size(), timeoutPointer, waitMask);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("yorl-sim: ppoll");
            return 1;
        }
        const TimePoint woke = Clock::now();
        if (fds[noticeAt].revents != 0) handleNotices(woke);
        if (clientAt != none) {
            const short events = fds[clientAt].revents;
            if ((events & POLLOUT) != 0) writeBlocked = false;
            if ((events & POLLIN) != 0) readClient(woke);
            // The watch has reported every close by the time the master hangs up, but a new
            // client may have opened since the wait ended; only a hang-up that is still there
            // and that the watch has not explained means nobody holds the device.
            if ((events & (POLLHUP | POLLERR)) != 0) {
                handleNotices(woke);
                if (opens > 0 && masterHungUp()) {
                    opens = 0;
                    dropped(woke);
                }
            }
        }
        if (controlAt != none && fds[controlAt].revents != 0) readControl(woke);
    }
    return 0;
}

void ServingLoop::takeFromRoof(TimePoint now) {
    // With no client the box's words are lost, as on a line nobody listens to.
    if (opens > 0) {
        transmitter.take(roof, now);
    } else {
        (void)roof.takeMessages();
    }
    for (const std::string& line : roof.takeEvents()) say(line);
}

void ServingLoop::writeDue(TimePoint now) {
    if (opens == 0 || writeBlocked) return;
    const std::size_t count = pacer.due(now);
    if (count == 0) return;
    const ssize_t written = ::write(pty.masterFd(), pacer.pending().data(), count);
    if (written > 0) pacer.consume(static_cast<std::size_t>(written));
    if (written < 0 && errno == EIO) {
        // The client has gone; the watch will say so.
        pacer.clear();
        return;
    }
    if (written < static_cast<ssize_t>(count)) writeBlocked = true;
}

std::optional<TimePoint> ServingLoop::wakeUp() const {
    std::optional<TimePoint> wake = roof.nextDeadline();
    if (opens > 0 && !writeBlocked) {
        if (const std::optional<TimePoint> due = pacer.nextDue()) {
            if (!wake || *due < *wake) wake = due;
        }
    }
    if (hangupDeadline) {
        const TimePoint look = Clock::now() + pacer.byteTime();
        if (!wake || look < *wake) wake = look;
    }
    return wake;
}

void ServingLoop::handleNotices(TimePoint now) {
    for (const PseudoTerminal::Notice notice : pty.takeNotices()) {
        if (notice == PseudoTerminal::Notice::Opened) {
            if (opens++ == 0) {
                pty.discardQueued();
                pacer.clear();
                writeBlocked = false;
                roof.lineReset(now);
            }
        } else if (opens > 0 && --opens == 0) {
            dropped(now);
        }
    }
    takeFromRoof(now);
}

bool ServingLoop::clientStillReading(TimePoint now) {
    if (opens == 0) return false;
    // Closing the master throws away what the client has not read, so the client is given the
    // time to read what the line has already delivered.
    if (!hangupDeadline) hangupDeadline = now + kHangupGrace;
    return now < *hangupDeadline && pty.unreadByClient() > 0;
}

bool ServingLoop::masterHungUp() const {
    pollfd master{pty.masterFd(), POLLIN, 0};
    return poll(&master, 1, 0) > 0 && (master.revents & POLLHUP) != 0;
}

void ServingLoop::dropped(TimePoint now) {
    // What the client wrote before it let go of the line reached the box before the drop: a stop
    // pair followed at once by the close must still release the drive.
    readClient(now);
    pty.releaseExclusiveHold();
    roof.lineDrop(now);
    pacer.clear();
    writeBlocked = false;
    pty.discardQueued();
    std::string error;
    if (!pty.makeRaw(error)) (void)std::fprintf(stderr, "yorl-sim: %s\n", error.c_str());
    takeFromRoof(now);
}

void ServingLoop::readClient(TimePoint now) {
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t got = ::read(pty.masterFd(), buffer.data(), buffer.size());
        if (got <= 0) break;
        roof.receive(std::string_view(buffer.data(), static_cast<std::size_t>(got)), now);
        if (roof.hungUp()) break;
    }
    takeFromRoof(now);
}

void ServingLoop::readControl(TimePoint now) {
    std::array<char, 512> buffer{};
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        // End of input is no request to stop: the simulator may run with stdin at /dev/null.
        stdinOpen = false;
        return;
    }
    controlInput.append(buffer.data(), static_cast<std::size_t>(got));
    for (std::size_t end = controlInput.find('\n'); end != std::string::npos;
         end = controlInput.find('\n')) {
        const std::string line = trimmed(controlInput.substr(0, end));
        controlInput.erase(0, end + 1);
        if (!line.empty()) control(line, now);
        if (quit) return;
    }
}

void ServingLoop::control(const std::string& line, TimePoint now) {
    const std::size_t space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : trimmed(line.substr(space));
    if (line == "safe" || line == "unsafe") {
        roof.setSafe(line == "safe", now);
    } else if (line == "jam") {
        if (!roof.jam(now)) say("jam ignored: the roof is not moving");
    } else if (line == "status") {
        roof.advance(now);
        say(roof.status());
    } else if (line == "quit") {
        quit = true;
    } else if (word == "fault" && faultFromName(value)) {
        roof.setFault(*faultFromName(value), now);
    } else if (word == "flood" && floodFromName(value)) {
        roof.setFlood(*floodFromName(value), now);
    } else if (!timingControl(word, value)) {
        (void)std::fprintf(stderr, "yorl-sim: unknown control line \"%s\" (%s)\n", line.c_str(),
                           kControlLines);
    }
    takeFromRoof(now);
}

// A change of timing holds for the answers said from now on; those on their way keep theirs.
bool ServingLoop::timingControl(const std::string& word, const std::string& value) {
    if (word == "answer-delay") {
        const std::optional<ReplyTiming::Span> span = ReplyTiming::spanFromText(value);
        if (!span) return false;
        transmitter.timing().setAnswerDelay(*span);
        say("answer delay " + ReplyTiming::describe(*span));
        return true;
    }
    const std::optional<ReplyTiming::Milliseconds> ms = ReplyTiming::millisecondsFromText(value);
    if (!ms) return false;
    if (word == "reply-delay") {
        transmitter.timing().setReplyDelay(*ms);
        say("reply delay " + ReplyTiming::describe(*ms));
    } else if (word == "status-delay") {
        transmitter.timing().setStatusDelay(*ms);
        say("status delay " + ReplyTiming::describe(*ms));
    } else if (word == "dribble") {
        transmitter.timing().setDribble(*ms);
        say("dribble " + ReplyTiming::describe(*ms));
    } else {
        return false;
    }
    return true;
}

}  // namespace

SimulatorServer::SimulatorServer(Options serverOptions) : options(std::move(serverOptions)) {}

int SimulatorServer::run() {
    const StopSignals signals;
    std::string error;
    std::optional<PseudoTerminal> terminal = PseudoTerminal::create(options.baud, error);
    if (!terminal) {
        (void)std::fprintf(stderr, "yorl-sim: %s\n", error.c_str());
        return 1;
    }
    std::optional<DeviceLink> link;
    if (!options.linkPath.empty()) {
        link = DeviceLink::create(options.linkPath, terminal->slavePath(), error);
        if (!link) {
            (void)std::fprintf(stderr, "yorl-sim: %s\n", error.c_str());
            return 1;
        }
    }
    say(link ? link->path() : terminal->slavePath());
    ServingLoop loop(options, *terminal);
    return loop.serve(signals.whileWaiting());
}

}  // namespace yorl::sim
