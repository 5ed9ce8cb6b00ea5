// The plug-in as the host meets it: loaded with dlopen, entered through the two functions it
// exports, and driven only through the host's interfaces. Nothing of the driver's own code is
// linked into this test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HostServiceSet.h"
#include "OpenedPlugIn.h"
#include "RecordingString.h"
#include "X2Host.h"

namespace {

const char kPlugInPath[] = YORL_PLUGIN_PATH;
constexpr int kMaxPolls = 20;

std::vector<std::string> deletionOrder() {
    return {std::begin(HostServiceSet::kDeletionOrder), std::end(HostServiceSet::kDeletionOrder)};
}

class LoadedPlugIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_NE(library.name, nullptr) << library.error();
        ASSERT_NE(library.factory, nullptr) << library.error();
    }

    // Drivers a failed test left behind go before the library is unloaded.
    void TearDown() override {
        for (DomeDriverInterface* driver : live) delete driver;
        live.clear();
    }

    HostServiceSet& services(const std::string& portName = "") {
        sets.push_back(std::make_unique<HostServiceSet>(portName));
        return *sets.back();
    }

    // Makes a driver as the host does and takes it as the host's DomeDriverInterface*.
    DomeDriverInterface* create(HostServiceSet& set, const char* displayName = "YORL",
                                int instanceIndex = 0, void* reserved = nullptr) {
        int sentinel = 0;
        void* const unwritten = &sentinel;
        void* made = unwritten;
        int result = set.create(library.factory, displayName, instanceIndex, reserved, &made);
        EXPECT_EQ(result, 0);
        EXPECT_NE(made, unwritten) << "the factory stored no driver";
        if (result != 0 || made == nullptr || made == unwritten) return nullptr;
        auto* driver = static_cast<DomeDriverInterface*>(made);
        live.push_back(driver);
        return driver;
    }

    // The caller deletes the driver itself, through whichever interface it means to test.
    void release(DomeDriverInterface* driver) {
        live.erase(std::remove(live.begin(), live.end(), driver), live.end());
    }

    static SerialPortParams2Interface* serialParameters(DomeDriverInterface* driver) {
        void* answer = nullptr;
        EXPECT_EQ(driver->queryAbstraction(kSerialPortParams2InterfaceName, &answer), 0);
        return static_cast<SerialPortParams2Interface*>(answer);
    }

    OpenedPlugIn library{kPlugInPath};
    std::vector<std::unique_ptr<HostServiceSet>> sets;  // outlive the drivers that report to them
    std::vector<DomeDriverInterface*> live;
};

