// The relay of the driver's input: the clients' stop requests told at once however much waits
// before them, and a flood kept cheap and bounded.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ClientStop.h"
#include "IndiMessageSplitter.h"
#include "IndiStopMessages.h"
#include "InputRelay.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using yorl::ClientStop;
using yorl::IndiMessageSplitter;
using yorl::InputRelay;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string timeout(int seconds) {
    return "<newNumberVector device='YORL Roof' name='ROOF_MOVE_TIMEOUT'><oneNumber "
           "name='SECONDS'>" +
           std::to_string(seconds) + "</oneNumber></newNumberVector>";
}

std::string backlogOf(int count) {
    std::string backlog;
    for (int i = 0; i < count; ++i) backlog += timeout(i);
    return backlog;
}

// ---- The relay ----

// A relay between two pipes: the test writes what the server would, and reads, when it wants,
// what libindi would. Every stop the relay tells of is kept.
class Relay : public ::testing::Test {
protected:
    using Seen = std::tuple<ClientStop, std::string, bool>;

    void start(InputRelay::Limits limits = {}) {
        int server[2];
        int libindi[2];
        ASSERT_EQ(::pipe2(server, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(libindi, O_CLOEXEC), 0);
        serverEnd_ = server[1];
        libindiEnd_ = libindi[0];
        relay_ = std::make_unique<InputRelay>(
            server[0], libindi[1],
            [this](ClientStop stop, const std::string& device, bool held) {
                const std::lock_guard<std::mutex> lock(mutex_);
                seen_.emplace_back(stop, device, held);
                changed_.notify_all();
            },
            [this] {
                const std::lock_guard<std::mutex> lock(mutex_);
                serverEnded_ = true;
                changed_.notify_all();
            },
            limits, -1);
    }

    void TearDown() override {
        relay_.reset();
        if (serverEnd_ >= 0) ::close(serverEnd_);
        if (libindiEnd_ >= 0) ::close(libindiEnd_);
    }

    void send(const std::string& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::write(serverEnd_, bytes.data() + sent, bytes.size() - sent);
            ASSERT_GT(count, 0);
            sent += static_cast<std::size_t>(count);
        }
    }

    void endServer() {
        ::close(serverEnd_);
        serverEnd_ = -1;
    }

