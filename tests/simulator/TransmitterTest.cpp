// The box's side of the line in virtual time: late, slow and flooding controllers, byte for byte
// and moment for moment, as a client reading the line would meet them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "ReplyTiming.h"
#include "RoofController.h"
#include "Transmitter.h"

using namespace std::chrono_literals;
using ::testing::StartsWith;
using Box = yorl::sim::RoofController;
using yorl::sim::ReplyTiming;
using yorl::sim::Transmitter;

namespace {

const std::string kGreeting = "YORL roll-off roof controller 1.0#";

// A booted box and its transmitter on a clock that moves only when the test says so; the test
// plays the client, reading what the line has delivered.
class VirtualLine {
public:
    explicit VirtualLine(const ReplyTiming::Settings& timing, Box::Flood flood = Box::Flood::Off)
        : box(config(flood), now), transmitter(9600, timing) {
        box.lineReset(now);
        wait(300ms);  // the boot delay
        booted = now;
    }

    static Box::Config config(Box::Flood flood) {
        Box::Config settings;
        settings.flood = flood;
        return settings;
    }

    void send(std::string_view bytes) {
        box.receive(bytes, now);
        transmitter.take(box, now);
    }
    void wait(Box::Duration span) {
        now += span;
        box.advance(now);
        transmitter.take(box, now);
    }
    // The client waits for the greeting and reads it.
    std::string greeting() {
        wait(50ms);
        return read();
    }
    // Everything the line has delivered by now.
    std::string read() {
        const std::size_t count = transmitter.line().due(now);
        std::string bytes(transmitter.line().pending().substr(0, count));
        transmitter.line().consume(count);
        return bytes;
    }
    Box::Duration byte() const { return transmitter.line().byteTime(); }

    Box::TimePoint now{};
    Box::TimePoint booted{};
    Box box;
    Transmitter transmitter;
};

ReplyTiming::Settings timing(std::chrono::milliseconds reply, std::chrono::milliseconds status,
                             ReplyTiming::Span answer, std::chrono::milliseconds dribble) {
    ReplyTiming::Settings settings;
    settings.replyDelay = reply;
    settings.statusDelay = status;
    settings.answerDelay = answer;
    settings.dribble = dribble;
    return settings;
}

TEST(Transmitter, TheGreetingGoesAtTheLineSpeedWhateverTheAnswersDo) {
    VirtualLine line(timing(1000ms, 1000ms, {1000ms, 1000ms}, 500ms));
    const int bytes = static_cast<int>(kGreeting.size());
    line.wait(bytes * line.byte() - 1ns);
    EXPECT_EQ(line.read(), kGreeting.substr(0, kGreeting.size() - 1));
    line.wait(1ns);
    EXPECT_EQ(line.read(), "#");
}

TEST(Transmitter, AReplyDelayHoldsBackTheFirstByteOfEveryAnswer) {
    VirtualLine line(timing(200ms, 0ms, {0ms, 0ms}, 0ms));
    ASSERT_EQ(line.greeting(), kGreeting);
    line.send("get#");
    line.wait(200ms + line.byte() - 1ns);
    EXPECT_EQ(line.read(), "");
    line.wait(1ns);
    EXPECT_EQ(line.read(), "c");
    line.wait(1s);
    EXPECT_EQ(line.read(), "losed,safe,not_moving_c#");

    line.send("x#");
    line.wait(200ms + line.byte() - 1ns);
    EXPECT_EQ(line.read(), "");
    line.wait(2 * line.byte());
    EXPECT_EQ(line.read(), "ok");
}

TEST(Transmitter, ADribbleSendsOneByteOfTheReplyEveryPeriod) {
    VirtualLine line(timing(0ms, 0ms, {0ms, 0ms}, 100ms));
    ASSERT_EQ(line.greeting(), kGreeting);
    line.send("get#");
    const std::string reply = "closed,safe,not_moving_c#";
    // Byte k arrives one byte time and k periods after the question.
    line.wait(line.byte() + 999ms);
    EXPECT_EQ(line.read(), reply.substr(0, 10));
    line.wait(1401ms - 1ns);
    EXPECT_EQ(line.read(), reply.substr(10, reply.size() - 11));
    line.wait(1ns);
    EXPECT_EQ(line.read(), "#");
}

TEST(Transmitter, LateAnswersToTheStopPairArriveAfterTheNextQuestionBeforeItsReply) {
    VirtualLine line(timing(0ms, 0ms, {40ms, 40ms}, 0ms));
    ASSERT_EQ(line.greeting(), kGreeting);
    line.send("x#");
    line.send("y#");
    line.wait(1ms);
    // The client purges before its next question: nothing of the answers has come yet.
    EXPECT_EQ(line.read(), "");
    line.send("get#");
    line.wait(100ms);
    const std::string arrived = line.read();
    EXPECT_EQ(arrived, "ok#ok#closed,safe,not_moving_c#");
    // Read up to the first "#", the status query meets the stop's answer.
    EXPECT_EQ(arrived.substr(0, arrived.find('#') + 1), "ok#");
}

TEST(Transmitter, AStatusReplyPastTheTimeOutIsTheFirstAnswerToTheNextQuestion) {
    VirtualLine line(timing(0ms, 5050ms, {0ms, 0ms}, 0ms));
    ASSERT_EQ(line.greeting(), kGreeting);
    line.send("get#");
    line.wait(5000ms);
    EXPECT_EQ(line.read(), "");  // the client gives up here
    line.box.setSafe(false, line.now);
    line.wait(1ms);
    line.send("get#");
    line.wait(100ms);
    // What comes is the answer to the first question, safe, while the box says unsafe now.
    EXPECT_EQ(line.read(), "closed,safe,not_moving_c#");
    EXPECT_EQ(line.box.status(), "closed,unsafe,not_moving_c#");
    line.wait(5050ms);
    EXPECT_EQ(line.read(), "closed,unsafe,not_moving_c#");
}

TEST(Transmitter, AFloodFillsTheLineWithoutAGapAndDrownsTheAnswers) {
    VirtualLine line(timing(0ms, 0ms, {0ms, 0ms}, 0ms), Box::Flood::Raw);
    std::string received;
    const Box::TimePoint start = line.booted;
    for (int step = 0; step < 1000; ++step) {
        if (step == 500) line.send("get#open#");
        line.wait(1ms);
        received += line.read();
    }
    // The greeting left at the end of the boot; every byte time since has carried a byte.
    EXPECT_EQ(received.size(), static_cast<std::size_t>((line.now - start) / line.byte()));
    EXPECT_THAT(received, StartsWith(kGreeting));
    const std::string flood = received.substr(kGreeting.size());
    EXPECT_TRUE(std::none_of(flood.begin(), flood.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(line.box.drive(), Box::Drive::Opening);
}

}  // namespace
