// Reading a boolean member of another Alpaca server's device: what each kind of answer means,
// the request as it goes out, and a server that never answers.
#include "AlpacaMemberFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "LoopbackHttpReceiver.h"

namespace yorl {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpReceiver;

// Covers the reading of a boolean member in two layers: turning a finished HTTP response into a
// flag, run over a table without any network, and the whole read against a loopback server. A flag
// carries a value or the text of a problem, and the table pins both for each row. The loopback
// tests look at the requests that went out and at how long a silent server can hold the caller.
// The last test works on device URLs as plain strings.
struct AnswerCase {
    const char* name;
    HttpResponse answer;
    // Empty means that the state is unknown, which must stay distinct from false.
    std::optional<bool> value;
    std::string problem;
};

class AlpacaAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AlpacaAnswer, GivesTheValueOnlyFromAWholeAnswerWithoutAnError) {
    const AnswerCase& answerCase = GetParam();
    // The member name turns up in the expected problem texts ("for atpark"), so this argument and
    // those rows change together.
    const AlpacaFlag flag = alpacaFlagFromAnswer(answerCase.answer, "atpark");
    EXPECT_EQ(flag.value, answerCase.value);
    EXPECT_EQ(flag.problem, answerCase.problem);
}

// An error number outweighs a value: the AlpacaError row holds "Value":false with ErrorNumber
// 1031, yet expects no value and the number in hex, 4 * 256 + 7 = 0x407. A missing ErrorNumber
// counts as no error. Status 0 stands for no HTTP answer, and its transport error comes through
// unchanged as the problem.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlpacaAnswer,
    ::testing::Values(
        AnswerCase{
            "True", {200, R"({"Value":true,"ErrorNumber":0,"ErrorMessage":""})", ""}, true, ""},
        AnswerCase{
            "False", {200, R"({"Value":false,"ErrorNumber":0,"ErrorMessage":""})", ""}, false, ""},
        AnswerCase{"NoErrorNumberAtAll", {200, R"({"Value":true})", ""}, true, ""},
        AnswerCase{
            "AlpacaError",
            {200, R"({"Value":false,"ErrorNumber":1031,"ErrorMessage":"not connected"})", ""},
            std::nullopt,
            "Alpaca error 0x407: not connected"},
        AnswerCase{"ValueNotABoolean",
                   {200, R"({"Value":"true","ErrorNumber":0})", ""},
                   std::nullopt,
                   "the answer has no Value true or false for atpark"},
        AnswerCase{"NoValue",
                   {200, R"({"ErrorNumber":0})", ""},
                   std::nullopt,
                   "the answer has no Value true or false for atpark"},
        AnswerCase{"NotJson",
                   {200, "<html>hello</html>", ""},
                   std::nullopt,
                   "the answer is not Alpaca's JSON"},
        AnswerCase{"HttpError",
                   {400, "no such device", ""},
                   std::nullopt,
                   "the server answered HTTP 400: no such device"},
        AnswerCase{"NoAnswer",
                   {0, "", "connect to 127.0.0.1:1 failed: Connection refused"},
                   std::nullopt,
                   "connect to 127.0.0.1:1 failed: Connection refused"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(AlpacaMemberFlag, AsksTheMemberWithTheClientAndANewTransactionEachTime) {
    LoopbackHttpReceiver telescope;
    // The two answers differ, so a reader that kept its first value would fail on the second read.
    telescope.script({{200, R"({"Value":true,"ErrorNumber":0,"ErrorMessage":""})"},
                      {200, R"({"Value":false,"ErrorNumber":0,"ErrorMessage":""})"}});
    // This base URL ends in a slash and the one in the next test does not; the targets expected
    // below have a single slash before the member.
    AlpacaMemberFlag atPark(telescope.url("/api/v1/telescope/0/"), "atpark", 7);
    EXPECT_EQ(atPark.read().value, true);
    EXPECT_EQ(atPark.read().value, false);
    const auto requests = telescope.requests();
    // Has to stop the test on a mismatch, since the lines below index both requests.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/telescope/0/atpark?ClientID=7&ClientTransactionID=1");
    EXPECT_EQ(requests[1].target, "/api/v1/telescope/0/atpark?ClientID=7&ClientTransactionID=2");
}

TEST(AlpacaMemberFlag, AServerThatNeverAnswersIsNoValueOnceTheDeadlineHasPassed) {
    LoopbackHttpReceiver sensor;
    LoopbackHttpReceiver::Answer never;
    never.never = true;
    sensor.setStandingAnswer(never);
    AlpacaMemberFlag isSafe(sensor.url("/api/v1/safetymonitor/0"), "issafe", 7, 300ms);
    const auto began = std::chrono::steady_clock::now();
    const AlpacaFlag flag = isSafe.read();
    const auto took = std::chrono::steady_clock::now() - began;
    // Only the presence of a problem is checked here, not its wording.
    EXPECT_FALSE(flag.value.has_value());
    EXPECT_FALSE(flag.problem.empty());
    // Generous: the deadline is the client's, this only shows that it holds.
    EXPECT_LT(took, 5s);
}

TEST(AlpacaMemberFlag, ADeviceUrlMustBeHttpWithoutAQuery) {
    // nullopt means that the URL is accepted; a refusal returns the reason.
    EXPECT_EQ(alpacaDeviceUrlProblem("http://192.168.1.5:11111/api/v1/telescope/0"), std::nullopt);
    EXPECT_TRUE(alpacaDeviceUrlProblem("https://192.168.1.5/api/v1/telescope/0").has_value());
    // Differs from the accepted URL only by its query. The reader appends "?ClientID=" itself, so
    // the base cannot carry a query of its own.
    EXPECT_TRUE(alpacaDeviceUrlProblem("http://192.168.1.5:11111/api/v1/telescope/0?x=1"));
    EXPECT_TRUE(alpacaDeviceUrlProblem("telescope").has_value());
}

}  // namespace
}  // namespace yorl
