#include "IniSettingsStore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace yorl {

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

constexpr const char* kSection = "YORL";
constexpr const char* kKey = "PortName";

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct Read {
    int result;
    std::string text;
};

Read readFrom(IniSettingsStore& store, const char* section, const char* key,
              const char* defaultValue = "") {
    std::vector<char> buffer(4096, '\x55');
    const int result = store.readString(section, key, defaultValue, buffer.data(),
                                        static_cast<int>(buffer.size()));
    return {result, buffer.data()};
}

// Tests run one at a time in their process, so changing the environment here races with nothing.
// NOLINTBEGIN(concurrency-mt-unsafe)
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name) : name(name) {
        const char* value = std::getenv(name);
        if (value != nullptr) saved = value;
        wasSet = value != nullptr;
    }
    ~EnvironmentVariable() {
        if (wasSet)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

    void set(const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::string saved;
    bool wasSet = false;
};
// NOLINTEND(concurrency-mt-unsafe)

class IniSettingsStoreTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(testing::TempDir()) / "yorl-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        folder = root / "config" / "yorl";
        path = folder / "yorlctl.ini";
        fs::create_directories(folder);
    }
    void TearDown() override {
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(folder))
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    fs::path root;
    fs::path folder;
    fs::path path;
};

TEST_F(IniSettingsStoreTest, ValuesRoundTripThroughTheFile) {
    const std::string values[] = {
        "",
        "/dev/ttyUSB0",
        " ",
        "   ",
        "  leading",
        "trailing  ",
        "\tboth\t",
        "inner   spaces",
        "a=b",
        "=",
        "a;b",
        "a ;b",
        ";",
        "; looks like a comment",
        "#hash",
        "[section]",
        "]",
        "\"quoted\"",
        "\"",
        "\"\"",
        "\" spaced \"",
        "ends with a quote\"",
        "'single'",
        "back\\slash",
        "\\",
        "ends with a backslash \\",
        "\\;",
        "\\\"",
        "x:y",
        "a\fb\vc",
        "Zürich – 東京 ✓",
        std::string(999, 'v'),
        std::string(400, ' ') + std::string(599, ';'),
    };
    {
        IniSettingsStore store(path.string());
        for (std::size_t i = 0; i < std::size(values); ++i) {
            SCOPED_TRACE(testing::Message() << "value " << i << " <" << values[i] << ">");
            const std::string key = "Key" + std::to_string(i);
            ASSERT_EQ(store.writeString(kSection, key.c_str(), values[i].c_str()), 0);
            EXPECT_EQ(readFrom(store, kSection, key.c_str(), "unset").text, values[i]);
        }
    }
    // Every earlier value survived the later writes, and another store reads the same.
    IniSettingsStore fresh(path.string());
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(testing::Message() << "value " << i << " <" << values[i] << ">");
        const std::string key = "Key" + std::to_string(i);
        const Read read = readFrom(fresh, kSection, key.c_str(), "unset");
        EXPECT_EQ(read.result, 0);
        EXPECT_EQ(read.text, values[i]);
    }
}

