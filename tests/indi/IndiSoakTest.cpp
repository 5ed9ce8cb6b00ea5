// The driver polling for minutes against the simulator, in real time: its memory and open files
// stay flat, and it polls at the period asked for. YORL_INDI_SOAK_SECONDS sets how long it runs
// (an hour by hand, a couple of minutes in the suite).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "IndiRig.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

long openFiles(pid_t pid) {
    long count = 0;
    std::error_code ignored;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

seconds soakLength() {
    const char* asked = std::getenv("YORL_INDI_SOAK_SECONDS");  // NOLINT(concurrency-mt-unsafe)
    if (asked == nullptr) return seconds(120);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(asked, &end, 10);
    // A length that does not read whole, or is negative, falls back to the usual two minutes.
    if (errno != 0 || end == asked || *end != '\0' || value < 0) return seconds(120);
    return seconds(value);
}

TEST(IndiRoofSoak, PollsForMinutesWithFlatMemoryAndFilesAtThePeriodAsked) {
    const std::string missing = IndiRig::missingTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    constexpr int kPeriodMs = 50;
    IndiRig rig;
    std::string device;
    auto simulator = rig.startSimulator({"--travel", "2"}, device);
    auto server = rig.startServer({INDI_YORL_ROOF_PATH}, "server");
    const int port = server->port();
    ASSERT_TRUE(IndiRig::waitUntil(port, "\"YORL Roof.CONNECTION.CONNECT\"==0", seconds(10)));
    ASSERT_EQ(IndiRig::setProperty(port, "YORL Roof.DEVICE_PORT.PORT=" + device).exitStatus, 0);
    ASSERT_EQ(IndiRig::setProperty(
                  port, "YORL Roof.POLLING_PERIOD.PERIOD_MS=" + std::to_string(kPeriodMs))
                  .exitStatus,
              0);
    ASSERT_EQ(IndiRig::setProperty(port, "YORL Roof.CONNECTION.CONNECT=On").exitStatus, 0);
    ASSERT_TRUE(IndiRig::waitUntil(port, "\"YORL Roof.DOME_PARK.PARK\"==1", seconds(30)));
    // A move each way first, so that whatever a move allocates once is allocated already.
    ASSERT_EQ(IndiRig::setProperty(port, "YORL Roof.DOME_PARK.UNPARK=On").exitStatus, 0);
    ASSERT_TRUE(IndiRig::waitUntil(
        port, "\"YORL Roof.DOME_PARK.UNPARK\"==1 && \"YORL Roof.DOME_PARK._STATE\"==1",
        seconds(30)));
    ASSERT_EQ(IndiRig::setProperty(port, "YORL Roof.DOME_PARK.PARK=On").exitStatus, 0);
    ASSERT_TRUE(IndiRig::waitUntil(
        port, "\"YORL Roof.DOME_PARK.PARK\"==1 && \"YORL Roof.DOME_PARK._STATE\"==1", seconds(30)));
    // Each poll says so in the driver's debug log, which a client receives as messages.
    ASSERT_EQ(IndiRig::setProperty(port, "YORL Roof.DEBUG.ENABLE=On").exitStatus, 0);
    ASSERT_EQ(IndiRig::setProperty(port, "YORL Roof.DEBUG_LEVEL.DBG_DEBUG=On").exitStatus, 0);
    const pid_t driver = server->driverPid("indi_yorl_roof");
    ASSERT_GT(driver, 0);

    RawIndiClient client(port);
    client.send("<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n");
    client.readBurst(milliseconds(500), seconds(10));
    std::this_thread::sleep_for(seconds(10));
    // What came during the wait is not counted.
    client.readBurst(milliseconds(1), seconds(5));
    const long memoryBefore = residentKilobytes(driver);
    const long filesBefore = openFiles(driver);
    ASSERT_GT(memoryBefore, 0);

    const auto began = std::chrono::steady_clock::now();
    std::size_t polls = 0;
    while (std::chrono::steady_clock::now() - began < soakLength()) {
        polls += occurrences(client.readBurst(milliseconds(1000), seconds(5)),
                             "Polling the roof status.");
    }
    const double ran =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long memoryAfter = residentKilobytes(driver);
    const long filesAfter = openFiles(driver);

    // A driver that kept every command would grow by about 45 bytes a poll: over a hundred
    // kilobytes in two minutes at this period. Allocator slack stays within a few pages.
#ifndef YORL_SANITIZED_BUILD
    EXPECT_LE(memoryAfter - memoryBefore, 32) << memoryBefore << " kB, then " << memoryAfter;
#else
    // The sanitizer's quarantine of freed memory grows the resident size by design.
    (void)memoryAfter;
#endif
    EXPECT_EQ(filesAfter, filesBefore);
    // A period measured from the end of each exchange would run long by the exchange's time, a
    // third fewer polls at this period; polls kept to their due times hold the count on a busy
    // machine too, so the bound leaves room for load and still catches that. The period itself is
    // held exactly in virtual time by the worker's own tests.
    const double expected = ran * 1000.0 / kPeriodMs;
    // A long run by hand is judged by these figures, so they are printed whether or not it passes.
    (void)std::printf(
        "%zu polls in %.0f s (%.0f at the period asked, %+.2f %%); resident %ld kB, then %ld kB; "
        "%ld open files, then %ld\n",
        polls, ran, expected, (static_cast<double>(polls) - expected) * 100.0 / expected,
        memoryBefore, memoryAfter, filesBefore, filesAfter);
    EXPECT_NEAR(static_cast<double>(polls), expected, expected * 0.12)
        << polls << " polls in " << ran << " s";
    EXPECT_EQ(IndiRig::property(port, "YORL Roof.ROOF_CONTROLLER.LAST_PROBLEM"), "");
}

}  // namespace
