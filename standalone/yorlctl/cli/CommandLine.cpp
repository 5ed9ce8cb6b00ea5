#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CommandRows.h"
#include "Console.h"
#include "Failure.h"
#include "HelpText.h"
#include "NearestWord.h"
#include "ShownText.h"
#include "SimulatorProcess.h"

#ifndef YORL_VERSION_TEXT
#define YORL_VERSION_TEXT "unknown"
#endif

namespace yorl {

namespace {

[[noreturn]] void usageError(const std::string& message) {
    throw Failure(ExitStatus::kUsageOrSetup, message + "\nsee 'yorlctl help'");
}

std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string near = nearestWord(word, candidates);
    return near.empty() ? "" : "; did you mean '" + near + "'?";
}

std::vector<std::string> commandNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::vector<std::string> optionNames(CLI::App& app) {
    std::vector<std::string> names;
    const auto add = [&names](CLI::App& from) {
        for (const CLI::Option* option : from.get_options()) {
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
            for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        }
    };
    add(app);
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) add(*sub);
    return names;
}

// Registers one row's option under the words of its name.
void bindOption(CLI::App& app, Options& options, const OptionRow& row) {
    if (row.bind == nullptr) return;
    const OptionWords words = optionWords(row.name);
    row.bind(app, options, words.flag, words.valueName);
}

// The command line as the rows describe it. Unknown words are kept and reported afterwards, in
// yorlctl's own words; the global options go before or after the command.
void describe(CLI::App& app, Options& options) {
    app.set_help_flag();
    app.allow_extras();
    // One command a run; a second command word is an unexpected word.
    app.require_subcommand(0, 1);
    app.fallthrough();
    for (const OptionRow& row : globalOptionRows()) bindOption(app, options, row);
    for (const CommandRow& row : commandRows()) {
        CLI::App* sub = app.add_subcommand(row.name, row.summary);
        sub->set_help_flag();
        sub->allow_extras();
        if (row.command) {
            sub->callback([&options, which = *row.command] { options.command = which; });
        }
        for (const OptionRow& option : row.options) bindOption(*sub, options, option);
        if (row.argument != nullptr) row.argument(*sub, options, "", "");
    }
}

// The topic that help was asked for: help COMMAND, or the command given with -h or --help. Read
// from what was parsed, since a word that did not parse does not keep help from being shown.
std::optional<std::string> helpAsked(CLI::App& app) {
    CLI::App* help = app.get_subcommand("help");
    if (help->parsed()) {
        const CLI::Option* topic = help->get_option("command");
        return topic->count() > 0 ? topic->results().front() : std::string();
    }
    if (app.get_option("--help")->count() == 0) return std::nullopt;
    const std::vector<CLI::App*> given = app.get_subcommands();
    return given.empty() ? std::string() : given.front()->get_name();
}

// What the rows cannot say: the word that is no option or command, and the options that go only
// with others.
void checkWords(CLI::App& app, const Options& options) {
    const std::vector<std::string> extra = app.remaining(true);
    const auto parsed = app.get_subcommands();
    for (const std::string& word : extra) {
        if (word.size() > 1 && word[0] == '-') {
            usageError("unknown option '" + printableText(word) + "'" +
                       suggestion(word.substr(0, word.find('=')), optionNames(app)));
        }
    }
    if (parsed.empty()) {
        if (extra.empty()) usageError("a command is needed, such as status or open");
        usageError("'" + printableText(extra.front()) + "' is not a yorlctl command" +
                   suggestion(extra.front(), commandNames(app)));
    }
    if (!extra.empty()) {
        usageError("'" + printableText(extra.front()) + "' is not expected after " +
                   parsed.front()->get_name());
    }
    if (!options.simulate) {
        if (app.get_option("--sim-travel")->count() > 0) usageError("--sim-travel goes with --sim");
        if (app.get_option("--sim-arg")->count() > 0) usageError("--sim-arg goes with --sim");
    }
    // yorlctl gives the simulator its travel time itself, so a second one would be refused.
    if (const auto travel = SimulatorProcess::travelIn(options.simulatorArguments)) {
        usageError("--sim-arg=" + printableText(*travel) +
                   ": the simulator's travel time is given with --sim-travel SECONDS");
    }
}

}  // namespace

bool CommandLine::parse(int argc, char** argv, Options& options, int& exitStatus) {
    CLI::App app{"yorlctl", "yorlctl"};
    describe(app, options);
    std::optional<std::string> parseError;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        parseError = error.what();
    }
    try {
        // The version and help are answered whatever else the line holds.
        if (app.get_option("--version")->count() > 0) {
            std::cout << "yorlctl " << YORL_VERSION_TEXT << std::endl;
            exitStatus = ExitStatus::kSuccess;
            return false;
        }
        if (const std::optional<std::string> topic = helpAsked(app)) {
            const std::string text = helpText(*topic, helpWidth());
            if (text.empty()) {
                usageError("help: '" + printableText(*topic) + "' is not a yorlctl command" +
                           suggestion(*topic, commandNames(app)));
            }
            std::cout << text << std::flush;
            exitStatus = ExitStatus::kSuccess;
            return false;
        }
        if (parseError) usageError(*parseError);
        checkWords(app, options);
    } catch (const Failure& failure) {
        Console().error(failure.what());
        exitStatus = failure.exitStatus();
        return false;
    }
    return true;
}

}  // namespace yorl