    // Waits, within a generous bound, until the relay has told of the server's end.
    bool toldOfTheEnd() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return serverEnded_; });
    }

    // Waits, within a generous bound, until the relay has told of count stops.
    std::vector<Seen> stopsSeen(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
        return seen_;
    }

    // What libindi reads until the relay has been quiet for quiet, cut into messages.
    std::vector<std::string> readByLibindi(milliseconds quiet = milliseconds(300)) {
        std::string bytes;
        char buffer[65536];
        pollfd ready{libindiEnd_, POLLIN, 0};
        while (::poll(&ready, 1, static_cast<int>(quiet.count())) == 1) {
            const ssize_t count = ::read(libindiEnd_, buffer, sizeof buffer);
            if (count <= 0) {
                libindiSawTheEnd_ = true;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        IndiMessageSplitter splitter(1 << 20);
        std::vector<std::string> messages;
        splitter.feed(bytes.data(), bytes.size(), messages);
        return messages;
    }

    // Reads until one message arrives, within a generous bound; empty when none did.
    std::string nextMessage() {
        std::vector<std::string> messages;
        const auto end = Clock::now() + std::chrono::seconds(20);
        char byte = 0;
        while (messages.empty() && Clock::now() < end) {
            pollfd ready{libindiEnd_, POLLIN, 0};
            if (::poll(&ready, 1, 1000) != 1) continue;
            if (::read(libindiEnd_, &byte, 1) != 1) break;
            nextSplitter_.feed(&byte, 1, messages);
        }
        return messages.empty() ? "" : messages.front();
    }

    std::unique_ptr<InputRelay> relay_;
    int serverEnd_ = -1;
    int libindiEnd_ = -1;
    bool libindiSawTheEnd_ = false;
    IndiMessageSplitter nextSplitter_{1 << 20};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    bool serverEnded_ = false;
};

// libindi reads nothing meanwhile, as an event loop busy with a flood would not: the abort at the
// end of a long backlog is told at once, and still reaches libindi in its turn, after the rest.
TEST_F(Relay, TellsOfAStopAtOnceAndPassesEverythingOnInOrder) {
    start();
    std::string backlog;
    std::vector<std::string> sent;
    for (int i = 0; i < 2000; ++i) {
        sent.push_back(timeout(i));
        backlog += sent.back() + "\n";
    }
    send(backlog + kAbort);
    sent.push_back(kAbort.substr(0, kAbort.size() - 1));

    EXPECT_THAT(stopsSeen(1), ElementsAre(Seen{ClientStop::Abort, "YORL Roof", true}));
    EXPECT_THAT(readByLibindi(), ElementsAreArray(sent));
    EXPECT_EQ(relay_->droppedMessages(), 0U);
}

// A flood far beyond the bound while libindi reads nothing: the relay holds no more than the
// bound (and one message), drops the newest, never a stop, and libindi gets what was held in
// order, the stop last.
TEST_F(Relay, HoldsNoMoreThanItsBoundAndNeverDropsAStop) {
    InputRelay::Limits limits;
    limits.heldBytes = std::size_t{256} * 1024;
    start(limits);
    std::string flood;
    for (int i = 0; i < 20000; ++i) flood += timeout(i);
    for (int round = 0; round < 10; ++round) send(flood);
    send(kAbort);

    ASSERT_EQ(stopsSeen(1).size(), 1U);
    EXPECT_LE(relay_->mostHeldBytes(), limits.heldBytes + kAbort.size() + 64);
    EXPECT_GT(relay_->droppedMessages(), 150000U);
    const std::vector<std::string> read = readByLibindi();
    ASSERT_GT(read.size(), 1U);
    EXPECT_EQ(read.back(), kAbort.substr(0, kAbort.size() - 1));
    for (std::size_t i = 0; i + 1 < read.size(); ++i) {
        EXPECT_EQ(read[i], timeout(static_cast<int>(i))) << "the oldest are kept, in order";
    }
}

// A getProperties that asks what one still waiting asks is answered by that one, whatever
// version it speaks; one that asks something else is not.
TEST_F(Relay, MergesRequestsForPropertiesIntoOneStillWaiting) {
    start();
    std::string storm;
    for (int i = 0; i < 500; ++i) {
        storm +=
            "<getProperties version='1." + std::to_string(i % 3 + 6) + "' device='YORL Roof'/>";
    }
    send(storm + "<getProperties version='1.7'/>" + timeout(5) +
         "<getProperties version='1.7' device='YORL Roof'/>");

    EXPECT_THAT(readByLibindi(), ElementsAre("<getProperties version='1.6' device='YORL Roof'/>",
                                             "<getProperties version='1.7'/>", timeout(5)));
    EXPECT_EQ(relay_->mergedRequests(), 500U);
}

// A request for properties handed on waits, with what follows it, until the interval since the
// last one like it has passed; the others that come meanwhile add nothing.
TEST_F(Relay, AsksTheSamePropertiesOfLibindiNoMoreOftenThanTheInterval) {
    InputRelay::Limits limits;
    limits.repeatInterval = milliseconds(300);
    start(limits);
    const std::string request = "<getProperties version='1.7' device='YORL Roof'/>";
    const auto firstSent = Clock::now();
    send(request);
    ASSERT_EQ(nextMessage(), request);
    for (int i = 0; i < 50; ++i) send(request);
    send(timeout(7));

    ASSERT_EQ(nextMessage(), request);
    // The relay cannot hand it on before the interval is over, however loaded the machine.
    EXPECT_GE(Clock::now() - firstSent, limits.repeatInterval);
    EXPECT_EQ(nextMessage(), timeout(7));
    EXPECT_EQ(relay_->mergedRequests(), 49U);
}

// Stops with nothing between them ask no more than one of each kind does: libindi sees one of
// each, and the relay tells of each stop as it is read, saying which it holds. A stop after
// another request is held again, so that the request between them is stopped too.
TEST_F(Relay, MergesStopsOnlyWhenNothingLiesBetweenThem) {
    start();
    send(kAbort + kAbort + kMotionStop + kAbort + "<getProperties version='1.7'/>" + kAbort);

    EXPECT_THAT(stopsSeen(5), ElementsAre(Seen{ClientStop::Abort, "YORL Roof", true},
                                          Seen{ClientStop::Abort, "YORL Roof", false},
                                          Seen{ClientStop::MotionStop, "YORL Roof", true},
                                          Seen{ClientStop::Abort, "YORL Roof", false},
                                          Seen{ClientStop::Abort, "YORL Roof", true}));
    const std::string abort = kAbort.substr(0, kAbort.size() - 1);
    EXPECT_THAT(readByLibindi(),
                ElementsAre(abort, kMotionStop, "<getProperties version='1.7'/>", abort));
}

// What cannot be a message never reaches libindi. The server's end is told at once, while
// libindi reads nothing, and reaches libindi after the rest.
TEST_F(Relay, PassesOnOnlyMessagesAndTheServersEndAfterThem) {
    start();
    send("}{ junk <a><b></a> more junk <getProperties version='1.7'/> trailing" + backlogOf(2000));
    endServer();

    EXPECT_TRUE(toldOfTheEnd());
    const std::vector<std::string> read = readByLibindi();
    ASSERT_EQ(read.size(), 2001U);
    EXPECT_EQ(read.front(), "<getProperties version='1.7'/>");
    EXPECT_EQ(read.back(), timeout(1999));
    EXPECT_TRUE(libindiSawTheEnd_);
}

}  // namespace
