/*
 * Keeps yorlctl's global options, commands, examples and exit statuses as constant tables, in
 * which an option's help words sit beside the binder that registers it with CLI11. optionWords
 * splits a row's name, such as "--timeout SECONDS", into the flag and the value name that a binder
 * takes as its last two arguments. The binder ties the flag to a field of Options, if it has one,
 * and CLI11 fills that field during the parse, so the Options object has to outlive the parse. The
 * tables are built at static initialisation and are then only read, so the accessors at the end
 * must not be called from another source file's static initialisers.
 */
#include "CommandRows.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "NumberRange.h"
#include "RoofSession.h"
#include "ShownText.h"
#include "SimulatorProcess.h"

namespace yorl {

namespace {

// Limits of watch --interval, from a tenth of a second to 24 hours. The help's default of 2 lies
// inside them and has to stay there if they change.
constexpr NumberRange kWatchIntervalSeconds{0.1, 86400.0};

// The help's words that differ between systems.
#if defined(_WIN32)
constexpr char kDefaultSettingsText[] = "%APPDATA%\\yorl\\yorlctl.ini";
// Only the words differ here: the --sim row itself is in kGlobalOptions on both kinds of system,
// so the parser knows the flag on Windows too and the help can say why it is of no use there.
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

// A clearer word than the range check's for a number of seconds, and the hosts' one reading of
// a number: NaN, infinities, zero, negatives and absurd values are refused.
CLI::Validator secondsIn(const NumberRange& range) {
    // The lambda captures range by value, because CLI11 keeps the validator until the parse, long
    // after this call has returned. The empty second argument is the validator's description; left
    // empty, it adds no words of its own to the help.
    return CLI::Validator(
        [range](std::string& text) -> std::string {
            // CLI11 runs its checks on the raw text before converting it. The number is therefore
            // read twice: here for the check, then by CLI11 itself for the double field.
            const std::optional<double> value = readSeconds(text);
            // To CLI11 an empty string from a check means accepted, and any other string is the
            // error to report. Text without a readable number and a number out of range both fall
            // through to the same message.
            if (value && range.holds(*value)) return "";
            // The range's description opens the sentence, so whatever describe() returns has to
            // read on into "is needed". For --interval 0.05 the message ends in: is needed, not
            // "0.05".
            return range.describe() + " is needed, not \"" + printableText(text) + "\"";
        },
        "");
}

// The binders of the rows below, one per kind of field.
CLI::Option* textOption(CLI::App& app, std::optional<std::string>& field, const std::string& flag,
                        const std::string& valueName) {
    // CLI11 holds a reference to field and writes to it only when the option is given. An empty
    // optional after the parse therefore means "not given", which differs from a value the user
    // typed. type_name puts the row's own value name in place of CLI11's generic type word.
    return app.add_option(flag, field)->type_name(valueName);
}
CLI::Option* secondsOption(CLI::App& app, double& field, const std::string& flag,
                           const std::string& valueName, const NumberRange& range) {
    // The check runs only on a value the user gives. Without the option the field keeps the number
    // it started with in Options, which never passes through secondsIn.
    return app.add_option(flag, field)->type_name(valueName)->check(secondsIn(range));
}
// A named function rather than a shared row, because install and uninstall bind --force to the
// same field but explain it in different words. The unnamed last parameter is the value name,
// which a flag does not have; it stays so that the signature matches the other binders.
CLI::Option* bindForce(CLI::App& app, Options& options, const std::string& flag,
                       const std::string&) {
    return app.add_flag(flag, options.hostInstall.force);
}

// The options install and uninstall share.
const OptionRow kHostFolderRow{
    "--host-dir DIR", "the application's per-user folder, the one that holds Resources",
    "found, or $YORL_HOST_DIR",
    [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
        return textOption(app, options.hostInstall.hostFolder, flag, valueName);
    }};
// This row, kHostFolderRow and kMountRow are copied into kCommands while that table is being
// built, so they have to stay above it: objects in one source file are initialised in the order of
// their definitions.
const OptionRow kDryRunRow{
    "--dry-run", "say what would be done and do nothing", nullptr,
    [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
        return app.add_flag(flag, options.hostInstall.dryRun);
    }};

// The mount that open and close ask first.
const OptionRow kMountRow{
    "--mount URL",
    "move only while the Alpaca Telescope at URL (the device's own, ending in "
    "/api/v1/telescope/0) says AtPark; one that is not parked, or not read within 2 s, refuses "
    "the move",
    nullptr,
    [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
        // Only stores the URL; no request is made while parsing. The open and close rows hold
        // copies of this row, so both fill the same field, and one place serves whichever of the
        // two commands runs.
        return textOption(app, options.mountUrl, flag, valueName);
    }};

// The members of a row are its name, its help text, the default to show (nullptr for none) and its
// binder. The default is words only: no binder passes it to CLI11, so "120" or "5000000" has to be
// kept equal to the starting value of the field in Options by hand.
const std::vector<OptionRow> kGlobalOptions = {
    {"--port NAME", "the serial port for this run only; the settings file is left as it is",
     "the stored port",
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         // Kept apart from portToStore, which the port command fills: this one names the port for
         // a single run, the other is the name to be written to the settings.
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
         // Takes the limits from RoofSession's own constant, so the parser has no second copy of
         // them to keep in step.
         return secondsOption(app, options.timeoutSeconds, flag, valueName,
                              RoofSession::kMoveTimeoutSeconds);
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
         // The limits checked come from SimulatorProcess, but the help text above spells them out
         // as 0.001 to 3600. A change to the constant needs the same change in those words.
         return secondsOption(app, options.simulatorTravelSeconds, flag, valueName,
                              SimulatorProcess::kTravelSeconds);
     }},
    {"--sim-arg ARG",
     "pass ARG to the simulator, e.g. --sim-arg=--unsafe or --sim-arg=--fault=stall (repeatable, "
     "with --sim)",
     nullptr,
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         // An option that collects several values would by default go on taking the words after
         // it. With exactly one value per use and no extra ones, "--sim-arg=--fault=stall open"
         // leaves open to be read as the command. TakeAll then keeps the values of repeated uses,
         // where CLI11 would otherwise report too many. The form with "=" lets a value begin with
         // dashes: the text is split at the first "=", giving --fault=stall.
         return app.add_option(flag, options.simulatorArguments)
             ->type_name(valueName)
             ->expected(1)
             ->allow_extra_args(false)
             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
     }},
    {"--journal FILE",
     "append each event of open, close, abort and demo to FILE, a JSON line each: who asked, "
     "what went out, the controller's reply, the verdict",
     nullptr,
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         return textOption(app, options.journal, flag, valueName);
     }},
    {"--journal-max-bytes BYTES",
     "rotate the journal at this size: FILE becomes FILE.1, and the oldest of FILE.1 to FILE.3 "
     "goes",
     "5000000",
     [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
         // Both bounds are spelled as std::uint64_t because CLI::Range deduces one type from its
         // two arguments, and the upper bound does not fit in 32 bits. The empty description keeps
         // the range's own text out of the help.
         return app.add_option(flag, options.journalMaxBytes)
             ->type_name(valueName)
             ->check(
                 CLI::Range(std::uint64_t{1000}, std::uint64_t{1'000'000'000'000}).description(""));
     }},
    {"-h, --help", "show this help, or a command's with yorlctl help COMMAND", nullptr,
     [](CLI::App& app, Options&, const std::string& flag, const std::string&) {
         // No field of Options is tied to this flag or to --version, so the returned option is the
         // way to learn whether it was given. CLI11 gives a new top-level app a -h,--help flag of
         // its own and throws when a name is added twice, so that flag has to be cleared before
         // this binder runs.
         return app.add_flag(flag);
     }},
    {"-V, --version", "show yorlctl's version", nullptr,
     [](CLI::App& app, Options&, const std::string& flag, const std::string&) {
         return app.add_flag(flag);
     }},
};

