#include "IniText.h"

#include <string>

#include <gtest/gtest.h>

namespace yorl {
namespace {

using namespace std::string_literals;

// Each line of a file, and what a read of [YORL] PortName finds after it.
TEST(IniText, ReadsEachKindOfLineByOneSetOfRules) {
    const struct {
        std::string text;
        const char* found;  // null: the key is not set
    } cases[] = {
        {"[YORL]\nPortName = /dev/a\n", "/dev/a"},
        {"[YORL]\nPortName: /dev/a\n", "/dev/a"},
        {"[YORL]\n  portname   =   /dev/a  \r\n", "/dev/a"},
        {"[YORL]\nPortName = /dev/a ; the roof\n", "/dev/a"},
        {"[YORL]\nPortName = /dev/a;b\n", "/dev/a;b"},
        {"[YORL]\nPortName = \"  /dev/a \\; \"\n", "  /dev/a ; "},
        {"[YORL]\nPortName =\n", ""},
        {"\xEF\xBB\xBF[YORL]\nPortName = /dev/a\n", "/dev/a"},
        {"[YORL] trailing words\nPortName = /dev/a\n", "/dev/a"},
        {"[ YORL ]\nPortName = /dev/a\n", nullptr},
        {"PortName = /dev/a\n[YORL]\n", nullptr},
        {"[YORL]\n; PortName = /dev/a\n# PortName = /dev/b\n", nullptr},
        // A comment inside a header leaves it unreadable, so the key is in the section before.
        {"[YORL]\n[other ;note]\nPortName = /dev/a\n", "/dev/a"},
        {"[other]\n[YORL ;note]\nPortName = /dev/a\n", nullptr},
        // A comment inside a key leaves the line unreadable.
        {"[YORL]\nPortName = /dev/a\nPort ;Name = /dev/b\n", "/dev/a"},
        // What follows a NUL is not seen.
        {"[YORL]\nPortName = /dev/a\0 tail\n"s, "/dev/a"},
        {"[YORL]\n[other\0]\nPortName = /dev/a\n"s, "/dev/a"},
        // The last line of a key wins, across headers of the same section.
        {"[YORL]\nPortName = /dev/a\n[yorl]\nPORTNAME = /dev/b\n", "/dev/b"},
        {"[YORL]\nPortName = /dev/a\n[other]\nPortName = /dev/b\n", "/dev/a"},
        // CR, LF and CR LF end a line alike, mixed in one file too.
        {"[YORL]\rPortName = /dev/a\r", "/dev/a"},
        {"[YORL]\rPortName = /dev/a", "/dev/a"},
        {"[YORL]\r\rPortName = /dev/a\r\r", "/dev/a"},
        {"[other]\r\n[YORL]\rPortName = /dev/a\n", "/dev/a"},
        {"[YORL]\nPortName = /dev/a\rPortName = /dev/b\n", "/dev/b"},
        {"[YORL]\rPortName = /dev/a\r[other]\rPortName = /dev/b\r", "/dev/a"},
        {"[YORL]\rPortName = /dev/a ; the roof\r; PortName = /dev/b\r", "/dev/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = IniText(c.text).value("YORL", "PortName");
        if (c.found == nullptr) {
            EXPECT_FALSE(found.has_value()) << *found;
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, c.found);
        }
    }
}

TEST(IniText, SectionNamesAreCutToTheLongestTheStoreTakes) {
    const std::string name(IniText::kMaxSectionBytes, 's');
    const IniText text("[" + name + "tail]\nKey = value\n");
    EXPECT_EQ(text.value(name, "Key").value_or("unset"), "value");
    EXPECT_FALSE(text.value(name + "tail", "Key").has_value());
}

// A line too long to read is skipped whole: its tail is never read as a line of its own.
TEST(IniText, ALineTooLongToReadSetsNothing) {
    const std::string filler(IniText::kLongestLineBytes, 'x');
    const IniText tooLong("[YORL]\nNote = " + filler + " PortName = /dev/b\n");
    EXPECT_FALSE(tooLong.value("YORL", "Note").has_value());
    EXPECT_FALSE(tooLong.value("YORL", "PortName").has_value());

    const std::string longest = "Note = " + std::string(IniText::kLongestLineBytes - 7, 'x');
    EXPECT_EQ(IniText("[YORL]\n" + longest + "\r\n").value("YORL", "Note")->size(),
              IniText::kLongestLineBytes - 7);
}

// An edit finds the section and the key where a read finds them, even on the lines whose
// reading is unusual.
TEST(IniText, AnEditChangesTheLineAReadTakes) {
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "[YORL]\nPortName = /dev/new\n"},
        {"[YORL]\nPortName = /dev/old\n", "[YORL]\nPortName = /dev/new\n"},
        {"[yorl]\r\nportname=/dev/old\r\n", "[yorl]\r\nportname=/dev/new\r\n"},
        // The rest of the line stays as it was: spacing, the separator, a comment.
        {"[YORL]\nPortName=/dev/ttyUSB0 ; the roof\n", "[YORL]\nPortName=/dev/new ; the roof\n"},
        {"[YORL]\n; the roof's port\n  PortName :  /dev/old\t;  by hand  \n",
         "[YORL]\n; the roof's port\n  PortName :  /dev/new\t;  by hand  \n"},
        {"[YORL]\nPortName = \"  old \" ; quoted\n", "[YORL]\nPortName = /dev/new ; quoted\n"},
        {"[YORL]\nPortName =\n", "[YORL]\nPortName = /dev/new\n"},
        {"[YORL]\nPortName= ; none yet\n", "[YORL]\nPortName= /dev/new ; none yet\n"},
        {"[YORL]\nPortName = /dev/old", "[YORL]\nPortName = /dev/new"},
        // Lines that are added end as the file's lines do.
        {"[YORL]\rPortName = /dev/old\r", "[YORL]\rPortName = /dev/new\r"},
        {"[YORL]\rBaud = 9600\r", "[YORL]\rBaud = 9600\rPortName = /dev/new\r"},
        {"[YORL]\r\nBaud = 9600", "[YORL]\r\nBaud = 9600\r\nPortName = /dev/new\r\n"},
        {"[B]\rX = 1", "[B]\rX = 1\r\r[YORL]\rPortName = /dev/new\r"},
        {"; by hand\r\n", "; by hand\r\n\r\n[YORL]\r\nPortName = /dev/new\r\n"},
        {"[B]\nX = 1\r", "[B]\nX = 1\r\r[YORL]\rPortName = /dev/new\r"},
        {"[YORL]\rX = 1\n\n", "[YORL]\rX = 1\nPortName = /dev/new\n\n"},
        {"[YORL]\nBaud = 9600", "[YORL]\nBaud = 9600\nPortName = /dev/new\n"},
        {"[YORL]\nA = 1\n\n; end\n[B]\n", "[YORL]\nA = 1\nPortName = /dev/new\n\n; end\n[B]\n"},
        {"[B]\nX = 1", "[B]\nX = 1\n\n[YORL]\nPortName = /dev/new\n"},
        {"\xEF\xBB\xBF[YORL]\nPortName = /dev/old\n", "\xEF\xBB\xBF[YORL]\nPortName = /dev/new\n"},
        {"\xEF\xBB\xBFPortName = /dev/old\n[YORL]\n",
         "\xEF\xBB\xBFPortName = /dev/old\n[YORL]\nPortName = /dev/new\n"},
        {"[YORL]\n[other ;note]\nPortName = /dev/old\n",
         "[YORL]\n[other ;note]\nPortName = /dev/new\n"},
        {"[YORL]\nPort ;Name = /dev/old\n", "[YORL]\nPortName = /dev/new\nPort ;Name = /dev/old\n"},
        {"[YORL]\n[other\0]\nportname = /dev/old\n"s, "[YORL]\n[other\0]\nportname = /dev/new\n"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        IniText text(c.before);
        ASSERT_TRUE(text.set("YORL", "PortName", "/dev/new"));
        EXPECT_EQ(text.text(), c.after);
        EXPECT_EQ(text.value("YORL", "PortName").value_or("unset"), "/dev/new");
        EXPECT_EQ(IniText(text.text()).value("YORL", "PortName").value_or("unset"), "/dev/new");
    }
}

// Whatever the new value, the comment after the old one is still a comment, and only the value
// between them changed.
TEST(IniText, AnEditKeepsTheCommentOnTheLineItRewrites) {
    const char* const lines[] = {"PortName = /dev/old ; the roof", "PortName=/dev/old ; the roof",
                                 "PortName = ; the roof", "PortName=\t; the roof"};
    const char* const values[] = {"/dev/ttyUSB0", "", "a ;b", " spaced ", "\"quoted", "a;b"};
    for (const char* line : lines) {
        for (const char* value : values) {
            SCOPED_TRACE(testing::Message() << line << " <- <" << value << ">");
            IniText text(std::string("[YORL]\n") + line + "\n[Other]\nKey = kept\n");
            ASSERT_TRUE(text.set("YORL", "PortName", value));
            const std::string written = text.text();
            EXPECT_EQ(written.rfind("[YORL]\nPortName", 0), 0U) << written;
            EXPECT_NE(written.find(" ; the roof\n[Other]\nKey = kept\n"), std::string::npos)
                << written;
            EXPECT_EQ(IniText(written).value("YORL", "PortName").value_or("unset"), value);
        }
    }
}

TEST(IniText, AnEditThatCouldNotBeReadBackChangesNothing) {
    IniText text("[YORL]\nPortName = /dev/old\n");
    const std::string tooLong(IniText::kLongestLineBytes, 'v');
    EXPECT_FALSE(text.set("YORL", "PortName", tooLong));
    EXPECT_EQ(text.text(), "[YORL]\nPortName = /dev/old\n");
}

}  // namespace
}  // namespace yorl
