#include "CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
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
                if (line.rfind("  $ yorlctl ", 0) == 0) continue;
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

// Parses a command line as main hands it over; the exit status when the run would not go ahead.
std::optional<int> refusal(std::vector<std::string> words, Options& options) {
    words.insert(words.begin(), "yorlctl");
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int exitStatus = -1;
    if (CommandLine::parse(static_cast<int>(words.size()), argv.data(), options, exitStatus)) {
        return std::nullopt;
    }
    return exitStatus;
}

// Every number of seconds yorlctl takes refuses what is no sensible number of seconds, with the
// usage exit status, and keeps its default.
TEST(NumericOptions, RefuseNanInfinitiesZeroNegativesAndAbsurdValues) {
    const std::vector<std::vector<std::string>> optionAndCommand = {
        {"--timeout", "open"}, {"--sim-travel", "status"}, {"--interval", "watch"}};
    for (const auto& place : optionAndCommand) {
        for (const char* value : {"nan", "NaN", "inf", "-inf", "infinity", "0", "-0", "-5", "1e308",
                                  "1e400", "0x10", " 5", "5 ", "5s", "", "1e", "."}) {
            Options options;
            std::vector<std::string> words{place[0], value, place[1]};
            if (place[0] == "--sim-travel") words.insert(words.begin(), "--sim");
            if (place[0] == "--interval") words = {place[1], place[0], value};
            EXPECT_EQ(refusal(words, options), 2) << place[0] << " '" << value << "'";
            EXPECT_EQ(options.timeoutSeconds, Options().timeoutSeconds);
            EXPECT_EQ(options.simulatorTravelSeconds, Options().simulatorTravelSeconds);
            EXPECT_EQ(options.watchIntervalSeconds, Options().watchIntervalSeconds);
        }
    }
}

TEST(NumericOptions, TakePlainNumbersWithinTheirRange) {
    struct Case {
        std::vector<std::string> words;
        double Options::*field;
        double expected;
    };
    const Case cases[] = {
        {{"--timeout", "90", "open"}, &Options::timeoutSeconds, 90.0},
        {{"--timeout", "1", "open"}, &Options::timeoutSeconds, 1.0},
        {{"--timeout", "86400", "open"}, &Options::timeoutSeconds, 86400.0},
        {{"--timeout", "1.5e2", "open"}, &Options::timeoutSeconds, 150.0},
        {{"--sim", "--sim-travel", "0.3", "status"}, &Options::simulatorTravelSeconds, 0.3},
        {{"watch", "--interval", ".5"}, &Options::watchIntervalSeconds, 0.5},
    };
    for (const Case& c : cases) {
        Options options;
        EXPECT_EQ(refusal(c.words, options), std::nullopt) << c.words[0] << " " << c.words[1];
        EXPECT_DOUBLE_EQ(options.*c.field, c.expected) << c.words[1];
    }
    // Just outside the ranges.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"--timeout", "0.5", "open"},
                                               {"--timeout", "86401", "open"},
                                               {"watch", "--interval", "0.05"},
                                               {"--sim", "--sim-travel", "3601", "status"}}) {
        Options options;
        EXPECT_EQ(refusal(words, options), 2) << words[0] << " " << words[1] << " " << words[2];
    }
}

}  // namespace

}  // namespace yorl
