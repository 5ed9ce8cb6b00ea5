// When each kind of message starts and how fast its bytes follow, and how the timing is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ReplyTiming.h"

using namespace std::chrono_literals;
using yorl::sim::ReplyTiming;
using Kind = yorl::sim::RoofController::Message::Kind;

namespace {

// Builds settings from the four timings and leaves the seed at its default; answerDelays sets the
// seed itself.
ReplyTiming::Settings settings(std::chrono::milliseconds reply, std::chrono::milliseconds status,
                               ReplyTiming::Span answer, std::chrono::milliseconds dribble) {
    ReplyTiming::Settings timing;
    timing.replyDelay = reply;
    timing.statusDelay = status;
    timing.answerDelay = answer;
    timing.dribble = dribble;
    return timing;
}

TEST(ReplyTiming, TheGreetingAlwaysGoesAtOnceAndAtTheLineSpeed) {
    // All the timings are nonzero, so the zeros expected below can come only from the special
    // treatment of the greeting.
    ReplyTiming timing(settings(100ms, 200ms, {300ms, 300ms}, 40ms));
    const ReplyTiming::Plan plan = timing.plan(Kind::Greeting);
    EXPECT_EQ(plan.delay, 0ms);
    EXPECT_EQ(plan.spacing, 0ms);
}

TEST(ReplyTiming, EachKindOfAnswerAddsItsOwnDelayToTheReplyDelay) {
    // A range with equal ends leaves nothing to chance, so the sums are exact: 100 + 5050 = 5150
    // ms for the status reply and 100 + 30 = 130 ms for the answer.
    ReplyTiming timing(settings(100ms, 5050ms, {30ms, 30ms}, 40ms));
    const ReplyTiming::Plan status = timing.plan(Kind::StatusReply);
    EXPECT_EQ(status.delay, 5150ms);
    EXPECT_EQ(status.spacing, 40ms);
    const ReplyTiming::Plan answer = timing.plan(Kind::Answer);
    EXPECT_EQ(answer.delay, 130ms);
    EXPECT_EQ(answer.spacing, 40ms);

    // Changed at run time, the timing holds for the next plan.
    timing.setReplyDelay(0ms);
    timing.setStatusDelay(0ms);
    timing.setAnswerDelay({0ms, 0ms});
    timing.setDribble(0ms);
    for (const Kind kind : {Kind::StatusReply, Kind::Answer}) {
        EXPECT_EQ(timing.plan(kind).delay, 0ms);
        EXPECT_EQ(timing.plan(kind).spacing, 0ms);
    }
}

std::vector<ReplyTiming::Duration> answerDelays(std::uint32_t seed, ReplyTiming::Span span,
                                                int count) {
    // The other delays are zero, so the delay of each plan is the drawn value itself. A new
    // ReplyTiming per call starts the sequence from its seed.
    ReplyTiming::Settings chosen = settings(0ms, 0ms, span, 0ms);
    chosen.seed = seed;
    ReplyTiming timing(chosen);
    std::vector<ReplyTiming::Duration> delays;
    delays.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) delays.push_back(timing.plan(Kind::Answer).delay);
    return delays;
}

TEST(ReplyTiming, AnswerDelaysAreDrawnOverTheWholeRangeAndRepeatWithTheSeed) {
    const std::vector<ReplyTiming::Duration> drawn = answerDelays(7, {0ms, 50ms}, 2000);
    // The set drops repeats and sorts, so its size counts the distinct delays, and its first and
    // last entries are the smallest and largest drawn. The chance that a given value is missed is
    // (50/51)^2000, about 6 in 10^18, and the fixed seed repeats the same draws in each run.
    std::set<ReplyTiming::Duration> seen(drawn.begin(), drawn.end());
    // 2000 draws from 51 values: each value is all but certain to come up, the ends included.
    EXPECT_EQ(seen.size(), 51U);
    EXPECT_EQ(*seen.begin(), 0ms);
    EXPECT_EQ(*seen.rbegin(), 50ms);

    EXPECT_EQ(answerDelays(7, {0ms, 50ms}, 2000), drawn);
    EXPECT_NE(answerDelays(8, {0ms, 50ms}, 2000), drawn);
    // The status reply takes no draw: it stays prompt whatever the answers do.
    ReplyTiming timing(settings(0ms, 0ms, {0ms, 50ms}, 0ms));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(timing.plan(Kind::StatusReply).delay, 0ms);
}

// A text and the span it should give; no span means that the text must be refused.
struct SpanText {
    const char* text;
    std::optional<ReplyTiming::Span> span;
};

TEST(ReplyTiming, ReadsADelayOrARangeOfWholeMillisecondsWithinAMinute) {
    using Span = ReplyTiming::Span;
    // Both ends count as part of the range and 60000 is still allowed. The longest number exceeds
    // even an unsigned 64-bit integer, so it must be refused and not wrap round to a small delay.
    const std::vector<SpanText> cases = {
        {"0", Span{0ms, 0ms}},
        {"50", Span{50ms, 50ms}},
        {"0-50", Span{0ms, 50ms}},
        {"20-20", Span{20ms, 20ms}},
        {"60000", Span{60000ms, 60000ms}},
        {"60001", std::nullopt},
        {"50-0", std::nullopt},
        {"-5", std::nullopt},
        {"5-", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"10ms", std::nullopt},
        {" 10", std::nullopt},
        {"1-2-3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const SpanText& c : cases) {
        // The quotes make a leading blank visible in the failure message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ReplyTiming::spanFromText(c.text), c.span);
    }
    EXPECT_EQ(ReplyTiming::millisecondsFromText("5050"), 5050ms);
    // A single delay is read more strictly than a span: the range accepted above is refused here.
    EXPECT_FALSE(ReplyTiming::millisecondsFromText("0-50").has_value());
    EXPECT_EQ(ReplyTiming::describe(Span{0ms, 50ms}), "0-50 ms");
    // A range with equal ends is written as a single number, in the shorter of the two forms that
    // spanFromText reads.
    EXPECT_EQ(ReplyTiming::describe(Span{20ms, 20ms}), "20 ms");
}

}  // namespace
