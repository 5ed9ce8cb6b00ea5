// How the tests of late replies judge a roof move: the bound within which a late reply may still
// come, and whether the move went out on the reply to its own status query.
#pragma once

#include <chrono>
#include <sstream>
#include <string>

#include "CYORL.h"
#include "LateAnsweringLine.h"

using Milliseconds = LateAnsweringLine::Milliseconds;

inline constexpr Milliseconds kBound{CYORL::kLateReplyBoundMs};

// A move's status reply, told by the line: whether it answered the move's own query.
inline std::string describe(const LateAnsweringLine& line, const LateAnsweringLine::Move& move) {
    std::ostringstream out;
    out << move.command << " after query " << move.query;
    if (move.lastReply < 0) return out.str() + " with no reply read";
    const LateAnsweringLine::Answer& reply = line.answers()[move.lastReply];
    out << " on the reply to "
        << (reply.query >= 0 ? "query " + std::to_string(reply.query) : "\"" + reply.command + "\"")
        << ", which came "
        << std::chrono::duration_cast<Milliseconds>(reply.done - reply.asked).count()
        << " ms after it";
    return out.str();
}

inline bool onItsOwnReply(const LateAnsweringLine& line, const LateAnsweringLine::Move& move) {
    if (move.lastReply < 0) return false;
    const LateAnsweringLine::Answer& reply = line.answers()[move.lastReply];
    return reply.query >= 0 && reply.query == move.query;
}
