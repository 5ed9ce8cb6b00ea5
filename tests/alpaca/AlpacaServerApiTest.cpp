// yorl-alpaca end to end, as an Alpaca client speaks to it over HTTP and UDP: discovery, the
// management API, the parameters and names it takes, the common members and the page it serves.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "AlpacaCodes.h"
#include "AlpacaRig.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(AlpacaServer, DiscoveryAnswersWithTheHttpPortAndIgnoresOtherDatagrams) {
    AlpacaRig rig;
    rig.start({"--sim"});
    // The 5 s is a limit, not a delay, as the wait ends with the answer. This check comes first so
    // that the silence tested below cannot come from a server that does not answer at all.
    const auto answer = askByUdp(rig.discoveryPort(), "alpacadiscovery1", 5s);
    ASSERT_TRUE(answer.has_value());
    // Compares the whole object, so an additional key in the answer would fail too.
    EXPECT_EQ(json::parse(*answer), json({{"AlpacaPort", rig.httpPort()}}));
    // Silence can only be shown by waiting the timeout out, so these two checks use a short one
    // and cost about 300 ms each.
    EXPECT_FALSE(askByUdp(rig.discoveryPort(), "alpacadiscovery2x", 300ms).has_value());
    EXPECT_FALSE(askByUdp(rig.discoveryPort(), "hello", 300ms).has_value());
}

TEST(AlpacaServer, ManagementApiNamesThreeDevicesWhoseUniqueIdsSurviveARestart) {
    AlpacaRig rig;
    rig.start({"--sim"});
    EXPECT_EQ(rig.get("/management/apiversions", "ClientTransactionID=3").json()["Value"],
              json::array({1}));
    const json description = rig.get("/management/v1/description").json()["Value"];
    EXPECT_EQ(description["ServerName"], "yorl-alpaca");
    EXPECT_FALSE(description["ManufacturerVersion"].get<std::string>().empty());
    // Takes the server as a parameter because it is used on the first start, on the restart and on
    // a second rig.
    const auto idsByType = [](const AlpacaRig& server) {
        const json devices = server.get("/management/v1/configureddevices").json()["Value"];
        std::map<std::string, std::string> ids;
        for (const json& device : devices) {
            EXPECT_EQ(device["DeviceNumber"], 0) << device.dump();
            EXPECT_FALSE(device["DeviceName"].get<std::string>().empty()) << device.dump();
            ids[device["DeviceType"]] = device["UniqueID"];
        }
        // Two devices of one type would share a key and leave the map smaller than the list, for
        // example 3 devices but 2 ids.
        EXPECT_EQ(devices.size(), ids.size()) << "one device of each type";
        return ids;
    };
    const std::map<std::string, std::string> ids = idsByType(rig);
    // Fatal, because the comparisons below look types up with at(), which throws on a missing key.
    ASSERT_EQ(ids.size(), 3u);
    std::set<std::string> distinct;
    for (const char* type : {"Dome", "SafetyMonitor", "Switch"}) {
        ASSERT_EQ(ids.count(type), 1u) << type;
        EXPECT_EQ(ids.at(type).size(), 36u) << type;
        distinct.insert(ids.at(type));
    }
    EXPECT_EQ(distinct.size(), 3u) << "each device has an ID of its own";

    // stop() returns an optional, and an empty one is not equal to 0, so a server that does not
    // end in time fails here as well as one that ends with another status. The old process has to
    // be gone before start() replaces it.
    ASSERT_EQ(rig.stop(), 0);
    rig.start({"--sim"});
    EXPECT_EQ(idsByType(rig), ids);

    // A second rig has a folder and settings file of its own and runs beside the first, so its ids
    // must be newly made rather than fixed in the program.
    AlpacaRig other;
    other.start({"--sim"});
    for (const auto& [type, id] : idsByType(other)) EXPECT_NE(id, ids.at(type)) << type;
}