TEST_F(LoadedPlugIn, EntryPointsComeFromTheLoadedLibraryAlone) {
    // Found by the default search, they would have been linked into this test.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, kPlugInFactoryFunction), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, kPlugInNameFunction), nullptr);

    Dl_info info{};
    ASSERT_NE(dladdr(library.symbol(kPlugInFactoryFunction), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(std::string(info.dli_fname), kPlugInPath);
}

TEST_F(LoadedPlugIn, NamesItself) {
    RecordingString name;
    EXPECT_EQ(library.name(name), 0);
    EXPECT_EQ(name.assigned, std::vector<std::string>{"X2Dome YORL"});
}

enum class DeleteThrough { DomeDriverInterface, SerialPortParams2Interface };

struct DestructionCase {
    const char* label;
    const char* displayName;
    bool reservedGiven;
    bool linked;
    DeleteThrough through;
};

void PrintTo(const DestructionCase& c, std::ostream* out) {
    *out << c.label;
}

class DriverDestruction : public LoadedPlugIn,
                          public ::testing::WithParamInterface<DestructionCase> {};

// The driver owns all six services and deletes each in a fixed order, making no other call on
// them, whatever the factory's ignored arguments were and whether it was still linked.
TEST_P(DriverDestruction, DeletesTheServicesInOrderAndNothingElse) {
    const DestructionCase& c = GetParam();
    HostServiceSet& set = services();
    int reservedObject = 0;
    DomeDriverInterface* dome =
        create(set, c.displayName, 3, c.reservedGiven ? &reservedObject : nullptr);
    ASSERT_NE(dome, nullptr);

    // The host reads the factory's pointer as the root interface first; it is the same address.
    auto* root = static_cast<DriverRootInterface*>(static_cast<void*>(dome));
    EXPECT_EQ(root->deviceType(), kDeviceTypeDome);
    EXPECT_FALSE(dome->isLinked());
    if (c.linked) {
        ASSERT_EQ(dome->establishLink(), 0);
        ASSERT_TRUE(dome->isLinked());
    }
    SerialPortParams2Interface* parameters = serialParameters(dome);
    ASSERT_NE(parameters, nullptr);
    // The serial parameters are a part of their own, not the driver's own address.
    EXPECT_NE(static_cast<void*>(parameters), static_cast<void*>(dome));
    EXPECT_EQ(parameters->baudRate(), 9600u);

    std::size_t mark = set.journal.mark();
    release(dome);
    if (c.through == DeleteThrough::DomeDriverInterface)
        delete dome;
    else
        delete parameters;
    EXPECT_EQ(set.journal.since(mark), deletionOrder());
}

INSTANTIATE_TEST_SUITE_P(
    AnyInterface, DriverDestruction,
    ::testing::Values(DestructionCase{"ThroughDomeDriver", "YORL", true, false,
                                      DeleteThrough::DomeDriverInterface},
                      DestructionCase{"ThroughSerialParametersWithNullNameAndReserved", nullptr,
                                      false, false, DeleteThrough::SerialPortParams2Interface},
                      DestructionCase{"ThroughDomeDriverWhileLinked", nullptr, false, true,
                                      DeleteThrough::DomeDriverInterface},
                      DestructionCase{"ThroughSerialParametersWhileLinked", "YORL", true, true,
                                      DeleteThrough::SerialPortParams2Interface}),
    [](const ::testing::TestParamInfo<DestructionCase>& info) { return info.param.label; });

// Polls a completion check until it reports true, as the host does, within a bound.
template <class Check>
int pollsUntilComplete(DomeDriverInterface* dome, Check check) {
    for (int poll = 1; poll <= kMaxPolls; ++poll) {
        bool complete = false;
        int result = (dome->*check)(&complete);
        EXPECT_EQ(result, 0) << "poll " << poll;
        if (result != 0) return -1;
        if (complete) return poll;
    }
    ADD_FAILURE() << "still not complete after " << kMaxPolls << " polls";
    return -1;
}

TEST_F(LoadedPlugIn, OpensAndClosesTheRoofThroughTheDomeInterfaceAlone) {
    HostServiceSet& set = services("/dev/ttyROOF0");
    RoofControllerPort* port = set.serialPort;
    DomeDriverInterface* dome = create(set, nullptr, 0, nullptr);
    ASSERT_NE(dome, nullptr);
    int lockedCalls = 0;

    ASSERT_EQ(dome->establishLink(), 0);
    ++lockedCalls;
    EXPECT_TRUE(dome->isLinked());
    ASSERT_FALSE(port->exchange().empty());
    EXPECT_EQ(port->exchange().front(), "open /dev/ttyROOF0 9600 0 -DTR_CONTROL 1");

    EXPECT_EQ(dome->dapiOpen(), 0);
    ++lockedCalls;
    EXPECT_EQ(port->roof(), RoofControllerPort::Roof::Opening);
    int polls = pollsUntilComplete(dome, &DomeDriverInterface::dapiIsOpenComplete);
    ASSERT_EQ(polls, HostServiceSet::kMovingReplies + 1);
    lockedCalls += polls;
    EXPECT_EQ(port->roof(), RoofControllerPort::Roof::Open);

    // A poll after the move has ended finds the roof open and sends no second stop pair.
    bool complete = false;
    EXPECT_EQ(dome->dapiIsOpenComplete(&complete), 0);
    ++lockedCalls;
    EXPECT_TRUE(complete);

    EXPECT_EQ(dome->dapiClose(), 0);
    ++lockedCalls;
    EXPECT_EQ(port->roof(), RoofControllerPort::Roof::Closing);
    polls = pollsUntilComplete(dome, &DomeDriverInterface::dapiIsCloseComplete);
    ASSERT_EQ(polls, HostServiceSet::kMovingReplies + 1);
    lockedCalls += polls;
    EXPECT_EQ(port->roof(), RoofControllerPort::Roof::Closed);

    const std::vector<std::string> expected = {
        "get#",                  // establishLink: first status query
        "get#", "open#",         // dapiOpen
        "get#", "get#",          // polls while the roof moves
        "get#", "x#",     "y#",  // the poll that finds it open
        "get#",                  // the poll after the end
        "get#", "close#",        // dapiClose
        "get#", "get#",          // polls while the roof moves
        "get#", "x#",     "y#",  // the poll that finds it closed
    };
    EXPECT_EQ(port->writes(), expected);

    EXPECT_EQ(dome->terminateLink(), 0);
    ++lockedCalls;
    EXPECT_FALSE(dome->isLinked());
    const std::vector<std::string> exchange = port->exchange();
    ASSERT_GE(exchange.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(exchange.end() - 2, exchange.end()),
              (std::vector<std::string>{"purge", "close"}));

    // Every locked operation took the host's mutex once and gave it back.
    EXPECT_EQ(set.mutex->locks, lockedCalls);
    EXPECT_EQ(set.mutex->unlocks, lockedCalls);

    std::size_t mark = set.journal.mark();
    release(dome);
    delete dome;
    EXPECT_EQ(set.journal.since(mark), deletionOrder());
}

// What keeps a roof safe, seen from the host's side of the loaded binary: a move goes out only on
// a status reply read for it that says "safe", a stop is reported only when both of its halves
// went out, and a failed link leaves no port open that a second link would trip over.
TEST_F(LoadedPlugIn, MovesOnlyOnAFreshSafeWordAndReportsAStopTruthfully) {
    HostServiceSet& set = services("/dev/ttyROOF0");
    RoofControllerPort* port = set.serialPort;
    DomeDriverInterface* dome = create(set);
    ASSERT_NE(dome, nullptr);
    ASSERT_EQ(dome->establishLink(), 0);  // the controller last said "closed,safe,not_moving_c"

    for (const char* stale : {"closed,safe", "ok", "\x81\xfe", "closed,unsafe,not_moving_c"}) {
        SCOPED_TRACE(stale);
        port->clearLog();
        port->nextStatus.push_back(stale);
        EXPECT_EQ(dome->dapiOpen(), 206);
        EXPECT_EQ(port->writes(), std::vector<std::string>{"get#"});
        EXPECT_EQ(port->roof(), RoofControllerPort::Roof::Closed);
    }

    // A line that hung up fails both writes of the stop pair; both are still tried.
    port->clearLog();
    port->writeResult = 5;
    EXPECT_EQ(dome->dapiAbort(), 206);
    EXPECT_EQ(port->writes(), (std::vector<std::string>{"x#", "y#"}));
    port->writeResult = 0;
    EXPECT_EQ(dome->dapiAbort(), 0);
    EXPECT_EQ(dome->terminateLink(), 0);
}

TEST_F(LoadedPlugIn, AControllerThatFailedToIdentifyItselfDoesNotStrandAnExclusivePort) {
    HostServiceSet& set = services("/dev/ttyROOF0");
    RoofControllerPort* port = set.serialPort;
    port->exclusive = true;
    DomeDriverInterface* dome = create(set);
    ASSERT_NE(dome, nullptr);

    // A first status reply whose text is empty (a NUL, then "#"): the link fails with 203.
    port->nextStatus.push_back(std::string(1, '\0'));
    ASSERT_EQ(dome->establishLink(), 203);
    EXPECT_FALSE(dome->isLinked());
    EXPECT_EQ(dome->establishLink(), 0);
    EXPECT_TRUE(dome->isLinked());
    EXPECT_EQ(dome->establishLink(), 0);  // linking a linked driver again works as well
    EXPECT_EQ(dome->terminateLink(), 0);
    const std::vector<std::string> exchange = port->exchange();
    EXPECT_EQ(std::count(exchange.begin(), exchange.end(), "close"), 3);
}

// Each factory call makes a driver of its own: a link, a roof move, a position, a port name and
// the destruction of one driver leave the other as it was.
TEST_F(LoadedPlugIn, TwoDriversShareNothing) {
    HostServiceSet& setA = services("/dev/ttyA");
    HostServiceSet& setB = services("/dev/ttyB");
    DomeDriverInterface* a = create(setA, "YORL", 0);
    DomeDriverInterface* b = create(setB, "YORL", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);

    ASSERT_EQ(a->establishLink(), 0);
    EXPECT_TRUE(a->isLinked());
    EXPECT_FALSE(b->isLinked());
    EXPECT_EQ(b->dapiOpen(), ResultCode::NotLinked);
    EXPECT_TRUE(setB.serialPort->calls().empty());

    EXPECT_EQ(a->dapiOpen(), 0);
    EXPECT_EQ(a->dapiSync(10.0, 20.0), 0);
    ASSERT_EQ(b->establishLink(), 0);
    EXPECT_EQ(setB.serialPort->exchange().front(), "open /dev/ttyB 9600 0 -DTR_CONTROL 1");
    EXPECT_EQ(a->terminateLink(), 0);
    EXPECT_FALSE(a->isLinked());
    EXPECT_TRUE(b->isLinked());

    bool complete = true;
    EXPECT_EQ(b->dapiIsOpenComplete(&complete), 0);
    EXPECT_FALSE(complete) << "b's roof is closed and b commanded no move";
    double azimuth = -1.0;
    double elevation = -1.0;
    EXPECT_EQ(b->dapiGetAzEl(&azimuth, &elevation), 0);
    EXPECT_EQ(azimuth, 0.0);
    EXPECT_EQ(elevation, 0.0);
    // a's unlink stopped the move a had commanded; b's line saw none of it.
    EXPECT_EQ(setA.serialPort->writes(),
              (std::vector<std::string>{"get#", "get#", "open#", "x#", "y#"}));
    EXPECT_EQ(setB.serialPort->writes(), (std::vector<std::string>{"get#", "get#"}));
    EXPECT_EQ(setB.serialPort->exchange().back(), "flush") << "b's port was closed";

    SerialPortParams2Interface* parametersA = serialParameters(a);
    SerialPortParams2Interface* parametersB = serialParameters(b);
    ASSERT_NE(parametersA, nullptr);
    ASSERT_NE(parametersB, nullptr);
    parametersA->setPortName("/dev/ttyA2");
    RecordingString nameB;
    parametersB->portName(nameB);
    EXPECT_EQ(nameB.assigned, std::vector<std::string>{"/dev/ttyB"});

    std::size_t markB = setB.journal.mark();
    release(a);
    delete a;
    EXPECT_EQ(setB.journal.since(markB), std::vector<std::string>{});
    EXPECT_TRUE(b->isLinked());
    EXPECT_EQ(b->dapiClose(), 0);
    EXPECT_EQ(b->terminateLink(), 0);
    std::size_t markEnd = setB.journal.mark();
    release(b);
    delete b;
    EXPECT_EQ(setB.journal.since(markEnd), deletionOrder());
}

}  // namespace
