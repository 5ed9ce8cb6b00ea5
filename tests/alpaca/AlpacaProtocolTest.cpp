/*
 * Calls the helpers behind the server's requests and start-up directly, with no server running:
 * the readers of request parameters and form text, the command line, the exit status and the
 * stored UniqueID. Most tests walk a table of inputs beside the result each must give, so a new
 * rule usually means a new row. Text that is refused comes back as an empty optional, as a problem
 * in words, or as a usage error with status 2. The UniqueID tests work on a settings file in a
 * scratch folder, and there the order of calls matters, because a later call must find what an
 * earlier one saved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "AlpacaParameters.h"
#include "ScratchFolder.h"
#include "ServerExit.h"
#include "ServerOptions.h"
#include "StoredUniqueId.h"

namespace yorl {
namespace {

TEST(AlpacaParameters, GetNamesMatchInAnyCaseAndFormNamesOnlyAsWritten) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"connected", "true"}, {"ClientTransactionID", "9"}, {"Azimuth", "10"}};
    // The flag says how names are matched: true for a query, in any case, and false for a form,
    // exactly as written. Both objects hold the same pairs, so only the flag can make their
    // answers differ.
    const AlpacaParameters query(pairs, true);
    const AlpacaParameters form(pairs, false);
    EXPECT_EQ(query.find("Connected"), "true");
    EXPECT_EQ(query.find("AZIMUTH"), "10");
    EXPECT_EQ(form.find("Connected"), std::nullopt);
    EXPECT_EQ(form.find("Azimuth"), "10");
    EXPECT_EQ(form.find("azimuth"), std::nullopt);
    EXPECT_EQ(query.clientTransactionId(), 9u);
    // A name that does not match counts as absent, and an absent transaction ID reads as 0.
    EXPECT_EQ(AlpacaParameters({{"clienttransactionid", "9"}}, false).clientTransactionId(), 0u);
    EXPECT_EQ(AlpacaParameters({{"clienttransactionid", "9"}}, true).clientTransactionId(), 9u);
    // The first of two values under one name is the one taken.
    EXPECT_EQ(AlpacaParameters({{"A", "1"}, {"a", "2"}}, true).find("a"), "1");
}

TEST(AlpacaParameters, AClientIsNamedByItsClientIdAndAddressOrByItsAddressAlone) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        bool query;
        const char* peer;
        const char* who;
    };
    // A value must fit 32 bits: 4294967296 is one more than the largest, so that client is named
    // by its address alone. The last row shows that a ClientID of 0 is still a given one and is
    // named, and that an empty address is put into words.
    const Case cases[] = {
        {{{"ClientID", "7"}}, false, "192.168.1.20", "ClientID 7 at 192.168.1.20"},
        {{{"clientid", "7"}}, true, "::1", "ClientID 7 at ::1"},
        // A form name cased otherwise is no ClientID, and neither is a value that is no number:
        // a client's own words never reach the roof's events.
        {{{"clientid", "7"}}, false, "127.0.0.1", "127.0.0.1"},
        {{{"ClientID", "7 or\nanything"}}, false, "127.0.0.1", "127.0.0.1"},
        {{{"ClientID", "4294967296"}}, false, "127.0.0.1", "127.0.0.1"},
        {{}, false, "127.0.0.1", "127.0.0.1"},
        {{{"ClientID", "0"}}, false, "", "ClientID 0 at an unknown address"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientWho(AlpacaParameters(c.pairs, c.query), c.peer), c.who) << c.who;
    }
}

TEST(AlpacaParameters, FormTextIsDecodedAndAnythingThatReadsTwoWaysIsRefused) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The value a+b%2Fc%3d reads as "a b/c=": the plus becomes a space, %2F a slash and %3d an
    // equals sign, so hex digits count in either case. A name with nothing after its equals sign
    // and a name with no equals sign both get an empty value.
    const FormReading plain = readFormText("Connected=True&ClientID=1&Name=a+b%2Fc%3d&Empty=&Bare");
    ASSERT_EQ(plain.problem, std::nullopt);
    EXPECT_EQ(plain.pairs, (Pairs{{"Connected", "True"},
                                  {"ClientID", "1"},
                                  {"Name", "a b/c="},
                                  {"Empty", ""},
                                  {"Bare", ""}}));
    EXPECT_EQ(readFormText("").pairs, Pairs{});
    // Empty pieces between or after ampersands are skipped without a problem, unlike "=1" below,
    // which has a value but no name and is refused.
    EXPECT_EQ(readFormText("a=1&&b=2&").pairs, (Pairs{{"a", "1"}, {"b", "2"}}));
    struct Refused {
        const char* text;
        const char* reason;  // a word the reason holds
    };
    // Repeated names are found without regard to case, although a form lookup is exact: connected
    // beside Connected is refused, not passed over. A%3D and a%3d read as "A=" and "a=", one name
    // by that rule. An escape needs two hex digits after its percent sign, in a name as much as in
    // a value.
    const Refused refused[] = {
        {"Connected=True&Connected=falsexxxxx", "more than once"},
        {"Connected=True&connected=false", "more than once"},
        {"ClientTransactionID=1&CLIENTTRANSACTIONID=2", "more than once"},
        {"A%3D=1&a%3d=2", "more than once"},
        {"Port=%2", "escape"},
        {"Port=%zz", "escape"},
        {"%=1", "escape"},
        {"=1", "without a name"},
    };
    for (const Refused& r : refused) {
        const FormReading reading = readFormText(r.text);
        // The check below dereferences the problem, so a row without one has to end the test here.
        ASSERT_TRUE(reading.problem.has_value()) << r.text;
        EXPECT_NE(reading.problem->find(r.reason), std::string::npos) << *reading.problem;
    }
}

TEST(AlpacaParameters, ValuesAreReadStrictly) {
    struct NumberCase {
        const char* text;
        std::optional<double> value;
    };
    // The C library's strtod would take " 1", "0x10", "nan" and "inf", so a reader that merely
    // hands its text on would fail these rows. "1e999" is well formed but too large for a double,
    // and is refused rather than read as infinity.
    const NumberCase numbers[] = {
        {"10", 10.0},
        {"-5.5", -5.5},
        {"+1", 1.0},
        {".5", 0.5},
        {"1e2", 100.0},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {"north", std::nullopt},
        {"1,5", std::nullopt},
    };
    // Exact comparison is sound here because each expected value, such as -5.5 or 0.5, has an
    // exact binary form.
    for (const NumberCase& c : numbers) EXPECT_EQ(parseAlpacaNumber(c.text), c.value) << c.text;

    EXPECT_EQ(parseAlpacaBool("True"), true);
    EXPECT_EQ(parseAlpacaBool("FALSE"), false);
    // Letters match in any case but the whole text has to be the word: one trailing space or
    // letter refuses it.
    for (const char* bad : {"", "1", "yes", "true ", "truex"}) {
        EXPECT_EQ(parseAlpacaBool(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parseAlpacaUnsigned("4294967295"), 4294967295u);
    // 4294967296 is one past the 32-bit limit accepted above, so it must be refused and not wrap
    // to 0. A plus sign is refused here, though parseAlpacaNumber takes one.
    for (const char* bad : {"", "-1", "4294967296", "12345678901", "1.0", "+3"}) {
        EXPECT_EQ(parseAlpacaUnsigned(bad), std::nullopt) << bad;
    }
}

TEST(ServerOptions, ListenAddressesAreNumericWithAPort) {
    using Where = std::optional<std::pair<std::string, std::uint16_t>>;
    EXPECT_EQ(splitListenAddress("127.0.0.1:11111"), Where({"127.0.0.1", 11111}));
    // Port 0 is a valid choice: binding to it lets the system pick a free port.
    EXPECT_EQ(splitListenAddress("0.0.0.0:0"), Where({"0.0.0.0", 0}));
    EXPECT_EQ(splitListenAddress("[::1]:8080"), Where({"::1", 8080}));
    // An IPv6 address needs its brackets, since in "::1:80" the port cannot be told from the
    // address, and an IPv4 address must not have them. A host name such as localhost is refused,
    // and 65536 is one past the largest port.
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:80",
                            "::1:80", "[::1]80", "[127.0.0.1]:80", "127.0.0.1:8a", ":80"}) {
        EXPECT_EQ(splitListenAddress(bad), std::nullopt) << bad;
    }
}

TEST(ServerOptions, TheDefaultsKeepTheServerOnTheLoopback) {
    ServerOptions options;
    char program[] = "yorl-alpaca";
    // Laid out as main receives it: the count of 1 covers the program name, and a null pointer
    // ends the array.
    char* argv[] = {program, nullptr};
    int status = -1;
    ASSERT_TRUE(parseServerOptions(1, argv, options, status));
    EXPECT_EQ(options.listenAddress, "127.0.0.1");
    EXPECT_EQ(options.listenPort, 11111);
    EXPECT_EQ(options.discoveryPort, 32227);
    EXPECT_TRUE(options.discovery);
    EXPECT_FALSE(options.simulate);
}

TEST(ServerOptions, MisuseIsAUsageError) {
    // Some rows are wrong only in combination: --sim-travel without --sim, --sim together with
    // --port, --notify-on without --notify. Others hold a bad value: 70000 is past the last port,
    // a timeout of 0 or nan sets no usable limit, and link-made is not a kind that notices can be
    // sent for.
    const std::vector<std::vector<std::string>> misuses = {
        {"--listen", "somewhere"},
        {"--sim-travel", "2"},
        {"--sim", "--port", "/dev/ttyS0"},
        {"--discovery-port", "70000"},
        {"--move-timeout", "0"},
        {"--move-timeout", "nan"},
        {"--sim", "--sim-arg=--travel=3"},
        {"--no-such-option"},
        {"--notify", "https://ntfy.sh/roof"},
        {"--notify", "http://ntfy.lan/roof", "--notify-on", "link-made"},
        {"--notify", "http://ntfy.lan/roof", "--notify-format", "xml"},
        {"--notify-on", "move-refused"},
    };
    for (const auto& words : misuses) {
        std::vector<std::string> text = {"yorl-alpaca"};
        text.insert(text.end(), words.begin(), words.end());
        // The pointers lead into the strings of text, so text must be complete before they are
        // taken; a later insertion could move the strings and leave them dangling.
        std::vector<char*> argv;
        argv.reserve(text.size() + 1);
        for (std::string& word : text) argv.push_back(word.data());
        argv.push_back(nullptr);
        ServerOptions options;
        // No exit status is -1, so the check for 2 passes only if the parser sets it.
        int status = -1;
        // Both streams are captured around the one call and released before the expectations, so
        // that a failure's own report is not swallowed. Only the stderr text is checked; a refusal
        // has to say something there.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool run =
            parseServerOptions(static_cast<int>(argv.size() - 1), argv.data(), options, status);
        testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(run) << words.front();
        EXPECT_EQ(status, 2) << words.front();
        EXPECT_FALSE(said.empty()) << words.front();
    }
}

TEST(ServerOptions, NoticesGoToTheURLGivenForTheKindsChosenInTheFormAskedFor) {
    using Kind = SessionEvent::Kind;
    struct Case {
        std::vector<std::string> words;
        std::set<Kind> kinds;
        NoticeFormat format;
    };
    // The kinds notified when --notify-on is not given. The sets are compared whole, so a change
    // to the default kinds has to be made here too.
    const std::set<Kind> every = {
        Kind::MoveStoppedShort,  Kind::MoveRefused, Kind::MoveTimedOut,  Kind::UnsafeDuringMove,
        Kind::StopFailed,        Kind::LinkLost,    Kind::WeatherUnsafe, Kind::WatchdogLapsed,
        Kind::GuardCloseRefused, Kind::GuardHeldOff};
    const Case cases[] = {
        {{"--notify", "http://ntfy.lan/roof"}, every, NoticeFormat::Text},
        {{"--notify", "http://ntfy.lan/roof", "--notify-on", "move-refused,stop-failed",
          "--notify-format", "json"},
         {Kind::MoveRefused, Kind::StopFailed},
         NoticeFormat::Json},
    };
    for (const Case& c : cases) {
        std::vector<std::string> text = {"yorl-alpaca"};
        text.insert(text.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& word : text) argv.push_back(word.data());
        argv.push_back(nullptr);
        ServerOptions options;
        int status = -1;
        ASSERT_TRUE(
            parseServerOptions(static_cast<int>(argv.size() - 1), argv.data(), options, status));
        EXPECT_EQ(options.notifyUrl, "http://ntfy.lan/roof");
        EXPECT_EQ(options.notifyKinds, c.kinds);
        EXPECT_EQ(options.notifyFormat, c.format);
    }
    // Fresh options, so no URL from the loop can linger: without --notify there is none.
    ServerOptions none;
    char program[] = "yorl-alpaca";
    char* argv[] = {program, nullptr};
    int status = -1;
    ASSERT_TRUE(parseServerOptions(1, argv, none, status));
    EXPECT_EQ(none.notifyUrl, std::nullopt);
}

// The owner's scripts tell a machine fault (1) from a server set up wrongly (2), as documented, so
// what the kit refuses must land on the right one.
TEST(ServerExitStatus, EachRefusalOfTheKitMapsToTheServersOwnStatus) {
    // Only unreadable settings count as a machine fault; the other four refusals are set-up
    // errors.
    const struct {
        HostError::Kind kind;
        int exitStatus;
    } cases[] = {
        {HostError::Kind::SettingsUnreadable, ServerExitStatus::kCouldNotServe},
        {HostError::Kind::PlugInNotLoaded, ServerExitStatus::kUsageOrSetup},
        {HostError::Kind::NotADomePlugIn, ServerExitStatus::kUsageOrSetup},
        {HostError::Kind::NoDriver, ServerExitStatus::kUsageOrSetup},
        {HostError::Kind::SimulatorNotStarted, ServerExitStatus::kUsageOrSetup},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serverExitStatusFor(c.kind), c.exitStatus) << static_cast<int>(c.kind);
    }
    // The loop compares constants with constants and would still pass if they were renumbered;
    // these lines pin the numbers that scripts see.
    EXPECT_EQ(ServerExitStatus::kEndedCleanly, 0);
    EXPECT_EQ(ServerExitStatus::kCouldNotServe, 1);
    EXPECT_EQ(ServerExitStatus::kUsageOrSetup, 2);
}

TEST(StoredUniqueId, IsMadeOnceAndReadBackAndAnEditedOneIsReplaced) {
    const std::string made = newUniqueId();
    EXPECT_TRUE(isUniqueId(made)) << made;
    // Position 14 opens the third group: eight digits, a dash, four digits and a dash come before
    // it. In a UUID that digit is the version.
    EXPECT_EQ(made[14], '4') << "version 4";
    EXPECT_NE(newUniqueId(), made);
    // In turn: nothing at all, a last group one digit short, capital letters, and a plus sign
    // where the first dash belongs.
    for (const char* bad :
         {"", "12a51d93-5258-46fc-b8cf-65df305d540", "12A51D93-5258-46FC-B8CF-65DF305D540F",
          "12a51d93+5258-46fc-b8cf-65df305d540f"}) {
        EXPECT_FALSE(isUniqueId(bad)) << bad;
    }

    const ScratchFolder folder("yorl-id");
    const std::string settings = (folder.path() / "alpaca.ini").string();
    // The first call finds no file, makes an ID and saves it; the second has to return that same
    // one.
    const std::string first = storedUniqueId(settings);
    EXPECT_TRUE(isUniqueId(first));
    EXPECT_EQ(storedUniqueId(settings), first);
    {
        // The inner scope closes the stream, so the edited text is in the file before
        // storedUniqueId reads it.
        std::ofstream edited(settings, std::ios::trunc);
        edited << "[Alpaca]\nUniqueID = not-an-id\n";
    }
    const std::string second = storedUniqueId(settings);
    EXPECT_TRUE(isUniqueId(second));
    EXPECT_NE(second, first);
    // The replacement must have been saved too, or each start would give the device another ID.
    EXPECT_EQ(storedUniqueId(settings), second);
}

// A settings file from when the dome was the one device keeps the dome's ID; the devices added
// beside it get IDs of their own, each kept under its own key.
TEST(StoredUniqueId, EachDeviceKeepsItsOwnAndAnOlderFileKeepsTheDomes) {
    const ScratchFolder folder("yorl-id");
    const std::string settings = (folder.path() / "alpaca.ini").string();
    const std::string domeId = "12a51d93-5258-46fc-b8cf-65df305d540f";
    {
        std::ofstream older(settings, std::ios::trunc);
        older << "[Alpaca]\nUniqueID = " << domeId << "\n";
    }
    // The old UniqueID entry is found under the dome's key, so clients go on seeing the same dome
    // after an update.
    EXPECT_EQ(storedUniqueId(settings, kDomeUniqueIdKey), domeId);
    const std::string monitor = storedUniqueId(settings, kSafetyMonitorUniqueIdKey);
    const std::string roofSwitch = storedUniqueId(settings, kSwitchUniqueIdKey);
    EXPECT_TRUE(isUniqueId(monitor));
    EXPECT_TRUE(isUniqueId(roofSwitch));
    EXPECT_NE(monitor, domeId);
    EXPECT_NE(roofSwitch, monitor);
    // Read again after two more IDs were saved to the same file: saving one must leave the others
    // as they were. Without a key the call means the dome.
    EXPECT_EQ(storedUniqueId(settings), domeId);
    EXPECT_EQ(storedUniqueId(settings, kSafetyMonitorUniqueIdKey), monitor);
    EXPECT_EQ(storedUniqueId(settings, kSwitchUniqueIdKey), roofSwitch);
}

// A settings path that is no regular file stops the server's start with the reason, at once: a
// FIFO used to keep it waiting for a writer.
TEST(StoredUniqueId, ASettingsPathThatIsNoRegularFileIsRefusedWithItsReason) {
    const ScratchFolder folder("yorl-id");
    const std::string settings = (folder.path() / "alpaca.ini").string();
    // Mode 0600 lets the owner read and write, so a refusal comes from the kind of file and not
    // from its permissions.
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    try {
        (void)storedUniqueId(settings);
        ADD_FAILURE() << "a FIFO gave a UniqueID";
    } catch (const std::runtime_error& error) {
        // The message is compared whole: it has to name the path and say what was found there. An
        // exception not derived from runtime_error would pass this handler by and fail the test.
        EXPECT_EQ(std::string(error.what()), "cannot read the settings file " + settings +
                                                 ": it is a named pipe (FIFO), not a regular file");
    }
}

}  // namespace
}  // namespace yorl
