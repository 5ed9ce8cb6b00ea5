// The notices on their way to a receiver on the loopback: one a kind each period with a count of
// the rest, what a period holds sent as the program ends, retries with a doubling back-off, and a
// full queue that drops and counts.
#include "Notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpReceiver.h"
#include "NotifierFixture.h"
#include "VirtualClock.h"

namespace yorl {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Kind = SessionEvent::Kind;
using test::LoopbackHttpReceiver;

// A clock whose time moves only when the test moves it: a wait on it blocks, in real time, until
// the test has moved the clock past the wait's end or its request is raised.
class ManualClock : public SessionClock {
public:
    // Takes and gives up the lock by itself, so a method that already holds mutex_ must read now_
    // directly: std::mutex cannot be locked twice by one thread.
    TimePoint now() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    // Counts from the same start as event() in the fixture, so a clock moved on by 10 s agrees
    // with an event made with secondsIn 10.
    std::int64_t utcMs() const override {
        return VirtualClock::kStartUtcMs +
               std::chrono::duration_cast<std::chrono::milliseconds>(now() - TimePoint()).count();
    }
    // Returns true when the stop was raised, even if the time had also come, and false when only
    // the time was reached. An end that is not after now_ returns without blocking.
    bool waitUntil(TimePoint until, const StopRequest& stop) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Published under the lock and announced before blocking, so that a test in
        // waitForWaiterUntil() wakes and can then move the clock. The wait below goes in slices of
        // 5 ms because nothing here notifies changed_ when a stop is raised; advance() does, and
        // ends a slice early.
        waitingUntil_ = until;
        changed_.notify_all();
        while (!stop.raised() && now_ < until) changed_.wait_for(lock, 5ms);
        waitingUntil_.reset();
        return stop.raised();
    }
    void advance(std::chrono::milliseconds by) {
        const std::lock_guard<std::mutex> lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }
    // Waits until something waits on the clock for the time given from the start.
    bool waitForWaiterUntil(std::chrono::milliseconds fromStart) {
        // The end must match exactly: 60s is met by a wait until TimePoint() + 60s and not by one
        // until 61s. The 10 s limit is real time, after which the answer is false.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, 10s, [&] { return waitingUntil_ && *waitingUntil_ == TimePoint() + fromStart; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    // Empty while nothing waits. It has room for one waiter: a second wait at the same time would
    // overwrite the first one's end.
    std::optional<TimePoint> waitingUntil_;
};

// The clock goes 0, 10, 60, 120 s. The first refusal goes out at once and opens a period that ends
// at 60 s; the second and third fall inside it and come out as one notice at its end.
TEST(Notifier, SendsOneNoticeAKindEachPeriodAndSaysHowManyMoreCameAtItsEnd) {
    LoopbackHttpReceiver receiver;
    ManualClock clock;
    Reports reports;
    Notifier notifier(settingsFor(receiver), clock, reports.sink());

    notifier.sessionEvent(event(Kind::MoveRefused, 0, "open refused: first"));
    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    clock.advance(10s);
    notifier.sessionEvent(event(Kind::MoveRefused, 10, "open refused: second"));
    notifier.sessionEvent(event(Kind::MoveRefused, 20, "open refused: third"));
    // Another kind has a period of its own.
    notifier.sessionEvent(event(Kind::MoveTimedOut, 20, "open did not complete"));
    ASSERT_TRUE(receiver.waitForRequests(2, 10s));
    // The notifier must be seen waiting for the period's end before the silence is checked. The
    // check itself costs 100 ms of real time, while the clock stands at 10 s.
    ASSERT_TRUE(clock.waitForWaiterUntil(60s));
    EXPECT_FALSE(receiver.waitForRequests(3, 100ms));

    // 10 s + 50 s reaches the end at 60 s exactly. The notice carries the latest event, the third,
    // and counts the second as the 1 more, with that one's time, 00:00:10.
    clock.advance(50s);
    ASSERT_TRUE(receiver.waitForRequests(3, 10s));
    const auto requests = receiver.requests();
    EXPECT_THAT(requests[0].body, HasSubstr("open refused: first"));
    EXPECT_EQ(requests[1].headers.at("title"), "Roof move timed out");
    EXPECT_EQ(requests[2].headers.at("title"), "Roof move refused");
    EXPECT_THAT(requests[2].body,
                HasSubstr("open refused: third\nBy: session\nThe controller said: "
                          "\"opened,unsafe,moving\"\n1 more like this since 00:00:10 UTC, not "
                          "sent one by one.\n"));

    // The notice at the period's end starts the next period.
    notifier.sessionEvent(event(Kind::MoveRefused, 61, "open refused: fourth"));
    // The new period runs from 60 s to 120 s, so the fourth event is held although nothing else of
    // its kind came since. Alone in its period, it goes out without a count.
    ASSERT_TRUE(clock.waitForWaiterUntil(120s));
    EXPECT_EQ(receiver.requests().size(), 3U);
    clock.advance(60s);
    ASSERT_TRUE(receiver.waitForRequests(4, 10s));
    EXPECT_THAT(receiver.requests()[3].body, HasSubstr("open refused: fourth"));
    EXPECT_THAT(receiver.requests()[3].body, ::testing::Not(HasSubstr("more like this")));
    EXPECT_TRUE(reports.lines().empty());
}

TEST(Notifier, WhatAPeriodStillHoldsIsSentAsTheProgramEnds) {
    LoopbackHttpReceiver receiver;
    ManualClock clock;
    {
        // Declared inside the block so that the notifier is destroyed first, then the reports its
        // sink writes to, while the receiver and the clock outlive both.
        Reports reports;
        Notifier notifier(settingsFor(receiver), clock, reports.sink());
        notifier.sessionEvent(event(Kind::MoveStoppedShort, 0, "open stopped: first"));
        ASSERT_TRUE(receiver.waitForRequests(1, 10s));
        notifier.sessionEvent(event(Kind::MoveStoppedShort, 1, "close stopped: second"));
        ASSERT_TRUE(clock.waitForWaiterUntil(60s));
    }
    // The clock was never moved, so the period did not run out: the second notice can only come
    // from the notifier's end. The count is read without waiting, which needs the destructor to
    // return only after that notice has arrived.
    ASSERT_EQ(receiver.requests().size(), 2U);
    EXPECT_THAT(receiver.requests()[1].body, HasSubstr("close stopped: second"));
}

TEST(Notifier, TriesAgainWithABackOffThatDoublesThenGivesUpAndSaysWhy) {
    using Answer = LoopbackHttpReceiver::Answer;
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::size_t requests;
        // The back-off is 2 s and then 4 s: one retry makes 2 s, two make 6 s, and a first try
        // that settles the matter makes 0 s.
        std::chrono::milliseconds waited;  // on the clock, between the tries
        const char* report;                // empty: delivered
    };
    // A 503, a 500 and a missing answer are tried again up to three tries, while a 404 ends it
    // after one. The third field of an answer, when true, makes the receiver hang instead of
    // answering.
    const Case cases[] = {
        {"taken at the second try", {{503, "busy"}, {200, "ok"}}, 2, 2s, ""},
        {"refused every time",
         {{503, ""}, {500, ""}, {503, ""}},
         3,
         6s,
         "the notice \"Roof stop not sent\" was not sent after 3 tries: the receiver answered "
         "with status 503"},
        {"never answered",
         {{200, "", true}, {200, "", true}, {200, "", true}},
         3,
         6s,
         "was not sent after 3 tries: 127.0.0.1:"},
        {"a refusal that would come again",
         {{404, ""}},
         1,
         0s,
         "was not sent after 1 try: the receiver answered with status 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpReceiver receiver;
        receiver.script(c.answers);
        VirtualClock clock;
        Reports reports;
        Notifier::Settings settings = settingsFor(receiver);
        // Keeps the hanging case short, since each of its three tries lasts until this deadline.
        // That time does not show on the virtual clock, which is still expected to read exactly 6
        // s.
        settings.requestDeadline = 200ms;
        Notifier notifier(settings, clock, reports.sink());

        notifier.sessionEvent(event(Kind::StopFailed, 0, "the stop could not be sent"));

        ASSERT_TRUE(receiver.waitForRequests(c.requests, 10s));
        if (std::string(c.report).empty()) {
            // A delivery makes no report to wait for, and the receiver sees the request before the
            // notifier has counted it, so the count is polled for up to 500 times 10 ms, about 5
            // s.
            for (int i = 0; i < 500 && notifier.delivered() == 0; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(notifier.delivered(), 1U);
        } else {
            ASSERT_TRUE(reports.waitFor(1));
            EXPECT_THAT(reports.lines().at(0), HasSubstr(c.report));
            EXPECT_EQ(notifier.delivered(), 0U);
        }
        // Compared exactly, and only after the outcome is known, so that a try too many fails the
        // test as well as one too few.
        EXPECT_EQ(receiver.requests().size(), c.requests);
        EXPECT_EQ(clock.now() - SessionClock::TimePoint(), c.waited);
        for (const auto& request : receiver.requests()) {
            EXPECT_EQ(request.body, receiver.requests().front().body);
        }
    }
}

// One event is in flight, held by the hanging receiver, when five more arrive. The queue takes the
// first two and the other three are dropped, so it is the newest that are lost.
TEST(Notifier, EventsBeyondTheQueueAreDroppedAndCounted) {
    LoopbackHttpReceiver receiver;
    receiver.script({{200, "", true}});
    VirtualClock clock;
    Reports reports;
    Notifier::Settings settings = settingsFor(receiver);
    settings.queueLimit = 2;
    settings.tries = 1;
    // The five events must be queued within this second, before the hanging request gives up and
    // the queue starts to empty.
    settings.requestDeadline = 1s;
    Notifier notifier(settings, clock, reports.sink());

    notifier.sessionEvent(event(Kind::MoveRefused, 0, "held up by a receiver that hangs"));
    // Once the request has arrived, its event no longer takes a place in the queue. Without this
    // wait it could still be there and change the number dropped.
    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    for (const Kind kind : {Kind::MoveTimedOut, Kind::MoveStoppedShort, Kind::StopFailed,
                            Kind::UnsafeDuringMove, Kind::MoveTimedOut}) {
        notifier.sessionEvent(event(kind, 1, "while the receiver hangs"));
    }

    ASSERT_TRUE(reports.waitFor(2));
    EXPECT_THAT(reports.lines()[0], HasSubstr("\"Roof move refused\" was not sent after 1 try"));
    EXPECT_EQ(reports.lines()[1],
              "3 notices were dropped: more events came at once than the queue holds");
    // Just the first request was scripted to hang. The two queued notices follow in the order
    // their events came.
    ASSERT_TRUE(receiver.waitForRequests(3, 10s));
    EXPECT_EQ(receiver.requests()[1].headers.at("title"), "Roof move timed out");
    EXPECT_EQ(receiver.requests()[2].headers.at("title"), "Roof stopped short");
}

}  // namespace
}  // namespace yorl
