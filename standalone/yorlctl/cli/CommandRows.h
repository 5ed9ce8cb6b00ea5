#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Options.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace yorl {

// yorlctl's command line, described once: every command and option is a row that the help shows
// and the command line registers, so that the two can never say different things.

// Registers an option on the command line, bound to its field of the run's options; flag is the
// option's own words ("--timeout", "-h,--help") and valueName the word for its value
// ("SECONDS"), both from the row's name.
using OptionBinder = CLI::Option* (*)(CLI::App& app, Options& options, const std::string& flag,
                                      const std::string& valueName);

// One option: the help shows its name, text and default, and the command line registers it with
// its binder. The rows of the help's other lists (commands, exit statuses) have no binder.
struct OptionRow {
    const char* name;   // "--timeout SECONDS"
    const char* text;   // what it does
    const char* value;  // its default in words, or null
    OptionBinder bind = nullptr;
};

// One command: its help, its options, and what the command line sets for it.
struct CommandRow {
    const char* name;
    const char* usage;    // what follows the command word
    const char* summary;  // one line for the list of commands
    const char* details;  // a paragraph for help COMMAND
    std::vector<OptionRow> options;
    // The command the word sets; none for help, which is answered before anything runs.
    std::optional<Options::Command> command = std::nullopt;
    // Registers the command's positional argument, if it takes one.
    OptionBinder argument = nullptr;
};

// The options that go before or after any command.
const std::vector<OptionRow>& globalOptionRows();
// Every command, in the order the help lists them.
const std::vector<CommandRow>& commandRows();
// The row of the command of that name, or null.
const CommandRow* findCommandRow(const std::string& name);
const std::vector<const char*>& exampleLines();
const std::vector<OptionRow>& exitStatusRows();

// The option's own words from a row's name, "-h,--help" from "-h, --help", and the word for its
// value, "SECONDS" from "--timeout SECONDS".
struct OptionWords {
    std::string flag;
    std::string valueName;
};
OptionWords optionWords(const char* rowName);

}  // namespace yorl
