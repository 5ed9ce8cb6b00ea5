// The fault modes: what each puts on the line in place of the greeting and the status reply, and
// how the faulty roof moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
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
    // The reset comes first because the boot delay runs from it, and the 300ms wait carries the
    // box just past that delay. Taking the output here empties it, so a later send hands back
    // nothing but its own reply. Under Silent the greeting stays empty.
    explicit BootedBox(Box::Fault fault) : roof(VirtualRoof::config(10s, fault)) {
        roof.box.lineReset(roof.now);
        roof.wait(300ms);
        greeting = roof.output();
    }
    VirtualRoof roof;
    std::string greeting;
};

// One row per fault, with both texts complete to the last byte: a missing hash or a cut reply is
// part of what is expected.
struct ExactCase {
    Box::Fault fault;
    std::string greeting;
    std::string statusReply;
};

class RoofControllerFaultBytes : public ::testing::TestWithParam<ExactCase> {};

// Each row gets its own box, so a fault that ends the conversation, as Hangup does, cannot affect
// the next row.
TEST_P(RoofControllerFaultBytes, SendsTheseBytesForTheGreetingAndTheStatus) {
    const ExactCase& c = GetParam();
    BootedBox booted(c.fault);
    EXPECT_EQ(booted.greeting, c.greeting);
    EXPECT_EQ(booted.roof.send("get#"), c.statusReply);
}

