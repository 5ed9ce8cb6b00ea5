/*
 * Checks what is said when a serial device cannot be opened: the group a user lacks, the processes
 * that hold the device, and the hint that draws on both. Permission questions are asked in a
 * forked child that has become an ordinary user, and the answer comes back through a pipe; those
 * tests skip without the superuser. Holders are mostly looked up in a small process tree built in
 * a scratch folder, whose root is passed in place of /proc, and once in the real /proc.
 */
#include "DeviceAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"

namespace yorl {

// NOLINTBEGIN(concurrency-mt-unsafe): each test reads the system on its own thread alone.
namespace {

namespace fs = std::filesystem;

// The child's primary group differs from kDeviceGroup, so it belongs to the device's group only
// when a case lists that group.
constexpr uid_t kUser = 65534;
constexpr gid_t kUsersOwnGroup = 65534;
constexpr gid_t kDeviceGroup = 20;  // the group a device is given; the user is in it or not

struct AccessCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    bool characterDevice;
    mode_t mode;
    // The supplementary groups; they replace the ones inherited from the superuser.
    std::vector<gid_t> userGroups;
    bool hinted;  // whether the missing group is named
};

// What missingDeviceGroup says for path to a process of an ordinary user in the given groups.
std::string askAsUser(const std::string& path, const std::vector<gid_t>& groups) {
    int answer[2];
    if (::pipe(answer) != 0) return "no pipe";
    // Giving up the superuser's ids cannot be undone, so a child does it and the test process
    // keeps its rights.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        // The groups are changed before the user id: once setuid has given up the superuser,
        // setgroups and setgid would be refused.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kUsersOwnGroup) != 0 ||
            ::setuid(kUser) != 0) {
            ::_exit(2);
        }
        const auto group = missingDeviceGroup(path);
        const std::string text = group ? "group " + *group : "none";
        // Status 0 means the whole text went out, 3 that it did not, and 2 above that the ids
        // could not be changed. _exit leaves without running the test program's exit handlers or
        // flushing its copied buffers.
        const ssize_t written = ::write(answer[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    // read returns 0 only when every write end is closed. The parent has therefore closed its own
    // copy first, or this loop would wait forever.
    while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as failed too, and the text differs from both expected
    // answers, so it cannot pass for "none".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return text;
}

class DeviceGroupHint : public ::testing::TestWithParam<AccessCase> {};

TEST_P(DeviceGroupHint, NamesTheGroupOnlyWhenItIsWhatTheUserLacks) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes and users needs the superuser";
    const AccessCase& access = GetParam();
    const ScratchFolder scratch("yorl-device");
    const fs::path& folder = scratch.path();
    // The child is no longer the superuser and needs search permission on the folder to look at
    // the node.
    fs::permissions(folder, fs::perms::all);
    const std::string device = (folder / "ttyTEST0").string();
    if (access.characterDevice) {
        // The numbers of a serial port; the node is only looked at, never opened.
        if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(4, 64)) != 0) {
            // Even the superuser may be denied mknod, as in many containers.
            GTEST_SKIP() << "no device nodes can be made here";
        }
    } else {
        // An ordinary file gets the same owner, group and mode as a node would, so only its kind
        // can explain a different answer.
        std::ofstream(device) << "not a device\n";
    }
    // The superuser owns the node, so the child's access is decided by the group or other bits,
    // not by the owner's.
    ASSERT_EQ(::chown(device.c_str(), 0, kDeviceGroup), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    // Unlike the mode given to mknod, that of chmod is not reduced by the umask, so the node ends
    // up with exactly the case's mode.
    ASSERT_EQ(::chmod(device.c_str(), access.mode), 0);

    const std::string said = askAsUser(device, access.userGroups);

    if (access.hinted) {
        const group* entry = ::getgrgid(kDeviceGroup);  // NOLINT(concurrency-mt-unsafe)
        // The name comes from the machine's own group database. A group without an entry is
        // expected as its number, here "group 20".
        const std::string name = entry != nullptr ? entry->gr_name : std::to_string(kDeviceGroup);
        EXPECT_EQ(said, "group " + name);
    } else {
        EXPECT_EQ(said, "none");
    }
}

