#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "RoofController.h"

namespace yorl::sim {

// When each message of the box starts and how its bytes follow one another: the late and slow
// controllers a real line can have at its far end. The greeting always goes out at once (the boot
// delay says when it comes) and at the line speed; the delays and the dribble are for the answers
// to commands. Nothing here reads a clock: a plan is a delay from the moment the box said the
// message, and the gap between its bytes.
class ReplyTiming {
public:
    using Duration = std::chrono::steady_clock::duration;
    using Milliseconds = std::chrono::milliseconds;

    // A delay drawn afresh for each answer, evenly from least to most, both included.
    struct Span {
        Milliseconds least{0};
        Milliseconds most{0};
        bool operator==(const Span& other) const {
            return least == other.least && most == other.most;
        }
    };

    struct Settings {
        Milliseconds replyDelay{0};   // before every answer, the status reply included
        Milliseconds statusDelay{0};  // before the status reply, on top of replyDelay
        Span answerDelay;             // before every other answer, on top of replyDelay
        Milliseconds dribble{0};      // from one byte of an answer to the next; 0: the line speed
        std::uint32_t seed = 1;       // of the draws from answerDelay, so that runs repeat
    };

    struct Plan {
        Duration delay{};    // from the moment the box said the message to its first byte
        Duration spacing{};  // from one byte's start to the next's; zero: the line speed
    };

    static constexpr Milliseconds kLongest{60000};

    explicit ReplyTiming(const Settings& settings);

    Plan plan(RoofController::Message::Kind kind);

    void setReplyDelay(Milliseconds delay) { current.replyDelay = delay; }
    void setStatusDelay(Milliseconds delay) { current.statusDelay = delay; }
    void setAnswerDelay(Span span) { current.answerDelay = span; }
    void setDribble(Milliseconds gap) { current.dribble = gap; }

    // "MS": whole milliseconds from 0 to kLongest.
    static std::optional<Milliseconds> millisecondsFromText(std::string_view text);
    // "MS" or "LEAST-MOST", each whole milliseconds from 0 to kLongest, LEAST not above MOST.
    static std::optional<Span> spanFromText(std::string_view text);
    // "50 ms" or "0-50 ms", for a log line.
    static std::string describe(Span span);
    static std::string describe(Milliseconds delay);

private:
    Settings current;
    std::mt19937 draws;
};

}  // namespace yorl::sim
