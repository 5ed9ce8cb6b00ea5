/*
 * Turns the command line into a filled ServerOptions, or into an exit status when the server
 * should not run. CLI11 writes most values straight into the caller's struct, while the listen
 * address, the discovery port and the notice choices pass through locals and are converted after
 * the parse. A rule about one value mostly sits on its option as a check; rules that tie options
 * together run after the parse and throw CLI11's own error type, so that one handler prints them
 * all. After a failure the struct may be partly filled.
 */
#include "ServerOptions.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <CLI/CLI.hpp>
#include <memory>

#include "AlpacaMemberFlag.h"
#include "CloseGuard.h"
#include "HttpClient.h"
#include "NumberRange.h"
#include "RoofSession.h"
#include "SimulatorProcess.h"

namespace yorl {

namespace {

// The two literals are joined at compile time, so YORL_VERSION_TEXT must be a string literal, not
// a variable.
constexpr char kVersionText[] = "yorl-alpaca " YORL_VERSION_TEXT;

// The cap of five characters comes before the arithmetic: the value is at most 99999 and cannot
// overflow. Signs and spaces are refused, leading zeros are not: "00080" gives 80, "65536" gives
// nothing.
std::optional<std::uint16_t> portNumber(const std::string& text, bool zeroAllowed) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535 || (value == 0 && !zeroAllowed)) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// inet_pton looks up no names, so "localhost" is refused. The buffer's 16 bytes fit an IPv6
// address, the larger of the two forms; what is written there is not used.
bool isNumericAddress(const std::string& address) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

// Numbers of seconds are read by the kit's one reading, so that no absurd value is kept.
CLI::Validator secondsIn(const NumberRange& range) {
    // The lambda holds its own copy of the range, because it runs during the parse, after this
    // function has returned. CLI11 takes a non-empty return as the error text.
    return CLI::Validator(
        [range](std::string& text) -> std::string {
            const auto value = readSeconds(text);
            if (!value || !range.holds(*value)) return "'" + text + "' is not " + range.describe();
            return "";
        },
        "");
}

// CLI11 sets an option's text one space after a name that ends one short of the text's column;
// a reader, and help2man, take two spaces to end the name. Here a name that leaves fewer than two
// puts its text on the next line.
class HelpLayout : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* option, bool positional) const override {
        std::string line = "  " + make_option_name(option, positional) + make_option_opts(option);
        const std::string text = make_option_desc(option);
        const std::size_t column = get_column_width();
        if (!text.empty()) {
            // The line already holds its indent of two. With a column of 30, a line of 28
            // characters is padded by two spaces and keeps its text beside it; one of 29 sends the
            // text to the next line.
            if (line.size() + 2 > column) {
                line += "\n" + std::string(column, ' ');
            } else {
                line.append(column - line.size(), ' ');
            }
            // A line break inside the text is followed by the same padding, so that later lines
            // stay in the text's column.
            for (const char c : text) {
                line += c;
                if (c == '\n') line.append(column, ' ');
            }
        }
        return line + "\n";
    }
};

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> splitListenAddress(const std::string& text) {
    std::string address;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The length test must stay ahead of text[close + 1], since the bracket may be the last
        // character.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (address.find(':') == std::string::npos) return std::nullopt;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        // An IPv6 address needs its brackets, so that its last group is not read as the port.
        if (address.find(':') != std::string::npos) return std::nullopt;
    }
    const auto number = portNumber(port, true);
    if (address.empty() || !number || !isNumericAddress(address)) return std::nullopt;
    return std::make_pair(address, *number);
}

