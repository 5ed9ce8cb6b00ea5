// The fault modes: what each puts on the line in place of the greeting and the status reply, and
// how the faulty roof moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "RoofController.h"
#include "VirtualRoof.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Box = yorl::sim::RoofController;

namespace {

// A box of the given fault, reset and booted; the greeting is what it sent.
struct BootedBox {
    explicit BootedBox(Box::Fault fault) : roof(VirtualRoof::config(10s, fault)) {
        roof.box.lineReset(roof.now);
        roof.wait(300ms);
        greeting = roof.output();
    }
    VirtualRoof roof;
    std::string greeting;
};

struct ExactCase {
    Box::Fault fault;
    std::string greeting;
    std::string statusReply;
};

class RoofControllerFaultBytes : public ::testing::TestWithParam<ExactCase> {};

TEST_P(RoofControllerFaultBytes, SendsTheseBytesForTheGreetingAndTheStatus) {
    const ExactCase& c = GetParam();
    BootedBox booted(c.fault);
    EXPECT_EQ(booted.greeting, c.greeting);
    EXPECT_EQ(booted.roof.send("get#"), c.statusReply);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RoofControllerFaultBytes,
    ::testing::Values(
        ExactCase{Box::Fault::None, "YORL roll-off roof controller 1.0#",
                  "closed,safe,not_moving_c#"},
        ExactCase{Box::Fault::Silent, "", ""},
        ExactCase{Box::Fault::BadGreeting, "Roof controller 1.0#", "closed,safe,not_moving_c#"},
        ExactCase{Box::Fault::NoTerminator, "YORL roll-off roof controller 1.0",
                  "closed,safe,not_moving_c"},
        ExactCase{Box::Fault::Hangup, "YORL roll-off roof controller 1.0#", "closed,safe,"},
        ExactCase{Box::Fault::Stall, "YORL roll-off roof controller 1.0#",
                  "closed,safe,not_moving_c#"}),
    [](const ::testing::TestParamInfo<ExactCase>& info) {
        std::string name = yorl::sim::faultName(info.param.fault);
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST(RoofControllerFault, SilentBoxStillActsOnWhatItHears) {
    BootedBox booted(Box::Fault::Silent);
    EXPECT_EQ(booted.roof.send("open#"), "");
    booted.roof.wait(10s);
    EXPECT_TRUE(booted.roof.box.openLimitMade());
    EXPECT_EQ(booted.roof.box.greetingsSent(), 0);
}

TEST(RoofControllerFault, OverlongRepliesKeepTheirTextAheadOfThePadding) {
    BootedBox booted(Box::Fault::Overlong);
    const std::string status = booted.roof.send("get#");
    const std::string answer = booted.roof.send("open#");
    for (const auto& [reply, text] :
         {std::pair{booted.greeting, std::string("YORL roll-off roof controller 1.0,")},
          std::pair{status, std::string("closed,safe,not_moving_c,")},
          std::pair{answer, std::string("ok,")}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reply.size(), Box::kOverlongReplyBytes);
        EXPECT_THAT(reply, StartsWith(text));
        EXPECT_EQ(reply.find('#'), reply.size() - 1);
    }
}

TEST(RoofControllerFault, GarbageAnswersAreHighBytesEndedByHashAfterAGoodGreeting) {
    BootedBox booted(Box::Fault::Garbage);
    EXPECT_EQ(booted.greeting, "YORL roll-off roof controller 1.0#");
    const std::string first = booted.roof.send("get#");
    const std::string second = booted.roof.send("get#");
    for (const std::string& reply : {first, second}) {
        ASSERT_EQ(reply.size(), Box::kGarbageReplyBytes + 1);
        EXPECT_EQ(reply.back(), '#');
        EXPECT_TRUE(std::all_of(reply.begin(), reply.end() - 1, [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
        })) << reply;
    }
    EXPECT_NE(first, second);
}

TEST(RoofControllerFault, HangupEndsTheBoxForGood) {
    BootedBox booted(Box::Fault::Hangup);
    EXPECT_EQ(booted.roof.send("x#"), "ok#");  // only the status reply is cut
    EXPECT_EQ(booted.roof.send("get#"), "closed,safe,");
    EXPECT_TRUE(booted.roof.box.hungUp());
    EXPECT_EQ(booted.roof.send("get#"), "");
    booted.roof.box.lineReset(booted.roof.now);
    booted.roof.wait(1s);
    EXPECT_EQ(booted.roof.output(), "");
}

TEST(RoofControllerFault, StallStopsEveryMoveHalfwayUnlessALimitComesFirst) {
    BootedBox booted(Box::Fault::Stall);
    VirtualRoof& roof = booted.roof;
    roof.send("open#");
    EXPECT_EQ(roof.box.nextDeadline(), roof.now + 5s);
    roof.wait(5s);
    EXPECT_TRUE(roof.box.isStalled());
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
    roof.wait(10s);
    EXPECT_EQ(roof.box.position(), 5s);

    roof.send("open#");  // the second half reaches the limit before it could stall again
    roof.wait(5s);
    EXPECT_EQ(roof.send("get#"), "opened,safe,not_moving_o#");

    roof.send("x#y#close#");
    roof.wait(5s);
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
    EXPECT_THAT(
        roof.happenings(),
        ElementsAre("line reset", "booted", "greeting sent", "roof opening", "roof stalled",
                    "roof opening", "roof open", "stop pair", "roof closing", "roof stalled"));
}

TEST(RoofControllerFault, EveryNameOnTheCommandLineSelectsItsOwnFault) {
    const std::vector<std::string> names = yorl::sim::faultNames();
    EXPECT_EQ(names.size(), 8U);
    std::vector<Box::Fault> selected;
    for (const std::string& name : names) {
        const std::optional<Box::Fault> fault = yorl::sim::faultFromName(name);
        ASSERT_TRUE(fault) << name;
        EXPECT_EQ(yorl::sim::faultName(*fault), name);
        EXPECT_EQ(std::count(selected.begin(), selected.end(), *fault), 0) << name;
        selected.push_back(*fault);
    }
    EXPECT_FALSE(yorl::sim::faultFromName("Silent").has_value());
}

}  // namespace
