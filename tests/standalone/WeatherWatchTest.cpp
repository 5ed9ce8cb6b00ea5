// The weather sensor read on a thread of its own: a read that hangs holds up nobody who asks for
// the latest reading, and each reading says what the sensor answered.
#include "WeatherWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "FakeAlpacaFlag.h"

namespace yorl {
namespace {

using namespace std::chrono_literals;

// Waits in real time, briefly, until the watch holds a reading that fits.
template <typename Fits>
bool waitForReading(const WeatherWatch& watch, Fits fits) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<WeatherReading> reading = watch.latest();
        if (reading && fits(*reading)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(WeatherWatch, AReadThatHangsDelaysNoLookAtTheLatestReading) {
    FakeAlpacaFlag isSafe;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::promise<void> reading;
    isSafe.duringRead([&reading, answered] {
        reading.set_value();
        answered.wait();
    });
    isSafe.answer({false, ""});
    SystemSessionClock clock;
    WeatherWatch watch(isSafe, clock, 10ms);
    reading.get_future().wait();

    // The read is in flight and answers nothing yet: a look gets what there is, at once.
    EXPECT_FALSE(watch.latest().has_value());
    answer.set_value();
    EXPECT_TRUE(waitForReading(
        watch, [](const WeatherReading& r) { return r.sky == WeatherReading::Sky::Unsafe; }));

    isSafe.answer({std::nullopt, "no answer within 2 s"});
    EXPECT_TRUE(waitForReading(watch, [](const WeatherReading& r) {
        return r.sky == WeatherReading::Sky::Unreadable && r.problem == "no answer within 2 s";
    }));
    isSafe.answer({true, ""});
    EXPECT_TRUE(waitForReading(watch, [](const WeatherReading& r) {
        return r.sky == WeatherReading::Sky::Safe && r.problem.empty();
    }));
}

}  // namespace
}  // namespace yorl
