// The notices of the events that need a person, against a receiver on the loopback: their two
// forms, the kinds chosen and how they are named, and a session whose stop a hanging receiver
// never holds up.
#include "Notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpReceiver.h"
#include "NotifierFixture.h"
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