// A row holds the name, the usage, a one-line summary, the long help, the command's options, the
// Options::Command it stands for and, last, a binder for a positional argument. Only journal, port
// and help give that binder; the other rows leave it at its default, so it has to be tested before
// it is called. Names must be unique, since findCommandRow returns the first match.
const std::vector<CommandRow> kCommands = {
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
           // Shares options.json with the journal command's --json flag. The --json of conform is
           // different: it takes a file name and fills conformJson.
           return app.add_flag(flag, options.json);
       }}},
     Options::Command::Status},
    {"open",
     "",
     "open the roof and wait until it is open",
     "Opens the roof and follows it to the open limit. The roof is told to stop at once, and "
     "yorlctl exits 1 saying why, when the controller reports the roof unsafe, when the roof "
     "comes to rest short of the limit, on a failed query, on Ctrl-C, or after --timeout. With "
     "--mount, the mount is read first and a move it does not allow is refused before anything "
     "goes to the controller.",
     {kMountRow},
     Options::Command::Open},
    {"close",
     "",
     "close the roof and wait until it is closed",
     "Closes the roof and follows it to the closed limit, stopping it early as open does, and "
     "asking the mount first with --mount as open does.",
     {kMountRow},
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
    {"journal",
     "FILE [--since WHEN] [--all] [--json]",
     "show the events a journal holds, one line each",
     "Reads a journal written by yorlctl --journal or yorl-alpaca --journal and shows one line "
     "per event: its time in UTC, the host, who asked, the event (move-reached, "
     "move-stopped-short, move-refused, stop-sent, ...) and what happened. Lines that are not a "
     "journal's, such as one a full disk cut short, are passed over and counted on stderr. Exits "
     "1 when a file cannot be read.",
     {{"--since WHEN",
       "only the events from WHEN on: an age such as 30m, 2h or 1d, or an ISO time such as "
       "2026-01-01T21:30 (UTC unless it names its zone)",
       nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
           // Stored as typed. No check is attached, so a WHEN that is neither an age nor a time
           // passes this binder and has to be caught where the text is interpreted.
           return textOption(app, options.journalSince, flag, valueName);
       }},
      {"--all", "read the rotated files FILE.N .. FILE.1 before FILE, oldest first", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
           return app.add_flag(flag, options.journalAll);
       }},
      {"--json", "print the journal's lines as they are", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string&) {
           return app.add_flag(flag, options.json);
       }}},
     Options::Command::Journal,
     [](CLI::App& app, Options& options, const std::string&, const std::string&) {
         // A name without dashes makes this a positional argument in CLI11. It is not marked as
         // required here, so insisting on FILE is left to the code that uses the row.
         return app.add_option("file", options.journalToShow);
     }},
    {"info",
     "",
     "show the plug-in's name, identity, version and serial settings",
     "Shows what the plug-in says of itself and the serial settings it asks for; opens no port.",
     {},
     Options::Command::Info},
    {"port",
     "[NAME]",
     "show the serial port, or store NAME as the port for later runs",
     "Without NAME, shows the port the next run opens and says when it is the default, which is "
     "/dev/ttyUSB0 on Linux and the plug-in's own elsewhere. With NAME, stores it in the "
     "settings file through the plug-in.",
     {},
     Options::Command::Port,
     [](CLI::App& app, Options& options, const std::string&, const std::string&) {
         // NAME is optional, and its presence alone chooses between showing the port and storing
         // one; both are the same Options::Command::Port.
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
           // The same field as demo's --yes, so the consent to move a real roof is read from one
           // place for both commands.
           return app.add_flag(flag, options.yes);
       }},
      {"--json FILE", "also write the results to FILE as one JSON object", nullptr,
       [](CLI::App& app, Options& options, const std::string& flag, const std::string& valueName) {
           // Takes a value, unlike the --json flags of status and journal, hence a field of its
           // own: the results go to this file in addition to the printed lines.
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
     {kHostFolderRow,
      kDryRunRow,
      {"--force", "replace files of the same name that yorlctl did not put there", nullptr,
       bindForce}},
     Options::Command::Install},
    {"uninstall",
     "[--host-dir DIR] [--dry-run] [--force]",
     "remove what install put into the astronomy application",
     "Removes exactly the files that yorlctl install put into the application's folder and "
     "nothing else.",
     {kHostFolderRow,
      kDryRunRow,
      {"--force", "remove installed files even if they changed since", nullptr, bindForce}},
     Options::Command::Uninstall},
    {"help",
     "[COMMAND]",
     "show this help, or a command's",
     "Shows the help of yorlctl or of one "
     "command.",
     {},
     std::nullopt,
     [](CLI::App& app, Options& options, const std::string&, const std::string&) {
         // The row above has std::nullopt where the others name an Options::Command, so code that
         // goes from a row to its command has to handle help first. The topic is kept as typed and
         // is not compared with the command names here.
         return app.add_option("command", options.helpTopic);
     }},
};

