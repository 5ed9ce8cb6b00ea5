// yorl-alpaca's notices end to end: the real server posts to a receiver on the loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "AlpacaRig.h"
#include "LoopbackHttpReceiver.h"

using namespace std::chrono_literals;

namespace {

TEST(AlpacaNotices, ARefusedOpenIsPostedAndTheServerSaysWhereNoticesGo) {
    yorl::test::LoopbackHttpReceiver receiver;
    // The simulator started with --unsafe is what gets the open refused.
    SimulatedController controller({"--travel", "2", "--unsafe"});
    // Made last, so it is destroyed first: the server is gone before the controller and the
    // receiver it talks to.
    AlpacaRig rig;
    rig.start({"--port", controller.device(), "--notify", receiver.url("/roof"), "--notify-on",
               "move-refused"});
    rig.connect();
    EXPECT_NE(rig.putMember("openshutter").json()["ErrorNumber"], 0);

    // The post may come after the answer to openshutter, so the test waits up to 20 s; the
    // assertion must stop it here, as at(0) throws on an empty list.
    ASSERT_TRUE(receiver.waitForRequests(1, 20s));
    const auto notice = receiver.requests().at(0);
    EXPECT_EQ(notice.target, "/roof");
    EXPECT_EQ(notice.headers.at("title"), "Roof move refused");
    EXPECT_NE(notice.body.find("unsafe"), std::string::npos) << notice.body;
    EXPECT_NE(rig.process().out().find("notices of move-refused to " + receiver.url("/roof")),
              std::string::npos)
        << rig.process().out();
}

}  // namespace