// The options passed in must already hold their defaults, since the help shows them and an option
// not given leaves its field alone. CLI11 keeps references to the fields and locals, so these must
// outlive the parse. exitStatus is written only when the result is false.
bool parseServerOptions(int argc, char** argv, ServerOptions& options, int& exitStatus) {
    CLI::App app{
        "Serves a YORL roll-off roof as an ASCOM Alpaca dome (device 0), with a safety monitor "
        "(device 0, safe while the roof rests open) and a switch (device 0, the controller's "
        "\"Roof may move\") beside it, and a status page, through the libYORL plug-in.",
        "yorl-alpaca"};
    app.formatter(std::make_shared<HelpLayout>());
    app.set_version_flag("-V,--version", kVersionText);
    // help2man reads each indented "$ " line as an example of its own.
    app.footer(
        "The page is at http://ADDR:PORT/ and at /setup/v1/dome/0/setup.\n"
        "SIGTERM or Ctrl-C ends the server; a roof that is moving is stopped first.\n"
        "\n"
        "Examples:\n"
        "  $ yorl-alpaca --sim\n"
        "  $ yorl-alpaca --port /dev/ttyUSB0\n"
        "  $ yorl-alpaca --port /dev/ttyUSB0 --listen 0.0.0.0:11111\n"
        "  $ yorl-alpaca --port /dev/serial/by-id/usb-roof --connect\n"
        "  $ yorl-alpaca --sim --journal roof.jsonl\n"
        "  $ yorl-alpaca --port /dev/ttyUSB0 --notify http://ntfy.lan/roof");

    // The default is joined to text and split again after the parse, so it meets the same rules as
    // a typed value. An IPv6 default would need brackets added here, or splitListenAddress would
    // refuse it.
    std::string listen = options.listenAddress + ":" + std::to_string(options.listenPort);
    // Held as an int and checked to lie in 0 to 65535, so that the later cast to 16 bits loses
    // nothing.
    int discoveryPort = options.discoveryPort;
    app.add_option("--listen", listen,
                   "ADDR:PORT the HTTP server listens on; [ADDR]:PORT for IPv6; port 0 takes a "
                   "free one")
        ->type_name("ADDR:PORT")
        ->capture_default_str();
    app.add_option("--discovery-port", discoveryPort,
                   "UDP port for Alpaca discovery where the server listens; 0 takes a free one")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535).description(""))
        ->capture_default_str();
    app.add_flag(
        "--no-discovery", [&options](std::int64_t) { options.discovery = false; },
        "answer no discovery requests");
    app.add_option("--port", options.port,
                   "the controller's serial device for this run; the stored port is kept")
        ->type_name("DEVICE");
    app.add_option("--settings", options.settings,
                   "settings file (port name, the server's UniqueID); default "
                   "$XDG_CONFIG_HOME/yorl/yorl-alpaca.ini")
        ->type_name("FILE");
    app.add_option("--plugin", options.plugIn, "the libYORL to load; default the installed one")
        ->type_name("PATH");
    app.add_flag("--sim", options.simulate,
                 "run against the roof simulator on a pseudo-terminal of its own");
    // The pointer is kept for its count(): the field has a default, so its value cannot tell
    // whether the option was given.
    auto* travel = app.add_option("--sim-travel", options.simulatorTravelSeconds,
                                  "the simulated roof's travel time (with --sim)")
                       ->type_name("SECONDS")
                       ->check(secondsIn(SimulatorProcess::kTravelSeconds))
                       ->capture_default_str();
    // Each use takes exactly one argument, so a list option does not swallow the words after it,
    // and TakeAll keeps the values of repeated uses instead of one.
    auto* simArgs = app.add_option("--sim-arg", options.simulatorArguments,
                                   "pass ARG to the simulator, e.g. --sim-arg=--unsafe "
                                   "(repeatable, with --sim)")
                        ->type_name("ARG")
                        ->expected(1)
                        ->allow_extra_args(false)
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--move-timeout", options.moveTimeoutSeconds,
                   "how long a move may run before the roof is stopped")
        ->type_name("SECONDS")
        ->check(secondsIn(RoofSession::kMoveTimeoutSeconds))
        ->capture_default_str();
    app.add_flag("--trace", options.trace, "print every byte on the wire to stderr");
    app.add_option("--journal", options.journal,
                   "append every event of the roof (who asked, what went out, the controller's "
                   "reply, the verdict) to FILE as a JSON line")
        ->type_name("FILE");
    auto* journalMaxBytes =
        app.add_option("--journal-max-bytes", options.journalMaxBytes,
                       "rotate the journal at this size: FILE becomes FILE.1, the oldest of three "
                       "kept goes")
            ->type_name("BYTES")
            ->check(
                CLI::Range(std::uint64_t{1000}, std::uint64_t{1'000'000'000'000}).description(""))
            ->capture_default_str();

    app.add_flag("--connect", options.connect,
                 "link to the roof at start and again whenever the link is lost (1 s, doubling "
                 "to 60 s, between attempts), whatever the clients connect");

    // The guards, each with the device URL it reads.
    const auto deviceUrl = CLI::Validator(
        [](std::string& text) -> std::string {
            const std::optional<std::string> problem = alpacaDeviceUrlProblem(text);
            return problem ? "'" + text + "': " + *problem : "";
        },
        "");
    app.add_option("--mount", options.mountUrl,
                   "the Alpaca Telescope whose AtPark each move reads first, as "
                   "http://HOST:11111/api/v1/telescope/0; a move is refused unless it is parked")
        ->type_name("URL")
        ->check(deviceUrl);
    app.add_option("--weather", options.weatherUrl,
                   "the Alpaca SafetyMonitor whose IsSafe is read each second; an open is "
                   "refused unless it reads safe, and unsafe or unread for the grace, the roof "
                   "is closed")
        ->type_name("URL")
        ->check(deviceUrl);
    auto* grace = app.add_option("--weather-grace", options.weatherGraceSeconds,
                                 "how long the weather may read unsafe before the roof is closed "
                                 "(with --weather)")
                      ->type_name("SECONDS")
                      ->check(secondsIn(CloseGuard::kWeatherGraceSeconds))
                      ->capture_default_str();
    app.add_option("--watchdog", options.watchdogSeconds,
                   "close the roof once no client has sent an Alpaca request for this long")
        ->type_name("SECONDS")
        ->check(secondsIn(CloseGuard::kWatchdogSeconds));

    // Notices.
    std::string notifyOn = "all";
    std::string notifyFormat = "text";
    auto* notify = app.add_option("--notify", options.notifyUrl,
                                  "post a notice to URL (http only) for each event that needs "
                                  "a person: ntfy's plain text with Title, Priority and Tags "
                                  "headers, or JSON with --notify-format json")
                       ->type_name("URL");
    // Each name brings its own comma and space, so the list runs straight into "or all" in the
    // help. It comes from noticeKinds(), so a kind added there appears here too.
    std::string noticeNames;
    for (const NoticeKind& kind : noticeKinds()) {
        noticeNames += std::string(eventKindName(kind.kind)) + ", ";
    }
    auto* notifyOnOption = app.add_option("--notify-on", notifyOn,
                                          "the events noticed, comma-separated: " + noticeNames +
                                              "or all (with --notify)")
                               ->type_name("LIST")
                               ->capture_default_str();
    auto* notifyFormatOption =
        app.add_option("--notify-format", notifyFormat,
                       "text: the message as the body; json: one JSON object (with --notify)")
            ->type_name("FORM")
            ->check(CLI::IsMember({"text", "json"}))
            ->capture_default_str();

    // CLI11 also throws for --help and --version, so those requests leave through the handler
    // below and skip the checks in between.
    try {
        app.parse(argc, argv);
        // The count is tested, not the value: "--weather-grace 60" without --weather is refused
        // even though 60 is the default.
        if (grace->count() > 0 && !options.weatherUrl) {
            throw CLI::ValidationError("--weather-grace goes with --weather");
        }
        if (!options.simulate) {
            if (travel->count() > 0) throw CLI::ValidationError("--sim-travel goes with --sim");
            if (simArgs->count() > 0) throw CLI::ValidationError("--sim-arg goes with --sim");
        }
        if (journalMaxBytes->count() > 0 && !options.journal) {
            throw CLI::ValidationError("--journal-max-bytes goes with --journal FILE");
        }
        if (options.simulate && options.port) {
            throw CLI::ValidationError("--sim and --port each name the serial port; give one");
        }
        // Arguments get this far only with --sim, as the check above refuses them otherwise. A
        // travel time among them would compete with the value of --sim-travel.
        if (SimulatorProcess::travelIn(options.simulatorArguments)) {
            throw CLI::ValidationError(
                "the simulator's travel time is given with --sim-travel SECONDS");
        }
        // The address and port are stored only once the whole text has been accepted, so a refused
        // --listen leaves both fields as they were.
        const auto where = splitListenAddress(listen);
        if (!where) {
            throw CLI::ValidationError("--listen '" + listen +
                                       "': give a numeric address and a port, as "
                                       "127.0.0.1:11111 or [::1]:11111");
        }
        options.listenAddress = where->first;
        options.listenPort = where->second;
        options.discoveryPort = static_cast<std::uint16_t>(discoveryPort);

        // Notices.
        if (!options.notifyUrl &&
            (notifyOnOption->count() > 0 || notifyFormatOption->count() > 0)) {
            throw CLI::ValidationError("--notify-on and --notify-format go with --notify URL");
        }
        // A count above zero means that notifyUrl holds a value and may be dereferenced. The kinds
        // are read only here, so without --notify the set stays as the caller passed it, and the
        // default "all" is not expanded.
        if (notify->count() > 0) {
            const HttpUrl url = parseHttpUrl(*options.notifyUrl);
            if (!url.failure.empty()) throw CLI::ValidationError("--notify: " + url.failure);
            if (const auto failure = readNoticeKinds(notifyOn, options.notifyKinds)) {
                throw CLI::ValidationError("--notify-on: " + *failure);
            }
            // IsMember let only "text" and "json" through, so whatever is not "json" is text.
            options.notifyFormat = notifyFormat == "json" ? NoticeFormat::Json : NoticeFormat::Text;
        }
    } catch (const CLI::ParseError& error) {
        // Despite its name, exit does not end the process: it prints the help, version or error
        // and returns a code.
        exitStatus = app.exit(error);
        // CLI11 answers a usage error with 105 and help or the version with 0.
        if (exitStatus != 0) exitStatus = 2;
        return false;
    }
    return true;
}

}  // namespace yorl