// Bad values and wrongly cased form names are refused with HTTP 400 before anything else is
// looked at: before the connection, and before a member the roof does not have.
TEST(AlpacaServer, BadParametersAreRefusedWithHttp400BeforeNotConnectedOrNotImplemented) {
    AlpacaRig rig;
    rig.start({"--sim"});
    struct Case {
        const char* member;
        const char* form;
    };
    // Three kinds of fault: a value that cannot be read as its type, a name in the wrong case, and
    // a required name left out. "1e999" is written as a number but lies beyond the range of a
    // double, which ends near 1.8e308. "Parameters=" lacks Action, "Command=x" lacks Raw and
    // "Raw=true" lacks Command.
    const Case refused[] = {
        {"connected", "Connected=maybe"},
        {"connected", "connected=true"},
        {"connected", ""},
        {"slewtoazimuth", "Azimuth=north"},
        {"slewtoazimuth", "azimuth=10"},
        {"slewtoazimuth", "Azimuth="},
        {"slewtoazimuth", "Azimuth=nan"},
        {"slewtoazimuth", "Azimuth=1e999"},
        {"synctoazimuth", "Azimuth=0x10"},
        {"slewtoaltitude", "altitude=10"},
        {"slaved", "Slaved=yes"},
        {"slaved", "slaved=true"},
        {"action", "Parameters="},
        {"commandblind", "Command=x"},
        {"commandbool", "Command=x&Raw=sure"},
        {"commandstring", "Raw=true"},
    };
    // Run once in each connection state, since equal results in both show that the parameters are
    // judged before the connection. The refused Connected forms must not connect the dome, or the
    // first pass would no longer test the unconnected state.
    const auto checkAll = [&](const char* when) {
        for (const Case& c : refused) {
            const HttpAnswer answer = rig.putMember(c.member, c.form);
            EXPECT_EQ(answer.status, 400) << when << ": " << c.member << " " << c.form;
            EXPECT_TRUE(holds(answer.contentType, "text/plain")) << answer.contentType;
            EXPECT_FALSE(answer.body.empty());
        }
    };
    checkAll("not connected");
    rig.connect();
    checkAll("connected");

    // The same members with good values: the roof answers in the body, HTTP 200.
    const Case accepted[] = {
        {"slewtoazimuth", "Azimuth=10"},
        {"synctoazimuth", "Azimuth=-5.5"},
        {"slewtoaltitude", "Altitude=45"},
        {"slaved", "Slaved=false"},
        {"commandblind", "Command=x&Raw=true"},
        {"findhome", ""},
        {"park", ""},
        {"setpark", ""},
    };
    // Here the fault lies with the roof and not the request, so the status is 200 and the error
    // number stands in the JSON body.
    for (const Case& c : accepted) {
        const HttpAnswer answer = rig.putMember(c.member, c.form);
        EXPECT_EQ(answer.status, 200) << c.member;
        EXPECT_EQ(answer.json()["ErrorNumber"], kNotImplemented) << c.member << " " << answer.body;
    }
    // An empty Parameters is accepted as long as its name is present. An unknown action has an
    // error number of its own, apart from that of a missing member.
    const json action = rig.putMember("action", "Action=Dance&Parameters=").json();
    EXPECT_EQ(action["ErrorNumber"], kActionNotImplemented);
    for (const char* member : {"azimuth", "altitude"}) {
        EXPECT_EQ(rig.getMember(member).json()["ErrorNumber"], kNotImplemented) << member;
    }
}

TEST(AlpacaServer, QueryNamesMatchInAnyCaseFormNamesOnlyAsWrittenAndTransactionsAreCounted) {
    AlpacaRig rig;
    rig.start({"--sim"});
    EXPECT_EQ(rig.getMember("name", "clienttransactionid=77").json()["ClientTransactionID"], 77);
    EXPECT_EQ(rig.getMember("name", "CLIENTTRANSACTIONID=78").json()["ClientTransactionID"], 78);
    // Besides echoing the number, this connects the dome, and the check of "connected" further
    // down relies on that.
    EXPECT_EQ(rig.putMember("connect", "ClientTransactionID=79").json()["ClientTransactionID"], 79);
    // A wrongly cased form name is no ClientTransactionID at all.
    EXPECT_EQ(rig.putMember("connect", "clienttransactionid=80").json()["ClientTransactionID"], 0);
    EXPECT_EQ(rig.getMember("connected", "Connected=x").json()["Value"], true)
        << "a GET ignores parameters it does not take";
    // Values that are no unsigned 32-bit number are answered as none.
    for (const char* bad : {"-1", "abc", "4294967296", ""}) {
        const HttpAnswer answer = rig.getMember("name", std::string("ClientTransactionID=") + bad);
        EXPECT_EQ(answer.status, 200) << bad;
        EXPECT_EQ(answer.json()["ClientTransactionID"], 0) << bad;
    }
    std::uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        // Even turns read "description" and odd ones "slewing", so the number has to rise across
        // members and not just within one. Starting from 0, the first must be at least 1; gaps
        // between numbers are allowed.
        const std::uint64_t server =
            rig.getMember(i % 2 ? "slewing" : "description").json()["ServerTransactionID"];
        EXPECT_GT(server, last);
        last = server;
    }
    // Paths are lower case, and there is one device.
    for (const char* path : {"/api/v1/dome/0/ShutterStatus", "/api/v1/dome/1/shutterstatus",
                             "/api/v1/telescope/0/shutterstatus", "/api/v1/dome/0/nosuchmember",
                             "/api/v1/Dome/0/name"}) {
        // Each path departs from a valid one in a single part: the case of the member, the device
        // number, the device type, an unknown member, the case of the type. All are answered with
        // 400, not 404.
        EXPECT_EQ(rig.get(path).status, 400) << path;
    }
    // The path is right in these two and the method alone is wrong.
    EXPECT_EQ(rig.put("/api/v1/dome/0/shutterstatus", "").status, 400) << "a GET member by PUT";
    EXPECT_EQ(rig.get("/api/v1/dome/0/openshutter").status, 400) << "a PUT member by GET";
}

