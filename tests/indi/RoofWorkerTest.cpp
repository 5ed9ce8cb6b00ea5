// The worker that makes the driver's calls into the plug-in: calls in order on a thread of its
// own, follow-ups on the thread that serves the clients once it is woken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "RoofWorker.h"

using ::testing::ElementsAre;

namespace {

// Waits, within a generous bound, for the worker's wake descriptor to turn readable.
bool woken(const RoofWorker& worker, int timeoutMs = 10000) {
    pollfd wake{worker.wakeDescriptor(), POLLIN, 0};
    return ::poll(&wake, 1, timeoutMs) == 1;
}

TEST(RoofWorker, RunsCallsInOrderAwayFromTheCallerAndFollowUpsOnIt) {
    RoofWorker worker;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> workThreads;
    std::vector<std::thread::id> finishThreads;
    for (int i = 0; i < 3; ++i) {
        worker.post(
            [&, i] {
                order.push_back(i);
                workThreads.push_back(std::this_thread::get_id());
            },
            [&, i] {
                order.push_back(10 + i);
                finishThreads.push_back(std::this_thread::get_id());
            });
    }
    // The last call is done once a call after it has run.
    worker.runAndWait([] {});
    ASSERT_TRUE(woken(worker));
    worker.runFinished();

    EXPECT_THAT(order, ElementsAre(0, 1, 2, 10, 11, 12));
    for (const auto& id : workThreads) EXPECT_NE(id, caller);
    for (const auto& id : finishThreads) EXPECT_EQ(id, caller);
    // Nothing is left to wake for.
    EXPECT_FALSE(woken(worker, 0));
}

// The serving thread is free while a long call is in hand: it is not held by posting.
TEST(RoofWorker, PostingReturnsWhileACallIsInHand) {
    RoofWorker worker;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    worker.post(
        [&] {
            started = true;
            released.wait();
        },
        nullptr);
    std::atomic<bool> secondRan{false};
    worker.post([&] { secondRan = true; }, [] {});
    EXPECT_FALSE(secondRan);
    release.set_value();
    ASSERT_TRUE(woken(worker));
    worker.runFinished();
    EXPECT_TRUE(started);
    EXPECT_TRUE(secondRan);
}

TEST(RoofWorker, EndingWaitsForTheCallInHandAndDropsTheRest) {
    std::atomic<int> ran{0};
    {
        RoofWorker worker;
        std::promise<void> inHand;
        worker.post(
            [&] {
                inHand.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ++ran;
            },
            nullptr);
        inHand.get_future().wait();
        for (int i = 0; i < 5; ++i) worker.post([&] { ++ran; }, nullptr);
    }
    EXPECT_EQ(ran, 1);
}

}  // namespace
