/*
 * Drives establishLink and terminateLink against a scripted serial port and checks the result
 * code, the link state and what the port was asked to do. Replies are queued before the link is
 * tried: first the greeting, then the answer to the first status query, and both must be
 * acceptable for the link to stand. The later tests follow the port name from the settings store,
 * or from the built-in default, into the open call and into a caller's buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverRig.h"
#include "ResultCodes.h"
#include "X2Dome.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char kDefaultPort[] = "/dev/cu.KeySerial1";

// How a controller behind the port answers one link attempt.
struct LinkCase {
    const char* name;
    void (*script)(ProbedSerialPort&);
    int result;
    bool linked;
    // Kept apart from linked because the two differ: when the port opens but the controller is not
    // accepted, the driver is unlinked and still has a port to close.
    bool portLeftOpen;
};

const LinkCase kLinkCases[] = {
    {"identifies itself and reports its roof",
     [](ProbedSerialPort& p) {
         p.queueBytes(DriverRig::kGreeting);
         p.queueBytes("closed,safe,not_moving_c#");
     },
     ResultCode::Success, true, true},
    {"port does not open", [](ProbedSerialPort& p) { p.openResult = 5; },
     ResultCode::PortOpenFailed, false, false},
    {"greeting without the word",
     [](ProbedSerialPort& p) {
         // The word is there in lower case only, which must not count. A good status reply is
         // queued behind it, so the greeting alone can cause the failure.
         p.queueBytes("yorl ready#");
         p.queueBytes("closed,safe,not_moving_c#");
     },
     ResultCode::ControllerNotIdentified, false, true},
    {"silent controller", [](ProbedSerialPort&) {}, ResultCode::ControllerNotIdentified, false,
     true},
    {"first status query times out",
     [](ProbedSerialPort& p) { p.queueBytes(DriverRig::kGreeting); },
     ResultCode::ControllerNotIdentified, false, true},
    {"first status reply empty",
     [](ProbedSerialPort& p) {
         // A zero byte before the "#": a reply does arrive, unlike in the timeout case, but its
         // text ends before its first character.
         p.queueBytes(DriverRig::kGreeting);
         p.queueBytes(std::string(1, '\0') + "#");
     },
     ResultCode::ControllerNotIdentified, false, true},
};

TEST(X2DomeLink, ResultDecidesTheLinkAndTerminateLinkClosesWhatWasOpened) {
    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        c.script(rig.port());
        EXPECT_EQ(rig.dome().establishLink(), c.result);
        EXPECT_EQ(rig.dome().isLinked(), c.linked);

        // A port left open by a failed identification is closed only by terminateLink.
        rig.port().clearLog();
        EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
        EXPECT_FALSE(rig.dome().isLinked());
        // The purge comes before the close. A port that never opened gets neither, though
        // terminateLink still reports success.
        const Strings closing = c.portLeftOpen ? Strings{"purge", "close"} : Strings{};
        EXPECT_EQ(rig.port().exchange(), closing);
    }
}

TEST(X2DomeLink, LinkingAgainConnectsAgainAndAFailedAttemptUnlinks) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    ASSERT_EQ(rig.link(), ResultCode::Success);
    EXPECT_TRUE(rig.dome().isLinked());
    // Two opens prove that the second link() did not return early on finding the driver already
    // linked.
    std::size_t opens = 0;
    for (const auto& call : rig.port().calls())
        if (call.op == ScriptedSerialPort::Op::Open) ++opens;
    EXPECT_EQ(opens, 2u);

    // The controller now stays silent: this attempt alone decides.
    EXPECT_EQ(rig.dome().establishLink(), ResultCode::ControllerNotIdentified);
    EXPECT_FALSE(rig.dome().isLinked());
    EXPECT_EQ(rig.dome().dapiOpen(), ResultCode::NotLinked);
}

TEST(X2DomeLink, TerminateLinkOnANeverLinkedDriverTouchesNothing) {
    DriverRig rig;
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    EXPECT_FALSE(rig.dome().isLinked());
    EXPECT_TRUE(rig.port().calls().empty());
}

TEST(X2DomeLink, WithoutASerialPortTheLinkFailsAsAPortThatDoesNotOpen) {
    DriverRig rig(DriverRig::kAllServices & ~DriverRig::kSerialPort);
    EXPECT_EQ(rig.dome().establishLink(), ResultCode::PortOpenFailed);
    EXPECT_FALSE(rig.dome().isLinked());
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    // The codes differ because the abort fails for want of a port to send through, while the
    // opening is refused for want of a link.
    EXPECT_EQ(rig.dome().dapiAbort(), ResultCode::CommandFailed);
    EXPECT_EQ(rig.dome().dapiOpen(), ResultCode::NotLinked);
}

// The name the store delivers, whatever it is, is the one the port is asked to open.
TEST(X2DomeLink, OpensThePortNamedByTheSettingsStore) {
    struct NameCase {
        const char* name;
        bool withStore;
        const char* stored;  // null: nothing stored
        const char* opened;
    };
    const NameCase cases[] = {
        {"no store", false, nullptr, kDefaultPort},
        {"nothing stored", true, nullptr, kDefaultPort},
        {"stored name", true, "/dev/ttyUSB3", "/dev/ttyUSB3"},
        {"stored empty name", true, "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig(c.withStore ? DriverRig::kAllServices
                                  : DriverRig::kAllServices & ~DriverRig::kSettingsStore);
        // Runs only in rows that have a store, since the rows without one leave the stored name
        // null.
        if (c.stored != nullptr) rig.store().store("YORL", "PortName", c.stored);
        ASSERT_EQ(rig.link(), ResultCode::Success);
        ASSERT_FALSE(rig.port().calls().empty());
        const ScriptedSerialPort::Call& open = rig.port().calls().front();
        ASSERT_EQ(open.op, ScriptedSerialPort::Op::Open);
        EXPECT_EQ(open.text, c.opened);
    }
}

// portNameOnToCharPtr fills a caller's buffer of any size; bytes past the size stay untouched.
TEST(X2DomePortNameLookup, FillsTheBufferWithinItsSize) {
    struct LookupCase {
        const char* name;
        int size;
        bool withStore;
        const char* stored;    // null: nothing stored
        const char* expected;  // null: nothing written
    };
    // The size includes the terminator. The default name has 18 characters, so 19 bytes hold it
    // whole, 18 lose its final "1", and 5 leave room for "/dev" alone.
    const LookupCase cases[] = {
        {"no store", 1000, false, nullptr, kDefaultPort},
        {"nothing stored", 1000, true, nullptr, kDefaultPort},
        {"stored name", 1000, true, "/dev/ttyS0", "/dev/ttyS0"},
        {"stored empty name", 1000, true, "", ""},
        {"default cut to the size", 5, false, nullptr, "/dev"},
        {"default exactly fitting", 19, false, nullptr, kDefaultPort},
        {"default one byte short", 18, false, nullptr, "/dev/cu.KeySerial"},
        {"size one, no store", 1, false, nullptr, ""},
        {"size one, stored name", 1, true, "/dev/ttyS0", ""},
        {"size zero", 0, true, "/dev/ttyS0", nullptr},
        {"negative size", -4, true, "/dev/ttyS0", nullptr},
    };
    // A byte that occurs in none of the expected texts, so anything written over it shows.
    constexpr char kUntouched = '\x7f';
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig(c.withStore ? DriverRig::kAllServices
                                  : DriverRig::kAllServices & ~DriverRig::kSettingsStore);
        if (c.stored != nullptr) rig.store().store("YORL", "PortName", c.stored);
        // Larger than the largest size in the table, 1000, so that even there 100 bytes remain to
        // reveal a write past the end.
        char buffer[1100];
        std::memset(buffer, kUntouched, sizeof buffer);

        rig.dome().portNameOnToCharPtr(buffer, c.size);

        // The check begins at the size, not at the end of the text, so bytes between the
        // terminator and the size may change. For size 5 it covers indexes 5 to 1099; where
        // nothing may be written it covers the whole buffer.
        const int untouchedFrom = c.expected == nullptr ? 0 : c.size;
        if (c.expected != nullptr) {
            EXPECT_STREQ(buffer, c.expected);
        }
        bool restUntouched = true;
        for (int i = untouchedFrom; i < static_cast<int>(sizeof buffer); ++i)
            restUntouched = restUntouched && buffer[i] == kUntouched;
        EXPECT_TRUE(restUntouched);

        if (!c.withStore) continue;
        if (c.expected == nullptr) {
            // A size of zero or less has to be turned away before the store is asked.
            EXPECT_TRUE(rig.store().reads.empty());
            continue;
        }
        // The store sees the default already in place, in the very buffer it writes to.
        ASSERT_EQ(rig.store().reads.size(), 1u);
        const ProbedSettingsStore::Read& read = rig.store().reads[0];
        EXPECT_EQ(read.section, "YORL");
        EXPECT_EQ(read.key, "PortName");
        // The size is at least 1 here, so the subtraction cannot go negative. Size 1 gives an
        // empty default, and size 1000 asks for 999 characters and gets all 18.
        EXPECT_EQ(read.defaultText, std::string(kDefaultPort).substr(0, c.size - 1));
        EXPECT_TRUE(read.defaultIsOutput);
        EXPECT_EQ(read.size, c.size);
    }
}

TEST(X2DomePortNameLookup, ANullBufferReadsNothing) {
    DriverRig rig;
    rig.store().store("YORL", "PortName", "/dev/ttyS0");
    rig.dome().portNameOnToCharPtr(nullptr, 1000);
    EXPECT_TRUE(rig.store().reads.empty());
}

}  // namespace
