// The INDI driver under a client's flood: its stops go out at once and its memory stays bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IndiRig.h"
#include "IndiRoofFixture.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// 1,000 messages no driver can use, of each kind a flood of a client's brings: properties that
// do not exist, values that do not read, requests for every property, elements that are no INDI
// and text that is no XML.
std::string floodBatch() {
    std::string batch;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        // Every other message asks for the properties: the storm that costs the most.
        switch (i % 2 == 0 ? 4 + i / 2 % 2 : (i / 2 % 6 < 4 ? i / 2 % 6 : i / 2 % 6 + 2)) {
            case 0:
                batch += switchRequest("NO_SUCH_SWITCHES_" + n, "NONE");
                break;
            case 1:
                batch +=
                    "<newNumberVector device=\"YORL Roof\" name=\"ROOF_MOVE_TIMEOUT\"><oneNumber "
                    "name=\"SECONDS\">not-a-number</oneNumber></newNumberVector>\n";
                break;
            case 2:
                batch += switchRequest("DOME_PARK", "PARK", "Maybe");
                break;
            case 3:
                batch.append("<newTextVector device=\"YORL Roof\" name=\"NO_SUCH_TEXT_")
                    .append(n)
                    .append("\"><oneText name=\"T\">")
                    .append(n)
                    .append("</oneText></newTextVector>\n");
                break;
            case 4:
                batch += "<getProperties version=\"1.7\" device=\"YORL Roof\"/>\n";
                break;
            case 5:
                batch += "<getProperties version=\"1.7\"/>\n";
                break;
            case 6:
                batch.append("<junk device=\"YORL Roof\" name=\"J")
                    .append(n)
                    .append("\">")
                    .append(n)
                    .append("</junk>\n");
                break;
            default:
                batch += "}{ not xml at all " + n + " && ;\n";
                break;
        }
    }
    return batch;
}

// A client that floods the driver through the server, a batch every 100 ms, and reads and drops
// whatever the server sends it, so that the server keeps it as a client. It never blocks: a
// batch falls due while the last is still unsent only when the server does not take the flood.
class FloodingClient {
public:
    explicit FloodingClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("the flooding client cannot connect to the INDI server");
        }
        thread_ = std::thread([this] { flood(); });
    }
    ~FloodingClient() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    FloodingClient(const FloodingClient&) = delete;
    FloodingClient& operator=(const FloodingClient&) = delete;

    int batchesTaken() const { return taken_; }
    int batchesLate() const { return late_; }
    bool cutOff() const { return cutOff_; }

private:
    void flood() {
        const std::string batch = floodBatch();
        std::string unsent;
        auto due = Clock::now();
        std::vector<char> dropped(65536);
        while (!stop_) {
            if (Clock::now() >= due) {
                if (unsent.empty()) {
                    unsent = batch;
                } else {
                    ++late_;
                }
                due += milliseconds(100);
            }
            pollfd ready{fd_, static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0};
            const auto left =
                std::chrono::duration_cast<milliseconds>(due - Clock::now()).count() + 1;
            if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 1))) < 0) continue;
            if ((ready.revents & POLLIN) != 0 && ::read(fd_, dropped.data(), dropped.size()) <= 0) {
                cutOff_ = true;
                return;
            }
            if ((ready.revents & POLLOUT) != 0) {
                const ssize_t sent =
                    ::send(fd_, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) unsent.erase(0, static_cast<std::size_t>(sent));
                if (sent > 0 && unsent.empty()) ++taken_;
            }
            if ((ready.revents & (POLLERR | POLLHUP)) != 0) {
                cutOff_ = true;
                return;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cutOff_{false};
    std::atomic<int> taken_{0};
    std::atomic<int> late_{0};
    std::thread thread_;
};

// A client floods the driver with 10,000 junk messages a second for 20 s while another opens the
// roof and aborts, again and again: each stop pair reaches the roof at once (the bound is
// generous for a loaded machine; a stop queued behind the flood comes later at every try), and
// the driver's memory stays bounded.
TEST_F(IndiRoofTest, AbortsStopTheRoofAtOnceWhileAClientFloodsTheDriver) {
    constexpr auto kFloodLength = std::chrono::seconds(20);
    constexpr double kLongestStopMs = 250;
    start({"--travel", "3600"});
    connect();
    const pid_t driver = server_->driverPid("indi_yorl_roof");
    ASSERT_GT(driver, 0);
    const long memoryBefore = residentKilobytes(driver);
    // It never asks for the properties, yet the server sends a client that sends requests some
    // of the traffic: it reads that now and then, or its queue in the server would grow.
    RawIndiClient asker(port_);
    std::vector<double> stops;
    int batches = 0;
    {
        FloodingClient flood(port_);
        const auto began = Clock::now();
        while (Clock::now() - began < kFloodLength) {
            asker.readBurst(milliseconds(1), milliseconds(50));
            std::size_t from = simulatorLines();
            asker.send(switchRequest("DOME_PARK", "UNPARK"));
            ASSERT_TRUE(simulatorSays("roof opening", from)) << stops.size() << " stops so far";
            std::this_thread::sleep_for(milliseconds(200));
            from = simulatorLines();
            const auto asked = Clock::now();
            asker.send(kAbortRequest);
            ASSERT_TRUE(simulatorSays("stop pair", from)) << stops.size() << " stops so far";
            stops.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        EXPECT_FALSE(flood.cutOff()) << "the server cut the flooding client off";
        batches = flood.batchesTaken();
        EXPECT_LE(flood.batchesLate(), 10) << "the server did not take the flood";
    }
    const long memoryAfter = residentKilobytes(driver);

    std::vector<double> sorted = stops;
    std::sort(sorted.begin(), sorted.end());
    (void)std::printf("%zu stops under a flood of %d batches: median %.1f ms, worst %.1f ms\n",
                      stops.size(), batches, sorted[sorted.size() / 2], sorted.back());
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_LT(stops[i], kLongestStopMs) << "stop " << i << " of " << stops.size();
    }
    // The flood went on throughout, and came to more than a driver could hold at once.
    EXPECT_GE(batches, 180);
    // What waits for the driver is bounded at a megabyte; the flood brought over 20.
    EXPECT_LT(memoryAfter - memoryBefore, 8 * 1024) << memoryBefore << " kB, then " << memoryAfter;
    // The driver still serves its clients, and took each abort for what it was once it came to
    // the request: the last move is over, aborted.
    EXPECT_TRUE(
        waitUntil(stateIs("DOME_PARK", kIdle) + " && " + stateIs("DOME_ABORT_MOTION", kOk)));
    EXPECT_EQ(value("ROOF_CONTROLLER.LAST_PROBLEM"), "the move was aborted");
}

}  // namespace