// Garbage and Overlong have no row because their replies are judged by length and shape in tests
// of their own further down. Stall has the same bytes as None, since it shows only once the roof
// moves.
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
                  "closed,safe,not_moving_c#"},
        ExactCase{Box::Fault::Mute, "YORL roll-off roof controller 1.0#", ""}),
    [](const ::testing::TestParamInfo<ExactCase>& info) {
        // A test name may not contain a hyphen, so the hyphens are taken out of the fault's name
        // before it is used as one.
        std::string name = yorl::sim::faultName(info.param.fault);
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// The parameter is a fault that leaves commands unanswered. The two used differ in whether the
// greeting still goes out.
class RoofControllerQuietBox : public ::testing::TestWithParam<Box::Fault> {};

// With no replies to read, the effects are checked on the box itself. Ten seconds is the full
// travel, so the open limit must be made by then, and the x# and y# that follow in one read must
// count as a stop pair and release the drive.
TEST_P(RoofControllerQuietBox, StillActsOnWhatItHears) {
    BootedBox booted(GetParam());
    EXPECT_EQ(booted.roof.send("open#"), "");
    booted.roof.wait(10s);
    EXPECT_TRUE(booted.roof.box.openLimitMade());
    EXPECT_EQ(booted.roof.send("x#y#get#"), "");
    EXPECT_EQ(booted.roof.box.stopPairs(), 1);
    EXPECT_EQ(booted.roof.box.drive(), Box::Drive::Released);
    // Mute lets the greeting out and falls quiet afterwards, giving 1, while Silent holds back the
    // greeting too, giving 0.
    EXPECT_EQ(booted.roof.box.greetingsSent(), GetParam() == Box::Fault::Mute ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, RoofControllerQuietBox,
                         ::testing::Values(Box::Fault::Silent, Box::Fault::Mute),
                         [](const ::testing::TestParamInfo<Box::Fault>& info) {
                             return std::string(yorl::sim::faultName(info.param));
                         });

// The fault is switched three times during a single opening. The roof is one second into a ten
// second travel throughout, so the last get# must report it as opened and moving, which shows that
// the faults between touched the replies and not the motion.
TEST(RoofControllerFault, AFaultChangedAtRunTimeHoldsFromThatMomentOn) {
    BootedBox booted(Box::Fault::None);
    VirtualRoof& roof = booted.roof;
    EXPECT_EQ(roof.send("open#"), "ok#");
    roof.wait(1s);
    roof.box.setFault(Box::Fault::Mute, roof.now);
    EXPECT_EQ(roof.send("get#"), "");
    roof.box.setFault(Box::Fault::Garbage, roof.now);
    // The extra byte is the closing hash, which kGarbageReplyBytes does not count.
    EXPECT_EQ(roof.send("get#").size(), Box::kGarbageReplyBytes + 1);
    roof.box.setFault(Box::Fault::None, roof.now);
    EXPECT_EQ(roof.send("get#"), "opened,safe,moving#");
    EXPECT_EQ(roof.box.config().fault, Box::Fault::None);
    EXPECT_THAT(roof.happenings(),
                ElementsAre("line reset", "booted", "greeting sent", "roof opening", "fault mute",
                            "fault garbage", "fault none"));
}

// In an overlong reply a comma stands where the hash would normally be, then comes the padding,
// and the hash is the very last byte. The greeting, the status reply and a plain answer are all
// stretched to the same total length.
TEST(RoofControllerFault, OverlongRepliesKeepTheirTextAheadOfThePadding) {
    BootedBox booted(Box::Fault::Overlong);
    const std::string status = booted.roof.send("get#");
    const std::string answer = booted.roof.send("open#");
    // The texts are spelled as std::string so that the three pairs have one type, which the braced
    // list needs in order to be deduced.
    for (const auto& [reply, text] :
         {std::pair{booted.greeting, std::string("YORL roll-off roof controller 1.0,")},
          std::pair{status, std::string("closed,safe,not_moving_c,")},
          std::pair{answer, std::string("ok,")}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reply.size(), Box::kOverlongReplyBytes);
        EXPECT_THAT(reply, StartsWith(text));
        // find gives the first hash, so finding it at the last index also proves that there is no
        // earlier one at which a reader would stop too soon.
        EXPECT_EQ(reply.find('#'), reply.size() - 1);
    }
}

TEST(RoofControllerFault, GarbageAnswersAreHighBytesEndedByHashAfterAGoodGreeting) {
    BootedBox booted(Box::Fault::Garbage);
    EXPECT_EQ(booted.greeting, "YORL roll-off roof controller 1.0#");
    const std::string first = booted.roof.send("get#");
    const std::string second = booted.roof.send("get#");
    for (const std::string& reply : {first, second}) {
        // This must be an ASSERT: back() and end() - 1 below need a reply that is not empty.
        ASSERT_EQ(reply.size(), Box::kGarbageReplyBytes + 1);
        EXPECT_EQ(reply.back(), '#');
        // Where char is signed, a byte such as 0xFF reads as -1 and would fail the comparison,
        // hence the cast to unsigned char.
        EXPECT_TRUE(std::all_of(reply.begin(), reply.end() - 1, [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
        })) << reply;
    }
    // Two answers to the same command must differ, so the noise has to run on from one reply to
    // the next instead of starting over.
    EXPECT_NE(first, second);
}

// The first status reply is cut after its second comma and the box is dead from then on, to
// commands as well as to a reset.
TEST(RoofControllerFault, HangupEndsTheBoxForGood) {
    BootedBox booted(Box::Fault::Hangup);
    EXPECT_EQ(booted.roof.send("x#"), "ok#");  // only the status reply is cut
    EXPECT_EQ(booted.roof.send("get#"), "closed,safe,");
    EXPECT_TRUE(booted.roof.box.hungUp());
    EXPECT_EQ(booted.roof.send("get#"), "");
    // A living box would greet 300ms after this reset. Waiting a whole second and finding no
    // output shows that the reset does not revive it.
    booted.roof.box.lineReset(booted.roof.now);
    booted.roof.wait(1s);
    EXPECT_EQ(booted.roof.output(), "");
}

// Half of the ten second travel is five seconds, and a move stalls after covering that much,
// counted from where it began. The first opening stalls at 5s. The next has just 5s left and makes
// the limit. The closing starts from fully open and stalls again in the middle.
TEST(RoofControllerFault, StallStopsEveryMoveHalfwayUnlessALimitComesFirst) {
    BootedBox booted(Box::Fault::Stall);
    VirtualRoof& roof = booted.roof;
    roof.send("open#");
    // The deadline is the moment of the stall, 5s away, and not the 10s at which the limit would
    // be reached.
    EXPECT_EQ(roof.box.nextDeadline(), roof.now + 5s);
    roof.wait(5s);
    EXPECT_TRUE(roof.box.isStalled());
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
    roof.wait(10s);
    // Position is measured as travel time from the closed end. Ten more seconds have passed and it
    // still reads 5s, so the stalled roof does not creep.
    EXPECT_EQ(roof.box.position(), 5s);

    roof.send("open#");  // the second half reaches the limit before it could stall again
    roof.wait(5s);
    EXPECT_EQ(roof.send("get#"), "opened,safe,not_moving_o#");

    // All three commands arrive in one read: the pair releases the drive held at the open limit,
    // then the closing begins. The status still says opened afterwards, because that word holds
    // for any place off the closed limit.
    roof.send("x#y#close#");
    roof.wait(5s);
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
    EXPECT_THAT(
        roof.happenings(),
        ElementsAre("line reset", "booted", "greeting sent", "roof opening", "roof stalled",
                    "roof opening", "roof open", "stop pair", "roof closing", "roof stalled"));
}

// Each name is turned into a fault and back again, and no two names may give the same fault. A
// fault added to the list changes the count of 9 checked here.
TEST(RoofControllerFault, EveryNameOnTheCommandLineSelectsItsOwnFault) {
    const std::vector<std::string> names = yorl::sim::faultNames();
    EXPECT_EQ(names.size(), 9U);
    std::vector<Box::Fault> selected;
    for (const std::string& name : names) {
        const std::optional<Box::Fault> fault = yorl::sim::faultFromName(name);
        ASSERT_TRUE(fault) << name;
        EXPECT_EQ(yorl::sim::faultName(*fault), name);
        // The count is taken before the fault is added, so it is 0 unless an earlier name already
        // selected it.
        EXPECT_EQ(std::count(selected.begin(), selected.end(), *fault), 0) << name;
        selected.push_back(*fault);
    }
    // Names are matched with their case, so a capital letter makes a name unknown.
    EXPECT_FALSE(yorl::sim::faultFromName("Silent").has_value());
}

}  // namespace

namespace {

// Noise is any byte with the top bit set. The hash and the reply texts are plain ASCII, so none of
// their characters can pass for noise.
bool isNoise(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

// The flood is set in the configuration here, yet it must hold off until the box has booted, and
// the greeting must come out whole ahead of it.
TEST(RoofControllerFlood, RawFloodNeverEndsAReplyAndFramedEndsOneEvery24Bytes) {
    for (const Box::Flood flood : {Box::Flood::Raw, Box::Flood::Framed}) {
        SCOPED_TRACE(yorl::sim::floodName(flood));
        Box::Config config = VirtualRoof::config();
        config.flood = flood;
        VirtualRoof roof(config);
        roof.box.lineReset(roof.now);
        EXPECT_FALSE(roof.box.isFlooding());  // nothing while it boots
        EXPECT_EQ(roof.box.floodBytes(10), "");
        roof.wait(300ms);
        EXPECT_EQ(roof.output(), "YORL roll-off roof controller 1.0#");
        ASSERT_TRUE(roof.box.isFlooding());

        // Taken in uneven pieces, the stream keeps its framing across them.
        std::string stream;
        // The pieces add up to 200 bytes and do not line up with the frames, so the box has to
        // remember its place in a frame between calls.
        for (const std::size_t piece : {7U, 50U, 1U, 142U}) stream += roof.box.floodBytes(piece);
        ASSERT_EQ(stream.size(), 200U);
        if (flood == Box::Flood::Raw) {
            EXPECT_TRUE(std::all_of(stream.begin(), stream.end(), isNoise));
        } else {
            for (std::size_t i = 0; i < stream.size(); ++i) {
                // A frame is kFloodFrameBytes of noise and then one hash. If that constant were 3,
                // the hashes would fall at indexes 3, 7 and 11.
                const bool frameEnd = i % (Box::kFloodFrameBytes + 1) == Box::kFloodFrameBytes;
                EXPECT_EQ(stream[i] == '#', frameEnd) << "byte " << i;
                if (!frameEnd) {
                    EXPECT_TRUE(isNoise(stream[i])) << "byte " << i;
                }
            }
        }
    }
}

// The flood takes the place of the replies without touching the command handling, so the drive and
// the stop pair count must change just as on a quiet line.
TEST(RoofControllerFlood, DrownsEveryAnswerWhileCommandsStillAct) {
    BootedBox booted(Box::Fault::None);
    VirtualRoof& roof = booted.roof;
    roof.box.setFlood(Box::Flood::Raw, roof.now);
    EXPECT_EQ(roof.send("open#"), "");
    EXPECT_EQ(roof.send("get#"), "");
    EXPECT_EQ(roof.box.drive(), Box::Drive::Opening);
    roof.wait(1s);
    EXPECT_EQ(roof.send("x#y#"), "");
    EXPECT_EQ(roof.box.stopPairs(), 1);
    EXPECT_EQ(roof.box.drive(), Box::Drive::Released);

    roof.box.setFlood(Box::Flood::Off, roof.now);
    EXPECT_FALSE(roof.box.isFlooding());
    EXPECT_EQ(roof.box.floodBytes(10), "");
    // Exactly one status reply comes back, so the answers drowned earlier are lost and not queued.
    // The roof was stopped one second into its travel, off both limits, hence unknown.
    EXPECT_EQ(roof.send("get#"), "opened,safe,unknown#");
    EXPECT_THAT(roof.happenings(),
                ElementsAre("line reset", "booted", "greeting sent", "flood raw", "roof opening",
                            "stop pair", "roof stopped", "flood off"));
}

// The flood setting outlives a dropped line: after the reset and the boot delay it resumes without
// another setFlood. The Silent fault outranks it, so floodBytes gives nothing even though the
// setting is still Framed.
TEST(RoofControllerFlood, StopsWhileNobodyHoldsTheLineAndNeverComesFromADeadTransmitter) {
    BootedBox booted(Box::Fault::None);
    VirtualRoof& roof = booted.roof;
    roof.box.setFlood(Box::Flood::Framed, roof.now);
    EXPECT_TRUE(roof.box.isFlooding());
    roof.box.lineDrop(roof.now);
    EXPECT_FALSE(roof.box.isFlooding());
    roof.box.lineReset(roof.now);
    roof.wait(300ms);
    EXPECT_TRUE(roof.box.isFlooding());
    roof.box.setFault(Box::Fault::Silent, roof.now);
    EXPECT_FALSE(roof.box.isFlooding());
    EXPECT_EQ(roof.box.floodBytes(10), "");
}

TEST(RoofControllerMessages, TellTheGreetingTheStatusReplyAndOtherAnswersApart) {
    Box::Config config = VirtualRoof::config();
    config.safe = false;
    VirtualRoof roof(config);
    roof.box.lineReset(roof.now);
    roof.wait(300ms);
    const Box::TimePoint booted = roof.now;
    roof.wait(5ms);
    // receive is used and not send, because send would take the replies out as text and leave no
    // messages to collect.
    roof.box.receive("get#open#", roof.now);
    // The box turns safe between the two open# commands, so the first is refused and the second
    // accepted.
    roof.box.setSafe(true, roof.now);
    roof.wait(5ms);
    roof.box.receive("open#x#y#what#", roof.now);

    using Kind = Box::Message::Kind;
    const std::vector<Box::Message> messages = roof.box.takeMessages();
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::Greeting, "YORL roll-off roof controller 1.0#"},
        {Kind::StatusReply, "closed,unsafe,not_moving_c#"},
        {Kind::Answer, "unsafe#"},
        {Kind::Answer, "ok#"},
        {Kind::Answer, "ok#"},
        {Kind::Answer, "ok#"},
        {Kind::Answer, "error#"},
    };
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(messages[i].kind, expected[i].first);
        EXPECT_EQ(messages[i].bytes, expected[i].second);
        // Each is stamped with the time of the call that made it.
        EXPECT_EQ(messages[i].said, i == 0 ? booted : i < 3 ? booted + 5ms : booted + 10ms);
    }
    // Both ways of taking the output draw from one store.
    EXPECT_EQ(roof.output(), "");
    EXPECT_TRUE(roof.box.takeMessages().empty());
}

// The order of the names is fixed as well as their spelling. There are two kinds of flood, so a
// plain "on" selects neither.
TEST(RoofControllerFlood, EveryNameOnTheCommandLineSelectsItsOwnFlood) {
    const std::vector<std::string> names = yorl::sim::floodNames();
    EXPECT_THAT(names, ElementsAre("off", "raw", "framed"));
    for (const std::string& name : names) {
        const std::optional<Box::Flood> flood = yorl::sim::floodFromName(name);
        ASSERT_TRUE(flood) << name;
        EXPECT_EQ(yorl::sim::floodName(*flood), name);
    }
    EXPECT_FALSE(yorl::sim::floodFromName("on").has_value());
}

}  // namespace
