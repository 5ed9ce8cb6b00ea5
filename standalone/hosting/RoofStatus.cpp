/*
 * Turns the raw bytes of a controller reply into a RoofStatus and its fields into fixed words.
 * lastRoofStatus takes the bytes from the wire monitor, fromReply has CYORL parse them once, and
 * the word methods read the stored result. A field without a usable value gets a fallback word, so
 * the returned pointers are never null, and they outlive the status.
 */
#include "RoofStatus.h"

#include "WireMonitor.h"

namespace yorl {

RoofStatus RoofStatus::fromReply(const std::string& bytes) {
    RoofStatus status;
    status.reply = bytes;
    // One terminator at most is removed, and a reply without one is kept whole; the empty check
    // must come first because back() needs a character.
    if (!status.reply.empty() && status.reply.back() == WireMonitor::kReplyTerminator) {
        status.reply.pop_back();
    }
    status.reading = CYORL::readStatusReply(status.reply.c_str());
    return status;
}

bool RoofStatus::readable() const {
    // The motion word plays no part in this test, so motion() may still give "none" or "unknown"
    // when it is true.
    return reading.readable && reading.roofStated && reading.safety != SafetyWord::None;
}

const char* RoofStatus::roof() const {
    if (!reading.readable || !reading.roofStated) return "unknown";
    switch (reading.roof) {
        case RoofState::Open:
            return "open";
        case RoofState::Closed:
            return "closed";
        case RoofState::Moving:
            return "moving";
        case RoofState::Unknown:
            break;
    }
    return "unknown";
}

const char* RoofStatus::safety() const {
    if (!reading.readable) return "unknown";
    switch (reading.safety) {
        case SafetyWord::Safe:
            return "safe";
        case SafetyWord::Unsafe:
            return "unsafe";
        case SafetyWord::None:
            break;
    }
    return "unknown";
}

const char* RoofStatus::motion() const {
    if (!reading.readable) return "none";
    switch (reading.motion) {
        case MotionWord::AtRestOpened:
            return "at-rest-open";
        case MotionWord::AtRestClosed:
            return "at-rest-closed";
        case MotionWord::Moving:
            return "moving";
        // "unknown" means the controller sent this motion value; "none" below means there was no
        // motion word or no readable reply.
        case MotionWord::Unknown:
            return "unknown";
        case MotionWord::None:
            break;
    }
    return "none";
}

const char* motionPhrase(MotionWord motion) {
    switch (motion) {
        case MotionWord::AtRestOpened:
            return "at rest on the open limit";
        case MotionWord::AtRestClosed:
            return "at rest on the closed limit";
        case MotionWord::Moving:
            return "moving";
        case MotionWord::Unknown:
            // The same value that motion() calls "unknown" is spelled out here for a sentence.
            return "at rest between the limits";
        case MotionWord::None:
            break;
    }
    return "no motion word";
}

const char* safetyPhrase(SafetyWord safety) {
    switch (safety) {
        case SafetyWord::Safe:
            return "safe";
        case SafetyWord::Unsafe:
            return "unsafe";
        case SafetyWord::None:
            break;
    }
    return "no safety word";
}

RoofStatus lastRoofStatus(const WireMonitor& wire) {
    return RoofStatus::fromReply(wire.lastReply());
}

}  // namespace yorl
