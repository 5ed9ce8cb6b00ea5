// The INI settings store's values: what it writes reads back the same, what it cannot hold it
// refuses, and what it reads fits the caller's buffer.
#include "IniSettingsStore.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "IniSettingsStoreFixture.h"

namespace yorl {

namespace {

namespace fs = std::filesystem;

TEST_F(IniSettingsStoreTest, ValuesRoundTripThroughTheFile) {
    // Texts that a plain "key = value" line would change: blanks at the ends are lost to trimming,
    // " ;" starts a comment, and quotes and backslashes have a meaning of their own. The last two
    // are 999 bytes long, the second as 400 blanks and 599 semicolons.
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
        // The store lives in a block of its own, so it is gone before the second one opens the
        // file and nothing it held in memory can help the later reads.
        IniSettingsStore store(path.string());
        for (std::size_t i = 0; i < std::size(values); ++i) {
            SCOPED_TRACE(testing::Message() << "value " << i << " <" << values[i] << ">");
            // A key for each value puts them all in one file together, so a write that damages an
            // earlier line shows in the second loop.
            const std::string key = "Key" + std::to_string(i);
            ASSERT_EQ(store.writeString(kSection, key.c_str(), values[i].c_str()), 0);
            // The default "unset" is none of the values, so a lost key cannot pass for the stored
            // empty string.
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

// A line end inside a value would split it: "a\nb" would leave "b" as a line of its own. Null is
// refused in the same way.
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
    // The bytes are compared as well as the value, so a refused write may not even reformat the
    // file.
    EXPECT_EQ(fileText(path), before);
}

TEST_F(IniSettingsStoreTest, RefusesNamesTheFileCannotHold) {
    const std::string longSection(IniSettingsStore::kMaxSectionBytes + 1, 's');
    // Each pair has one bad half. The bad names hold characters that the file's syntax uses, have
    // blanks at an end that trimming would drop, are empty or null, or, in the last pair, run one
    // byte past the section limit.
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
        // A bad name is an error for a read too, unlike a key that is merely missing, which gives
        // result 0. The caller's default is still copied out, so the buffer is usable either way.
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

TEST_F(IniSettingsStoreTest, MissingFileOrKeyGivesTheDefault) {
    IniSettingsStore store(path.string());
    Read read = readFrom(store, kSection, kKey, "/dev/cu.KeySerial1");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.text, "/dev/cu.KeySerial1");
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(path));

    // Now the file and the section exist and the key alone is missing, which must look the same to
    // the caller as no file at all.
    ASSERT_EQ(store.writeString(kSection, "Other", "x"), 0);
    read = readFrom(store, kSection, kKey, "/dev/cu.KeySerial1");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.text, "/dev/cu.KeySerial1");
    // A null default stands for the empty string.
    EXPECT_EQ(readFrom(store, kSection, kKey, nullptr).text, "");
}

TEST_F(IniSettingsStoreTest, DefaultAndOutputMayBeOneBuffer) {
    IniSettingsStore store(path.string());
    char buffer[1000] = "/dev/cu.KeySerial1";
    // The default lies in the output buffer itself, so a store that cleared the output first would
    // lose the text it is about to return.
    EXPECT_EQ(store.readString(kSection, kKey, buffer, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/dev/cu.KeySerial1");

    const std::string stored = "/dev/serial/by-id/usb-Arduino_LLC_Arduino_Leonardo-if00";
    ASSERT_EQ(store.writeString(kSection, kKey, stored.c_str()), 0);
    EXPECT_EQ(store.readString(kSection, kKey, buffer, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer, stored);
}

// A result of ERANGE tells the caller that the text was cut; what fits is still delivered, with
// its terminator. A default is cut by the same rule as a stored value.
TEST_F(IniSettingsStoreTest, CutsTheTextToFitTheBufferAndNeverWritesPastIt) {
    IniSettingsStore store(path.string());
    const std::string value = "/dev/ttyUSB0";
    ASSERT_EQ(store.writeString(kSection, kKey, value.c_str()), 0);
    for (const bool fromDefault : {false, true}) {
        const char* key = fromDefault ? "Missing" : kKey;
        // The value has 12 characters, so 13 is the first size that holds it with the terminator.
        // Size 12 keeps 11 characters, and size 1 keeps just the terminator.
        for (const int size : {1, 2, 5, 12, 13, 14}) {
            SCOPED_TRACE(testing::Message()
                         << (fromDefault ? "default" : "stored") << ", size " << size);
            // The real buffer is larger than any size passed, so a write past the stated end lands
            // in '#' bytes where the loop below sees it.
            std::vector<char> buffer(32, '#');
            const int result = store.readString(kSection, key, value.c_str(), buffer.data(), size);
            // For size 5 this is min(12, 4) = 4: the text is "/dev" and the result ERANGE.
            const std::size_t kept = std::min(value.size(), static_cast<std::size_t>(size) - 1);
            EXPECT_EQ(std::string(buffer.data()), value.substr(0, kept));
            EXPECT_EQ(result, kept < value.size() ? ERANGE : 0);
            for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
            }
        }
    }
    // With no room even for a terminator, the buffer must stay untouched.
    for (const int size : {0, -1}) {
        char buffer[4] = {'#', '#', '#', '#'};
        EXPECT_NE(store.readString(kSection, kKey, "x", buffer, size), 0);
        EXPECT_EQ(std::string(buffer, 4), "####");
    }
    EXPECT_NE(store.readString(kSection, kKey, "x", nullptr, 10), 0);
}

TEST_F(IniSettingsStoreTest, RefusesAValueTooLongToReadBack) {
    IniSettingsStore store(path.string());
    ASSERT_EQ(store.writeString(kSection, kKey, "/dev/ttyUSB0"), 0);
    // 1 << 20 is 1048576 bytes. The write has to fail up front, since a value accepted here and
    // then unreadable would cost the caller the old one as well.
    const std::string huge(1 << 20, 'h');
    EXPECT_EQ(store.writeString(kSection, kKey, huge.c_str()), E2BIG);
    EXPECT_EQ(readFrom(store, kSection, kKey).text, "/dev/ttyUSB0");
}

// All threads share one store and one file but write different keys. If two writes could each
// start from the same old text, the later would drop the key of the earlier, so one missing key
// out of the 100 fails the test.
TEST_F(IniSettingsStoreTest, WritesFromSeveralThreadsAreNotLost) {
    IniSettingsStore store(path.string());
    constexpr int kThreads = 4;
    constexpr int kKeysPerThread = 25;
    std::vector<std::thread> writers;
    writers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the store is captured by
        // reference and outlives the threads, which are joined below.
        writers.emplace_back([&store, t] {
            for (int k = 0; k < kKeysPerThread; ++k) {
                const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
                // Each value equals its key, so the read-back notices a value stored under the
                // wrong key as well as a lost one.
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

}  // namespace

}  // namespace yorl
