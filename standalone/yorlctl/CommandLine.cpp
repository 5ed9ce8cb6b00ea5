/*
 * Describes yorlctl's options and commands to CLI11 and lets that library parse argv straight into
 * the caller's Options. Options are bound by reference, so a field whose option is absent keeps
 * the value it came with, while the chosen command is recorded by a callback that runs during the
 * parse. CLI11 signals help, version and usage errors alike by an exception, which is turned here
 * into an exit status and a false return.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include "Failure.h"
#include "HostInstallCommand.h"

#ifndef YORL_VERSION_TEXT
#define YORL_VERSION_TEXT "unknown"
#endif

namespace {

// A clearer word than the range check's for a number of seconds.
const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
        // std::stod throws when the text holds no number or one beyond a double's range; the empty
        // catch lets both cases fall through to the shared message.
        try {
            std::size_t used = 0;
            const double value = std::stod(text, &used);
            // An empty string tells CLI11 that the value is valid. The count refuses trailing
            // characters: "5s" converts to 5 but uses 1 of 2 characters. NaN fails the comparisons
            // and infinity fails the upper bound.
            if (used == text.size() && value > 0.0 && value < 1e9) return "";
        } catch (const std::exception&) {
        }
        return "a number of seconds above 0 is needed, not \"" + text + "\"";
    },
    "SECONDS>0");

}  // namespace

bool CommandLine::parse(int argc, char** argv, Options& options, int& exitStatus) {
    CLI::App app{
        "yorlctl runs a YORL roll-off roof controller through the YORL plug-in, the same library "
        "the astronomy application loads: to try the plug-in, wire up the controller and find "
        "faults.",
        "yorlctl"};
    app.set_version_flag("--version", std::string("yorlctl ") + YORL_VERSION_TEXT);
    // Exactly one command is needed, so a bare "yorlctl" is a usage error.
    app.require_subcommand(1);
    // Global options may come before or after the command.
    app.fallthrough();

    app.add_option("--plugin", options.plugIn,
                   "The plug-in library to load (default: the one beside yorlctl)")
        ->type_name("PATH");
    app.add_option("--port", options.port,
                   "The serial port for this run only; the settings file is left as it is")
        ->type_name("NAME");
    app.add_option("--settings", options.settings,
                   "The settings file that keeps the port name (default: the user's)")
        ->type_name("FILE");
    app.add_flag("--trace", options.trace,
                 "Print every byte on the wire, > sent and < received, with the time");
    // The flag's handle is kept so that the --sim-... options below can require it; giving one of
    // them without --sim is then a usage error.
    auto* simulate = app.add_flag("--sim", options.simulate,
                                  "Run against the roof simulator on a pseudo-terminal of its own");
    app.add_option("--sim-travel", options.simulatorTravelSeconds,
                   "The simulated roof's travel time in seconds")
        ->capture_default_str()
        ->type_name("SECONDS")
        ->check(kSeconds)
        ->needs(simulate);
    // One value per occurrence keeps the option from swallowing the command word that follows it;
    // TakeAll gathers the repeated occurrences into the list.
    app.add_option("--sim-arg", options.simulatorArguments,
                   "An argument for the simulator (repeatable; --sim-arg=--unsafe)")
        ->type_name("ARG")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->needs(simulate);
    app.add_option("--timeout", options.timeoutSeconds,
                   "Give up a roof move after this many seconds and stop the roof")
        ->capture_default_str()
        ->type_name("SECONDS")
        ->check(kSeconds);

    using Command = Options::Command;
    // The callback runs inside app.parse, after this lambda has returned, so it copies which and
    // refers to options, which belongs to the caller.
    const auto command = [&](const char* name, const char* help, Command which) {
        auto* sub = app.add_subcommand(name, help);
        sub->callback([&options, which] { options.command = which; });
        return sub;
    };
    command("info", "Show the plug-in's name, identity, version and serial settings",
            Command::Info);
    command("status",
            "Link, tell whether the roof is open or closed, show the controller's "
            "last reply, unlink",
            Command::Status);
    command("open", "Open the roof and wait until it is open", Command::Open);
    command("close", "Close the roof and wait until it is closed", Command::Close);
    command("abort", "Tell the controller to stop the roof", Command::Abort);
    // The name is an optional positional argument: left out, portToStore stays unset and the
    // command shows the port instead of storing one.
    auto* port = command("port", "Show the serial port name, or store a new one", Command::Port);
    port->add_option("name", options.portToStore, "The port to store, e.g. /dev/ttyUSB0");
    command("demo", "Link, status, open and close the roof with progress, unlink", Command::Demo);
    HostInstallCommand::addTo(app, options.hostInstall);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help, the version or the error and gives 0 for the first two.
        // CLI11's various nonzero codes are folded into one status.
        const int code = app.exit(error);
        exitStatus = code == 0 ? ExitStatus::kSuccess : ExitStatus::kUsageOrSetup;
        return false;
    }
    return true;
}
