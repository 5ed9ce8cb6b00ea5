// What a client sees of the driver's properties, read off the server's socket as KStars reads
// it: each property defined once per request for the properties and before any value of it, and
// deleted only once defined, never in the burst that defined it. INDI's own roll-off roof driver,
// which KStars drives without fault, keeps the rules on values and deletions too, so they are
// checked on it as well; it defines two of the dome's properties twice per request, which the
// roof does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "IndiRig.h"

namespace {

using std::chrono::milliseconds;

// One message of a burst: its kind (def, set, del, new), the device and property it is for, and
// the whole element as sent.
struct Message {
    std::string kind;
    std::string device;
    std::string property;
    std::string text;
};

std::string attribute(const std::string& element, const std::string& name) {
    const std::regex pattern("\\b" + name + "=\"([^\"]*)\"");
    std::smatch found;
    return std::regex_search(element, found, pattern) ? found[1].str() : "";
}

std::vector<Message> messagesOf(const std::string& burst) {
    static const std::regex start(
        "<(def|set|new)(Text|Number|Switch|Light|BLOB)Vector\\b[^>]*>|<delProperty\\b[^>]*>");
    std::vector<Message> messages;
    for (auto it = std::sregex_iterator(burst.begin(), burst.end(), start);
         it != std::sregex_iterator(); ++it) {
        const std::string element = it->str();
        Message message;
        message.kind = element.rfind("<delProperty", 0) == 0 ? "del" : (*it)[1].str();
        message.device = attribute(element, "device");
        message.property = attribute(element, "name");
        // The element's body, up to its end tag, for the values it carries.
        const std::string tag = element.substr(1, element.find_first_of(" >") - 1);
        const auto end = burst.find("</" + tag + ">", static_cast<std::size_t>(it->position()));
        message.text =
            burst.substr(static_cast<std::size_t>(it->position()),
                         end == std::string::npos ? element.size()
                                                  : end - static_cast<std::size_t>(it->position()));
        messages.push_back(message);
    }
    return messages;
}

// Holds one device's traffic, burst by burst, to the rules a client relies on.
class TrafficRules {
public:
    // onceOnly holds a getProperties answer to defining each property once.
    TrafficRules(std::string device, bool onceOnly)
        : device_(std::move(device)), onceOnly_(onceOnly) {}

    // A burst is what the driver sent in answer to one request; getProperties says whether that
    // request asked for the properties.
    void check(const std::string& what, const std::string& burst, bool getProperties) {
        std::set<std::string> definedNow;
        for (const Message& message : messagesOf(burst)) {
            if (message.device != device_) continue;
            const std::string& name = message.property;
            if (message.kind == "def") {
                if (definedNow.count(name) != 0) {
                    if (onceOnly_ || !getProperties) {
                        broken(what, name + " is defined twice in one burst");
                    }
                } else if (!getProperties && defined_.count(name) != 0) {
                    broken(what, name + " is defined again without having been deleted");
                }
                definedNow.insert(name);
                defined_.insert(name);
            } else if (message.kind == "set") {
                if (defined_.count(name) == 0)
                    broken(what, "a value of " + name + " before it is defined");
            } else if (message.kind == "del") {
                if (name.empty()) {
                    defined_.clear();
                    continue;
                }
                if (defined_.count(name) == 0) broken(what, name + " is deleted undefined");
                if (definedNow.count(name) != 0) {
                    broken(what, name + " is defined and deleted in one burst");
                }
                defined_.erase(name);
                definedNow.erase(name);
            }
        }
    }

    bool defined(const std::string& property) const { return defined_.count(property) != 0; }
    const std::vector<std::string>& faults() const { return faults_; }

private:
    void broken(const std::string& what, const std::string& fault) {
        faults_.push_back(what + ": " + fault);
    }

    std::string device_;
    bool onceOnly_;
    std::set<std::string> defined_;
    std::vector<std::string> faults_;
};

std::string faultList(const std::vector<std::string>& faults) {
    std::string list;
    for (const std::string& fault : faults) list += fault + "\n";
    return list;
}

std::string switchXml(const std::string& device, const std::string& property,
                      const std::string& element) {
    return "<newSwitchVector device=\"" + device + "\" name=\"" + property +
           "\"><oneSwitch name=\"" + element + "\">On</oneSwitch></newSwitchVector>\n";
}

constexpr char kGetProperties[] = "<getProperties version=\"1.7\"/>\n";
constexpr milliseconds kQuiet{1500};
constexpr milliseconds kLongest{15000};

class IndiTrafficTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = IndiRig::missingTools();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    // Asks for the properties, connects, asks again, disconnects and asks once more, holding
    // every burst to the rules; gives the burst that answered the connect.
    std::string connectAndDisconnect(RawIndiClient& client, TrafficRules& rules,
                                     const std::string& device,
                                     const std::string& beforeConnect = "") {
        client.send(kGetProperties);
        rules.check("first getProperties", client.readBurst(kQuiet, kLongest), true);
        client.send(kGetProperties);
        rules.check("second getProperties", client.readBurst(kQuiet, kLongest), true);
        if (!beforeConnect.empty()) {
            client.send(beforeConnect);
            rules.check("setting the port", client.readBurst(kQuiet, kLongest), false);
        }
        client.send(switchXml(device, "CONNECTION", "CONNECT"));
        std::string connected = client.readBurst(kQuiet, kLongest);
        rules.check("connect", connected, false);
        client.send(kGetProperties);
        rules.check("getProperties while connected", client.readBurst(kQuiet, kLongest), true);
        client.send(switchXml(device, "CONNECTION", "DISCONNECT"));
        rules.check("disconnect", client.readBurst(kQuiet, kLongest), false);
        client.send(kGetProperties);
        rules.check("getProperties after the disconnect", client.readBurst(kQuiet, kLongest), true);
        return connected;
    }

