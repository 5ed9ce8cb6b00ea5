// Where the INI settings store keeps its file: the default path from the environment, and the
// folder it makes for it.
#include "IniSettingsStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IniSettingsStoreFixture.h"

namespace yorl {

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Tests run one at a time in their process, so changing the environment here races with nothing.
// NOLINTBEGIN(concurrency-mt-unsafe)
class EnvironmentVariable {
public:
    // getenv hands out a pointer that a later setenv may invalidate, so the value is copied at
    // once. wasSet is kept beside it because a variable set to the empty string and an unset one
    // both leave saved empty.
    explicit EnvironmentVariable(const char* name) : name(name) {
        const char* value = std::getenv(name);
        if (value != nullptr) saved = value;
        wasSet = value != nullptr;
    }
    // Runs on each way out of a test, a failed ASSERT included, so the next test finds the
    // variable as it was: unset again if it was unset, not set to empty.
    ~EnvironmentVariable() {
        if (wasSet)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }
    // A copy would put the old value back a second time, perhaps over a later change.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

    void set(const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    // Just the pointer is kept, and the destructor still uses it, so the name must outlive the
    // object; a literal does.
    const char* name;
    std::string saved;
    bool wasSet = false;
};
// NOLINTEND(concurrency-mt-unsafe)

TEST_F(IniSettingsStoreTest, CreatesTheMissingDefaultFolderForItsOwnerOnly) {
    EnvironmentVariable config("XDG_CONFIG_HOME");
    const fs::path base = root / "xdg";
    // Must come before the call to defaultPath, whose result depends on the variable.
    config.set(base.c_str());
    IniSettingsStore store(IniSettingsStore::defaultPath("yorlctl.ini"));
    ASSERT_EQ(store.path(), (base / "yorl" / "yorlctl.ini").string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    for (const fs::path& made : {base, base / "yorl"}) {
        struct stat status {};
        ASSERT_EQ(stat(made.c_str(), &status), 0) << made;
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // 077 masks the permission bits of group and others: a mode of 0700 leaves 0, while 0755
        // would leave 055 and fail.
        EXPECT_EQ(status.st_mode & 077, 0u) << made;
    }
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyUSB0");
}

TEST_F(IniSettingsStoreTest, AnyOtherPathInAMissingFolderIsAnErrorAndCreatesNothing) {
    EnvironmentVariable config("XDG_CONFIG_HOME");
    config.set((root / "xdg").c_str());
    fs::remove_all(root / "config");
    IniSettingsStore missing((root / "config" / "yorl" / "yorlctl.ini").string());
    EXPECT_EQ(missing.writeString(kSection, kKey, "/dev/ttyUSB0"), ENOENT);
    // An empty root also shows that the xdg folder, where the default path would lie, was not made
    // in passing.
    EXPECT_THAT(folderEntries(root), testing::IsEmpty());

    // A file where the folder should be is no folder either.
    std::ofstream(root / "config") << "not a folder\n";
    // config is now a regular file, closed when the temporary stream ended, so the same kind of
    // write fails with ENOTDIR instead of ENOENT.
    IniSettingsStore underAFile((root / "config" / "yorlctl.ini").string());
    EXPECT_EQ(underAFile.writeString(kSection, kKey, "/dev/ttyUSB0"), ENOTDIR);
    EXPECT_THAT(folderEntries(root), ElementsAre("config"));
}

TEST(IniSettingsStorePlace, DefaultPathFollowsXdgConfigHomeThenHome) {
    EnvironmentVariable config("XDG_CONFIG_HOME");
    EnvironmentVariable home("HOME");
    struct Case {
        const char* config;
        const char* home;
        const char* fileName;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/cfg", "/home/ann", "yorlctl.ini", "/srv/cfg/yorl/yorlctl.ini"},
        {nullptr, "/home/ann", "yorlctl.ini", "/home/ann/.config/yorl/yorlctl.ini"},
        {"", "/home/ann", "yorlctl.ini", "/home/ann/.config/yorl/yorlctl.ini"},
        {"relative/cfg", "/home/ann", "yorlctl.ini", "/home/ann/.config/yorl/yorlctl.ini"},
        // Each host keeps a file of its own name in the same folder.
        {"/srv/cfg", "/home/ann", "yorl-alpaca.ini", "/srv/cfg/yorl/yorl-alpaca.ini"},
        {nullptr, "/home/ann", "yorl-alpaca.ini", "/home/ann/.config/yorl/yorl-alpaca.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config != nullptr ? c.config : "(unset)") + " " + c.fileName);
        // Both variables are set anew for each row, so no row depends on the one before it or on
        // the environment the tests started in.
        config.set(c.config);
        home.set(c.home);
        EXPECT_EQ(IniSettingsStore::defaultPath(c.fileName), c.expected);
    }
}

}  // namespace

}  // namespace yorl
