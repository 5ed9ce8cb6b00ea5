#include "DeviceAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace yorl {

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr gid_t kUsersOwnGroup = 65534;
constexpr gid_t kDeviceGroup = 20;  // the group a device is given; the user is in it or not

struct AccessCase {
    const char* name;
    bool characterDevice;
    mode_t mode;
    std::vector<gid_t> userGroups;
    bool hinted;  // whether the missing group is named
};

// What missingDeviceGroup says for path to a process of an ordinary user in the given groups.
std::string askAsUser(const std::string& path, const std::vector<gid_t>& groups) {
    int answer[2];
    if (::pipe(answer) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kUsersOwnGroup) != 0 ||
            ::setuid(kUser) != 0) {
            ::_exit(2);
        }
        const auto group = missingDeviceGroup(path);
        const std::string text = group ? "group " + *group : "none";
        const ssize_t written = ::write(answer[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
    return text;
}

class DeviceGroupHint : public ::testing::TestWithParam<AccessCase> {};

TEST_P(DeviceGroupHint, NamesTheGroupOnlyWhenItIsWhatTheUserLacks) {
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes and users needs the superuser";
    const AccessCase& access = GetParam();
    std::string pattern = (fs::path(::testing::TempDir()) / "yorl-device-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    fs::permissions(folder, fs::perms::all);
    const std::string device = (folder / "ttyTEST0").string();
    if (access.characterDevice) {
        // The numbers of a serial port; the node is only looked at, never opened.
        if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(4, 64)) != 0) {
            fs::remove_all(folder);
            GTEST_SKIP() << "no device nodes can be made here";
        }
    } else {
        std::ofstream(device) << "not a device\n";
    }
    ASSERT_EQ(::chown(device.c_str(), 0, kDeviceGroup), 0);
    ASSERT_EQ(::chmod(device.c_str(), access.mode), 0);

    const std::string said = askAsUser(device, access.userGroups);
    fs::remove_all(folder);

    if (access.hinted) {
        const group* entry = ::getgrgid(kDeviceGroup);  // NOLINT(concurrency-mt-unsafe)
        const std::string name = entry != nullptr ? entry->gr_name : std::to_string(kDeviceGroup);
        EXPECT_EQ(said, "group " + name);
    } else {
        EXPECT_EQ(said, "none");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceGroupHint,
    ::testing::Values(AccessCase{"GroupMayUseItAndUserIsNotInIt", true, 0660, {}, true},
                      AccessCase{"UserIsInTheGroup", true, 0660, {kDeviceGroup}, false},
                      AccessCase{"UserIsInOtherGroupsOnly", true, 0660, {4, 27}, true},
                      AccessCase{"GroupMayNotWrite", true, 0640, {}, false},
                      AccessCase{"OnlyTheOwnerMayUseIt", true, 0600, {}, false},
                      AccessCase{"NotADevice", false, 0660, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceGroupHintWithoutDevice, SaysNothingOfAPathThatIsNotThere) {
    EXPECT_FALSE(missingDeviceGroup("/nonexistent/ttyUSB0").has_value());
    EXPECT_FALSE(missingDeviceGroup("").has_value());
}

}  // namespace

}  // namespace yorl
