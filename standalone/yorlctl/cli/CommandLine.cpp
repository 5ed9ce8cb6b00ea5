/*
 * Turns the argument vector of yorlctl into an Options record, or else into printed help, a
 * version line or a usage error. The tables kGlobalOptions and kCommands serve two ends: the help
 * prints their rows, and parse registers the same rows with CLI11 through the binder each one
 * carries. parse registers everything first, then lets answerWithoutRunning look through the raw
 * words for help and version, then has the library parse, and last applies its own checks to
 * leftover words and to options that depend on each other. A usage error travels as Failure up to
 * parse, which prints it and hands back the exit status.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>

#include "Console.h"
#include "Failure.h"
#include "HostInstallCommand.h"
#include "MoveRunner.h"
#include "NumberRange.h"
#include "ShownText.h"
#include "SimulatorProcess.h"
#include "Terminal.h"

#ifndef YORL_VERSION_TEXT
// The build may define the version as a string literal; without one, --version prints "yorlctl
// unknown".
#define YORL_VERSION_TEXT "unknown"
#endif

namespace yorl {

namespace {

// The help's words that differ between systems.
#if defined(_WIN32)
constexpr char kDefaultSettingsText[] = "%APPDATA%\\yorl\\yorlctl.ini";
constexpr char kSimulatorText[] =
    "run against the roof simulator on a pseudo-terminal of its own (not on Windows, which has "
    "none)";
constexpr char kPortsDetails[] =
    "Lists the COM ports of this machine (those the registry's map of serial devices names, with "
    "the names the device manager gives them) and marks the stored one. Exits 0 also when there "
    "are none.";
#else
constexpr char kDefaultSettingsText[] =
    "$XDG_CONFIG_HOME/yorl/yorlctl.ini, else ~/.config/yorl/yorlctl.ini";
constexpr char kSimulatorText[] = "run against the roof simulator on a pseudo-terminal of its own";
constexpr char kPortsDetails[] =
    "Lists the serial devices of this machine (on Linux /dev/serial/by-id/* with their targets, "
    "ttyUSB*, ttyACM* and the ttyS* with a UART behind them; on macOS /dev/cu.*) and marks the "
    "stored one. Exits 0 also when there are none.";
#endif

// The bounds that helpWidth applies, in columns: long lines are hard to read, and below 40 hardly
// a word would fit beside the indents.
constexpr std::size_t kWidestHelp = 100;
constexpr std::size_t kHelpWidthWithoutTerminal = 80;
constexpr std::size_t kNarrowestHelp = 40;
// From a tenth of a second to a day. A value outside it is refused while the command line is
// parsed.
constexpr NumberRange kWatchIntervalSeconds{0.1, 86400.0};

// Declared ahead of its definition because secondsOption, which stands before the tables, already
// calls it.
CLI::Validator secondsIn(const NumberRange& range);

// Registers an option on the command line, bound to its field of the run's options; flag is the
// option's own word ("--timeout") and valueName the word for its value ("SECONDS"), both from
// the row's name.
using OptionBinder = CLI::Option* (*)(CLI::App& app, Options& options, const std::string& flag,
                                      const std::string& valueName);

// One option, described once: the help shows its name, text and default, and the command line
// registers it with its binder (none for the words answered before parsing, and for the rows
// of the help's other lists).
struct OptionHelp {
    // bindOption takes this apart at the first space, so a row with a binder must keep the form of
    // flag, one space, word for the value.
    const char* name;   // "--timeout SECONDS"
    const char* text;   // what it does
    // These words only feed the help. The default that takes effect is the initial value in
    // Options (120.0 for --timeout, 5.0 for --sim-travel), so the two must be changed together.
    const char* value;  // its default in words, or null
    // bindOption passes over a row without a binder: such a row shows in the help, but the parser
    // does not learn the option from it.
    OptionBinder bind = nullptr;
};

// One command, described once: its help, its options, and what the command line sets for it.
struct CommandHelp {
    const char* name;
    // Empty, never null, for a command that takes nothing: the help looks at usage[0] to decide
    // whether a blank is needed.
    const char* usage;    // what follows the command word
    const char* summary;  // one line for the list of commands
    const char* details;  // a paragraph for help COMMAND
    // The options of this command alone. Global options typed after the command word are found
    // through the fallthrough that parse sets.
    std::vector<OptionHelp> options;
    // The command the word sets; none for the commands registered elsewhere (install,
    // uninstall) or answered before parsing (help).
    std::optional<Options::Command> command = std::nullopt;
    // Registers the command's positional argument, if it takes one.
    OptionBinder argument = nullptr;
};

// The binders of the rows below, one per kind of field.
CLI::Option* textOption(CLI::App& app, std::optional<std::string>& field, const std::string& flag,
                        const std::string& valueName) {
    // The field is an optional, so it stays empty when the option is not given, and later code can
    // tell that from a value that was typed.
    return app.add_option(flag, field)->type_name(valueName);
}
CLI::Option* secondsOption(CLI::App& app, double& field, const std::string& flag,
                           const std::string& valueName, const NumberRange& range) {
    // A number the check refuses comes out of app.parse as a CLI::ParseError, which parse turns
    // into a usage error.
    return app.add_option(flag, field)->type_name(valueName)->check(secondsIn(range));
}

// The help lists the rows in this order. A binder must be a lambda without captures, since
// OptionBinder is a plain function pointer. The ranges that other classes define are read inside
// the lambdas, thus when parse registers the options and not while this table is initialized
// before main, where the order between source files is not fixed.
const std::vector<OptionHelp> kGlobalOptions = {
    {"--port NAME", "the serial port for this run only; the settings file is left as it is",
     "the stored port",
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         return textOption(app, options.port, flag, valueName);
     }},
    {"--settings FILE", "the settings file that keeps the port name", kDefaultSettingsText,
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         return textOption(app, options.settings, flag, valueName);
     }},
    {"--plugin PATH", "the plug-in library to load", "the one beside yorlctl",
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         return textOption(app, options.plugIn, flag, valueName);
     }},
    {"--timeout SECONDS", "give up a roof move after this long and stop the roof", "120",
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         return secondsOption(app, options.timeoutSeconds, flag, valueName,
                              MoveRunner::kTimeoutSeconds);
     }},
    {"--trace", "print every byte on the wire to stderr, > sent and < received, with the time",
     nullptr,
     [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
         return app.add_flag(flag, options.trace);
     }},
    {"--sim", kSimulatorText, nullptr,
     [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
         return app.add_flag(flag, options.simulate);
     }},
    {"--sim-travel SECONDS", "the simulated roof's travel time, 0.001 to 3600 (with --sim)", "5",
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         return secondsOption(app, options.simulatorTravelSeconds, flag, valueName,
                              SimulatorProcess::kTravelSeconds);
     }},
    {"--sim-arg ARG",
     "pass ARG to the simulator, e.g. --sim-arg=--unsafe or --sim-arg=--fault=stall (repeatable, "
     "with --sim)",
     nullptr,
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         // An option bound to a vector would otherwise go on taking the words that follow it. With
         // one value expected and no extra ones, "--sim-arg x open" takes x and leaves open to be
         // the command. TakeAll then gathers the values of repeated --sim-arg options, which the
         // single expected value would not allow by itself.
         return app.add_option(flag, options.simulatorArguments)
             ->type_name(valueName)
             ->expected(1)
             ->allow_extra_args(false)
             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
     }},
    {"-h, --help", "show this help, or a command's with yorlctl help COMMAND", nullptr},
    {"-V, --version", "show yorlctl's version", nullptr},
};

// The help lists the rows in this order. A row with a command value is registered by parse; a new
// row without one would be listed in the help, yet its word would be refused unless other code
// registers it, as happens for install, uninstall and help.
const std::vector<CommandHelp> kCommands = {
    {"status",
     "[--json]",
     "link, show the roof, its safety and motion and the controller's reply",
     "Links to the controller, shows what its status reply says of the roof (open, closed, moving, "
     "unknown), its safety input (safe, unsafe, unknown), its motion (at-rest-open, "
     "at-rest-closed, moving, unknown, none) and the reply itself, then unlinks. Exits 0 only "
     "when the controller answered with a status that can be read.",
     {{"--json",
       "print one JSON object: port, linked, result, readable, roof, safety, motion, reply",
       nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
           return app.add_flag(flag, options.json);
       }}},
     Options::Command::Status},
    {"open",
     "",
     "open the roof and wait until it is open",
     "Opens the roof and follows it to the open limit. The roof is told to stop at once, and "
     "yorlctl exits 1 saying why, when the controller reports the roof unsafe, when the roof "
     "comes to rest short of the limit, on a failed query, on Ctrl-C, or after --timeout.",
     {},
     Options::Command::Open},
    {"close",
     "",
     "close the roof and wait until it is closed",
     "Closes the roof and follows it to the closed limit, stopping it early as open does.",
     {},
     Options::Command::Close},
    {"abort",
     "",
     "tell the controller to stop the roof",
     "Sends the stop to the controller, also when it did not identify itself. Exits 1 when the "
     "stop could not be sent: then stop the roof by hand.",
     {},
     Options::Command::Abort},
    {"watch",
     "[--interval SECONDS] [--log FILE]",
     "follow the roof and print each change",
     "Keeps the link and reads the controller's status every interval, printing a timestamped "
     "line whenever it changes; moves nothing. Ctrl-C unlinks and ends it.",
     {{"--interval SECONDS", "time between status reads", "2",
       [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
           return secondsOption(app, options.watchIntervalSeconds, flag, valueName,
                                kWatchIntervalSeconds);
       }},
      {"--log FILE", "also append each change to FILE, with the date and time", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
           return textOption(app, options.watchLog, flag, valueName);
       }}},
     Options::Command::Watch},
    {"info",
     "",
     "show the plug-in's name, identity, version and serial settings",
     "Shows what the plug-in says of itself and the serial settings it asks for; opens no port.",
     {},
     Options::Command::Info},
    {"port",
     "[NAME]",
     "show the serial port, or store NAME as the port for later runs",
     "Without NAME, shows the port the next run opens and says when it is the plug-in's default. "
     "With NAME, stores it in the settings file through the plug-in.",
     {},
     Options::Command::Port,
     [](CLI::App& app, Options& options, const std::string&, const std::string&) {
         // The name is written out here because parse passes empty strings for the flag and the
         // value's word: a positional argument has neither. When it is left out, portToStore stays
         // empty, which is how the command tells showing the port from storing one.
         return app.add_option("name", options.portToStore);
     }},
    {"ports",
     "",
     "list the serial devices that can serve as the port",
     kPortsDetails,
     {},
     Options::Command::Ports},
    {"demo",
     "[--yes]",
     "link, open and close the roof with progress, unlink",
     "Runs a full roof cycle. On a port that is not the simulator's it asks first, and without a "
     "terminal to ask on it needs --yes.",
     {{"--yes", "move a real roof without asking", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
           return app.add_flag(flag, options.yes);
       }}},
     Options::Command::Demo},
    {"conform",
     "[--yes] [--json FILE] [--unsafe-now]",
     "run the conformance checks of the plug-in and the roof",
     "Runs a fixed battery of checks through the plug-in: its identity and serial settings, the "
     "link, the status reply and its timing, the answers a roll-off roof gives itself, opening, "
     "closing and stopping the roof, and the safety interlock; with --sim also a silent "
     "controller, a wrong greeting, a line that hangs up and the processor time of a wait. Prints "
     "a line per check (pass, fail or skip, with what was seen and the seconds it took) and a "
     "count. The roof is left closed; on Ctrl-C it is stopped where it is. On a port that is not "
     "the simulator's it asks before moving the roof, and without a terminal to ask on it needs "
     "--yes. Exits 0 when no check failed, 1 when one did.",
     {{"--yes", "move a real roof without asking", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
           // Shares its field with the --yes of demo. One run accepts one command, so the two
           // cannot meet.
           return app.add_flag(flag, options.yes);
       }},
      {"--json FILE", "also write the results to FILE as one JSON object", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
           // The same word is a plain flag for status and takes a file name here. Both can exist
           // because each is registered on its own subcommand and bound to its own field.
           return textOption(app, options.conformJson, flag, valueName);
       }},
      {"--unsafe-now",
       "the roof's safety input reads unsafe now: check that open and close are refused", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
           return app.add_flag(flag, options.conformUnsafeNow);
       }}},
     Options::Command::Conform},
    {"install",
     "[--host-dir DIR] [--dry-run] [--force]",
     "copy the plug-in and its hardware list into the astronomy application",
     "Copies the plug-in into the application's DomePlugIns folder for this machine's "
     "architecture and its hardware list into Miscellaneous Files, saying what goes where. It "
     "looks for the application's folder where the application keeps it, and says where it "
     "looked. A file of the same name that yorlctl did not put there is left alone unless --force "
     "is given.",
     {{"--host-dir DIR", "the application's per-user folder, the one that holds Resources",
       "found, or $YORL_HOST_DIR"},
      {"--dry-run", "say what would be done and do nothing", nullptr},
      {"--force", "replace files of the same name that yorlctl did not put there", nullptr}}},
    {"uninstall",
     "[--host-dir DIR] [--dry-run] [--force]",
     "remove what install put into the astronomy application",
     "Removes exactly the files that yorlctl install put into the application's folder and "
     "nothing else.",
     {{"--host-dir DIR", "the application's per-user folder, the one that holds Resources",
       "found, or $YORL_HOST_DIR"},
      {"--dry-run", "say what would be done and do nothing", nullptr},
      {"--force", "remove installed files even if they changed since", nullptr}}},
    {"help",
     "[COMMAND]",
     "show this help, or a command's",
     "Shows the help of yorlctl or of one "
     "command.",
     {}},
};

#if defined(_WIN32)
// No example uses --sim here, since the simulator needs a pseudo-terminal, which kSimulatorText
// says Windows lacks.
const char* const kExamples[] = {
    "yorlctl ports",
    "yorlctl port COM3",
    "yorlctl status --json",
    "yorlctl open --timeout 90",
    "yorlctl watch --log roof.log",
    "yorlctl --timeout 60 conform --json conform.json",
};
#else
const char* const kExamples[] = {
    "yorlctl --sim demo",
    "yorlctl ports",
    "yorlctl port /dev/serial/by-id/usb-FTDI_A1B2C3-if00-port0",
    "yorlctl status --json",
    "yorlctl open --timeout 90",
    "yorlctl watch --log roof.log",
    "yorlctl --sim --sim-arg=--fault=stall open",
    "yorlctl --sim --sim-travel 0.3 conform --json conform.json",
};
#endif

// The pointer leads into kCommands and stays valid as long as the table does. Null means only that
// the table has no such row: a command registered by other code is unknown here too, and
// answerWithoutRunning uses just that to collect those commands.
const CommandHelp* findCommand(const std::string& name) {
    for (const CommandHelp& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Words of text laid out from column indent to width; the first line starts at column first.
void wrap(std::ostringstream& out, const std::string& text, std::size_t first, std::size_t indent,
          std::size_t width) {
    // Reading word by word folds every run of blanks and line breaks into one gap, so a layout
    // inside text is lost. Empty text yields just the line end.
    std::istringstream words(text);
    std::string word;
    // Nothing is written to reach this column: the caller must already have put out that many
    // characters, as optionList does with its blanks. A wrong first would make the first line
    // break too early or too late.
    std::size_t column = first;
    bool lineEmpty = true;
    while (words >> word) {
        // The 1 counts the blank before the word. At column 70 with width 80 a word of nine
        // letters still fits (70 + 1 + 9 = 80), while one of ten starts a new line. A word is
        // never split: the first on a line is written whatever its length, even when it runs past
        // the width.
        if (!lineEmpty && column + 1 + word.size() > width) {
            out << '\n' << std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out << ' ';
            ++column;
        }
        out << word;
        column += word.size();
        lineEmpty = false;
    }
    out << '\n';
}

// Serves the options, the list of commands and the exit statuses alike, so that all of them share
// one layout. Each row is placed by itself: a name that is too long for its column sends only its
// own text to the line below.
void optionList(std::ostringstream& out, const std::vector<OptionHelp>& options,
                std::size_t width) {
    constexpr std::size_t kNameColumn = 2;
    constexpr std::size_t kTextColumn = 24;
    // Below this width two columns leave too little room for the text, which then goes below
    // its name.
    constexpr std::size_t kTwoColumnWidth = 72;
    // At the narrowest help of 40 columns this leaves 34 for the text, where column 24 would leave
    // only 16.
    constexpr std::size_t kTextColumnBelow = 6;
    const bool twoColumns = width >= kTwoColumnWidth;
    for (const OptionHelp& option : options) {
        const std::string name = option.name;
        std::string text = option.text;
        // Joined to the text before wrapping, so a long default such as the settings path breaks
        // across lines like any other words.
        if (option.value != nullptr) text += std::string(" (default: ") + option.value + ")";
        out << std::string(kNameColumn, ' ');
        const std::size_t column = kNameColumn + name.size();
        // At least two blanks must part the name from its text, so a name may have up to 20
        // characters. "--sim-travel SECONDS" has exactly 20: it ends at column 22, and 22 + 2
        // reaches 24, so it still fits. The usage of install is longer and takes the other way.
        if (twoColumns && column + 2 <= kTextColumn) {
            out << name << std::string(kTextColumn - column, ' ');
            wrap(out, text, kTextColumn, kTextColumn, width);
            continue;
        }
        // The name may itself be wider than the help, so it is wrapped as well, with its further
        // lines two columns deeper to set them off from the next name.
        wrap(out, name, kNameColumn, kNameColumn + 2, width);
        // In wide output the text still starts at column 24, in line with that of the other rows,
        // although it stands one line lower.
        const std::size_t below = twoColumns ? kTextColumn : kTextColumnBelow;
        out << std::string(below, ' ');
        wrap(out, text, below, below, width);
    }
}

// A terminal of 200 columns gets lines of 100, one of 20 columns gets lines of 40, and one of 90
// is used as it is. When outputColumns gives no number the help is laid out for 80.
std::size_t helpWidth() {
    if (const auto columns = Terminal::outputColumns())
        return std::clamp<std::size_t>(*columns, kNarrowestHelp, kWidestHelp);
    return kHelpWidthWithoutTerminal;
}

// A clearer word than the range check's for a number of seconds, and the hosts' one reading of
// a number: NaN, infinities, zero, negatives and absurd values are refused.
CLI::Validator secondsIn(const NumberRange& range) {
    // CLI11 takes an empty string as approval and any other text as the error message. The range
    // is captured by value because the option keeps the validator and uses it long after this call
    // has returned.
    return CLI::Validator(
        [range](std::string& text) -> std::string {
            // Text that readSeconds cannot read gives no value and is refused with the same words
            // as a number outside the range, so the message states the range in both cases.
            const std::optional<double> value = readSeconds(text);
            if (value && range.holds(*value)) return "";
            return range.describe() + " is needed, not \"" + printableText(text) + "\"";
        },
        "");
}

// The Levenshtein distance: the fewest insertions, deletions and replacements of one letter that
// turn a into b. Only one row of the usual table is kept and overwritten once for each letter of
// a. "clse" is 1 away from "close"; "opne" is 2 away from "open", since a swap of neighbours is no
// single step.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    // The row for an empty a: reaching the first j letters of b takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the cell up and to the left, from the previous row. The loop overwrites that cell
        // before the next column needs it, so it has to be saved here and in above.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // In order: drop the letter of a, insert the letter of b, or replace one with the
            // other, which costs nothing when they are equal. row[j] on the right is still the
            // previous row's value, row[j - 1] already the new one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Call it only where a Failure is caught, as within the outer try of parse. Being noreturn, it
// lets the checks there go on without an else: after a test for an empty list, the list's front
// may be used.
[[noreturn]] void usageError(const std::string& message) {
    throw Failure(ExitStatus::kUsageOrSetup, message + "\nsee 'yorlctl help'");
}

// Empty when no candidate is near enough, so callers can append the result without a test. For
// "stauts" it adds "; did you mean 'status'?".
std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string near = nearestWord(word, candidates);
    return near.empty() ? "" : "; did you mean '" + near + "'?";
}

std::vector<std::string> commandNames(CLI::App& app) {
    std::vector<std::string> names;
    // The filter that accepts everything is needed: without a filter, get_subcommands returns only
    // the commands found by a parse. Asking the app and not kCommands also brings in the commands
    // that other code registered.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::vector<std::string> optionNames(CLI::App& app) {
    // These two are put in by hand because they are no options of the app: the library's help flag
    // is removed and the version is answered before parsing.
    std::vector<std::string> names{"--help", "--version"};
    const auto add = [&names](CLI::App& from) {
        for (const CLI::Option* option : from.get_options()) {
            // CLI11 keeps the names without their dashes. They are put back so that a mistyped
            // word, which has its dashes, is compared like with like.
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
            for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        }
    };
    add(app);
    // No filter here, so this covers only the command that was typed: after status, --json can be
    // suggested, but not the --interval of watch.
    for (CLI::App* sub : app.get_subcommands()) add(*sub);
    return names;
}

// The words that stand before any command: -h, --help, -V and --version anywhere, and help.
bool answerWithoutRunning(int argc, char** argv, CLI::App& app, int& exitStatus) {
    // Needs argc to be at least 1, with the program's name in argv[0].
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string command;
    bool help = false;
    for (const std::string& word : words) {
        // Words after a bare -- are arguments by convention, so a --help there asks for nothing.
        if (word == "--") break;
        // Answered as soon as it is met, while --help is only noted, so the version wins when both
        // are given, in either order.
        if (word == "-V" || word == "--version") {
            std::cout << "yorlctl " << YORL_VERSION_TEXT << std::endl;
            exitStatus = ExitStatus::kSuccess;
            return true;
        }
        if (word == "-h" || word == "--help") help = true;
    }
    const auto names = commandNames(app);
    // An option's value is no command, even when it is spelt like one (--port help).
    const auto takesValue = [&app](const std::string& word) {
        // Only a long option with its value in the next word matters: in "--port COM3" the next
        // word must be skipped, while "--port=COM3" carries its value along. A bare -- is too
        // short to be an option.
        if (word.size() < 3 || word.compare(0, 2, "--") != 0 ||
            word.find('=') != std::string::npos) {
            return false;
        }
        const auto has = [&word](CLI::App& from) {
            // Null for a name this app does not have, where get_option would throw.
            const CLI::Option* option = from.get_option_no_throw(word);
            return option != nullptr && option->get_type_size() != 0;
        };
        if (has(app)) return true;
        // Nothing has been parsed yet, so the command is not known, and the options of all
        // commands are looked through.
        for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
            if (has(*sub)) return true;
        }
        return false;
    };
    // Looks for the first command word that is not an option's value. In "--port help status
    // --help" the word help is skipped as the port's name, status becomes the command, and its
    // help is shown.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (takesValue(words[i])) {
            ++i;
            continue;
        }
        if (std::find(names.begin(), names.end(), words[i]) != names.end()) {
            command = words[i];
            if (command == "help") {
                help = true;
                // A bare help leaves the command empty, for which helpText gives the general help.
                // In "help watch" the next word is taken unchecked, and helpText judges it.
                command = i + 1 < words.size() ? words[i + 1] : "";
            }
            break;
        }
    }
    // False hands the words on to the normal parse. Where --help was given without a known
    // command, as in "foo --help", the command is still empty and the general help follows.
    if (!help) return false;
    std::vector<CommandLine::OtherCommand> others;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        if (findCommand(sub->get_name()) == nullptr) {
            others.push_back({sub->get_name(), sub->get_description()});
        }
    }
    const std::string text = CommandLine::helpText(command, helpWidth(), others);
    // Empty text means that helpText does not know the command. Only "help WORD" can lead here,
    // because a command found by the loop itself is either in kCommands or in others.
    if (text.empty()) {
        usageError("help: '" + printableText(command) + "' is not a yorlctl command" +
                   suggestion(command, names));
    }
    std::cout << text << std::flush;
    exitStatus = ExitStatus::kSuccess;
    return true;
}

// Registers one row's option: its first word is the flag, the rest names its value.
void bindOption(CLI::App& app, Options& options, const OptionHelp& option) {
    if (option.bind == nullptr) return;
    const std::string name = option.name;
    const std::size_t space = name.find(' ');
    // "--timeout SECONDS" gives the flag --timeout and the value's word SECONDS. "--trace" has no
    // space, so find gives npos, and substr then takes the whole name.
    const std::string flag = name.substr(0, space);
    const std::string valueName = space == std::string::npos ? "" : name.substr(space + 1);
    option.bind(app, options, flag, valueName);
}

}  // namespace

std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(word, candidate);
        // An empty best means that no candidate has been looked at, so the first is taken whatever
        // its distance. The strict comparison keeps the earlier of two equally near words, which
        // makes the order of candidates count.
        if (best.empty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // A third of the word, at least two edits, may be wrong before the guess is no help.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    // "stat" has four letters and may have two edits, enough for "status"; a word of twelve
    // letters may have four.
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

// Only builds the text, so the width and the commands of other code come from the caller. An empty
// command gives the general help, a known one its own page, and a name found neither in kCommands
// nor in others gives an empty string, which the caller must treat as an error.
std::string CommandLine::helpText(const std::string& command, std::size_t width,
                                  const std::vector<OtherCommand>& others) {
    std::ostringstream out;
    if (!command.empty()) {
        const CommandHelp* found = findCommand(command);
        constexpr std::size_t kUsageIndent = 4;
        constexpr char kTrailer[] = "The options of yorlctl (yorlctl help) go with every command.";
        // For a command of other code only the name and summary are at hand, so its page shows a
        // general usage line and the summary, without a list of options.
        if (found == nullptr) {
            for (const OtherCommand& other : others) {
                if (other.name != command) continue;
                wrap(out, "Usage: yorlctl [OPTION...] " + other.name + " [ARG...]", 0, kUsageIndent,
                     width);
                out << '\n';
                wrap(out, other.summary, 0, 0, width);
                out << '\n';
                wrap(out, kTrailer, 0, 0, width);
                return out.str();
            }
            return "";
        }
        wrap(out,
             std::string("Usage: yorlctl [OPTION...] ") + found->name +
                 (found->usage[0] != '\0' ? " " : "") + found->usage,
             0, kUsageIndent, width);
        out << '\n';
        wrap(out, found->details, 0, 0, width);
        if (!found->options.empty()) {
            out << "\nOptions:\n";
            optionList(out, found->options, width);
        }
        out << '\n';
        wrap(out, kTrailer, 0, 0, width);
        return out.str();
    }
    wrap(out, "Usage: yorlctl [OPTION...] COMMAND [ARG...]", 0, 4, width);
    out << '\n';
    wrap(out,
         "Runs a YORL roll-off roof controller through the YORL plug-in, the very library the "
         "astronomy application loads: to try the plug-in, wire up the controller, follow the "
         "roof and find faults. Every command goes to the controller through the plug-in.",
         0, 0, width);
    out << "\nCommands:\n";
    // The commands borrow the row type of the options so that optionList can print them. Their
    // binders stay null, as nothing is registered from these rows.
    std::vector<OptionHelp> commands;
    std::vector<std::string> names;
    commands.reserve(kCommands.size() + others.size());
    names.reserve(kCommands.size());
    for (const CommandHelp& entry : kCommands) {
        names.push_back(std::string(entry.name) + (entry.usage[0] != '\0' ? " " : "") +
                        entry.usage);
    }
    // A separate loop, begun only when names is complete: the rows keep pointers into its strings,
    // and a vector that grew afterwards would move the strings and leave the pointers dangling.
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        commands.push_back({names[i].c_str(), kCommands[i].summary, nullptr});
    }
    for (const OtherCommand& other : others) {
        commands.push_back({other.name.c_str(), other.summary.c_str(), nullptr});
    }
    optionList(out, commands, width);
    out << "\nOptions (before or after the command):\n";
    optionList(out, kGlobalOptions, width);
    // Each example after a prompt, the form in which help2man keeps one to a line.
    out << "\nExamples:\n";
    // Not passed through wrap, so an example stays whole even where it is wider than the help.
    for (const char* example : kExamples) out << "  $ " << example << '\n';
    out << "\nExit status:\n";
    // Nothing ties these numbers to ExitStatus, so a changed meaning there has to be repeated
    // here.
    optionList(out,
               {{"0", "the command did what it says", nullptr},
                {"1",
                 "it failed: no link, an unreadable status, a refused or stopped move, a stop that "
                 "could not be sent, an unreadable or unwritable settings file, or output that "
                 "could not be written",
                 nullptr},
                {"2", "wrong usage, or no usable plug-in or simulator", nullptr}},
               width);
    return out.str();
}

// The options are registered before anything is answered, because the search for help must know
// which of them take a value. When the result is false, options may already be partly filled and
// should not be used.
bool CommandLine::parse(int argc, char** argv, Options& options, int& exitStatus) {
    CLI::App app{"yorlctl", "yorlctl"};
    // Removes the library's own help option, so that answerWithoutRunning alone gives the help, in
    // the layout made here.
    app.set_help_flag();
    // Unknown words are collected and reported here, in yorlctl's own words.
    app.allow_extras();
    // One command a run; a second command word is an unexpected word.
    app.require_subcommand(0, 1);
    // Global options may come before or after the command.
    app.fallthrough();

    for (const OptionHelp& option : kGlobalOptions) bindOption(app, options, option);
    for (const CommandHelp& help : kCommands) {
        // Rows without a command value are registered further down or by HostInstallCommand.
        // Adding them here too would register a name twice, which CLI11 refuses with an exception.
        if (!help.command) continue;
        CLI::App* sub = app.add_subcommand(help.name, help.summary);
        sub->set_help_flag();
        sub->allow_extras();
        // Runs only when the command was typed. The app holds a reference to options, which is
        // sound because the app does not outlive this function.
        sub->callback([&options, which = *help.command] { options.command = which; });
        for (const OptionHelp& option : help.options) bindOption(*sub, options, option);
        if (help.argument != nullptr) help.argument(*sub, options, "", "");
    }
    // Kept to ask later whether the option was typed at all, which the field cannot tell: the
    // travel time is 5.0 either way. get_option throws for an unknown name, so renaming the row in
    // kGlobalOptions means changing the name here too.
    const CLI::Option* travel = app.get_option("--sim-travel");
    const CLI::Option* simArgs = app.get_option("--sim-arg");
    // Registered so that answerWithoutRunning finds the word among the command names; its help
    // text comes from kCommands.
    app.add_subcommand("help", "")->allow_extras();
    // Must precede the search for help, which reads the names and summaries of these commands from
    // the app.
    HostInstallCommand::addTo(app, options.hostInstall);

    try {
        // Comes before the parse so that help is given even when the rest would be refused: "open
        // --timeout abc --help" prints the help of open.
        if (answerWithoutRunning(argc, argv, app, exitStatus)) return false;
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& error) {
            // Keeps the library's message but not its exit code: the Failure thrown here reaches
            // the outer catch with yorlctl's own status.
            usageError(error.what());
        }
        // The argument true also collects the words left over in the subcommand, not just those of
        // the app itself.
        const std::vector<std::string> extra = app.remaining(true);
        const auto parsed = app.get_subcommands();
        // Unknown options are reported ahead of other stray words, so "--prot COM3 status"
        // complains about --prot and not about COM3. The part from = on is cut off before a
        // suggestion is sought, or the letters of the value would count as edits. A lone dash
        // passes as an ordinary word.
        for (const std::string& word : extra) {
            if (word.size() > 1 && word[0] == '-') {
                usageError("unknown option '" + printableText(word) + "'" +
                           suggestion(word.substr(0, word.find('=')), optionNames(app)));
            }
        }
        // Without a command, the first stray word is taken for a mistyped one and compared with
        // the command names.
        if (parsed.empty()) {
            if (extra.empty()) usageError("a command is needed, such as status or open");
            usageError("'" + printableText(extra.front()) + "' is not a yorlctl command" +
                       suggestion(extra.front(), commandNames(app)));
        }
        if (!extra.empty()) {
            usageError("'" + printableText(extra.front()) + "' is not expected after " +
                       parsed.front()->get_name());
        }
        // These commands have no row that sets options.command, so the action they leave in
        // hostInstall shows that one was chosen. Install stands for every such action; the action
        // itself says which it is.
        if (options.hostInstall.action != HostInstallOptions::Action::None) {
            options.command = Options::Command::Install;
        }
        // Without --sim these options would have no simulator to act on, and the run would go to
        // the real port. It is refused instead.
        if (!options.simulate) {
            if (travel->count() > 0) usageError("--sim-travel goes with --sim");
            if (simArgs->count() > 0) usageError("--sim-arg goes with --sim");
        }
        // yorlctl gives the simulator its travel time itself, so a second one would be refused.
        if (const auto travel = SimulatorProcess::travelIn(options.simulatorArguments)) {
            usageError("--sim-arg=" + printableText(*travel) +
                       ": the simulator's travel time is given with --sim-travel SECONDS");
        }
    } catch (const Failure& failure) {
        // Also reached from answerWithoutRunning, for help on an unknown command. The message is
        // printed here, so the caller has only to exit with the status.
        Console().error(failure.what());
        exitStatus = failure.exitStatus();
        return false;
    }
    return true;
}

}  // namespace yorl
