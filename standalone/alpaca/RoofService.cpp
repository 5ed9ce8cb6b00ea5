#include "RoofService.h"

#include "HostKit.h"
#include "PortName.h"
#include "ResultCodes.h"
#include "SystemError.h"

namespace yorl {

namespace {

constexpr char kUnsafeText[] = "the controller reports the roof unsafe to move";
// A move is polled as often as the kit's roof session polls one; a roof at rest less often.
constexpr std::chrono::milliseconds kMovePollInterval{RoofSession::kMovePollIntervalMs};
constexpr std::chrono::milliseconds kIdlePollInterval{1000};

const char* moveName(bool opening) {
    return opening ? "opening" : "closing";
}

}  // namespace

RoofService::RoofService(HostedDriver& driver, Settings settings)
    : driver_(driver),
      settings_(settings),
      port_(driver.portName()),
      stopper_(std::make_unique<RoofStopper>(driver.dome(), driver.wire(), stopRequest_)) {
    poller_ = std::thread([this] { pollLoop(); });
}

RoofService::~RoofService() {
    shutdown();
}

RoofOutcome RoofService::connect() {
    std::lock_guard<std::mutex> operation(operationMutex_);
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (connected_) return {};
        if (stopping_) return {RoofOutcome::Kind::Failed, "the server is ending"};
    }
    DomeDriverInterface& dome = driver_.dome();
    StopMark before;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        before = stopMark();
    }
    const int result = dome.establishLink();
    if (result != ResultCode::Success) {
        const std::string why = linkFailure(result);
        // A controller that did not identify itself still leaves the port open.
        dome.terminateLink();
        std::lock_guard<std::mutex> state(stateMutex_);
        problem_ = why;
        return {RoofOutcome::Kind::Failed, why};
    }
    // The link read the roof's status: clients see where it stands from the start.
    const RoofStatus reply = readLastReply();
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        connected_ = true;
        problem_.clear();
        pollProblem_.clear();
        if (readAfterEveryStop(before)) {
            reply_ = printableText(reply.reply);
            showReading(reply.reading);
        }
    }
    pollWake_.notify_all();
    return {};
}

std::string RoofService::linkFailure(int result) {
    const WireMonitor& monitor = driver_.wire();
    switch (result) {
        case ResultCode::PortOpenFailed:
            return "the serial port " + printableText(port_) + " was not opened" +
                   (monitor.lastEvent().empty() ? "" : ": " + monitor.lastEvent());
        case ResultCode::ControllerNotIdentified: {
            const std::string said = monitor.lastReply();
            return "the controller on " + printableText(port_) + " was not identified: " +
                   (said.empty() ? "it said nothing" : "it said \"" + printableText(said) + "\"");
        }
        default:
            return "the link to " + printableText(port_) + " failed: " + resultText(result);
    }
}

RoofOutcome RoofService::disconnect() {
    bool moving = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!connected_) return {};
        moving = move_ != Move::None;
    }
    // Nobody would follow the move any more: the roof stops where it is.
    const std::string trouble = moving ? sendStop() : std::string();
    std::lock_guard<std::mutex> operation(operationMutex_);
    {
        std::unique_lock<std::mutex> state(stateMutex_);
        if (move_ != Move::None) endMove();
        if (moving) {
            showStoppedShort();
            problem_ = "disconnected during the move; " +
                       (trouble.empty() ? std::string("stop sent") : trouble);
        }
        connected_ = false;
        roofMoving_ = false;
        // A client's stop that looked at the link before it went down still goes out on it.
        waitForStopsOnTheirWay(state);
    }
    driver_.dome().terminateLink();
    if (!trouble.empty()) return {RoofOutcome::Kind::Failed, trouble};
    return {};
}

RoofOutcome RoofService::open() {
    return startMove(Move::Opening);
}

RoofOutcome RoofService::close() {
    return startMove(Move::Closing);
}

