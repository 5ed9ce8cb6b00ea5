// What a roof session shows of the roof, and how a status reply changes it.
#include "RoofSession.h"

#include <algorithm>

namespace yorl {

namespace {

// The motion word picks the position, and for the two limits the roof word must agree: at rest
// opened with a roof that is not Open gives Unknown, not Open. A motion of Unknown means at rest
// away from both limits, hence Between, while a missing motion word gives Unknown.
RoofPosition positionIn(const StatusReading& reading) {
    switch (reading.motion) {
        case MotionWord::AtRestOpened:
            return reading.roof == RoofState::Open ? RoofPosition::Open : RoofPosition::Unknown;
        case MotionWord::AtRestClosed:
            return reading.roof == RoofState::Closed ? RoofPosition::Closed : RoofPosition::Unknown;
        case MotionWord::Moving:
            return RoofPosition::Moving;
        case MotionWord::Unknown:
            return RoofPosition::Between;
        case MotionWord::None:
            break;
    }
    return RoofPosition::Unknown;
}

}  // namespace

const char* roofPositionName(RoofPosition position) {
    switch (position) {
        case RoofPosition::Closed:
            return "closed";
        case RoofPosition::Open:
            return "open";
        case RoofPosition::Moving:
            return "moving";
        case RoofPosition::Between:
            return "between";
        case RoofPosition::Unknown:
            break;
    }
    return "unknown";
}

// Writes fields that snapshot() reads under stateMutex_ but takes no lock itself, so the caller
// has to hold it. Changes are queued in readingChanges_ instead of being told from here, since
// observers are to be called with none of the session's state locked.
void RoofSession::takeReading(const RoofStatus& status, SessionClock::TimePoint at) {
    reply_ = status.reply;
    replyReadAt_ = at;
    replyReadUtcMs_ = clock_.utcMs();
    lookFailed_ = false;
    // A reply the controller's reader cannot read changes nothing, as in the plug-in.
    const StatusReading& reading = status.reading;
    if (!reading.readable) return;
    // A reply without a safety word leaves the last known one standing. toldSafety_ holds the word
    // last queued, so three unsafe replies in a row queue one event.
    if (reading.safety != SafetyWord::None) {
        safety_ = reading.safety;
        if (toldSafety_ != safety_) {
            readingChanges_.emplace_back(
                SessionEvent::Kind::SafetyChanged,
                std::string("the controller's safety word changed to ") + safetyPhrase(safety_));
            toldSafety_ = safety_;
        }
    }
    // Without a roof field the position, the motion and betweenUntilRead_ all stay as they were,
    // although the safety word above has already been taken.
    if (!reading.roofStated) return;
    motion_ = reading.motion;
    roof_ = positionIn(reading);
    controllerSaysMoving_ = reading.motion == MotionWord::Moving;
    betweenUntilRead_ = false;
    // A move of the session's tells its own course; the reading is still what the next change
    // is measured against.
    if (toldRoof_ != roof_ && !move_) {
        readingChanges_.emplace_back(
            SessionEvent::Kind::RoofChanged,
            std::string("the roof's place changed to ") + roofPositionName(roof_));
    }
    // Updated even when a move kept the event back: after an opening that went from Closed to
    // Open, the next Open reply finds no difference and queues nothing.
    toldRoof_ = roof_;
}

// The serial goes up with the end of a move, so a value noted earlier no longer matches once that
// move is over, even if another has begun.
void RoofSession::endMove() {
    move_.reset();
    ++moveSerial_;
}

SessionSnapshot RoofSession::snapshot() const {
    const SessionClock::TimePoint now = clock_.now();
    const std::lock_guard<std::mutex> state(stateMutex_);
    SessionSnapshot shot;
    shot.linked = linked_;
    shot.port = port_;
    shot.portForThisRunOnly = settings_.portForThisRunOnly;
    // A move of the session's outranks everything, then betweenUntilRead_, then the last position
    // read. So a roof last read Closed shows as Moving once a move is under way, while motion
    // below still carries the last reply's word.
    shot.roof = move_ ? RoofPosition::Moving : betweenUntilRead_ ? RoofPosition::Between : roof_;
    shot.safety = safety_;
    shot.motion = motion_;
    // Also true for motion the session did not start, when the controller's last word was Moving;
    // without a link it is false whatever was last read.
    shot.moving = linked_ && (move_.has_value() || controllerSaysMoving_);
    if (move_) {
        shot.move = MoveInProgress{move_->direction, move_->who,
                                   std::chrono::duration<double>(now - move_->began).count(),
                                   move_->timeoutSeconds};
    }
    shot.reply = reply_;
    shot.replyBeforeStop = betweenUntilRead_ && !move_;
    if (replyReadAt_) {
        shot.replyAgeSeconds = std::chrono::duration<double>(now - *replyReadAt_).count();
        shot.replyReadUtcMs = replyReadUtcMs_;
    }
    shot.problem = problem_;
    shot.lookFailed = lookFailed_;
    shot.stopping = stopsInFlight_ > 0;
    shot.linkLost = linkLost_;
    // stopsSoFar() would lock stateMutex_ a second time on this thread, so the count is taken
    // through stopCount() under the lock already held.
    shot.stopsAsked = stopCount();
    return shot;
}

bool RoofSession::linked() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return linked_;
}

bool RoofSession::moveInProgress() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return move_.has_value();
}

SessionClock::TimePoint RoofSession::nextPollDue() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return nextPoll_;
}

std::chrono::milliseconds RoofSession::untilNextPoll() const {
    // Rounded up so that a caller sleeping this long does not wake before the poll is due; an
    // overdue poll gives 0, not a negative wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextPollDue() - clock_.now());
    return std::max(left, std::chrono::milliseconds(0));
}

// True when the wait ended for a stop. nextPollDue() lets go of the lock before the wait starts,
// so other threads can use the state meanwhile; the deadline is read once, and a later change to
// nextPoll_ does not alter a wait under way.
bool RoofSession::waitForNextPoll() {
    return clock_.waitUntil(nextPollDue(), request_);
}

// Leaves nextPoll_ alone, so a poll already scheduled keeps its time.
void RoofSession::setIdlePollInterval(std::chrono::milliseconds interval) {
    const std::lock_guard<std::mutex> state(stateMutex_);
    settings_.idlePollInterval = interval;
}

void RoofSession::setMovePollInterval(std::chrono::milliseconds interval) {
    const std::lock_guard<std::mutex> state(stateMutex_);
    settings_.movePollInterval = interval;
}

std::uint64_t RoofSession::stopsSoFar() const {
    const std::lock_guard<std::mutex> state(stateMutex_);
    return stopCount();
}

}  // namespace yorl
