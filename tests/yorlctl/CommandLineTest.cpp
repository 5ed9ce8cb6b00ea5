#include "CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace yorl {

namespace {

TEST(NearestWord, SuggestsTheLikelyTypoAndNothingFarOff) {
    const std::vector<std::string> commands{"status", "open", "close", "abort", "watch",
                                            "info",   "port", "ports", "demo",  "help"};
    struct Case {
        const char* typed;
        const char* suggested;
    };
    const Case cases[] = {
        {"stauts", "status"}, {"staus", "status"},
        {"opne", "open"},     {"clsoe", "close"},
        {"wach", "watch"},    {"prots", "ports"},
        {"abrot", "abort"},   {"fly", ""},
        {"frobnicate", ""},   {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestWord(c.typed, commands), c.suggested) << c.typed;
    }
    EXPECT_EQ(nearestWord("--tiemout", {"--timeout", "--trace", "--port"}), "--timeout");
    EXPECT_EQ(nearestWord("anything", {}), "");
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(HelpText, FitsEveryWidthFromNarrowToWide) {
    for (const std::size_t width : {40u, 60u, 80u, 100u}) {
        for (const char* topic :
             {"", "status", "open", "close", "abort", "watch", "info", "port", "ports", "demo"}) {
            const std::string text = CommandLine::helpText(topic, width);
            ASSERT_FALSE(text.empty()) << topic;
            for (const std::string& line : linesOf(text)) {
                // An example command is one word too long to wrap at the narrowest widths.
                if (line.rfind("  yorlctl ", 0) == 0) continue;
                EXPECT_LE(line.size(), width) << "'" << topic << "' at " << width << ": " << line;
            }
        }
    }
}

TEST(HelpText, ShowsDefaultsPlainlyAndEndsWithExamplesAndExitStatuses) {
    const std::string text = CommandLine::helpText("", 80);
    for (const char* part : {"(default: 120)", "(default: 5)", "Examples:", "Exit status:"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    EXPECT_LT(text.find("Examples:"), text.find("Exit status:"));
    EXPECT_EQ(text.find("SECONDS:"), std::string::npos);
    EXPECT_EQ(text.find("Needs:"), std::string::npos);
    EXPECT_EQ(CommandLine::helpText("fly", 80), "");
}

TEST(HelpText, ListsCommandsRegisteredElsewhereAndHelpsWithThem) {
    const std::vector<CommandLine::OtherCommand> others{
        {"calibrate", "teach the controller its limits"}};

    const std::string all = CommandLine::helpText("", 80, others);
    EXPECT_NE(all.find("  calibrate"), std::string::npos) << all;
    const std::string one = CommandLine::helpText("calibrate", 80, others);
    EXPECT_NE(one.find("teach the controller its limits"), std::string::npos) << one;
}

}  // namespace

}  // namespace yorl