RoofOutcome RoofService::startMove(Move move) {
    const bool opening = move == Move::Opening;
    std::lock_guard<std::mutex> operation(operationMutex_);
    StopMark before;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (stopping_) return {RoofOutcome::Kind::Failed, "the server is ending"};
        if (!connected_) return {RoofOutcome::Kind::NotConnected, "the roof is not connected"};
        before = stopMark();
    }
    // The plug-in reads the status afresh and moves the roof only when that reply says safe.
    DomeDriverInterface& dome = driver_.dome();
    const std::size_t failuresBefore = driver_.wire().failureCount();
    const int result = opening ? dome.dapiOpen() : dome.dapiClose();
    const RoofStatus reply = readLastReply();
    if (result != ResultCode::Success) {
        const std::string reason = lineReason(driver_.wire(), failuresBefore);
        std::lock_guard<std::mutex> state(stateMutex_);
        if (readAfterEveryStop(before)) {
            reply_ = printableText(reply.reply);
            showReading(reply.reading);
        }
        if (reply.reading.readable && reply.reading.safety == SafetyWord::Unsafe) {
            problem_ = kUnsafeText;
            return {RoofOutcome::Kind::Unsafe, problem_};
        }
        problem_ = std::string(moveName(opening)) + " was refused (" + resultText(result) + ")" +
                   (reason.empty() ? "" : ": " + reason);
        return {RoofOutcome::Kind::Failed, problem_};
    }
    bool stopCame = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        stopCame = !readAfterEveryStop(before);
    }
    if (stopCame) {
        // The stop may have reached the wire before the move did (one on its way as the move
        // began included): stopping once more makes sure that a stop always wins.
        const std::string trouble = sendStop();
        std::lock_guard<std::mutex> state(stateMutex_);
        problem_ = std::string("a stop was asked for while the ") + moveName(opening) +
                   " started; the roof was stopped" + (trouble.empty() ? "" : ": " + trouble);
        return {RoofOutcome::Kind::Failed, problem_};
    }
    // Set before the client hears back, so that its first look already reads the move.
    std::lock_guard<std::mutex> state(stateMutex_);
    move_ = move;
    ++moveSerial_;
    moveBegan_ = Clock::now();
    rule_ = std::make_unique<MoveRule>(settings_.moveTimeoutSeconds);
    shutter_ = opening ? ShutterState::Opening : ShutterState::Closing;
    problem_.clear();
    reply_ = printableText(reply.reply);
    showReading(reply.reading);
    return {};
}

RoofOutcome RoofService::stop() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!connected_) return {RoofOutcome::Kind::NotConnected, "the roof is not connected"};
        // Registered under the look at the link, so that no disconnect ends the link before the
        // stop pair is on it.
        registerStop();
    }
    const std::string trouble = sendRegisteredStop();
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        const bool wasMoving = move_ != Move::None || roofMoving_;
        if (move_ != Move::None) endMove();
        if (wasMoving) showStoppedShort();
        // A stop asked for is no problem, unless it may not have gone out; a disconnect that
        // came meanwhile keeps its own account.
        if (connected_ || !trouble.empty()) problem_ = trouble;
    }
    // A prompt poll shows where the roof came to rest.
    pollWake_.notify_all();
    if (!trouble.empty()) return {RoofOutcome::Kind::Failed, trouble};
    return {};
}

void RoofService::registerStop() {
    ++stopRequests_;
    ++stopsOnTheirWay_;
}

std::string RoofService::sendRegisteredStop() {
    // The stopper sends it at once; this waits only until it has gone out.
    const StopReport report = stopper_->stopNow();
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        --stopsOnTheirWay_;
    }
    stopsGone_.notify_all();
    return report.sent() ? std::string() : report.sentence();
}

std::string RoofService::sendStop() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        registerStop();
    }
    return sendRegisteredStop();
}

void RoofService::waitForStopsOnTheirWay(std::unique_lock<std::mutex>& state) {
    stopsGone_.wait(state, [this] { return stopsOnTheirWay_ == 0; });
}

void RoofService::showStoppedShort() {
    roofMoving_ = false;
    shutter_ = ShutterState::Error;
    restingUnread_ = true;
    // The last reply was read before the stop pair: it no longer says where the roof is.
    reply_.clear();
}