TEST_F(IniSettingsStoreTest, RefusesLineEndsInValuesAndKeepsTheOldValue) {
    IniSettingsStore store(path.string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    const std::string before = fileText(path);
    const char* values[] = {"a\nb", "a\rb", "\n", "\r\n", "trailing\n", "\rleading", nullptr};
    for (const char* value : values) {
        SCOPED_TRACE(value != nullptr ? value : "(null)");
        EXPECT_NE(store.writeString(kSection, kKey, value), 0);
    }
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyUSB0");
    EXPECT_EQ(fileText(path), before);
}

TEST_F(IniSettingsStoreTest, RefusesNamesTheFileCannotHold) {
    const std::string longSection(IniSettingsStore::kMaxSectionBytes + 1, 's');
    const std::pair<const char*, const char*> names[] = {
        {nullptr, kKey},   {kSection, nullptr},
        {"", kKey},        {kSection, ""},
        {"a]b", kKey},     {"[a", kKey},
        {kSection, "[a"},  {kSection, "a]"},
        {"a=b", kKey},     {kSection, "a=b"},
        {kSection, "a:b"}, {"a\nb", kKey},
        {kSection, "a\n"}, {kSection, "a\rb"},
        {" lead", kKey},   {kSection, "trail "},
        {kSection, "a;b"}, {kSection, "#comment"},
        {"a;b", kKey},     {kSection, "tab\tin"},
        {kSection, "\t"},  {longSection.c_str(), kKey},
    };
    IniSettingsStore store(path.string());
    for (const auto& [section, key] : names) {
        SCOPED_TRACE(testing::Message() << "section <" << (section ? section : "(null)")
                                        << "> key <" << (key ? key : "(null)") << ">");
        EXPECT_NE(store.writeString(section, key, "value"), 0);
        const Read read = readFrom(store, section, key, "fallback");
        EXPECT_NE(read.result, 0);
        EXPECT_EQ(read.text, "fallback");
    }
    EXPECT_FALSE(fs::exists(path));

    // The longest section name the file can hold still works.
    const std::string longest(IniSettingsStore::kMaxSectionBytes, 's');
    ASSERT_EQ(store.writeString(longest.c_str(), kKey, "kept"), 0);
    EXPECT_EQ(readFrom(store, longest.c_str(), kKey).text, "kept");
}

TEST_F(IniSettingsStoreTest, KeepsOtherKeysAndSectionsAcrossWrites) {
    IniSettingsStore store(path.string());
    ASSERT_EQ(store.writeString("A", "one", "1"), 0);
    ASSERT_EQ(store.writeString("A", "two", "2"), 0);
    ASSERT_EQ(store.writeString("B", "one", "b1"), 0);
    ASSERT_EQ(store.writeString("A", "one", "changed"), 0);
    // Names match without regard to case, and the spelling already in the file stays.
    ASSERT_EQ(store.writeString("b", "ONE", "b1 changed"), 0);

    EXPECT_EQ(readFrom(store, "A", "one").text, "changed");
    EXPECT_EQ(readFrom(store, "A", "two").text, "2");
    EXPECT_EQ(readFrom(store, "B", "one").text, "b1 changed");
    EXPECT_EQ(readFrom(store, "B", "two", "none").text, "none");
    EXPECT_EQ(fileText(path), "[A]\none = changed\ntwo = 2\n\n[B]\none = b1 changed\n");
    EXPECT_THAT(folderEntries(folder), ElementsAre("yorlctl.ini"));
}

TEST_F(IniSettingsStoreTest, ReadsAFileWrittenByHand) {
    writeFile(path,
              "\xEF\xBB\xBF; settings of the roof\n"
              "TopLevel = above every section\n"
              "[YORL]\n"
              "PortName = /dev/ttyUSB0\n"
              "# another comment\n"
              "  Indented = yes\n"
              "Commented = value ; what it is for\n"
              "Quoted = \"  two spaces  \"\n"
              "Windows = C:\\Ports\\COM3\r\n"
              "Colon: taken as equals\n"
              "Empty =\n"
              "\n"
              "[other section]\n"
              "portname = elsewhere\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"YORL", "PortName", "/dev/ttyUSB0"}, {"yorl", "PORTNAME", "/dev/ttyUSB0"},
        {"YORL", "Indented", "yes"},          {"YORL", "Commented", "value"},
        {"YORL", "Quoted", "  two spaces  "}, {"YORL", "Windows", "C:\\Ports\\COM3"},
        {"YORL", "Colon", "taken as equals"}, {"YORL", "Empty", ""},
        {"YORL", "TopLevel", "(default)"},    {"other section", "PortName", "elsewhere"},
    };
    IniSettingsStore store(path.string());
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "pass " << pass << ": " << c.section << "/" << c.key);
            const Read read = readFrom(store, c.section, c.key, "(default)");
            EXPECT_EQ(read.result, 0);
            EXPECT_EQ(read.text, c.expected);
        }
        // A write keeps every value it did not change.
        ASSERT_EQ(store.writeString("Added", "Key", "new"), 0);
    }
    EXPECT_EQ(readFrom(store, "Added", "Key").text, "new");
}

