// The roof itself: its drive between the limits, its stall point, the safety input and the
// line's resets, moved on to every time it is handed.
#include "RoofController.h"

#include <algorithm>
#include <utility>

namespace yorl::sim {

namespace {

// A travel time of zero would put the roof on both limits at once.
constexpr RoofController::Duration kShortestTravel = std::chrono::milliseconds(1);

}  // namespace

// The open start is taken from the member travelTime, not from the config, so it lies exactly on
// the open limit even when the configured time was raised to the shortest travel. This needs
// travelTime to stay declared before travelled in the class.
RoofController::RoofController(const Config& config, TimePoint now)
    : settings(config),
      travelTime(std::max(config.travelTime, kShortestTravel)),
      current(now),
      safe(config.safe),
      travelled(config.start == Position::Open ? travelTime : Duration::zero()) {}

bool RoofController::motorRunning() const {
    switch (driveState) {
        case Drive::Opening:
            return !stalled && !openLimitMade();
        case Drive::Closing:
            return !stalled && !closedLimitMade();
        case Drive::Released:
            break;
    }
    return false;
}

// Has to pick the same target as advance(), or a caller sleeping until this time would wake with
// nothing to do. Opening at 2 s of a 10 s travel with a stall point at 5 s gives current + 3 s; a
// greeting due sooner wins.
std::optional<RoofController::TimePoint> RoofController::nextDeadline() const {
    std::optional<TimePoint> next;
    if (booting) next = bootDone;
    if (motorRunning()) {
        Duration remaining{};
        if (driveState == Drive::Opening) {
            const Duration target =
                stallPoint && *stallPoint > travelled ? *stallPoint : travelTime;
            remaining = target - travelled;
        } else {
            const Duration target =
                stallPoint && *stallPoint < travelled ? *stallPoint : Duration::zero();
            remaining = travelled - target;
        }
        const TimePoint arrival = current + remaining;
        if (!next || arrival < *next) next = arrival;
    }
    return next;
}

// The calls that change the box come through here first, so the time up to now is spent under the
// old drive, safety and fault. A time at or before current moves nothing.
void RoofController::advance(TimePoint now) {
    if (now > current) {
        if (motorRunning()) {
            const Duration step = now - current;
            if (driveState == Drive::Opening) {
                const bool stalls = stallPoint && *stallPoint > travelled;
                const Duration target = stalls ? *stallPoint : travelTime;
                // Equality counts as arrival, so a call made exactly at nextDeadline() lands on
                // the target. Any excess is dropped: at 9 s of 10, a step of 3 s leaves the roof
                // at 10 s, not 12.
                if (target - travelled <= step) {
                    travelled = target;
                    stalled = stalls;
                    event(stalls ? "roof stalled" : "roof open");
                } else {
                    travelled += step;
                }
            } else {
                const bool stalls = stallPoint && *stallPoint < travelled;
                const Duration target = stalls ? *stallPoint : Duration::zero();
                if (travelled - target <= step) {
                    travelled = target;
                    stalled = stalls;
                    event(stalls ? "roof stalled" : "roof closed");
                } else {
                    travelled -= step;
                }
            }
        }
        current = now;
    }
    // Stands outside the test for time having passed, because lineReset() calls in with an
    // unchanged time and a zero boot delay must still bring the greeting.
    if (booting && bootDone <= current) {
        booting = false;
        emitGreeting();
    }
}

void RoofController::lineReset(TimePoint now) {
    advance(now);
    // Nothing sets hangup back to false, so after a hang-up a reset or a drop still moves the roof
    // on but leaves the line's state alone.
    if (hangup) return;
    event("line reset");
    releaseDrive();
    input.clear();
    inputOverflow = false;
    stopArmed = false;
    output.clear();
    lineUp = true;
    booting = true;
    bootDone = current + settings.bootDelay;
    advance(current);
}

// The drive and booting are left as they are: a box dropped while it boots finishes booting, but
// with the line down emitGreeting() sends nothing.
void RoofController::lineDrop(TimePoint now) {
    advance(now);
    if (hangup) return;
    event("line dropped");
    input.clear();
    inputOverflow = false;
    stopArmed = false;
    output.clear();
    lineUp = false;
}

void RoofController::setSafe(bool isSafeNow, TimePoint now) {
    advance(now);
    if (isSafeNow == safe) return;
    safe = isSafeNow;
    event(safe ? "safe" : "unsafe");
    // The interlock stops the roof rather than let it run into a mount that is in the way.
    if (!safe) releaseDrive();
}

bool RoofController::jam(TimePoint now) {
    advance(now);
    if (!motorRunning()) return false;
    // The drive stays latched; the stall flag alone stops the motor.
    stalled = true;
    event("roof jammed");
    return true;
}

// Only startMove() places a stall point, so choosing or clearing the stall fault during a move
// affects the next move, not this one.
void RoofController::setFault(Fault fault, TimePoint now) {
    advance(now);
    if (fault == settings.fault) return;
    settings.fault = fault;
    event(std::string("fault ") + faultName(fault));
}

void RoofController::setFlood(Flood flood, TimePoint now) {
    advance(now);
    if (flood == settings.flood) return;
    settings.flood = flood;
    floodFrame = 0;
    event(std::string("flood ") + floodName(flood));
}

void RoofController::startMove(Drive direction) {
    driveState = direction;
    stalled = false;
    stallPoint.reset();
    if (settings.fault == Fault::Stall) {
        const Duration half = travelTime / 2;
        const Duration point = direction == Drive::Opening ? travelled + half : travelled - half;
        // A point on or past a limit is dropped and the limit ends the move. With 10 s of travel,
        // opening from 0 stalls at 5 s; opening again from there gives 10 s, which is the limit,
        // so the roof opens fully.
        if (point > Duration::zero() && point < travelTime) stallPoint = point;
    }
    const bool opening = direction == Drive::Opening;
    if (motorRunning()) {
        event(opening ? "roof opening" : "roof closing");
    } else {
        event(opening ? "roof already open" : "roof already closed");
    }
}

void RoofController::releaseDrive() {
    // Read before the drive is released, since afterwards the motor never counts as running and
    // the stop would go unlogged.
    const bool wasRunning = motorRunning();
    driveState = Drive::Released;
    stalled = false;
    stallPoint.reset();
    if (wasRunning) event("roof stopped");
}

std::vector<std::string> RoofController::takeEvents() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
}

void RoofController::event(std::string text) {
    events.push_back(std::move(text));
}

}  // namespace yorl::sim
