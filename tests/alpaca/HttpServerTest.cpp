// The HTTP server in-process, with limits small enough to reach in a test, spoken to over raw
// connections from several loopback addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer.h"
#include "RawConnection.h"
#include "StopLane.h"
#include "WorkLane.h"

namespace yorl {
namespace {

using namespace std::chrono_literals;

// Answers every request with its own account of it, or keeps the reply owed when told to.
class RecordingHandler : public HttpHandler {
public:
    // The request is recorded under the lock before any reply goes out, so a test that has its
    // answer finds the request in requests(). Holding is looked at before dropping, so it wins if
    // both are set.
    void handle(HttpRequest request, HttpReplySender send) override {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (holdReplies_) {
            held_.push_back(std::move(send));
            changed_.notify_all();
            return;
        }
        // Returning destroys the sender without calling it, which is the case
        // AReplyThatIsNeverSentClosesItsConnection needs.
        if (dropReplies_) return;
        // The reply is sent without the lock, so a slow send keeps neither another request nor the
        // test's own thread waiting.
        lock.unlock();
        HttpReply reply;
        reply.contentType = "text/plain";
        reply.body =
            request.method + " " + request.path + " ? " + request.query + " | " + request.body;
        send(std::move(reply));
    }

    // Both switches stay on once set, and they act on requests handled from then on, so a test
    // sets them before it sends anything.
    void holdReplies() { holdReplies_ = true; }
    void dropReplies() { dropReplies_ = true; }
    // Waits until count replies are owed.
    bool waitForHeld(std::size_t count) {
        // Gives up after 5 s and returns false, so a request that never arrives fails the test
        // instead of hanging it.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return held_.size() >= count; });
    }
    // The senders are swapped out under the lock and called outside it. Each is therefore called
    // once: a second call, such as the one in ~ServedHandler, finds the list empty and does
    // nothing.
    void releaseHeld() {
        std::vector<HttpReplySender> held;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
        }
        for (HttpReplySender& send : held) {
            HttpReply reply;
            reply.body = "released";
            send(std::move(reply));
        }
    }
    // Returns a copy, so a test can go through it without the lock while the server is still
    // running.
    std::vector<HttpRequest> requests() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Guards requests_ and held_, which the server's side fills while the test reads them. The two
    // switches are atomic and need no lock.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HttpRequest> requests_;
    std::vector<HttpReplySender> held_;
    std::atomic<bool> holdReplies_{false};
    std::atomic<bool> dropReplies_{false};
};

// A server on a free loopback port, serving a recording handler.
struct ServedHandler {
    explicit ServedHandler(HttpLimits limits = {}) : server(limits) {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // listen returns the one chosen.
        port = server.listen("127.0.0.1", 0);
        server.start(handler);
    }
    ~ServedHandler() {
        // The server is stopped before the replies still owed are released, so no new request can
        // join the held ones after that.
        server.stop();
        handler.releaseHeld();
    }

