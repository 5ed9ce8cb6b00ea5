// The host set-up every host makes before it links: options checked, the simulator started, the
// settings file guarded, the real plug-in loaded and a driver made.
#include "HostSetup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "HostError.h"
#include "RoofSession.h"
#include "RunOnlySettingsStore.h"
#include "ScratchFolder.h"
#include "SessionClock.h"
#include "StopRequest.h"

namespace yorl {

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const HostIdentity kTestHost{"setup-test", "setup-test.ini"};

// Gives each test a scratch folder of its own. The settings file is only named here, not created:
// a test that needs one writes it, and a test that needs an unreadable one makes a folder at its
// path.
class HostSetupTest : public ::testing::Test {
protected:
    // A request for the built plug-in, with the scratch folder's settings file.
    HostSetupRequest request() const {
        HostSetupRequest asked;
        asked.host = kTestHost;
        asked.plugIn = YORL_PLUGIN_PATH;
        asked.settingsPath = settingsPath;
        return asked;
    }
    // Reads the file byte for byte, so a comparison also catches changed spacing or line ends. A
    // missing file reads as empty text.
    std::string fileText() const {
        std::ifstream file(settingsPath);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Must stay declared before settingsPath, whose initialiser uses it: members are initialised
    // in the order of declaration.
    const ScratchFolder scratch{"yorl-setup"};
    const std::string settingsPath = (scratch.path() / "setup-test.ini").string();
};

// Runs make and hands back the kind of the HostError it throws, with its text in message. Any
// other exception passes through and fails the test.
HostError::Kind refusedKind(const std::function<void()>& make, std::string& message) {
    try {
        make();
    } catch (const HostError& error) {
        message = error.what();
        return error.kind();
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. No case expects NoDriver, so the caller's comparison fails as well.
    ADD_FAILURE() << "the set-up was made";
    return HostError::Kind::NoDriver;
}

// One way to spoil a request that would otherwise do. The ask function changes the request and may
// also prepare the disk; message is a part that the error's text must contain, not the whole of
// it.
struct RefusedCase {
    const char* name;
    std::function<void(HostSetupRequest&, const fs::path& scratch)> ask;
    HostError::Kind kind;
    std::string message;
};

// Joins the fixture with the parameter interface, so the refusals start from the same request() as
// the plain tests below.
class HostSetupRefuses : public HostSetupTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HostSetupRefuses, WithTheKitsErrorAndTheReason) {
    const RefusedCase& refused = GetParam();
    HostSetupRequest asked = request();
    // The case acts before the set-up is made, so a folder it creates is already there when the
    // constructor looks.
    refused.ask(asked, scratch.path());
    std::string message;
    // The request is moved into the set-up, so the lambda is good for one call only. The message
    // is filled in by this call and checked after it.
    EXPECT_EQ(refusedKind([&] { HostSetup setup(std::move(asked)); }, message), refused.kind);
    EXPECT_THAT(message, HasSubstr(refused.message));
}

// Each case's name becomes part of its test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSetupRefuses,
    ::testing::Values(
        RefusedCase{"APortNameWithALineEnd",
                    [](HostSetupRequest& asked, const fs::path&) { asked.port = "/dev/tty\n"; },
                    HostError::Kind::OptionRefused,
                    "--port \"/dev/tty\\n\": the port name holds a control character"},
        RefusedCase{"BothSimAndPort",
                    [](HostSetupRequest& asked, const fs::path&) {
                        // Either of these alone is a valid choice; only the pair is refused.
                        asked.port = "/dev/ttyUSB0";
                        asked.simulate = true;
                    },
                    HostError::Kind::OptionRefused,
                    "--sim and --port each name the port; give one"},
        RefusedCase{"ASettingsFileInAFolderThatIsNotThere",
                    [](HostSetupRequest& asked, const fs::path& scratch) {
                        // The folder is missing, not just the file. A missing file in an existing
                        // folder is accepted, as the simulator test at the end shows.
                        asked.settingsPath = (scratch / "missing" / "x.ini").string();
                    },
                    HostError::Kind::OptionRefused, "/missing does not exist"},
        // A file that cannot be read never sends the roof's commands to the default port.
        RefusedCase{"ASettingsFileThatCannotBeRead",
                    [](HostSetupRequest& asked, const fs::path&) {
                        // A folder at the file's path cannot be read as a file by any user,
                        // whereas permission bits would not stop a test run as root.
                        fs::create_directories(*asked.settingsPath);
                    },
                    HostError::Kind::SettingsUnreadable, "it is a folder, not a regular file"},
        RefusedCase{"ASettingsFileThatCannotBeReadWhenTheHostShowsTheStoredPort",
                    [](HostSetupRequest& asked, const fs::path&) {
                        fs::create_directories(*asked.settingsPath);
                        asked.port = "/dev/ttyUSB0";
                        // This flag makes the difference: with a port of its own and without the
                        // flag, a run does not mind an unreadable file, as a later test checks.
                        asked.readsStoredPort = true;
                    },
                    HostError::Kind::SettingsUnreadable, "it is a folder, not a regular file"},
        RefusedCase{"APlugInThatIsNotThere",
                    [](HostSetupRequest& asked, const fs::path& scratch) {
                        asked.plugIn = (scratch / "libYORL.so").string();
                    },
                    HostError::Kind::PlugInNotLoaded, "libYORL.so"},
        RefusedCase{"ASimulatorArgumentItRefuses",
                    [](HostSetupRequest& asked, const fs::path&) {
                        asked.simulate = true;
                        // The error must quote the refused argument in the form of the host's own
                        // option, so that the user can find it on the command line.
                        asked.simulatorArguments = {"--no-such-option"};
                    },
                    HostError::Kind::OptionRefused, "--sim-arg=--no-such-option: "}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(HostSetupTest, TheStoredPortServesUnlessThisRunNamesOneAndTheFileStaysAsItWas) {
    const std::string stored = "[YORL]\nPortName = /dev/ttyS9\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // set-up reads it.
    std::ofstream(settingsPath) << stored;
    {
        // The block ends this set-up before the second one is made, so the second starts from the
        // file alone.
        HostSetup setup(request());
        EXPECT_EQ(setup.driver().portName(), "/dev/ttyS9");
        EXPECT_FALSE(setup.portForThisRunOnly());
        EXPECT_EQ(setup.settingsPath(), settingsPath);
        EXPECT_EQ(setup.simulator(), nullptr);
    }
    HostSetupRequest forRun = request();
    forRun.port = "/dev/ttyACM3";
    HostSetup setup(std::move(forRun));
    EXPECT_EQ(setup.driver().portName(), "/dev/ttyACM3");
    EXPECT_TRUE(setup.portForThisRunOnly());
    // Checked after both runs: neither the stored port's use nor the run's own port may have
    // rewritten the file.
    EXPECT_EQ(fileText(), stored);
}

// The run's port goes to the plug-in through its own setPortName: the plug-in opens that port, and
// nothing the plug-in writes during the run reaches the settings file.
TEST_F(HostSetupTest, APortForThisRunIsTheOneThePlugInOpensAndTheFileStaysAsItWas) {
    const std::string stored = "[YORL]\nPortName = /dev/ttyS9\n";
    std::ofstream(settingsPath) << stored;
    // This set-up lives only for this statement, to learn where the simulator program is; the path
    // is copied out before it goes.
    const std::string simulatorProgram = HostSetup(request()).companions().simulator;
    // Started by the test and not through the request's simulate option, so the set-up sees its
    // device as any named port. Declared before the set-up and the session, it outlives both.
    const auto simulator = HostSetup::startSimulator(simulatorProgram, 1.0, {});
    HostSetupRequest forRun = request();
    forRun.port = simulator->devicePath();
    HostSetup setup(std::move(forRun));

    StopRequest stop;
    SystemSessionClock clock;
    RoofSession::Settings settings;
    settings.portForThisRunOnly = setup.portForThisRunOnly();
    RoofSession session(setup.driver(), stop, clock, settings);
    const LinkReport link = session.link("test");
    ASSERT_TRUE(link.linked()) << link.sentence;
    EXPECT_EQ(session.snapshot().port, simulator->devicePath());
    (void)session.unlink("test");

    // A write of the plug-in's own during the run stays in memory for the run.
    setup.driver().serialParameters().setPortName("/dev/ttyACM7");
    // Two checks are needed: the new name read back shows that the write took effect, and the
    // unchanged file shows that it went no further than memory.
    EXPECT_EQ(setup.driver().portName(), "/dev/ttyACM7");
    EXPECT_EQ(fileText(), stored);
}

// The store under a run's port: what the plug-in writes is read back from memory, whatever the
// section and key, and the stored settings are read but never written.
TEST(RunOnlySettingsStore, KeepsTheRunsWritesInMemoryOverTheStoredSettings) {
    // Stands for the settings on disk: every key in section "Kept" has a value made from its name,
    // and other sections have none. Writes go into a list that the test owns, because the store
    // itself is handed over to the one under test.
    class Stored : public BasicIniUtilInterface {
    public:
        explicit Stored(std::vector<std::string>& writes) : writes_(writes) {}
        int readString(const char* section, const char* key, const char* defaultValue, char* out,
                       int outSize) override {
            // The value gets its own copy before out is written, so it stays right when a caller
            // passes one buffer as both default and output, as read does below.
            const std::string value =
                std::string(section) == "Kept" ? std::string("stored ") + key : defaultValue;
            // One byte is kept for the terminator, which copy does not write. "stored Port" in a
            // 64-byte buffer copies 11 characters and puts the terminator at index 11.
            const std::size_t copied =
                std::min(value.size(), static_cast<std::size_t>(outSize - 1));
            value.copy(out, copied);
            out[copied] = '\0';
            return 0;
        }
        int writeString(const char* section, const char* key, const char*) override {
            writes_.push_back(std::string(section) + "/" + key);
            return 0;
        }

    private:
        std::vector<std::string>& writes_;
    };
    std::vector<std::string> writes;
    RunOnlySettingsStore store(std::make_unique<Stored>(writes));
    // The buffer is both the default and the output, so "unset" comes back when no store knows the
    // key.
    const auto read = [&store](const char* section, const char* key) {
        char buffer[64] = "unset";
        EXPECT_EQ(store.readString(section, key, buffer, buffer, sizeof buffer), 0);
        return std::string(buffer);
    };

    // Before any write, stored values and the caller's default must both come through unchanged.
    EXPECT_EQ(read("Kept", "Port"), "stored Port");
    EXPECT_EQ(read("Other", "Port"), "unset");
    // One write covers a stored key and the other adds a key that the stored settings lack; both
    // must be found again.
    EXPECT_EQ(store.writeString("Kept", "Port", "/dev/ttyRUN"), 0);
    EXPECT_EQ(store.writeString("Other", "Name", "for the run"), 0);
    EXPECT_EQ(read("Kept", "Port"), "/dev/ttyRUN");
    EXPECT_EQ(read("Other", "Name"), "for the run");
    // Another key of the same section still comes from the stored settings: a write covers its own
    // key, not the whole section.
    EXPECT_EQ(read("Kept", "Baud"), "stored Baud");
    EXPECT_TRUE(writes.empty());
    // A value longer than the caller's buffer is cut, as a store cuts it.
    char small[4];
    // Four bytes hold "/de" and the terminator. The ERANGE is the run store's own answer for its
    // value in memory, since Stored returns 0 even when it cuts.
    EXPECT_EQ(store.readString("Kept", "Port", "", small, sizeof small), ERANGE);
    EXPECT_STREQ(small, "/de");
}

// The counterpart of the refused cases: the same folder stands at the file's path, but the run
// names its port and does not ask for the stored one. An exception from the constructor would fail
// the test.
TEST_F(HostSetupTest, AFileThatCannotBeReadDoesNotMatterToARunOnAPortOfItsOwn) {
    fs::create_directories(settingsPath);
    HostSetupRequest forRun = request();
    forRun.port = "/dev/ttyACM3";
    HostSetup setup(std::move(forRun));
    EXPECT_EQ(setup.driver().portName(), "/dev/ttyACM3");
}

TEST_F(HostSetupTest, AHostThatKeepsItsOwnSettingsReadsNoFile) {
    // A store that holds nothing: the host's default port is what it names (on Linux a USB
    // serial adapter's name, where the plug-in's own default names a macOS one).
    class EmptyStore : public BasicIniUtilInterface {
    public:
        // Hands back the caller's default for every key, so the port name read from the driver
        // shows which default was asked with.
        int readString(const char*, const char*, const char* defaultValue, char* out,
                       int outSize) override {
            const std::string value = defaultValue;
            const std::size_t copied =
                std::min(value.size(), static_cast<std::size_t>(outSize - 1));
            value.copy(out, copied);
            out[copied] = '\0';
            return 0;
        }
        int writeString(const char*, const char*, const char*) override { return 0; }
    };
    // With a folder at this path, a set-up that tried to read the file would be refused; that this
    // one is made shows the host's store is used instead.
    fs::create_directories(settingsPath);
    HostSetupRequest asked = request();
    asked.settingsStore = std::make_unique<EmptyStore>();
    HostSetup setup(std::move(asked));
    EXPECT_EQ(setup.settingsPath(), "");
#if defined(__linux__)
    EXPECT_EQ(setup.driver().portName(), "/dev/ttyUSB0");
#else
    EXPECT_EQ(setup.driver().portName(), "/dev/cu.KeySerial1");
#endif
}

TEST_F(HostSetupTest, TheSimulatorServesThisRunsPortAndASessionLinksToIt) {
    HostSetupRequest asked = request();
    asked.simulate = true;
    asked.simulatorTravelSeconds = 1.0;
    HostSetup setup(std::move(asked));
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(setup.simulator(), nullptr);
    EXPECT_EQ(setup.driver().portName(), setup.simulator()->devicePath());
    EXPECT_TRUE(setup.portForThisRunOnly());
    // Nothing in this test creates the file, so finding it here would mean that the set-up had
    // written it.
    EXPECT_FALSE(fs::exists(settingsPath));

    StopRequest stop;
    SystemSessionClock clock;
    RoofSession::Settings settings;
    settings.host = kTestHost.name;
    // The session is told by its host that the port is for this run; the snapshot below must
    // repeat it.
    settings.portForThisRunOnly = setup.portForThisRunOnly();
    RoofSession session(setup.driver(), stop, clock, settings);
    const LinkReport link = session.link("test");
    // Fatal, with the link's own sentence as the reason: without a link the snapshot's roof and
    // safety would say nothing about the simulator.
    ASSERT_TRUE(link.linked()) << link.sentence;
    const SessionSnapshot shot = session.snapshot();
    EXPECT_EQ(shot.port, setup.simulator()->devicePath());
    EXPECT_TRUE(shot.portForThisRunOnly);
    // No move has been asked for, so this is the state in which the simulator starts: closed and
    // safe.
    EXPECT_EQ(shot.roof, RoofPosition::Closed);
    EXPECT_EQ(shot.safety, SafetyWord::Safe);
}

}  // namespace

}  // namespace yorl
