/*
 * Turns the kind of a message into a wait before its first byte and a gap between bytes, and
 * converts such times from and to text. Each plan reads the settings as they stand, so a change
 * reaches only plans made later. Planning alters nothing but the random engine, whose draws follow
 * the seed.
 */
#include "ReplyTiming.h"

#include <charconv>

namespace yorl::sim {

ReplyTiming::ReplyTiming(const Settings& settings) : current(settings), draws(settings.seed) {}

ReplyTiming::Plan ReplyTiming::plan(RoofController::Message::Kind kind) {
    using Kind = RoofController::Message::Kind;
    Plan plan;
    if (kind == Kind::Greeting) return plan;
    Milliseconds delay = current.replyDelay;
    if (kind == Kind::StatusReply) {
        delay += current.statusDelay;
    } else {
        const Span& span = current.answerDelay;
        Milliseconds extra = span.least;
        // A span without width gives its lower end and takes no draw, so the sequence does not
        // move on.
        if (span.most > span.least) {
            // The engine's numbers are the same on every standard library, unlike the
            // distributions', so a seed gives the same draws everywhere.
            const auto width = static_cast<std::uint64_t>((span.most - span.least).count()) + 1U;
            // For 10 to 12 ms the width is 3; a draw of 7 leaves 1, so the extra wait is 11 ms.
            extra += Milliseconds(static_cast<Milliseconds::rep>(draws() % width));
        }
        delay += extra;
    }
    plan.delay = delay;
    plan.spacing = current.dribble;
    return plan;
}

std::optional<ReplyTiming::Milliseconds> ReplyTiming::millisecondsFromText(std::string_view text) {
    long long value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Parsing halts at the first byte outside the number, so "50ms" ends short and is refused, as
    // is a leading space.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    if (value < 0 || value > kLongest.count()) return std::nullopt;
    return Milliseconds(value);
}

std::optional<ReplyTiming::Span> ReplyTiming::spanFromText(std::string_view text) {
    // The first dash splits the text, so "-5" has an empty lower end and fails.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        const std::optional<Milliseconds> exact = millisecondsFromText(text);
        if (!exact) return std::nullopt;
        return Span{*exact, *exact};
    }
    const std::optional<Milliseconds> least = millisecondsFromText(text.substr(0, dash));
    const std::optional<Milliseconds> most = millisecondsFromText(text.substr(dash + 1));
    if (!least || !most || *least > *most) return std::nullopt;
    return Span{*least, *most};
}

std::string ReplyTiming::describe(Span span) {
    if (span.least == span.most) return describe(span.least);
    return std::to_string(span.least.count()) + "-" + std::to_string(span.most.count()) + " ms";
}

std::string ReplyTiming::describe(Milliseconds delay) {
    return std::to_string(delay.count()) + " ms";
}

}  // namespace yorl::sim
