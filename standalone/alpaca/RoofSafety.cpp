#include "RoofSafety.h"

#include "RoofStatus.h"

namespace yorl {

namespace {

constexpr int kPollPeriodsAReplyHolds = 2;

}  // namespace

RoofSafety roofSafety(const SessionSnapshot& shot, std::chrono::milliseconds pollPeriod) {
    RoofSafety safety;
    const double longestAgeSeconds =
        kPollPeriodsAReplyHolds * std::chrono::duration<double>(pollPeriod).count();
    const bool fresh = shot.linked && shot.replyAgeSeconds &&
                       *shot.replyAgeSeconds <= longestAgeSeconds && !shot.lookFailed &&
                       !shot.replyBeforeStop;
    if (!fresh) return safety;
    // The last reply itself must say so, word for word: a reply the reader could not read leaves
    // the session's last position in force, which is no fresh word on where the roof is.
    const StatusReading reading = RoofStatus::fromReply(shot.reply).reading;
    safety.mayMove = reading.saysSafe();
    safety.openAtRest = reading.readable && reading.roofStated && reading.roof == RoofState::Open &&
                        reading.motion == MotionWord::AtRestOpened &&
                        shot.roof == RoofPosition::Open && !shot.move && !shot.moving &&
                        !shot.stopping;
    return safety;
}

}  // namespace yorl
