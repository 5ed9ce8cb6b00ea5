// How yorlctl keeps its settings file: read as the user wrote it, never replaced by the default
// port when it cannot be read, and written back with the user's own lines kept, with the real
// yorlctl and libYORL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "RoofRig.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class YorlctlSettings : public ::testing::Test {
protected:
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }

    RoofRig rig;
};

// A settings path that leads to no regular file ends the run at once, saying what stands there,
// and no port is opened in its place: a FIFO used to keep yorlctl waiting for a writer.
TEST_F(YorlctlSettings, AnUnusableSettingsFileIsReportedNotReplacedByTheDefault) {
    const fs::path settings = rig.settings();
    const fs::path fifo = fs::path(rig.folder()) / "roof.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"folder", [&] { fs::create_directories(settings); }, "it is a folder, not a regular file"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
         "it is a named pipe (FIFO), not a regular file"},
        {"link to a fifo", [&] { fs::create_symlink(fifo, settings); },
         "it is a symbolic link to a named pipe (FIFO), not a regular file"},
    };
    fs::create_directories(settings.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings);
        c.make();
        const auto type = fs::symlink_status(settings).type();
        for (const std::vector<std::string>& command : {std::vector<std::string>{"status"},
                                                        {"port"},
                                                        {"port", "/dev/ttyUSB3"},
                                                        {"open"},
                                                        {"ports"}}) {
            const CtlRun run = rig.run(command, 20s);
            EXPECT_EQ(run.exitStatus, 1) << command[0] << "\n" << run.out << run.err;
            // Said once, and nothing else: no link was tried on the default port.
            EXPECT_EQ(run.errLines(),
                      std::vector<std::string>{"yorlctl: cannot read the settings file " +
                                               settings.string() + ": " + c.why})
                << command[0];
        }
        EXPECT_EQ(fs::symlink_status(settings).type(), type);
    }
}

// A settings file saved with CR line ends (as old Mac OS editors save it) is read line by line,
// and storing a port through the plug-in keeps its line ends and the comment on the port's line.
TEST_F(YorlctlSettings, ASettingsFileWithCrLineEndsIsReadAndKeptInItsOwnLineEnds) {
    fs::create_directories(fs::path(rig.settings()).parent_path());
    std::ofstream(rig.settings(), std::ios::binary)
        << "; by hand\r[YORL]\rPortName=/dev/ttyUSB9 ; the roof\r";

    const CtlRun shown = rig.run({"port"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out.rfind("port          /dev/ttyUSB9\n", 0), 0U) << shown.out;

    const CtlRun stored = rig.run({"port", "/dev/ttyACM2"});
    ASSERT_EQ(stored.exitStatus, 0) << stored.err;
    EXPECT_EQ(fileText(rig.settings()), "; by hand\r[YORL]\rPortName=/dev/ttyACM2 ; the roof\r");
}

TEST_F(YorlctlSettings, AFileWithLinesThatSetNothingSaysSoOnceAndWhichLines) {
    fs::create_directories(fs::path(rig.settings()).parent_path());
    std::ofstream(rig.settings()) << "[YORL]\nPortName /dev/ttyUSB7\n";
    const CtlRun run = rig.run({"port"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string said = "yorlctl: the settings file " + rig.settings() +
                             ": line 2 is neither a [section], a key = value nor a comment, and "
                             "set nothing\n";
    EXPECT_EQ(run.err, said);
    EXPECT_TRUE(contains(run.out, "(the default: no port is stored")) << run.out;
}

TEST_F(YorlctlSettings, StoringThePortKeepsTheUsersFileAndSaysWhyAWriteFailed) {
    const fs::path real = fs::path(rig.folder()) / "kept" / "roof.ini";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "; written by hand\n[Elsewhere]\nkey = value\n";
    fs::create_directories(fs::path(rig.settings()).parent_path());
    fs::create_symlink(real, rig.settings());

    const CtlRun before = rig.run({"port"});
    EXPECT_EQ(before.exitStatus, 0) << before.err;
    EXPECT_TRUE(contains(before.out, "/dev/ttyUSB0 (the default: no port is stored")) << before.out;

    const CtlRun store = rig.run({"port", "/dev/ttyUSB7"});
    ASSERT_EQ(store.exitStatus, 0) << store.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(rig.settings())));
    const std::string text = fileText(real);
    EXPECT_TRUE(contains(text, "; written by hand\n[Elsewhere]\nkey = value\n")) << text;
    EXPECT_TRUE(contains(text, "PortName = /dev/ttyUSB7")) << text;

    const CtlRun after = rig.run({"port"});
    EXPECT_TRUE(contains(after.out, "/dev/ttyUSB7")) << after.out;
    EXPECT_FALSE(contains(after.out, "default")) << after.out;

    fs::permissions(real, fs::perms::owner_read);
    const CtlRun refused = rig.run({"port", "/dev/ttyUSB8"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(contains(refused.err, "failed: Permission denied")) << refused.err;
    EXPECT_TRUE(contains(fileText(real), "/dev/ttyUSB7"));
    for (const auto& entry : fs::directory_iterator(real.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "roof.ini") << "left behind: " << entry.path();
    }
}

TEST_F(YorlctlSettings, ASettingsFileInAFolderThatDoesNotExistIsAnErrorNamingTheFolder) {
    const fs::path missing = fs::path(rig.folder()) / "nonexistent" / "dir";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"port", "/dev/ttyUSB1"}, {"port"}, {"status"}}) {
        std::vector<std::string> argv = builtProgram(YORLCTL_PATH);
        argv.insert(argv.end(), {"--settings", (missing / "x.ini").string()});
        argv.insert(argv.end(), command.begin(), command.end());
        ChildProcess yorlctl(argv, {"XDG_CONFIG_HOME=" + rig.folder()});
        const auto status = yorlctl.waitForExit(30s);
        ASSERT_TRUE(status) << command[0];
        EXPECT_EQ(*status, 2) << command[0] << ": " << yorlctl.out() << yorlctl.err();
        EXPECT_TRUE(contains(yorlctl.err(), "the folder " + missing.string() + " does not exist"))
            << yorlctl.err();
        EXPECT_FALSE(contains(yorlctl.out(), "port set")) << yorlctl.out();
    }
    EXPECT_FALSE(fs::exists(missing.parent_path())) << "a folder was created";
}

TEST_F(YorlctlSettings, PortsListsDevicesAndEndsWithZero) {
    const CtlRun run = rig.run({"ports"});

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "no port stored yet")) << run.out;
}

}  // namespace