TEST(AlpacaServer, CommonMembersAndCapabilitiesTellTheTruthAboutARollOffRoof) {
    AlpacaRig rig;
    rig.start({"--sim"});
    // Read before connecting: these members and the texts below must answer without a connection.
    EXPECT_EQ(rig.getMember("connecting").json()["Value"], false);
    EXPECT_EQ(rig.getMember("supportedactions").json()["Value"], json::array());
    for (const char* text : {"name", "description", "driverinfo", "driverversion"}) {
        EXPECT_FALSE(rig.getMember(text).json()["Value"].get<std::string>().empty()) << text;
    }
    ASSERT_EQ(rig.putMember("connect").json()["ErrorNumber"], 0);
    // Read straight after the PUT with no waiting, so the connection must be complete by the time
    // "connect" is answered.
    EXPECT_EQ(rig.getMember("connected").json()["Value"], true);
    EXPECT_EQ(rig.getMember("connecting").json()["Value"], false);
    // Opening and closing the shutter is the one capability reported true. The last four entries
    // are states rather than capabilities, and must read false without an error although the roof
    // cannot home, park or slave.
    const std::pair<const char*, bool> capabilities[] = {
        {"cansetshutter", true},   {"canfindhome", false},    {"canpark", false},
        {"cansetaltitude", false}, {"cansetazimuth", false},  {"cansetpark", false},
        {"canslave", false},       {"cansyncazimuth", false}, {"athome", false},
        {"atpark", false},         {"slaved", false},         {"slewing", false},
    };
    for (const auto& [member, value] : capabilities) {
        const json answer = rig.getMember(member).json();
        EXPECT_EQ(answer["ErrorNumber"], 0) << member;
        EXPECT_EQ(answer["Value"], value) << member;
    }
    // Collected into a set so that the order of the entries does not matter; the comparison below
    // still fails on a missing or an additional name.
    std::set<std::string> names;
    const json state = rig.getMember("devicestate").json();
    for (const json& entry : state["Value"]) {
        names.insert(entry["Name"].get<std::string>());
        if (entry["Name"] == "ShutterStatus") {
            EXPECT_EQ(entry["Value"], kClosed);
        }
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"AtHome", "AtPark", "ShutterStatus", "Slewing", "TimeStamp"}));
    ASSERT_EQ(rig.putMember("disconnect").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
    // Connects again so that the next line has a connection to end, this time by the property
    // instead of the "disconnect" method. "False" with a capital shows that the case of a value is
    // free, while that of a form name is not.
    ASSERT_EQ(rig.putMember("connected", "Connected=true").json()["ErrorNumber"], 0);
    ASSERT_EQ(rig.putMember("connected", "Connected=False").json()["ErrorNumber"], 0);
    EXPECT_EQ(rig.getMember("connected").json()["Value"], false);
}

TEST(AlpacaServer, TheLoopbackServerRefusesRequestsNamedForAnotherHost) {
    AlpacaRig rig;
    rig.start({"--sim"});
    // The connection goes to the loopback as in the other tests and only the Host header differs,
    // so the header alone decides. The page is guarded like the API, and a port in the name does
    // not alter the refusal.
    EXPECT_EQ(rig.get("/management/apiversions", "", {{"Host", "attacker.example"}}).status, 403);
    EXPECT_EQ(rig.get("/", "", {{"Host", "attacker.example:80"}}).status, 403);
    // The loopback's usual name with the server's own port has to pass, or a browser opened on
    // that name would be turned away.
    EXPECT_EQ(rig.get("/management/apiversions", "",
                      {{"Host", "localhost:" + std::to_string(rig.httpPort())}})
                  .status,
              200);
}

TEST(AlpacaServer, ThePageIsServedWholeAndNeedsNothingFromElsewhere) {
    AlpacaRig rig;
    rig.start({"--sim"});
    // Both the root and the dome's setup path must give the page, so each check runs on both.
    for (const char* path : {"/", "/setup/v1/dome/0/setup"}) {
        const HttpAnswer page = rig.get(path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_TRUE(holds(page.contentType, "text/html")) << page.contentType;
        EXPECT_TRUE(holds(page.body, "id=\"stop\"")) << path;
        // No absolute web address may appear anywhere in the text, not even in a plain link, so
        // adding one to the page breaks this test.
        EXPECT_FALSE(holds(page.body, "http://")) << path;
        EXPECT_FALSE(holds(page.body, "https://")) << path;
        EXPECT_TRUE(holds(page.body, "name=\"viewport\"")) << path;
        // Every part of the page was put in its place by the build, none left to be fetched.
        EXPECT_FALSE(holds(page.body, "<!-- part")) << path;
    }
}

}  // namespace
