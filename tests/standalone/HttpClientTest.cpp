#include "HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "LoopbackHttpReceiver.h"

namespace yorl {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpReceiver;

// A port on the loopback that nothing listens on: bound, then let go.
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(probe);
        return 0;
    }
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

TEST(HttpClient, GetsTheAnswerAndSendsThePathWithItsQueryAndTheHost) {
    LoopbackHttpReceiver receiver;
    receiver.setStandingAnswer({200, R"({"Value":true})"});
    const HttpResponse response =
        HttpClient().get(receiver.url("/api/v1/safetymonitor/0/issafe?ClientID=3"), 5s);
    ASSERT_TRUE(response.succeeded()) << response.failure;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"Value":true})");
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/safetymonitor/0/issafe?ClientID=3");
    EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:" + std::to_string(receiver.port()));
    EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClient, PostsTheBodyWithItsTypeAndTheHeadersGiven) {
    LoopbackHttpReceiver receiver;
    const HttpResponse response =
        HttpClient().post(receiver.url("/roof"), "The roof stopped short", "text/plain",
                          {{"Title", "yorl-alpaca: stopped short"}, {"Priority", "high"}}, 5s);
    ASSERT_TRUE(response.succeeded()) << response.failure;
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/roof");
    EXPECT_EQ(requests[0].body, "The roof stopped short");
    EXPECT_EQ(requests[0].headers.at("content-type"), "text/plain");
    EXPECT_EQ(requests[0].headers.at("content-length"), "22");
    EXPECT_EQ(requests[0].headers.at("title"), "yorl-alpaca: stopped short");
    EXPECT_EQ(requests[0].headers.at("priority"), "high");
}

TEST(HttpClient, AStatusOtherThanSuccessIsAnAnswerWithItsBody) {
    LoopbackHttpReceiver receiver;
    for (const int status : {404, 500, 503}) {
        SCOPED_TRACE(status);
        receiver.setStandingAnswer({status, "not now"});
        const HttpResponse response = HttpClient().get(receiver.url(), 5s);
        EXPECT_TRUE(response.answered()) << response.failure;
        EXPECT_FALSE(response.succeeded());
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "not now");
    }
}

TEST(HttpClient, AServerThatNeverAnswersIsGivenUpAtTheDeadline) {
    LoopbackHttpReceiver receiver;
    receiver.setStandingAnswer({200, "", true});
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse response = HttpClient().post(receiver.url(), "x", "text/plain", {}, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.failure.find("did not answer within 300 ms (while reading the answer)"),
              std::string::npos)
        << response.failure;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);  // far beyond the deadline: the request was never cut
}

TEST(HttpClient, ARefusedConnectionIsAFailureThatNamesTheServer) {
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    const HttpResponse response =
        HttpClient().get("http://127.0.0.1:" + std::to_string(port) + "/", 5s);
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(
        response.failure.rfind("no connection to 127.0.0.1:" + std::to_string(port) + ": ", 0), 0U)
        << response.failure;
}

TEST(HttpClient, ABodyBeyondTheLimitIsAFailureAndOneAtTheLimitIsRead) {
    LoopbackHttpReceiver receiver;
    const HttpClient client(16);
    for (const bool untilClose : {false, true}) {
        SCOPED_TRACE(untilClose ? "ended by the close" : "with its length");
        receiver.setStandingAnswer({200, std::string(16, 'a'), false, untilClose});
        const HttpResponse atLimit = client.get(receiver.url(), 5s);
        EXPECT_TRUE(atLimit.succeeded()) << atLimit.failure;
        EXPECT_EQ(atLimit.body, std::string(16, 'a'));

        receiver.setStandingAnswer({200, std::string(17, 'a'), false, untilClose});
        const HttpResponse beyond = client.get(receiver.url(), 5s);
        EXPECT_FALSE(beyond.answered());
        EXPECT_EQ(beyond.body, "");
        EXPECT_NE(beyond.failure.find("has a body longer than 16 bytes"), std::string::npos)
            << beyond.failure;
    }
}

TEST(HttpClient, AHeaderWithALineBreakIsNeverSent) {
    LoopbackHttpReceiver receiver;
    const HttpResponse response = HttpClient().post(receiver.url(), "x", "text/plain",
                                                    {{"Title", "a\r\nX-Injected: yes"}}, 5s);
    EXPECT_FALSE(response.answered());
    EXPECT_NE(response.failure.find("line break"), std::string::npos) << response.failure;
    EXPECT_FALSE(receiver.waitForRequests(1, 200ms));
}

TEST(HttpUrl, TakesApartTheURLsItCanUseAndSaysWhatIsWrongWithTheOthers) {
    struct Case {
        const char* url;
        const char* host;
        const char* port;
        const char* target;
        const char* failure;  // a part of the failure text; empty for a URL that can be used
    };
    const Case cases[] = {
        {"http://192.168.1.5:11111/api/v1/telescope/0/atpark?ClientID=1", "192.168.1.5", "11111",
         "/api/v1/telescope/0/atpark?ClientID=1", ""},
        {"http://ntfy.lan/roof", "ntfy.lan", "80", "/roof", ""},
        {"HTTP://relay:8080", "relay", "8080", "/", ""},
        {"http://relay:8080?format=json", "relay", "8080", "/?format=json", ""},
        {"http://[::1]:8080/x#part", "::1", "8080", "/x", ""},
        {"http://[fe80::1]/x", "fe80::1", "80", "/x", ""},
        {"https://ntfy.sh/roof", "", "", "", "https is not supported"},
        {"ntfy.sh/roof", "", "", "", "does not start with http://"},
        {"http:///roof", "", "", "", "names no host"},
        {"http://relay:0/", "", "", "", "no port from 1 to 65535"},
        {"http://relay:65536/", "", "", "", "no port from 1 to 65535"},
        {"http://relay:80a/", "", "", "", "no port from 1 to 65535"},
        {"http://relay:/", "", "", "", "no port from 1 to 65535"},
        {"http://user:secret@relay/", "", "", "", "user name"},
        {"http://[::1/", "", "", "", "never closes it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpUrl parts = parseHttpUrl(c.url);
        if (std::string(c.failure).empty()) {
            EXPECT_EQ(parts.failure, "");
            EXPECT_EQ(parts.host, c.host);
            EXPECT_EQ(parts.port, c.port);
            EXPECT_EQ(parts.target, c.target);
        } else {
            EXPECT_NE(parts.failure.find(c.failure), std::string::npos) << parts.failure;
        }
    }
}

TEST(HttpClient, AnUnusableURLFailsWithoutAnyConnection) {
    const HttpResponse response = HttpClient().get("https://ntfy.sh/roof", 5s);
    EXPECT_FALSE(response.answered());
    EXPECT_NE(response.failure.find("https is not supported"), std::string::npos);
}

}  // namespace
}  // namespace yorl