TEST_F(IniSettingsStoreTest, MissingFileOrKeyGivesTheDefault) {
    IniSettingsStore store(path.string());
    Read read = readFrom(store, kSection, kKey, "/dev/cu.KeySerial1");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.text, "/dev/cu.KeySerial1");
    EXPECT_FALSE(fs::exists(path));

    ASSERT_EQ(store.writeString(kSection, "Other", "x"), 0);
    read = readFrom(store, kSection, kKey, "/dev/cu.KeySerial1");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.text, "/dev/cu.KeySerial1");
    EXPECT_EQ(readFrom(store, kSection, kKey, nullptr).text, "");
}

TEST_F(IniSettingsStoreTest, DefaultAndOutputMayBeOneBuffer) {
    IniSettingsStore store(path.string());
    char buffer[1000] = "/dev/cu.KeySerial1";
    EXPECT_EQ(store.readString(kSection, kKey, buffer, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/dev/cu.KeySerial1");

    const std::string stored = "/dev/serial/by-id/usb-Arduino_LLC_Arduino_Leonardo-if00";
    ASSERT_EQ(store.writeString(kSection, kKey, stored.c_str()), 0);
    EXPECT_EQ(store.readString(kSection, kKey, buffer, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer, stored);
}

TEST_F(IniSettingsStoreTest, CutsTheTextToFitTheBufferAndNeverWritesPastIt) {
    IniSettingsStore store(path.string());
    const std::string value = "/dev/ttyUSB0";
    ASSERT_EQ(store.writeString(kSection, kKey, value.c_str()), 0);
    for (const bool fromDefault : {false, true}) {
        const char* key = fromDefault ? "Missing" : kKey;
        for (const int size : {1, 2, 5, 12, 13, 14}) {
            SCOPED_TRACE(testing::Message()
                         << (fromDefault ? "default" : "stored") << ", size " << size);
            std::vector<char> buffer(32, '#');
            const int result = store.readString(kSection, key, value.c_str(), buffer.data(), size);
            const std::size_t kept = std::min(value.size(), static_cast<std::size_t>(size) - 1);
            EXPECT_EQ(std::string(buffer.data()), value.substr(0, kept));
            EXPECT_EQ(result, kept < value.size() ? ERANGE : 0);
            for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
            }
        }
    }
    for (const int size : {0, -1}) {
        char buffer[4] = {'#', '#', '#', '#'};
        EXPECT_NE(store.readString(kSection, kKey, "x", buffer, size), 0);
        EXPECT_EQ(std::string(buffer, 4), "####");
    }
    EXPECT_NE(store.readString(kSection, kKey, "x", nullptr, 10), 0);
}

TEST_F(IniSettingsStoreTest, CreatesTheMissingDefaultFolderForItsOwnerOnly) {
    EnvironmentVariable config("XDG_CONFIG_HOME");
    const fs::path base = root / "xdg";
    config.set(base.c_str());
    IniSettingsStore store(IniSettingsStore::defaultPath("yorlctl.ini"));
    ASSERT_EQ(store.path(), (base / "yorl" / "yorlctl.ini").string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    for (const fs::path& made : {base, base / "yorl"}) {
        struct stat status {};
        ASSERT_EQ(stat(made.c_str(), &status), 0) << made;
        EXPECT_TRUE(S_ISDIR(status.st_mode));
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
    EXPECT_THAT(folderEntries(root), testing::IsEmpty());

    // A file where the folder should be is no folder either.
    std::ofstream(root / "config") << "not a folder\n";
    IniSettingsStore underAFile((root / "config" / "yorlctl.ini").string());
    EXPECT_EQ(underAFile.writeString(kSection, kKey, "/dev/ttyUSB0"), ENOTDIR);
    EXPECT_THAT(folderEntries(root), ElementsAre("config"));
}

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

TEST_F(IniSettingsStoreTest, AWriteKeepsCommentsOtherSectionsAndLinesItCannotRead) {
    const std::string handWritten =
        "; the observatory's settings\n"
        "[Weather]\n"
        "# the rain sensor\n"
        "Sensor = /dev/ttyS1\n"
        "a line the parser skips\n"
        "\n"
        "[YORL]\n"
        "  ; chosen by hand\n"
        "PortName=/dev/ttyUSB0 ; the roof\n"
        "Baud = 9600\r\n"
        "\n"
        "[Later]\n"
        "Note = kept\n";
    writeFile(path, handWritten);
    IniSettingsStore store(path.string());

    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), 0);
    ASSERT_EQ(store.writeString(kSection, "Added", "yes"), 0);
    ASSERT_EQ(store.writeString("New", "Key", "value"), 0);

    std::string expected = handWritten;
    expected.replace(expected.find("/dev/ttyUSB0 ; the roof"), 12, "/dev/ttyACM0");
    // An added line ends as the line before it.
    expected.insert(expected.find("\n[Later]"), "Added = yes\r\n");
    expected += "\n[New]\nKey = value\n";
    EXPECT_EQ(fileText(path), expected);
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyACM0");
    EXPECT_EQ(readFrom(store, "Weather", "Sensor").text, "/dev/ttyS1");
    EXPECT_EQ(readFrom(store, "Later", "Note").text, "kept");
}

// A file saved by another editor keeps its line ends: its port is read, and what a write adds
// ends as the file's own lines do.
TEST_F(IniSettingsStoreTest, ReadsAndWritesAFileInItsOwnLineEnds) {
    for (const char* end : {"\r", "\r\n", "\n"}) {
        SCOPED_TRACE(testing::Message() << "line end " << testing::PrintToString(end));
        const auto linesEndingIn = [end](std::initializer_list<const char*> lines) {
            std::string text;
            for (const char* line : lines) text.append(line).append(end);
            return text;
        };
        writeFile(path, linesEndingIn(
                            {"[YORL]", "PortName=/dev/ttyUSB9 ; the roof", "[Other]", "Key = 1"}));
        IniSettingsStore store(path.string());
        ASSERT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyUSB9");
        EXPECT_EQ(readFrom(store, "Other", "Key").text, "1");

        ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyACM0"), 0);
        ASSERT_EQ(store.writeString(kSection, "Added", "yes"), 0);

        EXPECT_EQ(fileText(path), linesEndingIn({"[YORL]", "PortName=/dev/ttyACM0 ; the roof",
                                                 "Added = yes", "[Other]", "Key = 1"}));
        EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyACM0");
    }
}

TEST_F(IniSettingsStoreTest, AWriteChangesTheLastLineOfAKeyGivenTwice) {
    writeFile(path, "[YORL]\nPortName = /dev/first\n[yorl]\nportname = /dev/second\n");
    IniSettingsStore store(path.string());
    ASSERT_EQ(readFrom(store, kSection, kKey).text, "/dev/second");

    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/third"), 0);

    EXPECT_EQ(fileText(path), "[YORL]\nPortName = /dev/first\n[yorl]\nportname = /dev/third\n");
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/third");
}

// The parser stops reading a line at a NUL byte, so a header cut short by one opens no section
// and the key after it still belongs to the section before; the writer must see it the same way.
TEST_F(IniSettingsStoreTest, AWriteReadsLinesWithANulByteAsTheReaderDoes) {
    using namespace std::string_literals;
    const std::string text = "[yorl]\n[other\0]\nportname = /dev/old\n"s;
    writeFile(path, text);
    IniSettingsStore store(path.string());
    ASSERT_EQ(readFrom(store, kSection, kKey).text, "/dev/old");

    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/new"), 0);

    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/new");
    EXPECT_EQ(fileText(path), "[yorl]\n[other\0]\nportname = /dev/new\n"s);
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

TEST_F(IniSettingsStoreTest, RefusesAValueTooLongToReadBack) {
    IniSettingsStore store(path.string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    const std::string huge(1 << 20, 'h');
    EXPECT_EQ(store.writeString(kSection, kKey, huge.c_str()), E2BIG);
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyUSB0");
}

TEST_F(IniSettingsStoreTest, WritesFromSeveralThreadsAreNotLost) {
    IniSettingsStore store(path.string());
    constexpr int kThreads = 4;
    constexpr int kKeysPerThread = 25;
    std::vector<std::thread> writers;
    writers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&store, t] {
            for (int k = 0; k < kKeysPerThread; ++k) {
                const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
                store.writeString(kSection, key.c_str(), key.c_str());
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysPerThread; ++k) {
            const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
            EXPECT_EQ(readFrom(store, kSection, key.c_str(), "lost").text, key);
        }
    }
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
        config.set(c.config);
        home.set(c.home);
        EXPECT_EQ(IniSettingsStore::defaultPath(c.fileName), c.expected);
    }
}

}  // namespace

}  // namespace yorl