#if defined(_WIN32)
// Has no --sim lines, since the simulator needs a pseudo-terminal, and names a COM port where the
// other list names a device path.
const std::vector<const char*> kExamples = {
    "yorlctl ports",
    "yorlctl port COM3",
    "yorlctl status --json",
    "yorlctl open --timeout 90",
    "yorlctl watch --log roof.log",
    "yorlctl journal roof.jsonl --since 12h",
    "yorlctl --timeout 60 conform --json conform.json",
};
#else
// Some lines put a global option after the command, as in "open --timeout 90". CLI11 accepts that
// only when the command's app is set to fall through to its parent, so these examples rely on that
// setting.
const std::vector<const char*> kExamples = {
    "yorlctl --sim demo",
    "yorlctl ports",
    "yorlctl port /dev/serial/by-id/usb-FTDI_A1B2C3-if00-port0",
    "yorlctl status --json",
    "yorlctl open --timeout 90",
    "yorlctl watch --log roof.log",
    "yorlctl --journal roof.jsonl open",
    "yorlctl journal roof.jsonl --since 12h",
    "yorlctl --sim --sim-arg=--fault=stall open",
    "yorlctl --sim --sim-travel 0.3 conform --json conform.json",
};
#endif

// Borrows OptionRow for its first two columns, the status and its meaning. The binder is left out,
// so these rows are for printing and must not be bound to an app.
const std::vector<OptionRow> kExitStatuses = {
    {"0", "the command did what it says", nullptr},
    {"1",
     "it failed: no link, an unreadable status, a refused or stopped move, a stop that could not "
     "be sent, an unreadable or unwritable settings file, or output that could not be written",
     nullptr},
    {"2", "wrong usage, or no usable plug-in or simulator", nullptr},
};

}  // namespace