// A hint is due only when joining the group would give both reading and writing. At 0640 the group
// may read but not write, and at 0600 it may do neither, so naming it would not help.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceGroupHint,
    ::testing::Values(AccessCase{"GroupMayUseItAndUserIsNotInIt", true, 0660, {}, true},
                      AccessCase{"UserIsInTheGroup", true, 0660, {kDeviceGroup}, false},
                      AccessCase{"UserIsInOtherGroupsOnly", true, 0660, {4, 27}, true},
                      AccessCase{"GroupMayNotWrite", true, 0640, {}, false},
                      AccessCase{"OnlyTheOwnerMayUseIt", true, 0600, {}, false},
                      AccessCase{"NotADevice", false, 0660, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No node is made, so this runs without the superuser. A missing path and an empty one give no
// group and no error.
TEST(DeviceGroupHintWithoutDevice, SaysNothingOfAPathThatIsNotThere) {
    EXPECT_FALSE(missingDeviceGroup("/nonexistent/ttyUSB0").has_value());
    EXPECT_FALSE(missingDeviceGroup("").has_value());
}

// A process tree laid out as the system's /proc, for the holders of a device.
class FakeProcesses : public ::testing::Test {
protected:
    // Declared before root, because members are initialised in order of declaration and root is
    // taken from it.
    const ScratchFolder scratch{"yorl-proc"};
    const fs::path root = scratch.path();

    // The pid is text so that entries such as self can be made, and an empty name leaves out the
    // comm file. The open files become links fd/0, fd/1 and so on; a link only stores its target,
    // so "/dev/ttyUSB9" need not exist.
    void process(const std::string& pid, const std::string& name,
                 const std::vector<std::string>& openFiles) const {
        fs::create_directories(root / pid / "fd");
        if (!name.empty()) std::ofstream(root / pid / "comm") << name << "\n";
        int fd = 0;
        for (const std::string& file : openFiles)
            fs::create_symlink(file, root / pid / "fd" / std::to_string(fd++));
    }
};

// Three entries must be left out: 77 holds another device, self is not a process number, and the
// calling process does not report itself.
TEST_F(FakeProcesses, NamesEveryProcessThatHoldsTheDeviceAndNoOther) {
    process("812", "TheSkyX", {"/dev/null", "/dev/ttyUSB9", "socket:[1234]"});
    process("4051", "indi_yorl_roof", {"/dev/ttyUSB9"});
    process("77", "cat", {"/dev/ttyUSB1"});
    process("self", "not a process", {"/dev/ttyUSB9"});
    process(std::to_string(::getpid()), "this test", {"/dev/ttyUSB9"});

    std::vector<std::string> holders = deviceHolders("/dev/ttyUSB9", root.string());
    // Directory order is not fixed. The sort is by text, which puts 4051 before 812.
    std::sort(holders.begin(), holders.end());
    EXPECT_EQ(holders, (std::vector<std::string>{"4051 (indi_yorl_roof)", "812 (TheSkyX)"}));
    EXPECT_TRUE(deviceHolders("/dev/ttyUSB2", root.string()).empty());
    // A root that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(deviceHolders("/dev/ttyUSB9", (root / "missing").string()).empty());
}

// Of all that have the line open, the one that locked it is the one that keeps others out.
TEST_F(FakeProcesses, TheProcessThatLockedTheDeviceIsTheOneNamed) {
    // The lock table names a file by device and inode, so a node that really exists is needed. It
    // is st_dev, the filesystem the node lies in, and not the node's own device number.
    struct stat node {};
    ASSERT_EQ(::stat("/dev/null", &node), 0);
    process("300", "yorl-sim", {"/dev/null"});
    process("301", "TheSkyX", {"/dev/null"});
    char device[64];
    // The buffer holds any device and inode, so the length written needs no check.
    (void)std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(node.st_dev),
                        ::minor(node.st_dev), static_cast<unsigned long long>(node.st_ino));
    // The first line locks some other file. The second gives 301 the lock on this one, and the
    // arrow in the third marks 300 as still waiting for it, so 300 is not named although it has
    // the device open.
    std::ofstream(root / "locks") << "1: POSIX  ADVISORY  WRITE 99 00:00:1 0 EOF\n"
                                  << "2: FLOCK  ADVISORY  WRITE 301 " << device << " 0 EOF\n"
                                  << "2: -> FLOCK  ADVISORY  WRITE 300 " << device << " 0 EOF\n";
    EXPECT_EQ(deviceHolders("/dev/null", root.string()),
              (std::vector<std::string>{"301 (TheSkyX)"}));
}

// The real /proc: a child that holds a pseudo-terminal is named, with its own pid.
TEST(DeviceHolders, FindsAChildThatHoldsAPseudoTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The terminal side cannot be opened until grantpt and unlockpt have been called on the
    // master.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int held = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        // The byte is sent after the open, so the parent's blocking read below ends only when the
        // device is held, or 'n' tells that it could not be opened.
        const char byte = held >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    // No root is given, so the real process tree is read. The parent has only the master open,
    // which leaves the child as the one holder.
    const std::vector<std::string> holders = deviceHolders(device);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(master);
    // Checked after the child has been killed and reaped, because a failed ASSERT returns at once
    // and would leave it paused.
    ASSERT_EQ(holders.size(), 1u) << device;
    EXPECT_EQ(holders[0].substr(0, holders[0].find(' ')), std::to_string(child));
}

TEST_F(FakeProcesses, TheHintFitsTheCause) {
    process("812", "TheSkyX", {"/dev/null"});
    // The cause is worked out from the path and the message, with no errno passed, so the messages
    // are built with strerror to carry the C library's own wording.
    const std::string busy = std::string("open /dev/null failed: ") + std::strerror(EBUSY);
    // A lock held by someone else is reported as EAGAIN and must count as busy, just like EBUSY.
    const std::string locked =
        "open /dev/null: the port is in use: " + std::string(std::strerror(EAGAIN));
    const std::string denied = std::string("open /dev/null failed: ") + std::strerror(EACCES);
    struct Case {
        const char* device;
        std::string reason;
        PortOpenCause cause;
        const char* hint;
    } cases[] = {
        {"/nonexistent/ttyUSB0", "open /nonexistent/ttyUSB0 failed: No such file or directory",
         PortOpenCause::NoSuchDevice, "yorlctl ports lists the serial devices"},
        {"/dev/null", busy, PortOpenCause::Busy, "/dev/null is held by process 812 (TheSkyX)"},
        {"/dev/null", locked, PortOpenCause::Busy, "/dev/null is held by process 812 (TheSkyX)"},
        {"/dev/null", denied, PortOpenCause::NoPermission, "you may not open /dev/null"},
        {"/dev/null", "open /dev/null: not a terminal: Inappropriate ioctl for device",
         PortOpenCause::Other, "check the port name (yorlctl ports lists the serial devices)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(portOpenCause(c.device, c.reason), c.cause);
        const std::string hint = portOpenHint(c.device, c.reason, root.string());
        EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
    }
    // With no process tree to read, the cause is still busy, but no holder can be named.
    EXPECT_NE(portOpenHint("/dev/null", busy, (root / "missing").string())
                  .find("the system does not say which"),
              std::string::npos);
}

// A user outside the device's group is told which group to join.
TEST(PortOpenHint, NamesTheGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes and users needs the superuser";
    const ScratchFolder scratch("yorl-hint");
    // The user must reach the node to be told about it.
    fs::permissions(scratch.path(), fs::perms::all);
    const fs::path device = scratch.path() / "ttyTEST0";
    if (::mknod(device.c_str(), S_IFCHR | 0660, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device nodes can be made here: " << std::strerror(errno);
    ASSERT_EQ(::chown(device.c_str(), 0, kDeviceGroup), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        // The list holds only the user's own group, which drops any membership of the device's
        // group inherited from the superuser.
        const gid_t none[] = {kUsersOwnGroup};
        if (::setgroups(1, none) != 0 || ::setgid(kUsersOwnGroup) != 0 || ::setuid(kUser) != 0)
            ::_exit(2);
        // The refusal is only described, not provoked: the text of EACCES gives the cause, and the
        // node's group and mode give the group to join.
        const std::string hint =
            portOpenHint(device.string(), "open failed: " + std::string(std::strerror(EACCES)));
        (void)!::write(answer[1], hint.data(), hint.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string hint;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0)
        hint.append(buffer, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked first, so that a child that could not change its ids is not mistaken for a missing
    // hint.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    group* entry = ::getgrgid(kDeviceGroup);
    const std::string name = entry != nullptr ? entry->gr_name : std::to_string(kDeviceGroup);
    EXPECT_NE(hint.find("join the group " + name), std::string::npos) << hint;
    // The -a matters: with -G alone, usermod would replace the user's other groups.
    EXPECT_NE(hint.find("sudo usermod -aG " + name), std::string::npos) << hint;
}

}  // namespace

// NOLINTEND(concurrency-mt-unsafe)
}  // namespace yorl
