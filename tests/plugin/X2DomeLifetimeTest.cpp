#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverRig.h"
#include "RecordingString.h"
#include "ResultCodes.h"
#include "X2Dome.h"

namespace {

using Strings = std::vector<std::string>;

const char* const kDeletionOrder[] = {"delete serialPort", "delete hostFacade",
                                      "delete sleeper",    "delete settingsStore",
                                      "delete mutex",      "delete tickCounter"};

TEST(X2DomeLifetime, DestroyingALinkedDriverOnlyDeletesItsServicesInOrder) {
    DriverRig rig;
    ASSERT_EQ(rig.link(), ResultCode::Success);
    const std::size_t mark = rig.journal().mark();

    rig.destroy();

    // No terminateLink of its own: the open port is deleted without a purge or close.
    EXPECT_EQ(rig.journal().since(mark),
              Strings(std::begin(kDeletionOrder), std::end(kDeletionOrder)));
}

TEST(X2DomeLifetime, DeletesOnlyTheServicesItWasGivenInOrder) {
    for (unsigned services = 0; services <= DriverRig::kAllServices; ++services) {
        SCOPED_TRACE("services mask " + std::to_string(services));
        DriverRig rig(services);
        const std::size_t mark = rig.journal().mark();
        rig.destroy();
        Strings expected;
        for (unsigned bit = 0; bit < 6; ++bit)
            if ((services & (1u << bit)) != 0) expected.emplace_back(kDeletionOrder[bit]);
        EXPECT_EQ(rig.journal().since(mark), expected);
    }
}

// Without any service the driver still answers and refuses what needs one.
TEST(X2DomeLifetime, ADriverWithoutAnyServiceWorksUntilDestroyed) {
    DriverRig rig(0);
    RecordingString text;
    rig.dome().deviceInfoModel(text);
    EXPECT_EQ(text.assigned, Strings{"YORL RoR controller"});
    EXPECT_EQ(rig.dome().establishLink(), ResultCode::PortOpenFailed);
    EXPECT_FALSE(rig.dome().isLinked());
    bool complete = false;
    EXPECT_EQ(rig.dome().dapiIsOpenComplete(&complete), ResultCode::NotLinked);
    // With no serial port there is no stop pair to send, and the driver says so.
    EXPECT_EQ(rig.dome().dapiAbort(), ResultCode::CommandFailed);
    EXPECT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    rig.destroy();
    EXPECT_TRUE(rig.journal().since(0).empty());
}

}  // namespace