    // Declared before the server and so destroyed after it: the server never outlives the handler
    // it was started with.
    RecordingHandler handler;
    HttpServer server;
    int port = 0;
};

// The blank line that ends the headers is missing, so a connection that sends this stays waiting
// and its request never reaches the handler.
const std::string kPartialRequest = "GET /slow HTTP/1.1\r\nHost: here\r\n";

TEST(HttpServer, AnswersKeptAliveRequestsInTurnAndHandsOnEachAsSent) {
    ServedHandler served;
    ASSERT_NE(served.port, 0);
    RawConnection client(served.port, "127.0.0.2");
    ASSERT_TRUE(client.send("GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: h:1\r\n\r\n"));
    const auto first = client.answer(5s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, 200);
    // The handler's account reads method, path, query and body. The %20 is still encoded, so the
    // query is handed on as it was sent.
    EXPECT_EQ(first->body, "GET /a/b ? x=1&y=%20 | ");
    // Both requests in one write: the second waits for the first's answer, then is read.
    ASSERT_TRUE(client.send(
        "PUT /c HTTP/1.1\r\nHost: h:1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\n\r\nA=1GET /d HTTP/1.1\r\nHost: h:1\r\n\r\n"));
    // Nothing separates the two requests but the Content-Length of 3: the body ends after A=1, and
    // the next byte is the G of GET /d.
    const auto second = client.answer(5s);
    const auto third = client.answer(5s);
    ASSERT_TRUE(second.has_value() && third.has_value());
    EXPECT_EQ(second->body, "PUT /c ?  | A=1");
    EXPECT_EQ(third->body, "GET /d ?  | ");
    EXPECT_FALSE(client.closed());

    const std::vector<HttpRequest> seen = served.handler.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].host, "h:1");
    // The peer is the address the client bound itself to. The tests on shares rest on this to play
    // several clients from one machine.
    EXPECT_EQ(seen[0].peer, "127.0.0.2");
    EXPECT_EQ(seen[1].contentType, "application/x-www-form-urlencoded");

    // A client that asks for the end gets its answer, then the end.
    ASSERT_TRUE(client.send("GET /e HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(client.answer(5s).has_value());
    EXPECT_TRUE(client.closedWithin(5s));
}

// Some clients send a PUT's form only once the server says it will take it.
TEST(HttpServer, TellsAClientThatWaitsToSendItsBody) {
    ServedHandler served;
    RawConnection client(served.port);
    ASSERT_TRUE(
        client.send("PUT /c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                    "Content-Length: 3\r\n\r\n"));
    // The interim answer comes through the same call as a final one, so the 200 has to be asked
    // for separately after the body is sent.
    const auto goAhead = client.answer(5s);
    ASSERT_TRUE(goAhead.has_value());
    EXPECT_EQ(goAhead->status, 100);
    ASSERT_TRUE(client.send("A=1"));
    const auto answer = client.answer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "PUT /c ?  | A=1");
}

TEST(HttpServer, RefusesARequestThatCouldBeReadTwoWaysAndClosesTheConnection) {
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::string longHeader = "X-Long: " + std::string(9000, 'a') + "\r\n";
    // The body of 70000 bytes is declared but never sent, so the 413 has to come from the
    // Content-Length alone. A server that waited for the body first would run into the 5 s limit
    // below.
    const Case cases[] = {
        {"two equal Content-Lengths",
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nA=1", 400},
        {"two different Content-Lengths",
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nA=1", 400},
        {"a Content-Length list", "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 3\r\n\r\nA=1",
         400},
        {"Content-Length beside Transfer-Encoding",
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nA=1\r\n0\r\n\r\n",
         400},
        {"a Transfer-Encoding that is not chunked",
         "PUT /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"two Host headers", "GET /g HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
         400},
        {"no Host header in HTTP/1.1", "GET /g HTTP/1.1\r\n\r\n", 400},
        {"two Content-Types",
         "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nA=1",
         400},
        {"not HTTP at all", "HELLO\r\n\r\n", 400},
        {"headers too long", "GET /g HTTP/1.1\r\nHost: h\r\n" + longHeader + "\r\n", 431},
        {"a body too long", "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 70000\r\n\r\n", 413},
    };
    ServedHandler served;
    for (const Case& c : cases) {
        // Each case needs a connection of its own, because the refusal before it closed the last
        // one.
        RawConnection client(served.port);
        ASSERT_TRUE(client.send(c.request)) << c.what;
        const auto answer = client.answer(5s);
        ASSERT_TRUE(answer.has_value()) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_GT(answer->body.size(), 10u) << c.what << ": a plain reason";
        EXPECT_NE(answer->head.find("text/plain"), std::string::npos) << c.what;
        EXPECT_TRUE(client.closedWithin(5s)) << c.what;
    }
    // Checked before the two good requests below, which the same handler records.
    EXPECT_TRUE(served.handler.requests().empty()) << "no refused request was acted on";
    // HTTP/1.0 needs no Host, and one chunked body alone is one way to read it.
    RawConnection old(served.port);
    ASSERT_TRUE(old.send("GET /old HTTP/1.0\r\n\r\n"));
    const auto oldAnswer = old.answer(5s);
    ASSERT_TRUE(oldAnswer.has_value());
    EXPECT_EQ(oldAnswer->status, 200);
    RawConnection chunked(served.port);
    ASSERT_TRUE(chunked.send(
        "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nA=1\r\n0\r\n\r\n"));
    const auto chunkedAnswer = chunked.answer(5s);
    ASSERT_TRUE(chunkedAnswer.has_value());
    // The handler gets the body without its chunk framing, just as if it had come with a
    // Content-Length of 3.
    EXPECT_EQ(chunkedAnswer->body, "PUT /c ?  | A=1");
}

TEST(HttpServer, CutsARequestAtItsDeadlineHoweverSteadilyItsBytesCome) {
    HttpLimits limits;
    limits.requestDeadline = 400ms;
    ServedHandler served(limits);
    RawConnection idle(served.port);
    RawConnection dribbling(served.port);
    const auto began = std::chrono::steady_clock::now();
    // A byte every 50 ms would never let a time-out per read pass.
    std::size_t sent = 0;
    // The partial request is 32 bytes, about 1.6 s at this pace, so the 400 ms deadline falls near
    // the eighth byte, long before the text starts over. The 5 s bound ends the loop if the server
    // never cuts the connection.
    while (!dribbling.closed() && std::chrono::steady_clock::now() - began < 5s) {
        (void)dribbling.send(kPartialRequest.substr(sent++ % kPartialRequest.size(), 1));
        std::this_thread::sleep_for(50ms);
    }
    const auto lasted = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(dribbling.closed());
    // Less than the full 400 ms, because the connection was made shortly before the clock was read
    // and its deadline may already have been running.
    EXPECT_GE(lasted, 350ms);
    EXPECT_LT(lasted, 3s);
    EXPECT_TRUE(idle.closedWithin(1s)) << "an idle connection has the same deadline";
    EXPECT_TRUE(served.handler.requests().empty());

    // A kept-alive connection gets a new deadline for each request.
    RawConnection kept(served.port);
    // Three pauses of 200 ms make 600 ms, more than one deadline of 400 ms, so the third request
    // is answered only if the deadline starts afresh.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(kept.send("GET /k HTTP/1.1\r\nHost: h\r\n\r\n")) << i;
        ASSERT_TRUE(kept.answer(5s).has_value()) << i;
    }
}

TEST(HttpServer, ANewcomerBeyondAnAddressesShareTakesThePlaceOfItsLongestWaitingConnection) {
    HttpLimits limits;
    limits.connectionsPerAddress = 3;
    ServedHandler served(limits);
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(served.port, "127.0.0.2"));
        ASSERT_TRUE(crowd.back()->send(kPartialRequest));
        // In order of their waiting, as the server sees it.
        std::this_thread::sleep_for(20ms);
    }
    RawConnection other(served.port, "127.0.0.3");
    RawConnection newcomer(served.port, "127.0.0.2");
    ASSERT_TRUE(newcomer.send("GET /n HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto answer = newcomer.answer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(crowd[0]->closedWithin(2s)) << "the longest waiting made room";
    EXPECT_FALSE(crowd[1]->closed());
    EXPECT_FALSE(crowd[2]->closed());
    EXPECT_FALSE(other.closed()) << "another address keeps its share";
    // Exactly one connection is given up for one newcomer.
    EXPECT_EQ(served.server.connectionsShed(), 1u);
}

TEST(HttpServer, AConnectionAtWorkIsNeverShedAndANewcomerIsClosedInstead) {
    HttpLimits limits;
    limits.connectionsPerAddress = 2;
    ServedHandler served(limits);
    served.handler.holdReplies();
    RawConnection first(served.port, "127.0.0.2");
    RawConnection second(served.port, "127.0.0.2");
    ASSERT_TRUE(first.send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(second.send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Both requests must be with the handler before the third client connects; until then their
    // connections are only waiting and could be shed in its favour.
    ASSERT_TRUE(served.handler.waitForHeld(2));
    RawConnection third(served.port, "127.0.0.2");
    EXPECT_TRUE(third.closedWithin(2s));
    served.handler.releaseHeld();
    for (RawConnection* held : {&first, &second}) {
        const auto answer = held->answer(5s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body, "released");
    }
}

TEST(HttpServer, TheLimitInAllShedsTheLongestWaitingOfAnyAddress) {
    HttpLimits limits;
    limits.connectionsInAll = 3;
    ServedHandler served(limits);
    // Every client has its own address, so only the limit in all can be what sheds one. The pause
    // after the first makes it clearly the longest waiting.
    RawConnection a(served.port, "127.0.0.2");
    ASSERT_TRUE(a.send(kPartialRequest));
    std::this_thread::sleep_for(20ms);
    RawConnection b(served.port, "127.0.0.3");
    RawConnection c(served.port, "127.0.0.4");
    std::this_thread::sleep_for(20ms);
    RawConnection d(served.port, "127.0.0.5");
    ASSERT_TRUE(d.send("GET /d HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(d.answer(5s).has_value());
    EXPECT_TRUE(a.closedWithin(2s));
    EXPECT_FALSE(b.closed());
    EXPECT_FALSE(c.closed());
}

TEST(HttpServer, AReplyThatIsNeverSentClosesItsConnection) {
    ServedHandler served;
    served.handler.dropReplies();
    RawConnection client(served.port);
    ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(client.closedWithin(5s));
}

// A stop that is being sent answers only the asks that came before it began; those that come
// while it goes out share the next one.
TEST(StopLane, EveryAskIsAnsweredByAStopBegunAfterItAndWaitingAsksShareOne) {
    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0;
    bool firstMayEnd = false;
    std::vector<std::string> askers;
    // Each stop returns its own number as the message, so an answer shows which stop it came from.
    // The first one blocks until the test lets it end, which keeps it going out while the later
    // asks arrive.
    StopLane lane([&](const std::string& who) {
        std::unique_lock<std::mutex> lock(mutex);
        const int number = ++begun;
        askers.push_back(who);
        changed.notify_all();
        if (number == 1) changed.wait(lock, [&] { return firstMayEnd; });
        return RoofOutcome{RoofOutcome::Kind::Done, std::to_string(number)};
    });
    std::vector<std::string> answers(3);
    std::atomic<int> answered{0};
    const auto answerInto = [&](std::size_t slot) {
        return [&, slot](const RoofOutcome& outcome) {
            // The slot is written before the count goes up, so once the test reads 3 all the
            // messages are in place.
            answers[slot] = outcome.message;
            ++answered;
        };
    };
    lane.ask("client 1", answerInto(0));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait the later asks could come before the first stop began, and then share
        // it.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return begun == 1; }));
    }
    lane.ask("client 2", answerInto(1));
    lane.ask("client 3", answerInto(2));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        firstMayEnd = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (answered < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Client 1 is answered by stop 1. Clients 2 and 3 asked while it was going out, so both get
    // stop 2, and there is no third.
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "2"}));
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(begun, 2);
    // A shared stop names the first of its askers and counts the others.
    EXPECT_EQ(askers, (std::vector<std::string>{"client 1", "client 2 and 1 more"}));
}

TEST(WorkLane, CarriesOutJobsOneAfterAnotherInTheOrderGiven) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> done{0};
    {
        // The lane lives in an inner scope, so it is gone before the results are read.
        WorkLane lane;
        for (int i = 0; i < 20; ++i) {
            lane.post([&, i] {
                // Two jobs overlapping would bring running to 2 and leave that in mostAtOnce; the
                // short sleep gives an overlap time to show.
                mostAtOnce = std::max(mostAtOnce.load(), ++running);
                std::this_thread::sleep_for(1ms);
                // The vector has no lock of its own and relies on the lane running one job at a
                // time.
                order.push_back(i);
                --running;
                ++done;
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Waiting for all 20 here keeps the test from depending on what the lane's destructor does
        // with jobs still queued.
        while (done < 20 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(mostAtOnce, 1);
}

}  // namespace
}  // namespace yorl
