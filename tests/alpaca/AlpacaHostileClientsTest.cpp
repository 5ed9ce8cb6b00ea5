// yorl-alpaca against hostile and careless clients, as they reach the real server: crowds of slow
// connections from several addresses, a request slower than its deadline, requests that could be
// read two ways. The server loads the real plug-in and drives a real yorl-sim; the figures come
// from the load bench, these bounds are generous for a loaded machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"
#include "RawConnection.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSlowClients = 200;

long millisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string hostHeader(const AlpacaRig& rig) {
    return "Host: 127.0.0.1:" + std::to_string(rig.httpPort()) + "\r\n";
}

// A request that a slow client sends a byte at a time and never finishes in time.
std::string slowRequest(const AlpacaRig& rig) {
    return "GET /api/v1/dome/0/shutterstatus HTTP/1.1\r\n" + hostHeader(rig) +
           "User-Agent: a very slow client indeed\r\n\r\n";
}

// Connections that each send one more byte of their request every second, from a thread of
// their own, until the crowd is dismissed.
class SlowCrowd {
public:
    SlowCrowd(const AlpacaRig& rig, std::size_t size, const std::vector<std::string>& addresses)
        : request_(slowRequest(rig)) {
        for (std::size_t i = 0; i < size; ++i) {
            connections_.push_back(
                std::make_unique<RawConnection>(rig.httpPort(), addresses[i % addresses.size()]));
            (void)connections_.back()->send(request_.substr(0, 1));
        }
        dribbler_ = std::thread([this] {
            for (std::size_t sent = 1; !dismissed_ && sent < request_.size() - 1; ++sent) {
                for (int slice = 0; slice < 20 && !dismissed_; ++slice) {
                    std::this_thread::sleep_for(50ms);
                }
                for (auto& connection : connections_) {
                    (void)connection->send(request_.substr(sent, 1));
                }
            }
        });
    }
    ~SlowCrowd() {
        dismissed_ = true;
        dribbler_.join();
    }
    SlowCrowd(const SlowCrowd&) = delete;
    SlowCrowd& operator=(const SlowCrowd&) = delete;

    std::size_t closedCount() {
        std::size_t closed = 0;
        for (auto& connection : connections_) closed += connection->closed() ? 1 : 0;
        return closed;
    }

private:
    std::string request_;
    std::vector<std::unique_ptr<RawConnection>> connections_;
    std::atomic<bool> dismissed_{false};
    std::thread dribbler_;
};