RoofOutcome RoofService::setPort(const std::string& name) {
    if (const auto problem = portNameProblem(name)) {
        return {RoofOutcome::Kind::Failed, *problem};
    }
    if (settings_.portForThisRunOnly) {
        return {RoofOutcome::Kind::Failed,
                "the serial port is fixed for this run by --port or --sim"};
    }
    std::lock_guard<std::mutex> operation(operationMutex_);
    driver_.settingsWrites().clear();
    driver_.serialParameters().setPortName(name.c_str());
    const int error = driver_.settingsWrites().lastError();
    const std::string stored = driver_.portName();
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        port_ = stored;
    }
    if (error != 0) {
        return {RoofOutcome::Kind::Failed,
                "the port was not stored in the settings file: " + systemError(error)};
    }
    return {};
}

void RoofService::shutdown() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (stopping_ && !poller_.joinable()) return;
        stopping_ = true;
    }
    // The roof stops first, without waiting for a poll in flight.
    stopMoveForShutdown();
    pollWake_.notify_all();
    if (poller_.joinable()) poller_.join();
    // A move a client was starting as the end came has been started once this is held, and no
    // other can start: it is stopped too before the link ends.
    std::lock_guard<std::mutex> operation(operationMutex_);
    stopMoveForShutdown();
    bool linked = false;
    {
        std::unique_lock<std::mutex> state(stateMutex_);
        linked = connected_;
        connected_ = false;
        waitForStopsOnTheirWay(state);
    }
    if (linked) driver_.dome().terminateLink();
}

void RoofService::stopMoveForShutdown() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!connected_ || move_ == Move::None) return;
    }
    const std::string trouble = sendStop();
    std::lock_guard<std::mutex> state(stateMutex_);
    endMove();
    problem_ = "the server ended during the move; " +
               (trouble.empty() ? std::string("stop sent") : trouble);
}

RoofSnapshot RoofService::snapshot() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    RoofSnapshot shot;
    shot.connected = connected_;
    shot.shutter = shutter_;
    shot.slewing = connected_ && (move_ != Move::None || roofMoving_);
    if (reading_.readable) {
        switch (reading_.roof) {
            case RoofState::Open:
                shot.roof = "open";
                break;
            case RoofState::Closed:
                shot.roof = "closed";
                break;
            case RoofState::Moving:
                shot.roof = roofMoving_ ? "moving" : "unknown";
                break;
            case RoofState::Unknown:
                shot.roof = reading_.motion == MotionWord::Unknown ? "between" : "unknown";
                break;
        }
        shot.safety = reading_.safety == SafetyWord::Safe     ? "safe"
                      : reading_.safety == SafetyWord::Unsafe ? "unsafe"
                                                              : "unknown";
    }
    if (restingUnread_) {
        shot.roof = "between";
        shot.safety = "unknown";
    }
    if (move_ == Move::Opening) {
        shot.motion = "opening";
    } else if (move_ == Move::Closing) {
        shot.motion = "closing";
    } else if (roofMoving_) {
        shot.motion = "moving";
    } else if (shutter_ == ShutterState::Open || shutter_ == ShutterState::Closed) {
        shot.motion = "at rest";
    } else if (reading_.readable || restingUnread_) {
        shot.motion = "stopped";
    }
    shot.reply = reply_;
    shot.problem = problem_.empty() ? pollProblem_ : problem_;
    shot.port = port_;
    shot.portForThisRunOnly = settings_.portForThisRunOnly;
    if (move_ != Move::None) {
        shot.moveSeconds = std::chrono::duration<double>(Clock::now() - moveBegan_).count();
    }
    shot.moveTimeoutSeconds = settings_.moveTimeoutSeconds;
    return shot;
}

void RoofService::pollLoop() {
    std::unique_lock<std::mutex> state(stateMutex_);
    while (!stopping_) {
        const auto interval = move_ != Move::None ? kMovePollInterval : kIdlePollInterval;
        pollWake_.wait_for(state, interval);
        if (stopping_) break;
        if (!connected_) continue;
        state.unlock();
        pollOnce();
        state.lock();
    }
}

