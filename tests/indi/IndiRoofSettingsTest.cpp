// The INDI driver's settings: the port and the numbers it keeps in its configuration, and the
// values it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "IndiRig.h"
#include "IndiRoofFixture.h"

namespace {

using std::chrono::seconds;

TEST_F(IndiRoofTest, ThePortIsKeptInTheDriversConfiguration) {
    start({});
    server_.reset();
    // A new server with the same home loads the port the first one saved.
    server_ = IndiServer::onFreePort(rig_.folder() + "/again.socket",
                                     std::vector<std::string>{INDI_YORL_ROOF_PATH},
                                     rig_.folder() + "/server");
    port_ = server_->port();
    ASSERT_TRUE(waitUntil(operand("CONNECTION.CONNECT") + "==0", seconds(10)));
    EXPECT_EQ(value("DEVICE_PORT.PORT"), device_);
    connect();
}

// The config file the driver saves in the server's home.
std::string savedConfig(const IndiRig& rig) {
    std::ifstream file(rig.folder() + "/server/.indi/YORL Roof_config.xml");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(IndiRoofTest, APortNameThePlugInCannotHoldIsRefusedNotCut) {
    start({});
    const std::string tooLong = "/dev/" + std::string(1007, 'a');
    set("DEVICE_PORT.PORT=" + tooLong);
    EXPECT_TRUE(waitUntil(stateIs("DEVICE_PORT", kAlert)));
    EXPECT_EQ(value("DEVICE_PORT.PORT"), device_);
    EXPECT_EQ(savedConfig(rig_).find("aaaa"), std::string::npos);
    // The port kept is the one that works.
    connect();
}

// A bad number is refused with the reason; the old value stays and is the one saved.
struct BadNumberCase {
    const char* name;
    const char* property;  // PROPERTY.ELEMENT
    const char* good;      // a value taken first, as text
    const char* bad;
    const char* reason;  // words the refusal holds
};

void PrintTo(const BadNumberCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class IndiRoofBadNumberTest : public IndiRoofTest,
                              public ::testing::WithParamInterface<BadNumberCase> {};

TEST_P(IndiRoofBadNumberTest, IsRefusedAndNeverSaved) {
    const BadNumberCase& number = GetParam();
    const std::string path = number.property;
    const std::string property = path.substr(0, path.find('.'));
    const std::string item = path.substr(path.find('.') + 1);
    start({});
    set(path + "=" + number.good);
    ASSERT_TRUE(waitUntil(operand(path) + "==" + number.good + " && " + stateIs(property, kOk)));
    set("CONFIG_PROCESS.CONFIG_SAVE=On");
    ASSERT_TRUE(waitUntil(stateIs("CONFIG_PROCESS", kOk)));

    RawIndiClient client(port_);
    client.send("<newNumberVector device=\"YORL Roof\" name=\"" + property +
                "\"><oneNumber name=\"" + item + "\">" + number.bad +
                "</oneNumber></newNumberVector>\n");
    std::string answer;
    ASSERT_TRUE(client.readUntil("</setNumberVector>", std::chrono::seconds(10), answer));
    EXPECT_NE(answer.find("state=\"Alert\""), std::string::npos) << answer;
    EXPECT_NE(answer.find(property + " refused: " + number.reason), std::string::npos) << answer;
    EXPECT_EQ(std::stod(value(path)), std::stod(number.good));
    // The saved value is still the good one.
    const std::string config = savedConfig(rig_);
    const std::regex saved("name=['\"]" + property + "['\"][^]*?name=['\"]" + item +
                           "['\"][^>]*>\\s*([^<\\s]+)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(config, found, saved)) << config;
    EXPECT_EQ(std::stod(found[1].str()), std::stod(number.good)) << config;
}

INSTANTIATE_TEST_SUITE_P(
    Values, IndiRoofBadNumberTest,
    ::testing::Values(
        BadNumberCase{"TimeOutNaN", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "nan", "not a number"},
        BadNumberCase{"TimeOutInfinite", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "inf", "infinite"},
        BadNumberCase{"TimeOutZero", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "0", "0 s is outside"},
        BadNumberCase{"TimeOutNegative", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "-5",
                      "-5 s is outside"},
        BadNumberCase{"TimeOutAbsurd", "ROOF_MOVE_TIMEOUT.SECONDS", "90", "1e308",
                      "1e+308 s is outside"},
        BadNumberCase{"PollNaN", "POLLING_PERIOD.PERIOD_MS", "700", "nan", "not a number"},
        BadNumberCase{"PollZero", "POLLING_PERIOD.PERIOD_MS", "700", "0", "0 ms is outside"},
        BadNumberCase{"PollNegative", "POLLING_PERIOD.PERIOD_MS", "700", "-100",
                      "-100 ms is outside"},
        BadNumberCase{"PollAbsurd", "POLLING_PERIOD.PERIOD_MS", "700", "1e12",
                      "1e+12 ms is outside"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
