/*
 * Checks what a driver answers about itself without asking its controller: descriptive texts, type
 * and version, and the lookup that hands out an interface part by identifier. One table pairs each
 * text query with its expected string; it is walked by a rig with all services, before and after
 * linking, and by a driver built from null services. The lookup tests start from a non-null
 * answer, so an answer that was never written cannot pass for a null one.
 */
#include <gtest/gtest.h>

#include <string>

#include "DriverRig.h"
#include "RecordingString.h"
#include "ResultCodes.h"
#include "SerialPortParams2Interface.h"
#include "X2Dome.h"

namespace {

struct IdentityCase {
    const char* operation;
    // A plain function pointer, so the lambdas in the table can capture nothing; the driver and
    // the receiving string come in as arguments.
    void (*ask)(X2Dome&, BasicStringInterface&);
    const char* text;
};

const IdentityCase kIdentityCases[] = {
    {"deviceInfoNameShort", [](X2Dome& d, BasicStringInterface& s) { d.deviceInfoNameShort(s); },
     "YORL RoR controller"},
    {"deviceInfoNameLong", [](X2Dome& d, BasicStringInterface& s) { d.deviceInfoNameLong(s); },
     "Quorvel YORL RoR controller"},
    {"deviceInfoDetailedDescription",
     [](X2Dome& d, BasicStringInterface& s) { d.deviceInfoDetailedDescription(s); },
     "Quorvel YORL RoR controller"},
    {"deviceInfoFirmwareVersion",
     [](X2Dome& d, BasicStringInterface& s) { d.deviceInfoFirmwareVersion(s); }, "N/A"},
    {"deviceInfoModel", [](X2Dome& d, BasicStringInterface& s) { d.deviceInfoModel(s); },
     "YORL RoR controller"},
    {"driverInfoDetailedInfo",
     [](X2Dome& d, BasicStringInterface& s) { d.driverInfoDetailedInfo(s); },
     "YORL RoR controller X2 plugin by Olvenar"},
};

// Each identity text is assigned exactly once, linked or not, and without touching any service.
TEST(X2DomeIdentity, AssignsEachFixedTextOnceWhetherLinkedOrNot) {
    DriverRig rig;
    // The unlinked round has to come first, since the rig stays linked once link() has succeeded.
    for (const bool linked : {false, true}) {
        if (linked) {
            ASSERT_EQ(rig.link(), ResultCode::Success);
        }
        // Marked after linking, so that the journal entries of the link itself are not counted
        // against the queries.
        const std::size_t mark = rig.journal().mark();
        for (const IdentityCase& c : kIdentityCases) {
            SCOPED_TRACE(std::string(c.operation) + (linked ? " linked" : " unlinked"));
            RecordingString text;
            c.ask(rig.dome(), text);
            ASSERT_EQ(text.assigned.size(), 1u);
            EXPECT_EQ(text.assigned[0], c.text);
        }
        EXPECT_TRUE(rig.journal().since(mark).empty());
    }
}

TEST(X2DomeIdentity, FixedAnswersOfADriverWithoutAnyService) {
    X2Dome dome(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dome.deviceType(), 5);
    EXPECT_EQ(dome.driverInfoVersion(), 1.0);
    EXPECT_FALSE(dome.isLinked());
    EXPECT_FALSE(dome.isEstablishLinkAbortable());
    for (const IdentityCase& c : kIdentityCases) {
        SCOPED_TRACE(c.operation);
        RecordingString text;
        c.ask(dome, text);
        // Comparing with a one-element vector checks both the text and that it was assigned once.
        EXPECT_EQ(text.assigned, std::vector<std::string>{c.text});
    }
}

// The host reaches the link operations through LinkInterface, where the abortable query has its
// only body.
TEST(X2DomeIdentity, EstablishLinkIsNotAbortableThroughTheLinkInterface) {
    X2Dome dome(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    LinkInterface& link = dome;
    EXPECT_FALSE(link.isEstablishLinkAbortable());
}

TEST(X2DomeQueryAbstraction, OffersTheSerialPortParametersPartForTheExactIdentifier) {
    X2Dome dome(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    void* answer = &dome;  // stale on purpose: the answer must be replaced
    EXPECT_EQ(dome.queryAbstraction("com.bisque.TheSkyX.SerialPortParams2Interface/1.0", &answer),
              0);
    // The conversion to the base pointer shifts the address to that part of the object, which is
    // the address the lookup has to give.
    SerialPortParams2Interface* const params = &dome;
    EXPECT_EQ(answer, static_cast<void*>(params));
    // The part lies away from the driver's own address, so a host that casts the answer to the
    // interface would call the wrong table if the driver's address were given.
    EXPECT_NE(answer, static_cast<void*>(&dome));
    // A cast back from void* shifts nothing, so this call reaches the right part only if the
    // lookup gave the shifted address.
    EXPECT_EQ(static_cast<SerialPortParams2Interface*>(answer)->baudRate(), 9600u);
}

TEST(X2DomeQueryAbstraction, AnswersNullForAnyOtherIdentifier) {
    // Near misses in version, trailing space, letter case and name. The trailing space would get
    // past a comparison of the prefix alone, and the changed case past one that ignores case.
    const char* const others[] = {
        "com.bisque.TheSkyX.SerialPortParams2Interface/1.1",
        "com.bisque.TheSkyX.SerialPortParams2Interface/2.0",
        "com.bisque.TheSkyX.SerialPortParams2Interface/1.0 ",
        "com.bisque.TheSkyX.SerialPortParams2Interface",
        "com.bisque.theskyx.serialportparams2interface/1.0",
        "COM.BISQUE.THESKYX.SERIALPORTPARAMS2INTERFACE/1.0",
        "com.bisque.TheSkyX.SerialPortParamsInterface/1.0",
        "com.bisque.TheSkyX.LinkInterface/1.0",
        "",
    };
    X2Dome dome(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (const char* identifier : others) {
        SCOPED_TRACE(identifier);
        void* answer = &dome;
        EXPECT_EQ(dome.queryAbstraction(identifier, &answer), 0);
        EXPECT_EQ(answer, nullptr);
    }
}

TEST(X2DomeQueryAbstraction, ToleratesANullIdentifierOrANullAnswerPointer) {
    X2Dome dome(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    void* answer = &dome;
    EXPECT_EQ(dome.queryAbstraction(nullptr, &answer), 0);
    EXPECT_EQ(answer, nullptr);
    // There is nowhere to write an answer here, so the return code is all that can be checked.
    EXPECT_EQ(dome.queryAbstraction("com.bisque.TheSkyX.SerialPortParams2Interface/1.0", nullptr),
              0);
    EXPECT_EQ(dome.queryAbstraction(nullptr, nullptr), 0);
}

}  // namespace
