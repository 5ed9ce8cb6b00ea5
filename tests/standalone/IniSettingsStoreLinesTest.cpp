// The INI settings store's file as lines: a file written by hand is read, and a write changes
// the one line of its key and keeps every other as it stood.
#include "IniSettingsStore.h"

#include <initializer_list>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IniSettingsStoreFixture.h"

namespace yorl {

namespace {

using testing::ElementsAre;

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

}  // namespace

}  // namespace yorl
