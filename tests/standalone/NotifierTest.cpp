// The notices of the events that need a person, against a receiver on the loopback.
#include "Notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpReceiver.h"
#include "RoofDirection.h"
#include "SessionRig.h"
#include "VirtualClock.h"

namespace yorl {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = SessionEvent::Kind;
using test::LoopbackHttpReceiver;

// A clock whose time moves only when the test moves it: a wait on it blocks, in real time, until
// the test has moved the clock past the wait's end or its request is raised.
class ManualClock : public SessionClock {
public:
    TimePoint now() const override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    std::int64_t utcMs() const override {
        return VirtualClock::kStartUtcMs +
               std::chrono::duration_cast<std::chrono::milliseconds>(now() - TimePoint()).count();
    }
    bool waitUntil(TimePoint until, const StopRequest& stop) override {
        std::unique_lock<std::mutex> lock(mutex_);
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
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, 10s, [&] { return waitingUntil_ && *waitingUntil_ == TimePoint() + fromStart; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    std::optional<TimePoint> waitingUntil_;
};

// Keeps what the notifier reports and lets the test wait for it.
class Reports {
public:
    Notifier::Report sink() {
        return [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

SessionEvent event(Kind kind, std::int64_t secondsIn, const std::string& detail) {
    SessionEvent made;
    made.utcMs = VirtualClock::kStartUtcMs + secondsIn * 1000;
    made.host = "yorl-alpaca";
    made.kind = kind;
    made.who = "session";
    made.detail = detail;
    made.reply = "opened,unsafe,moving";
    return made;
}

Notifier::Settings settingsFor(const LoopbackHttpReceiver& receiver) {
    Notifier::Settings settings;
    settings.url = receiver.url("/roof");
    return settings;
}

TEST(Notifier, PostsThePlainTextFormWithTitlePriorityAndTags) {
    LoopbackHttpReceiver receiver;
    VirtualClock clock;
    Reports reports;
    Notifier notifier(settingsFor(receiver), clock, reports.sink());

    notifier.sessionEvent(
        event(Kind::UnsafeDuringMove, 5, "open stopped: the controller reports the roof unsafe"));

    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    const auto request = receiver.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/roof");
    EXPECT_EQ(request.headers.at("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(request.headers.at("title"), "Roof unsafe during a move");
    EXPECT_EQ(request.headers.at("priority"), "urgent");
    EXPECT_EQ(request.headers.at("tags"), "rotating_light");
    EXPECT_EQ(request.body,
              "open stopped: the controller reports the roof unsafe\n"
              "By: session\n"
              "The controller said: \"opened,unsafe,moving\"\n"
              "yorl-alpaca, 2026-01-01 00:00:05 UTC");
    EXPECT_TRUE(reports.lines().empty());
}

TEST(Notifier, PostsTheJsonFormWithEveryFieldAndValidJsonWhateverTheBytes) {
    LoopbackHttpReceiver receiver;
    VirtualClock clock;
    Reports reports;
    Notifier::Settings settings = settingsFor(receiver);
    settings.format = NoticeFormat::Json;
    Notifier notifier(settings, clock, reports.sink());

    SessionEvent stoppedShort =
        event(Kind::MoveStoppedShort, 61, "open stopped: the roof came to rest \"short\"");
    // UTF-8 from a client stands as it is; a byte that is no UTF-8 cannot, and the body must
    // still parse.
    stoppedShort.who = "ClientID 7 at Zo\u00eb's laptop";
    stoppedShort.reply = "closed,safe,\xff\x01";
    notifier.sessionEvent(stoppedShort);

    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    const auto request = receiver.requests().at(0);
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.count("title"), 0U);
    const nlohmann::json body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body.at("title"), "Roof stopped short");
    EXPECT_EQ(body.at("priority"), 4);
    EXPECT_EQ(body.at("tags"), nlohmann::json::array({"warning"}));
    EXPECT_EQ(body.at("kind"), "move-stopped-short");
    EXPECT_EQ(body.at("host"), "yorl-alpaca");
    EXPECT_EQ(body.at("who"), "ClientID 7 at Zo\u00eb's laptop");
    EXPECT_EQ(body.at("detail"), "open stopped: the roof came to rest \"short\"");
    EXPECT_EQ(body.at("reply"), "closed,safe,\ufffd\u0001");
    EXPECT_EQ(body.at("time"), "2026-01-01T00:01:01Z");
    EXPECT_EQ(body.at("more"), 0);
    EXPECT_THAT(body.at("message").get<std::string>(),
                HasSubstr("\nThe controller said: \"closed,safe,\\xff\\x01\""));
}

TEST(Notifier, SendsOnlyTheKindsChosenAndNoneForEventsThatNeedNobody) {
    LoopbackHttpReceiver receiver;
    VirtualClock clock;
    Reports reports;
    Notifier::Settings settings = settingsFor(receiver);
    settings.kinds = {Kind::MoveTimedOut};
    Notifier notifier(settings, clock, reports.sink());

    notifier.sessionEvent(event(Kind::MoveRefused, 1, "open refused"));
    notifier.sessionEvent(event(Kind::LinkMade, 2, "linked"));
    notifier.sessionEvent(event(Kind::MoveReached, 3, "open reached"));
    notifier.sessionEvent(event(Kind::MoveTimedOut, 4, "open did not complete within 60.0 s"));

    // Events are sent in the order they came, so that the one chosen arriving means the others
    // were passed over.
    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    EXPECT_FALSE(receiver.waitForRequests(2, 300ms));
    EXPECT_EQ(receiver.requests().at(0).headers.at("title"), "Roof move timed out");
}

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
    ASSERT_TRUE(clock.waitForWaiterUntil(60s));
    EXPECT_FALSE(receiver.waitForRequests(3, 100ms));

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
        Reports reports;
        Notifier notifier(settingsFor(receiver), clock, reports.sink());
        notifier.sessionEvent(event(Kind::MoveStoppedShort, 0, "open stopped: first"));
        ASSERT_TRUE(receiver.waitForRequests(1, 10s));
        notifier.sessionEvent(event(Kind::MoveStoppedShort, 1, "close stopped: second"));
        ASSERT_TRUE(clock.waitForWaiterUntil(60s));
    }
    ASSERT_EQ(receiver.requests().size(), 2U);
    EXPECT_THAT(receiver.requests()[1].body, HasSubstr("close stopped: second"));
}

TEST(Notifier, TriesAgainWithABackOffThatDoublesThenGivesUpAndSaysWhy) {
    using Answer = LoopbackHttpReceiver::Answer;
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::size_t requests;
        std::chrono::milliseconds waited;  // on the clock, between the tries
        const char* report;                // empty: delivered
    };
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
        settings.requestDeadline = 200ms;
        Notifier notifier(settings, clock, reports.sink());

        notifier.sessionEvent(event(Kind::StopFailed, 0, "the stop could not be sent"));

        ASSERT_TRUE(receiver.waitForRequests(c.requests, 10s));
        if (std::string(c.report).empty()) {
            for (int i = 0; i < 500 && notifier.delivered() == 0; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(notifier.delivered(), 1U);
        } else {
            ASSERT_TRUE(reports.waitFor(1));
            EXPECT_THAT(reports.lines().at(0), HasSubstr(c.report));
            EXPECT_EQ(notifier.delivered(), 0U);
        }
        EXPECT_EQ(receiver.requests().size(), c.requests);
        EXPECT_EQ(clock.now() - SessionClock::TimePoint(), c.waited);
        for (const auto& request : receiver.requests()) {
            EXPECT_EQ(request.body, receiver.requests().front().body);
        }
    }
}

TEST(Notifier, EventsBeyondTheQueueAreDroppedAndCounted) {
    LoopbackHttpReceiver receiver;
    receiver.script({{200, "", true}});
    VirtualClock clock;
    Reports reports;
    Notifier::Settings settings = settingsFor(receiver);
    settings.queueLimit = 2;
    settings.tries = 1;
    settings.requestDeadline = 1s;
    Notifier notifier(settings, clock, reports.sink());

    notifier.sessionEvent(event(Kind::MoveRefused, 0, "held up by a receiver that hangs"));
    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    for (const Kind kind : {Kind::MoveTimedOut, Kind::MoveStoppedShort, Kind::StopFailed,
                            Kind::UnsafeDuringMove, Kind::MoveTimedOut}) {
        notifier.sessionEvent(event(kind, 1, "while the receiver hangs"));
    }

    ASSERT_TRUE(reports.waitFor(2));
    EXPECT_THAT(reports.lines()[0], HasSubstr("\"Roof move refused\" was not sent after 1 try"));
    EXPECT_EQ(reports.lines()[1],
              "3 notices were dropped: more events came at once than the queue holds");
    ASSERT_TRUE(receiver.waitForRequests(3, 10s));
    EXPECT_EQ(receiver.requests()[1].headers.at("title"), "Roof move timed out");
    EXPECT_EQ(receiver.requests()[2].headers.at("title"), "Roof stopped short");
}

TEST(NoticeKinds, AreReadFromTheirEventNames) {
    struct Case {
        const char* list;
        std::set<Kind> kinds;
        const char* failure;
    };
    const std::set<Kind> every = {
        Kind::MoveStoppedShort,  Kind::MoveRefused, Kind::MoveTimedOut,  Kind::UnsafeDuringMove,
        Kind::StopFailed,        Kind::LinkLost,    Kind::WeatherUnsafe, Kind::WatchdogLapsed,
        Kind::GuardCloseRefused, Kind::GuardHeldOff};
    const Case cases[] = {
        {"all", every, ""},
        {"move-refused,move-timed-out", {Kind::MoveRefused, Kind::MoveTimedOut}, ""},
        {"stop-failed", {Kind::StopFailed}, ""},
        {"unsafe-during-move,all", every, ""},
        {"link-made", {}, "no notice is sent for \"link-made\": the kinds are all, "},
        {"", {}, "no notice is sent for \"\""},
        {"move-refused,", {}, "no notice is sent for \"\""},
        {"Move-Refused", {}, "no notice is sent for \"Move-Refused\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::set<Kind> kinds = {Kind::LinkMade};
        const std::optional<std::string> failure = readNoticeKinds(c.list, kinds);
        if (std::string(c.failure).empty()) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(kinds, c.kinds);
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_THAT(*failure, HasSubstr(c.failure));
            EXPECT_THAT(*failure, HasSubstr("move-stopped-short"));
            EXPECT_EQ(kinds, std::set<Kind>{Kind::LinkMade});  // left as it was
        }
    }
}

// The stop the session makes on an unsafe reply goes out while the notice of that reply is still
// waiting on a receiver that never answers.
TEST(NotifierInASession, AReceiverThatHangsNeverHoldsUpTheStop) {
    auto hanging = std::make_unique<LoopbackHttpReceiver>();
    LoopbackHttpReceiver& receiver = *hanging;
    receiver.setStandingAnswer({200, "", true});
    SessionRig rig;
    Reports reports;
    Notifier::Settings settings = settingsFor(receiver);
    settings.requestDeadline = 60s;
    settings.tries = 1;
    auto notifier = std::make_unique<Notifier>(settings, rig.clock, reports.sink());
    rig.session.reset();
    rig.session = std::make_unique<RoofSession>(*rig.driver, rig.request, rig.clock,
                                                SessionRig::defaultSettings(), notifier.get());
    rig.link("closed,safe,not_moving_c");
    rig.line->answer({ControllerLine::reply("closed,safe,not_moving_c"),
                      ControllerLine::reply("closed,safe,moving"),
                      ControllerLine::reply("opened,unsafe,moving"),
                      ControllerLine::reply("closed,unsafe,not_moving_c")});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    const std::size_t before = rig.line->commandCount();

    // Two looks: the second reads unsafe, and the session stops the roof.
    auto polls = std::async(std::launch::async, [&] {
        (void)rig.pollWhenDue();
        return rig.pollWhenDue();
    });
    ASSERT_EQ(polls.wait_for(20s), std::future_status::ready) << "the session waited on the notice";
    const PollReport report = polls.get();
    EXPECT_EQ(report.verdict, MoveVerdict::Unsafe);
    ASSERT_TRUE(report.stop.has_value());
    EXPECT_TRUE(report.stop->sent());
    EXPECT_THAT(rig.line->commandsFrom(before), ElementsAre("get#", "get#", "x#", "y#", "get#"));
    // The notice is on its way, held by the receiver.
    ASSERT_TRUE(receiver.waitForRequests(1, 10s));
    EXPECT_EQ(receiver.requests()[0].headers.at("title"), "Roof unsafe during a move");
    EXPECT_EQ(notifier->delivered(), 0U);

    rig.session.reset();
    // The receiver lets go of the connection as it ends, so that the notifier's end need not
    // wait out the request's deadline.
    hanging.reset();
    notifier.reset();
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_THAT(reports.lines()[0], HasSubstr("\"Roof unsafe during a move\" was not sent"));
}

}  // namespace
}  // namespace yorl
