/*
 * Checks how the driver uses the host's mutex: the link and dome operations take it once and
 * release it once on every way out, while descriptive queries and serial settings do not take it.
 * The evidence is the rig's journal, where mutex and service calls appear in one order; each test
 * marks it after its setup and examines what follows. Ports and stores that throw show that an
 * exception becomes a result code, frees the mutex and, in a link operation, leaves the driver
 * unlinked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriverRig.h"
#include "RecordingString.h"
#include "ResultCodes.h"
#include "SerialPortParams2Interface.h"
#include "X2Dome.h"

namespace {

using Strings = std::vector<std::string>;

struct LockedOperation {
    const char* name;
    std::function<int(X2Dome&)> call;
    // Selects the rows for the tests with a throwing port; an operation that never reaches the
    // port would not notice the exception.
    bool reachesPortWhenLinked;
};

// Shared targets for the output arguments below, at namespace scope so that the lambdas need no
// captures. Their values are never checked, which is why dapiGetAzEl may be given the same
// variable twice.
bool flag = false;
double angle = 0.0;

const LockedOperation kLockedOperations[] = {
    {"establishLink", [](X2Dome& d) { return d.establishLink(); }, true},
    {"terminateLink", [](X2Dome& d) { return d.terminateLink(); }, true},
    {"dapiGetAzEl", [](X2Dome& d) { return d.dapiGetAzEl(&angle, &angle); }, false},
    {"dapiGotoAzEl", [](X2Dome& d) { return d.dapiGotoAzEl(1.0, 2.0); }, false},
    {"dapiAbort", [](X2Dome& d) { return d.dapiAbort(); }, true},
    {"dapiOpen", [](X2Dome& d) { return d.dapiOpen(); }, true},
    {"dapiClose", [](X2Dome& d) { return d.dapiClose(); }, true},
    {"dapiPark", [](X2Dome& d) { return d.dapiPark(); }, false},
    {"dapiUnpark", [](X2Dome& d) { return d.dapiUnpark(); }, false},
    {"dapiFindHome", [](X2Dome& d) { return d.dapiFindHome(); }, false},
    {"dapiIsGotoComplete", [](X2Dome& d) { return d.dapiIsGotoComplete(&flag); }, false},
    {"dapiIsOpenComplete", [](X2Dome& d) { return d.dapiIsOpenComplete(&flag); }, true},
    {"dapiIsCloseComplete", [](X2Dome& d) { return d.dapiIsCloseComplete(&flag); }, true},
    {"dapiIsParkComplete", [](X2Dome& d) { return d.dapiIsParkComplete(&flag); }, false},
    {"dapiIsUnparkComplete", [](X2Dome& d) { return d.dapiIsUnparkComplete(&flag); }, false},
    {"dapiIsFindHomeComplete", [](X2Dome& d) { return d.dapiIsFindHomeComplete(&flag); }, false},
    {"dapiSync", [](X2Dome& d) { return d.dapiSync(1.0, 2.0); }, false},
};

// The mutex is taken before any other service is touched and released after the last one, once.
void expectLockedOnce(const Strings& entries) {
    // Guards front() and back() against an empty journal. A failure here leaves this helper but
    // not the test that called it.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front(), "mutex.lock");
    EXPECT_EQ(entries.back(), "mutex.unlock");
    // The ends alone would accept lock, unlock, lock, unlock; the counts rule out such a second
    // round.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "mutex.lock"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "mutex.unlock"), 1);
}

void makePortThrow(ProbedSerialPort& port) {
    const auto fail = [] { throw std::runtime_error("serial port failed"); };
    port.onRead = fail;
    port.onWrite = [fail](const std::string&) { fail(); };
    // Needed for terminateLink, which neither reads nor writes and so would not meet the two hooks
    // above.
    port.throwOnClose = true;
}

// An allocation failure inside the port's reads and writes, as a host short of memory gives.
void makePortRunOutOfMemory(ProbedSerialPort& port) {
    // Not a std::runtime_error, so a driver that caught only that type would pass the
    // throwing-port test and fail here.
    const auto fail = [] { throw std::bad_alloc(); };
    port.onRead = fail;
    port.onWrite = [fail](const std::string&) { fail(); };
}

TEST(X2DomeLocking, EveryLockedOperationLocksOnceOnEveryWayOut) {
    enum Way { kNeverLinked, kLinked, kLinkedPortThrows };
    const char* const wayNames[] = {"never linked", "linked", "linked, the port throws"};
    for (const LockedOperation& op : kLockedOperations) {
        for (const Way way : {kNeverLinked, kLinked, kLinkedPortThrows}) {
            if (way == kLinkedPortThrows && !op.reachesPortWhenLinked) continue;
            SCOPED_TRACE(std::string(op.name) + ", " + wayNames[way]);
            DriverRig rig;
            if (way != kNeverLinked) {
                ASSERT_EQ(rig.link(), ResultCode::Success);
                // Replies enough for the establishLink row to link a second time. Without a
                // throwing port the result is not checked, only the locking.
                rig.port().queueBytes(DriverRig::kGreeting);
                rig.port().queueBytes("closed,safe,not_moving_c#");
            }
            // Set after the link, which could not succeed on a throwing port, and before the mark,
            // so the link's own lock and unlock are left out.
            if (way == kLinkedPortThrows) makePortThrow(rig.port());
            const std::size_t mark = rig.journal().mark();

            // No exception reaches the host: it gets the code of a failed command.
            int result = -1;
            EXPECT_NO_THROW(result = op.call(rig.dome()));
            if (way == kLinkedPortThrows) {
                EXPECT_EQ(result, ResultCode::CommandFailed);
            }
            expectLockedOnce(rig.journal().since(mark));
        }
    }
}

TEST(X2DomeLocking, ASettingsStoreThatThrowsStillReleasesTheMutex) {
    DriverRig rig;
    rig.store().throwOnRead = true;
    const std::size_t mark = rig.journal().mark();
    EXPECT_EQ(rig.dome().establishLink(), ResultCode::CommandFailed);
    EXPECT_FALSE(rig.dome().isLinked());
    const Strings entries = rig.journal().since(mark);
    expectLockedOnce(entries);
    // The full list also shows that the port name is read under the lock and that the port is not
    // touched once that read has thrown.
    EXPECT_EQ(entries, (Strings{"mutex.lock", "settingsStore.readString", "mutex.unlock"}));
}

// A link or unlink that ends in an exception leaves the driver unlinked, and says so by its code.
TEST(X2DomeLocking, AnExceptionInALinkOperationLeavesTheDriverUnlinked) {
    {
        DriverRig rig;
        ASSERT_EQ(rig.link(), ResultCode::Success);
        makePortThrow(rig.port());
        EXPECT_EQ(rig.dome().establishLink(), ResultCode::CommandFailed);
        EXPECT_FALSE(rig.dome().isLinked());
    }
    {
        DriverRig rig;
        ASSERT_EQ(rig.link(), ResultCode::Success);
        makePortThrow(rig.port());
        // The code reports the failed close, yet the driver must not go on claiming a link.
        EXPECT_EQ(rig.dome().terminateLink(), ResultCode::CommandFailed);
        EXPECT_FALSE(rig.dome().isLinked());
    }
    {
        DriverRig rig;
        ASSERT_EQ(rig.link(), ResultCode::Success);
        rig.store().throwOnRead = true;
        // The store throws before the port is opened again, and still the earlier link must not
        // survive the failed attempt.
        EXPECT_EQ(rig.dome().establishLink(), ResultCode::CommandFailed);
        EXPECT_FALSE(rig.dome().isLinked());
    }
}

// An allocation failure anywhere under a dome operation becomes 206, the mutex released once;
// the driver still works once memory is back.
TEST(X2DomeLocking, AnAllocationFailureBecomesACode) {
    for (const LockedOperation& op : kLockedOperations) {
        // Unlinking only purges and closes, which this port lets through.
        if (!op.reachesPortWhenLinked || std::string(op.name) == "terminateLink") continue;
        SCOPED_TRACE(op.name);
        DriverRig rig;
        ASSERT_EQ(rig.link(), ResultCode::Success);
        makePortRunOutOfMemory(rig.port());
        const std::size_t mark = rig.journal().mark();
        int result = -1;
        EXPECT_NO_THROW(result = op.call(rig.dome()));
        EXPECT_EQ(result, ResultCode::CommandFailed);
        expectLockedOnce(rig.journal().since(mark));

        // Both hooks must go before linking again, and a fresh greeting and status reply are
        // needed because the new link reads both.
        rig.port().onRead = nullptr;
        rig.port().onWrite = nullptr;
        rig.port().queueBytes(DriverRig::kGreeting);
        rig.port().queueBytes("closed,safe,not_moving_c#");
        EXPECT_EQ(rig.dome().establishLink(), ResultCode::Success);
    }
}

TEST(X2DomeLocking, AFailingLockOrUnlockDoesNotStopTheOperation) {
    DriverRig rig;
    // Set before the link, so the mutex reports failure throughout the test and not just for the
    // opening.
    rig.mutex().result = 1;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    rig.port().queueBytes("closed,safe,not_moving_c#");
    EXPECT_EQ(rig.dome().dapiOpen(), ResultCode::Success);
    // The first "get#" belongs to the link; the second is the status query that dapiOpen makes
    // before it sends "open#".
    EXPECT_EQ(rig.port().writes(), (Strings{"get#", "get#", "open#"}));
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    EXPECT_FALSE(rig.dome().isLinked());
}

TEST(X2DomeLocking, QueriesAndSerialSettingsTakeNoLock) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    X2Dome& dome = rig.dome();
    const std::size_t mark = rig.journal().mark();

    RecordingString text;
    dome.deviceInfoNameShort(text);
    dome.deviceInfoNameLong(text);
    dome.deviceInfoDetailedDescription(text);
    dome.deviceInfoFirmwareVersion(text);
    dome.deviceInfoModel(text);
    dome.driverInfoDetailedInfo(text);
    EXPECT_EQ(dome.driverInfoVersion(), 1.0);
    EXPECT_EQ(dome.deviceType(), 5);
    EXPECT_TRUE(dome.isLinked());
    EXPECT_FALSE(dome.isEstablishLinkAbortable());
    void* answer = nullptr;
    dome.queryAbstraction("com.bisque.TheSkyX.SerialPortParams2Interface/1.0", &answer);
    // Stops the test before a null answer could be used as an interface.
    ASSERT_NE(answer, nullptr);
    auto* params = static_cast<SerialPortParams2Interface*>(answer);
    // Three calls in this test reach the store, once each: portName reads, setPortName writes, and
    // portNameOnToCharPtr further down reads again.
    params->portName(text);
    params->setPortName("/dev/ttyS9");
    params->setBaudRate(19200);
    params->setParity(SerXInterface::EvenParity);
    params->setDataBits(7);
    params->setStopBits(2);
    params->setFlowControl(1);
    // The setters were given 19200 and even parity, so these answers show that the settings are
    // fixed and the requests had no effect.
    EXPECT_EQ(params->baudRate(), 9600u);
    EXPECT_EQ(params->parity(), SerXInterface::NoParity);
    EXPECT_TRUE(params->isBaudRateFixed());
    EXPECT_TRUE(params->isParityFixed());
    char name[64];
    dome.portNameOnToCharPtr(name, static_cast<int>(sizeof name));

    // Only the settings store was reached, and never under the lock.
    EXPECT_EQ(rig.journal().since(mark),
              (Strings{"settingsStore.readString", "settingsStore.writeString",
                       "settingsStore.readString"}));
}

TEST(X2DomeLocking, WithoutAMutexLinkingWorksUnlocked) {
    DriverRig rig(DriverRig::kAllServices & ~DriverRig::kMutex);
    ASSERT_EQ(rig.link(), ResultCode::Success);
    EXPECT_TRUE(rig.dome().isLinked());
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    EXPECT_FALSE(rig.dome().isLinked());
    // Ending in "close" shows that unlinking did its work on the port and did not give up for lack
    // of a mutex.
    EXPECT_EQ(rig.port().exchange().back(), "close");
}

}  // namespace
