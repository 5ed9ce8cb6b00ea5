// The INI settings store's file on disk: writes that fail leave the old file whole, and a path
// to anything but a regular file, or one the store may not read or replace, is an error.
#include "IniSettingsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IniSettingsStoreFixture.h"

namespace yorl {

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// A file size limit makes the write fail part-way, as a full disk does.
TEST_F(IniSettingsStoreTest, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporaryFile) {
    IniSettingsStore store(path.string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    const std::string before = fileText(path);

    rlimit previousLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = previousLimit;
    tight.rlim_cur = before.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const std::string large(5000, 'x');
    const int result = store.writeString(kSection, "Large", large.c_str());
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    (void)signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(fileText(path), before);
    EXPECT_THAT(folderEntries(folder), ElementsAre("yorlctl.ini"));
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyUSB0");
}

TEST_F(IniSettingsStoreTest, AWriteIntoAReadOnlyFolderFailsAndLeavesTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    IniSettingsStore store(path.string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    const std::string before = fileText(path);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_NE(store.writeString(kSection, kKey, "/dev/ttyACM0"), 0);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(fileText(path), before);
    EXPECT_THAT(folderEntries(folder), ElementsAre("yorlctl.ini"));
}

TEST_F(IniSettingsStoreTest, AWriteThroughASymbolicLinkChangesItsTargetAndKeepsTheLink) {
    const fs::path target = root / "shared" / "roof.ini";
    writeFile(target, "[YORL]\nPortName = /dev/ttyUSB0\n");
    fs::create_directories(folder);
    fs::create_symlink("../../shared/roof.ini", path);
    IniSettingsStore store(path.string());

    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), 0);

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(fs::read_symlink(path), "../../shared/roof.ini");
    EXPECT_EQ(fileText(target), "[YORL]\nPortName = /dev/ttyACM0\n");
    EXPECT_THAT(folderEntries(target.parent_path()), ElementsAre("roof.ini"));
}

TEST_F(IniSettingsStoreTest, RefusesToReplaceAReadOnlyFile) {
    writeFile(path, "[YORL]\nPortName = /dev/ttyUSB0\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    IniSettingsStore store(path.string());

    EXPECT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), EACCES);

    EXPECT_EQ(fileText(path), "[YORL]\nPortName = /dev/ttyUSB0\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_THAT(folderEntries(folder), ElementsAre("yorlctl.ini"));
}

TEST_F(IniSettingsStoreTest, AFolderInPlaceOfTheFileIsAnErrorForReadsAndWrites) {
    fs::create_directories(path);
    IniSettingsStore store(path.string());

    const Read read = readFrom(store, kSection, kKey, "/dev/default");
    EXPECT_EQ(read.result, EISDIR);
    EXPECT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), EISDIR);
    EXPECT_TRUE(fs::is_directory(path));
}

// A path that leads to no regular file is refused at once, by reads and writes alike, with what
// stands there in words; nothing there is opened or replaced. A FIFO that the store opened would
// keep the read waiting for a writer.
TEST_F(IniSettingsStoreTest, APathToAnythingButARegularFileIsRefusedAtOnce) {
    const fs::path fifo = root / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketPath = root / "socket";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.string().size() + 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_directories(root / "folder");
    fs::create_symlink(fifo, root / "link-to-fifo");
    fs::create_symlink(root / "folder", root / "link-to-folder");
    fs::create_symlink("/dev/null", root / "link-to-device");

    const struct {
        fs::path path;
        int result;
        const char* why;
        bool mayWrite;  // a device outside the test's folder is read, never offered a write
    } cases[] = {
        {fifo, EINVAL, "it is a named pipe (FIFO), not a regular file", true},
        {root / "link-to-fifo", EINVAL,
         "it is a symbolic link to a named pipe (FIFO), not a regular file", true},
        {socketPath, EINVAL, "it is a socket, not a regular file", true},
        {root / "folder", EISDIR, "it is a folder, not a regular file", true},
        {root / "link-to-folder", EISDIR, "it is a symbolic link to a folder, not a regular file",
         true},
        {"/dev/null", EINVAL, "it is a character device, not a regular file", false},
        {root / "link-to-device", EINVAL,
         "it is a symbolic link to a character device, not a regular file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        IniSettingsStore store(c.path.string());
        auto read = std::async(std::launch::async, [&store] {
            return readFrom(store, kSection, kKey, "/dev/default");
        });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A writer lets a read that opened the FIFO go, so that the test can end.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the read waited on what stands at the path";
        }
        const Read got = read.get();
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.text, "/dev/default");
        EXPECT_EQ(store.whyUnusable(got.result), c.why);
        if (c.mayWrite) {
            const auto before = fs::symlink_status(c.path).type();
            EXPECT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), c.result);
            EXPECT_EQ(fs::symlink_status(c.path).type(), before);
        }
    }
    ::close(listening);
    // Any other result is given in the system's words.
    EXPECT_EQ(IniSettingsStore(path.string()).whyUnusable(EACCES), "Permission denied");
    EXPECT_EQ(IniSettingsStore(path.string()).whyUnusable(EINVAL), "Invalid argument");
}

TEST_F(IniSettingsStoreTest, AnUnreadableFileIsAnErrorNotAnEmptyFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    writeFile(path, "[YORL]\nPortName = /dev/ttyUSB0\n");
    fs::permissions(path, fs::perms::none);
    IniSettingsStore store(path.string());

    EXPECT_EQ(readFrom(store, kSection, kKey).result, EACCES);
    EXPECT_NE(store.writeString(kSection, kKey, "/dev/ttyACM0"), 0);
}

TEST_F(IniSettingsStoreTest, RemovesTemporaryFilesOfKilledWritersButNotOfLiveOnes) {
    writeFile(path, "[YORL]\nPortName = /dev/ttyUSB0\n");
    const fs::path stale = folder / ".yorlctl.ini.Ab3dE9";
    const fs::path live = folder / ".yorlctl.ini.Zz9yX1";
    const fs::path unrelated = folder / ".yorlctl.ini.note";
    for (const fs::path& file : {stale, live, unrelated}) writeFile(file, "partial");
    for (const fs::path& file : {stale, live, unrelated}) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // A writer that is still at work holds the lock on its temporary file.
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    IniSettingsStore store(path.string());

    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), 0);
    ::close(held);

    EXPECT_THAT(folderEntries(folder),
                testing::UnorderedElementsAre("yorlctl.ini", live.filename().string(),
                                              unrelated.filename().string()));
}

}  // namespace

}  // namespace yorl
