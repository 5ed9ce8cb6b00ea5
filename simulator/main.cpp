// yorl-sim: a simulated YORL roll-off roof controller on a pseudo-terminal.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "ReplyTiming.h"
#include "RoofController.h"
#include "SimulatorServer.h"

namespace {

// Exit status for a command line that cannot be used. It differs from the 1 that a failed start, a
// failed wait or an exception gives, so a script can tell a mistyped option from a simulator that
// did not run.
constexpr int kUsageError = 2;
// One hour. The bound is checked while the travel time is still a double, before it is cast to the
// roof's own duration type.
constexpr double kLongestTravelSeconds = 3600.0;
constexpr int kLongestBootDelayMs = 60000;

// Binds each option to a local variable, parses, copies the locals into the server's Options and
// then blocks in run() until the simulator ends. CLI11 keeps references to the locals, so they
// have to be declared before the options and outlive the parse.
int serve(int argc, char** argv) {
    using yorl::sim::RoofController;

    CLI::App app{std::string("A simulated YORL roll-off roof controller. It serves the controller "
                             "on a pseudo-terminal and prints the device path on the first line of "
                             "its output, then one line per event. Control lines on stdin: ") +
                     yorl::sim::kControlLines +
                     ". The delays and the dribble hold for the answers to commands, not for the "
                     "greeting.",
                 "yorl-sim"};
    // YORL_VERSION_TEXT has to be a string literal: it is joined to the text before it by the
    // compiler, not at run time.
    app.set_version_flag("-V,--version", "yorl-sim " YORL_VERSION_TEXT);
    // help2man reads each indented "$ " line as an example of its own.
    app.footer(
        "A host of the plug-in opens the device that the first line names, as in\n"
        "yorlctl --port DEVICE status.\n"
        "\n"
        "Examples:\n"
        "  $ yorl-sim --travel 10\n"
        "  $ yorl-sim --link /tmp/yorl-roof --start open\n"
        "  $ yorl-sim --unsafe --boot-delay 1000\n"
        "  $ yorl-sim --fault stall\n"
        "  $ yorl-sim --status-delay 4000 --dribble 50");

    // These initial values are the defaults. CLI11 writes to a variable only when its option is
    // given, and capture_default_str() copies the value standing here into the help, so a default
    // is changed in this one place.
    std::string linkPath;
    double travelSeconds = 10.0;
    int bootDelayMs = 300;
    unsigned baud = 9600;
    bool startUnsafe = false;
    std::string start = "closed";
    std::string fault = "none";
    std::string flood = "off";
    int replyDelayMs = 0;
    int statusDelayMs = 0;
    // Kept as text because it may be one number or a LEAST-MOST range. It is read once by the
    // option's check and again when the server's options are filled in.
    std::string answerDelay = "0";
    int dribbleMs = 0;
    std::uint32_t seed = 1;
    // Narrowed to int because CLI::Range takes both of its bounds as one type, and the lower bound
    // in the checks below is the int 0.
    const auto longestMs = static_cast<int>(yorl::sim::ReplyTiming::kLongest.count());

    app.add_option("--link", linkPath,
                   "Make a symbolic link at PATH to the device (replaces only a stale link into "
                   "/dev/pts/); removed on exit")
        ->type_name("PATH");
    app.add_option("--travel", travelSeconds, "Seconds the roof takes from one limit to the other")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.001, kLongestTravelSeconds))
        ->capture_default_str();
    app.add_option("--boot-delay", bootDelayMs,
                   "Milliseconds from a client's open of the device to the greeting")
        ->type_name("MS")
        ->check(CLI::Range(0, kLongestBootDelayMs))
        ->capture_default_str();
    app.add_option("--baud", baud, "Line speed at which the controller's bytes go out")
        ->type_name("N")
        ->check(CLI::Range(50U, 4000000U))
        ->capture_default_str();
    // The flag is the reverse of the setting it feeds: options.roof.safe gets its negation, so
    // without the flag the roof starts safe.
    app.add_flag("--unsafe", startUnsafe, "Start with the safety input reading unsafe");
    app.add_option("--start", start, "Where the roof stands at start")
        ->check(CLI::IsMember({"open", "closed"}))
        ->capture_default_str();
    // The modes go in the text: listed in the option's name they would make it too long to read.
    std::string faultModes;
    // Joins the names as "none, silent, bad-greeting" and so on. The separator depends on the text
    // so far being empty, so there is none before the first name.
    for (const std::string& name : yorl::sim::faultNames()) {
        faultModes += (faultModes.empty() ? "" : ", ") + name;
    }
    app.add_option("--fault", fault, "How the controller misbehaves on the line: " + faultModes)
        ->type_name("MODE")
        ->check(CLI::IsMember(yorl::sim::faultNames()).description(""))
        ->capture_default_str();
    app.add_option("--flood", flood,
                   "After the greeting the box sends line noise without end, drowning its "
                   "answers: raw never has a '#', framed has one after every 24 bytes")
        ->type_name("MODE")
        ->check(CLI::IsMember(yorl::sim::floodNames()))
        ->capture_default_str();
    app.add_option("--reply-delay", replyDelayMs,
                   "Every answer to a command, the status reply included, starts MS late")
        ->type_name("MS")
        ->check(CLI::Range(0, longestMs))
        ->capture_default_str();
    app.add_option("--status-delay", statusDelayMs,
                   "The status reply starts MS late (on top of --reply-delay); above 5000 it "
                   "comes after the plug-in has given up on it")
        ->type_name("MS")
        ->check(CLI::Range(0, longestMs))
        ->capture_default_str();
    app.add_option("--answer-delay", answerDelay,
                   "The answers to open#, close#, x#, y# and other commands, which the plug-in "
                   "does not read, start MS late, or late by a time drawn from LEAST to MOST for "
                   "each (on top of --reply-delay); answers go out in order, so a late one holds "
                   "back the status reply behind it")
        ->type_name("MS|LEAST-MOST")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // CLI11 takes an empty string from a validator as success and any other string as
                // the error message to show.
                return yorl::sim::ReplyTiming::spanFromText(text)
                           ? std::string()
                           : "not MS or LEAST-MOST, whole milliseconds from 0 to " +
                                 std::to_string(yorl::sim::ReplyTiming::kLongest.count());
            },
            "", ""))
        ->capture_default_str();
    // The seed is 1 when the option is left out, so runs without it draw from the same seed too.
    app.add_option("--seed", seed, "Seed of the draws of --answer-delay, so that a run repeats")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--dribble", dribbleMs,
                   "The bytes of every answer to a command go out one every MS (0: at the line "
                   "speed)")
        ->type_name("MS")
        ->check(CLI::Range(0, longestMs))
        ->capture_default_str();

    // The parse also throws for --help and --version. app.exit() prints what is due and returns 0
    // for those two, while every other parse error has a nonzero code of CLI11's own, which is
    // folded into kUsageError.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }

    yorl::sim::SimulatorServer::Options options;
    // The cast cuts off any fraction of a tick. The smallest travel time let through, 0.001, is
    // one millisecond.
    options.roof.travelTime = std::chrono::duration_cast<RoofController::Duration>(
        std::chrono::duration<double>(travelSeconds));
    options.roof.bootDelay = std::chrono::milliseconds(bootDelayMs);
    options.roof.safe = !startUnsafe;
    options.roof.start =
        start == "open" ? RoofController::Position::Open : RoofController::Position::Closed;
    // The fallbacks here and for the flood are not reached after a good parse, since IsMember has
    // checked the text against the same table that the lookup reads.
    options.roof.fault = yorl::sim::faultFromName(fault).value_or(RoofController::Fault::None);
    options.roof.flood = yorl::sim::floodFromName(flood).value_or(RoofController::Flood::Off);
    options.timing.replyDelay = std::chrono::milliseconds(replyDelayMs);
    options.timing.statusDelay = std::chrono::milliseconds(statusDelayMs);
    // The option's check has already accepted this text with the same function, so the empty Span
    // only satisfies the optional.
    options.timing.answerDelay =
        yorl::sim::ReplyTiming::spanFromText(answerDelay).value_or(yorl::sim::ReplyTiming::Span{});
    options.timing.dribble = std::chrono::milliseconds(dribbleMs);
    options.timing.seed = seed;
    options.baud = baud;
    options.linkPath = linkPath;
    yorl::sim::SimulatorServer server(options);
    return server.run();
}

}  // namespace

// Turns an exception from the setup or from the running server into a message on stderr and status
// 1. stdout is left alone, because its lines are the device path and the events that a host reads.
int main(int argc, char** argv) {
    try {
        return serve(argc, argv);
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "yorl-sim: %s\n", e.what());
        return 1;
    }
}