TEST(AlpacaHostileClients, TheStopGoesOutWhileTwoHundredSlowClientsHoldConnections) {
    SimulatedController controller({"--travel", "60"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    rig.connect();
    ASSERT_EQ(rig.putMember("openshutter").json()["ErrorNumber"], 0);
    ASSERT_TRUE(controller.waitFor("roof opening", 10s).has_value());

    const auto crowdCame = Clock::now();
    SlowCrowd crowd(rig, kSlowClients, {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"});
    std::this_thread::sleep_for(1200ms);
    const std::size_t mark = controller.lineCount();
    const auto asked = Clock::now();
    const HttpAnswer stopped = rig.putMember("abortslew");
    const auto heard = controller.waitFor("stop pair", 10s, mark);
    const long stopMs = millisecondsSince(asked);
    ASSERT_TRUE(heard.has_value()) << controller.process().out();
    EXPECT_EQ(stopped.json()["ErrorNumber"], 0) << stopped.body;
    const auto looked = Clock::now();
    EXPECT_EQ(rig.getMember("slewing").json()["Value"], false);
    const long getMs = millisecondsSince(looked);
    // The crowd was still there: every slow request is within its deadline yet.
    if (millisecondsSince(crowdCame) < 4000) {
        EXPECT_EQ(crowd.closedCount(), 0u);
    }
    ::testing::Test::RecordProperty("stop_latency_ms", static_cast<int>(stopMs));
    ::testing::Test::RecordProperty("get_latency_ms", static_cast<int>(getMs));
    std::cout << "with " << kSlowClients << " slow clients: stop " << stopMs << " ms, GET " << getMs
              << " ms\n";
    EXPECT_LT(stopMs, 1000);
    EXPECT_LT(getMs, 1000);
}

TEST(AlpacaHostileClients, A201stConnectionFromOneAddressTakesThePlaceOfTheLongestWaiting) {
    AlpacaRig rig;
    rig.start({"--sim"});
    const std::string partial = slowRequest(rig).substr(0, 20);
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (std::size_t i = 0; i < kSlowClients; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(rig.httpPort(), "127.0.2.1"));
        ASSERT_TRUE(crowd.back()->send(partial));
        // The first is plainly the one that has waited longest.
        if (i == 0) std::this_thread::sleep_for(50ms);
    }
    RawConnection newcomer(rig.httpPort(), "127.0.2.1");
    ASSERT_TRUE(
        newcomer.send("GET /management/apiversions HTTP/1.1\r\n" + hostHeader(rig) + "\r\n"));
    const auto answer = newcomer.answer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(crowd.front()->closedWithin(2s));
    EXPECT_FALSE(crowd.back()->closed());
}

TEST(AlpacaHostileClients, ARequestSlowerThanItsDeadlineIsCutHoweverSteadilyItsBytesCome) {
    AlpacaRig rig;
    rig.start({"--sim"});
    const std::string request = slowRequest(rig);
    RawConnection slow(rig.httpPort());
    const auto began = Clock::now();
    // A byte every 250 ms: the request would be whole after about 20 s.
    for (std::size_t sent = 0; sent < request.size() && !slow.closed(); ++sent) {
        (void)slow.send(request.substr(sent, 1));
        std::this_thread::sleep_for(250ms);
    }
    const long lastedMs = millisecondsSince(began);
    EXPECT_TRUE(slow.closed());
    EXPECT_GE(lastedMs, 4500);
    EXPECT_LT(lastedMs, 9000);
}

TEST(AlpacaHostileClients, RequestsThatCouldBeReadTwoWaysAreRefusedAndNothingActs) {
    SimulatedController controller({"--travel", "2"});
    AlpacaRig rig;
    rig.start({"--port", controller.device()});
    for (const char* form : {"Connected=True&Connected=falsexxxxx", "Connected=True&connected=true",
                             "Connected=true&ClientTransactionID=1&clienttransactionid=2",
                             "Connected=true&Connected=true", "Connected=%zztrue"}) {
        const HttpAnswer answer = rig.putMember("connected", form);
        EXPECT_EQ(answer.status, 400) << form;
        EXPECT_NE(answer.contentType.find("text/plain"), std::string::npos) << form;
        EXPECT_FALSE(answer.body.empty()) << form;
    }
    EXPECT_EQ(rig.getMember("connected", "ClientTransactionID=1&clienttransactionid=2").status,
              400);
    EXPECT_EQ(
        rig.get("/management/apiversions", "ClientTransactionID=1&ClientTransactionID=1").status,
        400);

    const std::string form = "Connected=true";
    const std::string twoLengths =
        "PUT /api/v1/dome/0/connected HTTP/1.1\r\n" + hostHeader(rig) +
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 14\r\n"
        "Content-Length: 14\r\n\r\n" +
        form;
    const std::string twoHosts = "PUT /api/v1/dome/0/connected HTTP/1.1\r\n" + hostHeader(rig) +
                                 "Host: 127.0.0.1\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\nContent-Length: 14\r\n\r\n" +
                                 form;
    for (const std::string& request : {twoLengths, twoHosts}) {
        RawConnection client(rig.httpPort());
        ASSERT_TRUE(client.send(request));
        const auto answer = client.answer(5s);
        ASSERT_TRUE(answer.has_value()) << request;
        EXPECT_EQ(answer->status, 400) << request;
        EXPECT_TRUE(client.closedWithin(5s));
    }

    // None of them linked: the controller heard nothing at all.
    const json state = rig.getMember("shutterstatus").json();
    EXPECT_EQ(state["ErrorNumber"], kNotConnected);
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
    EXPECT_EQ(controller.count("received"), 0u) << controller.process().out();
    // The same request, said once, links.
    EXPECT_EQ(rig.putMember("connected", form).json()["ErrorNumber"], 0);
}

// Nagle's algorithm held an answer's second write for the client's delayed ACK, about 40 ms; an
// answer now leaves at once. The bound is generous; the bench has the figure.
TEST(AlpacaHostileClients, KeptAliveAnswersDoNotWaitForTheClientsAcknowledgement) {
    AlpacaRig rig;
    rig.start({"--sim"});
    RawConnection client(rig.httpPort());
    const std::string request =
        "GET /api/v1/dome/0/name?ClientTransactionID=1 HTTP/1.1\r\n" + hostHeader(rig) + "\r\n";
    std::vector<long> micros;
    for (int i = 0; i < 25; ++i) {
        const auto asked = Clock::now();
        ASSERT_TRUE(client.send(request));
        const auto answer = client.answer(5s);
        ASSERT_TRUE(answer.has_value()) << i;
        ASSERT_EQ(answer->status, 200);
        micros.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count()));
    }
    std::sort(micros.begin(), micros.end());
    const long median = micros[micros.size() / 2];
    std::cout << "kept-alive GET median " << median << " us\n";
    EXPECT_LT(median, 20000);
}

}  // namespace
