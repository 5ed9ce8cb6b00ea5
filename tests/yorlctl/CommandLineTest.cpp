/*
 * Holds the yorlctl command line to its contract: typo suggestions, help text at several widths,
 * and parses of whole word lists. The helper refusal builds an argv from the words and turns the
 * result of CommandLine::parse into an exit status, or into nullopt when the run would go ahead.
 * The helper parsed wraps it with std::cout redirected, so help and version output can be
 * compared. The row tests walk commandRows and globalOptionRows, so what the help shows and what
 * the parser takes are checked against the same rows.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandRows.h"
#include "HelpText.h"
#include "NearestWord.h"

namespace yorl {

namespace {

// An empty string stands for no suggestion: for words far from every command, for an empty word
// and for an empty list. The word prots must give ports and not port: one swap of neighbours makes
// it ports, while port needs a letter dropped as well.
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
    // The leading dashes are part of the typed word and of the candidates, so option names go
    // through the same call as commands.
    EXPECT_EQ(nearestWord("--tiemout", {"--timeout", "--trace", "--port"}), "--timeout");
    EXPECT_EQ(nearestWord("anything", {}), "");
}

// A newline at the end of the text adds no empty last line, but an empty line in the middle is
// kept: "a\n\nb\n" gives a, an empty line and b.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(HelpText, FitsEveryWidthFromNarrowToWide) {
    for (const std::size_t width : {40u, 60u, 80u, 100u}) {
        // The empty topic asks for the general help. The text must not be empty, or the loop over
        // its lines would pass without checking anything.
        for (const char* topic : {"", "status", "open", "close", "abort", "watch", "info", "port",
                                  "ports", "demo", "conform", "install", "uninstall"}) {
            const std::string text = helpText(topic, width);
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
    const std::string text = helpText("", 80);
    for (const char* part : {"(default: 120)", "(default: 5)", "Examples:", "Exit status:"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // The comparison relies on the loop above having found both headings: a missing "Exit status:"
    // would give npos, the largest position, and pass here.
    EXPECT_LT(text.find("Examples:"), text.find("Exit status:"));
    EXPECT_EQ(text.find("SECONDS:"), std::string::npos);
    EXPECT_EQ(text.find("Needs:"), std::string::npos);
    // An unknown topic gives an empty text and does not fall back to the general help.
    EXPECT_EQ(helpText("fly", 80), "");
}

// Parses a command line as main hands it over; the exit status when the run would not go ahead.
std::optional<int> refusal(std::vector<std::string> words, Options& options) {
    // The program name goes in before any pointer is taken, because an insert moves the strings
    // and would leave earlier pointers dangling.
    words.insert(words.begin(), "yorlctl");
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // The loop takes references so that argv points into words itself, which lives until the parse
    // is over; pointers into copies would dangle.
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null is part of the argv convention but is not counted in argc, which is taken
    // from words.size().
    argv.push_back(nullptr);
    // No test expects -1, so a parse that stops without setting a status shows up as a mismatch.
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
        // 1e308 fits in a double and is merely absurd, while 1e400 overflows one. strtod would
        // read "0x10" and " 5" whole and take the 5 out of "5s", so these cases ask for a stricter
        // reading than that.
        for (const char* value : {"nan", "NaN", "inf", "-inf", "infinity", "0", "-0", "-5", "1e308",
                                  "1e400", "0x10", " 5", "5 ", "5s", "", "1e", "."}) {
            Options options;
            std::vector<std::string> words{place[0], value, place[1]};
            // With --sim in front, the line has the shape of the accepted one in the next test and
            // differs from it in the value alone.
            if (place[0] == "--sim-travel") words.insert(words.begin(), "--sim");
            // The interval belongs to watch, so it follows the command: watch --interval nan,
            // where the timeout line reads --timeout nan open.
            if (place[0] == "--interval") words = {place[1], place[0], value};
            EXPECT_EQ(refusal(words, options), 2) << place[0] << " '" << value << "'";
            // All three fields are compared with a fresh Options, so a refused value may not land
            // in its own field or in another one.
            EXPECT_EQ(options.timeoutSeconds, Options().timeoutSeconds);
            EXPECT_EQ(options.simulatorTravelSeconds, Options().simulatorTravelSeconds);
            EXPECT_EQ(options.watchIntervalSeconds, Options().watchIntervalSeconds);
        }
    }
}

TEST(NumericOptions, TakePlainNumbersWithinTheirRange) {
    struct Case {
        std::vector<std::string> words;
        // A pointer to member lets one table check three different fields.
        double Options::*field;
        double expected;
    };
    // 1 and 86400 are accepted for the timeout while 0.5 and 86401 are refused below, which pins
    // both ends. An exponent and a missing leading zero are allowed: 1.5e2 is 150 and .5 is 0.5.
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

// Runs the parse with stdout caught, for the help and the version.
struct Parsed {
    std::optional<int> refusal;
    std::string out;
};
Parsed parsed(const std::vector<std::string>& words, Options& options) {
    std::ostringstream out;
    std::streambuf* const terminal = std::cout.rdbuf(out.rdbuf());
    Parsed result;
    result.refusal = refusal(words, options);
    // The old buffer goes back before out is destroyed, or std::cout would keep a pointer to a
    // dead buffer. std::cerr is not redirected.
    std::cout.rdbuf(terminal);
    result.out = out.str();
    return result;
}

// The command line takes every option its help shows, each under the command the help shows it
// with: the rows that describe the command line are also what registers it.
TEST(CommandRows, EveryOptionTheHelpShowsIsOneTheCommandLineTakes) {
    // Gives each kind of value something its option accepts, so a refusal points at the option and
    // not at the value.
    const auto valueFor = [](const std::string& valueName) {
        if (valueName == "SECONDS") return std::string("5");
        return valueName == "BYTES" ? std::string("100000") : std::string("x");
    };
    for (const CommandRow& command : commandRows()) {
        // Rows that carry no command have nothing to compare options.command with below.
        if (!command.command) continue;
        const std::string help = helpText(command.name, 100);
        for (const OptionRow& option : command.options) {
            EXPECT_NE(help.find(option.name), std::string::npos)
                << command.name << " " << option.name;
            const OptionWords words = optionWords(option.name);
            // The flag goes in whole, so a command's row must hold a single spelling. A flag
            // --interval with the value name SECONDS under watch makes the line watch --interval
            // 5.
            std::vector<std::string> line{command.name, words.flag};
            if (!words.valueName.empty()) line.push_back(valueFor(words.valueName));
            Options options;
            EXPECT_EQ(refusal(line, options), std::nullopt) << command.name << " " << option.name;
            EXPECT_EQ(options.command, *command.command) << command.name;
        }
    }
    const std::string help = helpText("", 100);
    for (const OptionRow& option : globalOptionRows()) {
        EXPECT_NE(help.find(option.name), std::string::npos) << option.name;
        const OptionWords words = optionWords(option.name);
        // Help and the version are answered before anything runs.
        if (words.flag == "-h,--help" || words.flag == "-V,--version") continue;
        // A flag with two spellings is cut at the comma, as -h,--help would become -h. Without a
        // comma find gives npos and substr keeps the whole flag.
        std::vector<std::string> line{"--sim", words.flag.substr(0, words.flag.find(','))};
        if (!words.valueName.empty()) line.push_back(valueFor(words.valueName));
        line.push_back("info");
        Options options;
        EXPECT_EQ(refusal(line, options), std::nullopt) << option.name;
    }
}

TEST(CommandRows, InstallAndUninstallReadTheirOwnOptions) {
    Options install;
    ASSERT_EQ(refusal({"install", "--host-dir", "/opt/tsx", "--dry-run", "--force"}, install),
              std::nullopt);
    EXPECT_EQ(install.command, Options::Command::Install);
    EXPECT_EQ(install.hostInstall.hostFolder, "/opt/tsx");
    EXPECT_TRUE(install.hostInstall.dryRun);
    EXPECT_TRUE(install.hostInstall.force);

    Options uninstall;
    ASSERT_EQ(refusal({"uninstall", "--dry-run"}, uninstall), std::nullopt);
    EXPECT_EQ(uninstall.command, Options::Command::Uninstall);
    EXPECT_TRUE(uninstall.hostInstall.dryRun);
    EXPECT_FALSE(uninstall.hostInstall.force);
    // Here --host-dir comes last, with no value after it, and under uninstall; the line is refused
    // with the usage status.
    EXPECT_EQ(refusal({"uninstall", "--host-dir"}, uninstall), 2);
}

// Help and the version need no pre-reading of the words: they are answered from what CLI11 read,
// whatever else the line holds, and a value spelt like a command stays a value.
TEST(CommandLineHelp, IsAnsweredFromWhatWasReadWhateverElseTheLineHolds) {
    struct Case {
        std::vector<std::string> words;
        // 0 means the line was answered with help or the version, 2 is a usage error, and nullopt
        // means the command would run.
        std::optional<int> refusal;
        std::string shows;  // the start of what stdout shows
    };
    // A request for help outweighs other mistakes: "--timeout soon open" alone gives 2, but with
    // --help at the end it gives 0 and the help of open. With fly, which is no command, the
    // general help is shown.
    const Case cases[] = {
        {{"-V"}, 0, "yorlctl "},
        {{"status", "--bogus", "--version"}, 0, "yorlctl "},
        {{"--help"}, 0, "Usage: yorlctl [OPTION...] COMMAND [ARG...]"},
        {{"-h", "status"}, 0, "Usage: yorlctl [OPTION...] status [--json]"},
        {{"--timeout", "soon", "open", "--help"}, 0, "Usage: yorlctl [OPTION...] open"},
        {{"fly", "--help"}, 0, "Usage: yorlctl [OPTION...] COMMAND [ARG...]"},
        {{"help"}, 0, "Usage: yorlctl [OPTION...] COMMAND [ARG...]"},
        {{"help", "watch"}, 0, "Usage: yorlctl [OPTION...] watch"},
        {{"help", "wach"}, 2, ""},
        {{"--timeout", "soon", "open"}, 2, ""},
        {{"--port", "help", "port"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words) line += " " + word;
        Options options;
        const Parsed result = parsed(c.words, options);
        EXPECT_EQ(result.refusal, c.refusal) << line;
        // rfind with position 0 matches only at the start of the output. An empty string matches
        // anything there, hence the separate check below that nothing was printed.
        EXPECT_EQ(result.out.rfind(c.shows, 0), 0U) << line << "\n" << result.out;
        if (c.shows.empty()) {
            EXPECT_EQ(result.out, "") << line;
        }
    }
    // The loop looks at the status and the output only, so the last case is parsed again to see
    // where the word help ended up.
    Options options;
    ASSERT_EQ(refusal({"--port", "help", "port"}, options), std::nullopt);
    EXPECT_EQ(options.port, "help");
    EXPECT_EQ(options.command, Options::Command::Port);
}

}  // namespace

}  // namespace yorl