    IndiRig rig_;
};

TEST_F(IndiTrafficTest, TheReferenceRollOffDriverKeepsTheRules) {
    if (std::string(INDI_ROLLOFF_PATH).empty()) GTEST_SKIP() << "indi_rolloff_dome not found";
    auto server = rig_.startServer({INDI_ROLLOFF_PATH}, "rolloff");
    std::string device;
    {
        RawIndiClient look(server->port());
        look.send(kGetProperties);
        const std::vector<Message> first = messagesOf(look.readBurst(kQuiet, kLongest));
        ASSERT_FALSE(first.empty()) << server->log();
        device = first.front().device;
    }
    RawIndiClient client(server->port());

    TrafficRules rules(device, false);
    connectAndDisconnect(client, rules, device);
    EXPECT_TRUE(rules.faults().empty()) << faultList(rules.faults());
}

TEST_F(IndiTrafficTest, TheRoofKeepsTheRulesOnConnectAndDisconnect) {
    std::string port;
    auto simulator = rig_.startSimulator({"--travel", "2"}, port);
    auto server = rig_.startServer({INDI_YORL_ROOF_PATH}, "roof");
    // Once the driver has answered the server's own request, the client's requests are the only
    // ones it answers.
    ASSERT_TRUE(IndiRig::waitUntil(server->port(), "\"YORL Roof.CONNECTION.CONNECT\"==0",
                                   std::chrono::seconds(10)));
    RawIndiClient client(server->port());
    const std::string device = "YORL Roof";
    TrafficRules rules(device, true);
    const std::string setPort =
        "<newTextVector device=\"YORL Roof\" name=\"DEVICE_PORT\"><oneText name=\"PORT\">" + port +
        "</oneText></newTextVector>\n";
    const std::string connected = connectAndDisconnect(client, rules, device, setPort);
    EXPECT_TRUE(rules.faults().empty()) << faultList(rules.faults()) << server->log();

    // The park state the connect defines is the controller's: the simulator's roof is closed.
    bool parkDefined = false;
    for (const Message& message : messagesOf(connected)) {
        if (message.kind != "def" || message.property != "DOME_PARK") continue;
        parkDefined = true;
        EXPECT_TRUE(std::regex_search(message.text, std::regex("name=\"PARK\"[^>]*>\\s*On")))
            << message.text;
        EXPECT_EQ(attribute(message.text, "state"), "Ok") << message.text;
    }
    EXPECT_TRUE(parkDefined) << connected;
    // The policy of closing the roof on park stays defined the whole time it is connected.
    EXPECT_NE(connected.find("DOME_SHUTTER_PARK_POLICY"), std::string::npos);
    EXPECT_FALSE(rules.defined("DOME_PARK"));
}

// indiserver passes on what a driver sends to every client that asked for its properties before
// the server read it: an answer that came in pieces could give a client that asked meanwhile the
// rest of another client's answer before its own, each of those properties twice. The driver's
// answer comes in one write, so that the first read of it, as soon as anything can be read, holds
// all of it; a reader slowed by a busy machine could only find more, never less.
TEST_F(IndiTrafficTest, TheAnswerToARequestForPropertiesComesWhole) {
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // A home of the test's own, for the configuration the driver reads and writes.
    std::string home = "HOME=" + rig_.folder();
    char* const environment[] = {home.data(), nullptr};
    const pid_t driver = ::fork();
    ASSERT_GE(driver, 0);
    if (driver == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::execle(INDI_YORL_ROOF_PATH, INDI_YORL_ROOF_PATH, static_cast<char*>(nullptr),
                 environment);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    std::string first;
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request == 0 ? "the first request" : "a later request");
        ASSERT_EQ(::write(input[1], kGetProperties, sizeof kGetProperties - 1),
                  static_cast<ssize_t>(sizeof kGetProperties - 1));
        pollfd ready{output[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        std::string read(65536, '\0');
        const ssize_t count = ::read(output[0], read.data(), read.size());
        ASSERT_GT(count, 0);
        read.resize(static_cast<std::size_t>(count));
        // libindi quotes attributes with ', which indiserver writes as " for its clients.
        std::replace(read.begin(), read.end(), '\'', '"');
        std::set<std::string> defined;
        for (const Message& message : messagesOf(read)) {
            if (message.kind == "def") defined.insert(message.property);
        }
        for (const char* property : {"CONNECTION", "POLLING_PERIOD", "MOUNT_POLICY", "DEVICE_PORT",
                                     "ROOF_MOVE_TIMEOUT", "ROOF_CONTROLLER"}) {
            EXPECT_EQ(defined.count(property), 1U) << property << " in the first read:\n" << read;
        }
        // Whatever followed in the same burst is read and dropped before the next request.
        for (;;) {
            pollfd more{output[0], POLLIN, 0};
            if (::poll(&more, 1, 500) != 1 || ::read(output[0], read.data(), read.size()) <= 0) {
                break;
            }
        }
    }
    ::close(input[1]);
    int status = 0;
    (void)::waitpid(driver, &status, 0);
    ::close(output[0]);
}

}  // namespace