void RoofService::pollOnce() {
    std::lock_guard<std::mutex> operation(operationMutex_);
    Move move = Move::None;
    std::uint64_t serial = 0;
    StopMark before;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!connected_ || stopping_) return;
        move = move_;
        serial = moveSerial_;
        before = stopMark();
    }
    DomeDriverInterface& dome = driver_.dome();
    bool complete = false;
    // With no move of its own in progress the poll only reads where the roof stands.
    const int result = move == Move::Closing ? dome.dapiIsCloseComplete(&complete)
                                             : dome.dapiIsOpenComplete(&complete);
    const RoofStatus reply = readLastReply();

    std::string why;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        // A stop on its way or asked for since the poll began makes its reply one that may come
        // from before the stop pair, and its verdict moot: a poll that gave way to a stop has
        // failed only because it did.
        const bool current = readAfterEveryStop(before);
        if (!current) return;
        reply_ = printableText(reply.reply);
        if (result == ResultCode::Success) {
            pollProblem_.clear();
            showReading(reply.reading);
        } else {
            pollProblem_ = "the roof's status could not be read: " + resultText(result);
        }
        if (move == Move::None || serial != moveSerial_) return;
        MovePoll poll;
        poll.result = result;
        poll.complete = complete;
        poll.reading = reply.reading;
        poll.seconds = std::chrono::duration<double>(Clock::now() - moveBegan_).count();
        // A stop asked for ends the move on the stop's own path, at once; a poll that raced it
        // was dropped by the serial number above.
        const MoveVerdict verdict = rule_->judge(poll);
        switch (verdict) {
            case MoveVerdict::Moving:
                return;
            case MoveVerdict::Reached:
                endMove();
                roofMoving_ = false;
                shutter_ = move == Move::Opening ? ShutterState::Open : ShutterState::Closed;
                return;
            case MoveVerdict::PollFailed:
                why = "the roof's status could not be read: " + resultText(result);
                break;
            case MoveVerdict::Unsafe:
                why = std::string(kUnsafeText) + ": the roof stopped short of its limit";
                break;
            case MoveVerdict::StoppedShort:
                why = "the roof stopped short of its limit";
                break;
            case MoveVerdict::StopAsked:
                why = "a stop was asked for";
                break;
            case MoveVerdict::TimedOut:
                why = "the roof did not reach its limit within " +
                      std::to_string(static_cast<long>(settings_.moveTimeoutSeconds)) + " s";
                break;
        }
        endMove();
    }
    // Whatever ended the move short, the drive may still be latched: release it.
    const std::string trouble = sendStop();
    std::lock_guard<std::mutex> state(stateMutex_);
    problem_ = why + "; " + (trouble.empty() ? std::string("stop sent") : trouble);
    roofMoving_ = false;
    shutter_ = ShutterState::Error;
    showShutterAtRest();
}

RoofStatus RoofService::readLastReply() {
    return lastRoofStatus(driver_.wire());
}

void RoofService::showReading(const StatusReading& reading) {
    if (!reading.readable) return;
    reading_ = reading;
    restingUnread_ = false;
    if (reading.roofStated) roofMoving_ = reading.motion == MotionWord::Moving;
    // A move of this server's own reads as that move until its verdict.
    if (move_ == Move::None) showShutterAtRest();
}

void RoofService::showShutterAtRest() {
    if (!reading_.readable || !reading_.roofStated) return;
    switch (reading_.motion) {
        case MotionWord::AtRestOpened:
            if (reading_.roof == RoofState::Open) shutter_ = ShutterState::Open;
            break;
        case MotionWord::AtRestClosed:
            if (reading_.roof == RoofState::Closed) shutter_ = ShutterState::Closed;
            break;
        case MotionWord::Moving:
            // Moved by the controller's own buttons or another host: the direction is not
            // reported, only where it left from.
            if (shutter_ == ShutterState::Open) shutter_ = ShutterState::Closing;
            if (shutter_ == ShutterState::Closed) shutter_ = ShutterState::Opening;
            break;
        case MotionWord::Unknown:
        case MotionWord::None:
            shutter_ = ShutterState::Error;
            break;
    }
}

void RoofService::endMove() {
    move_ = Move::None;
    ++moveSerial_;
    rule_.reset();
}

}  // namespace yorl