// Returns the table itself, not a copy; it lives until the program ends, so callers may keep
// references or pointers to its rows.
const std::vector<OptionRow>& globalOptionRows() {
    return kGlobalOptions;
}

const std::vector<CommandRow>& commandRows() {
    return kCommands;
}

// Looks for an exact, case-sensitive match, so "Open" or a shortened name finds nothing. The
// pointer refers into kCommands and must not be deleted.
const CommandRow* findCommandRow(const std::string& name) {
    for (const CommandRow& command : kCommands) {
        if (name == command.name) return &command;
    }
    // An unknown name is an ordinary result, for instance a mistyped help topic, so callers have
    // to test for null.
    return nullptr;
}

const std::vector<const char*>& exampleLines() {
    return kExamples;
}

const std::vector<OptionRow>& exitStatusRows() {
    return kExitStatuses;
}

// Splits a row's name at white space into what CLI11 registers and what the help shows as the
// value. "--timeout SECONDS" gives the flag "--timeout" and the value name "SECONDS"; "--trace"
// gives an empty value name. rowName must not be null.
OptionWords optionWords(const char* rowName) {
    OptionWords words;
    std::istringstream name(rowName);
    std::string word;
    while (name >> word) {
        // The first word without a leading dash starts the value name, and from then on all words
        // belong to it, even ones with a dash. Flags therefore have to come first in a row's name.
        // The stream never yields an empty word, so word[0] and word.back() exist.
        if (word[0] != '-' || !words.valueName.empty()) {
            words.valueName += (words.valueName.empty() ? "" : " ") + word;
            continue;
        }
        // The rows write alternatives for people, with a comma and a space, while CLI11 wants a
        // plain comma list. "-h, --help" arrives as "-h," and "--help"; dropping the comma here
        // and joining below gives "-h,--help".
        if (word.back() == ',') word.pop_back();
        words.flag += (words.flag.empty() ? "" : ",") + word;
    }
    return words;
}

}  // namespace yorl
