// indi_yorl_roof's entry: libindidriver carries the program's main, which answers every option
// with INDI's own usage text. The link wraps that main (--wrap=main) so that the driver answers
// --help and --version itself first, and hands every other command line on unchanged.
#include <cstring>
#include <iostream>

#include "Journal.h"
#include "YorlRoof.h"

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the linker's names
extern "C" int __real_main(int argc, char** argv);
// With --wrap=main the linker sends the startup code's call of main here and binds __real_main to
// libindidriver's main. Both need C linkage, since a mangled C++ name would not match the names
// the linker makes.
extern "C" int __wrap_main(int argc, char** argv);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

constexpr char kProgram[] = "indi_yorl_roof";

// The default timeout, the poll limits and the journal size are streamed from the constants the
// driver declares, so the text follows them. The 1 to 3600 range of the timeout is plain text and
// has to be changed by hand along with the range it describes.
void printHelp(std::ostream& out) {
    out << "The YORL roll-off roof as an INDI dome, \"" << YorlRoof::kDeviceName
        << "\", for KStars/Ekos and other INDI\n"
           "clients. It loads the libYORL plug-in that TheSkyX loads and moves the roof only\n"
           "through it: parked is closed, unparked is open.\n"
           "\n"
           "Usage: "
        << kProgram
        << " [-v]...\n"
           "\n"
           "indiserver starts the driver and talks INDI's XML with it on its standard input and\n"
           "output; started by hand it waits for that XML. Give its name to indiserver, as in\n"
           "the examples.\n"
           "\n"
           "Options:\n"
           "  -v             more messages on stderr, more with each -v (INDI's own option)\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the driver's version and exit\n"
           "\n"
           "Settings, set from an INDI client and kept in INDI's configuration when it is saved:\n"
           "  DEVICE_PORT.PORT           the controller's serial device, handed to the plug-in\n"
           "                             on every connect\n"
           "  ROOF_MOVE_TIMEOUT.SECONDS  how long a move may run before the roof is stopped,\n"
           "                             1 to 3600 (default "
        << YorlRoof::kDefaultMoveTimeoutSeconds
        << ")\n"
           "  POLLING_PERIOD             how often the roof's status is read, "
        << YorlRoof::kFastestPollMs << " to " << YorlRoof::kSlowestPollMs
        << " ms\n"
           "  ROOF_JOURNAL.FILE          append every event of the roof to this file (full path)\n"
           "                             as a JSON line; empty: no journal\n"
           "  ROOF_JOURNAL.MAX_BYTES     rotate the journal at this size (default "
        << yorl::Journal::kDefaultMaxBytes
        << ")\n"
           "  ROOF_NOTIFY.URL            post a notice (http only) for each event that needs a\n"
           "                             person; empty: none\n"
           "  ROOF_NOTIFY.ON             the events noticed, as yorl-alpaca --notify-on (all)\n"
           "  ROOF_NOTIFY.FORMAT         text (ntfy's form) or json\n"
           "  The journal and the notices are taken at the next connect.\n"
           "\n"
           "Environment:\n"
           "  YORL_PLUGIN  the libYORL to load (default: the one beside the driver, else the\n"
           "               installed one in ../lib/yorl/)\n"
           "  INDICONFIG   the configuration file (default: ~/.indi/"
        << YorlRoof::kDeviceName
        << "_config.xml)\n"
           "\n"
           "Examples:\n"
           "  $ indiserver "
        << kProgram << "\n"
        << "  $ indi_setprop \"" << YorlRoof::kDeviceName << ".DEVICE_PORT.PORT=/dev/ttyUSB0\"\n"
        << "  $ indi_setprop \"" << YorlRoof::kDeviceName << ".CONNECTION.CONNECT=On\"\n"
        << "  $ indi_setprop \"" << YorlRoof::kDeviceName << ".DOME_PARK.UNPARK=On\"\n"
        << "  $ indi_setprop \"" << YorlRoof::kDeviceName << ".DOME_PARK.PARK=On\"\n"
        << "  $ indiserver " << kProgram << " indi_simulator_ccd\n"
        << "\n"
           "Without a roof, run yorl-sim first and give the driver the device it prints.\n";
}

// Compares the whole argument, so -h matches but a cluster such as -vh does not and goes on to
// INDI's main.
bool asks(const char* argument, const char* shortName, const char* longName) {
    return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

}  // namespace

// The roof and the input relay are namespace-scope objects, normally made before this runs, even
// for --help. Returning from here ends the program through exit(), so the registered stopOnExit
// still runs; with no session made it finds nothing to stop.
extern "C" int __wrap_main(int argc, char** argv) {
    // Starts after the program name and looks at every argument before INDI sees one. The first
    // match wins: -v --help prints the help, and -V -h prints the version.
    for (int i = 1; i < argc; ++i) {
        if (asks(argv[i], "-h", "--help")) {
            printHelp(std::cout);
            // Output is buffered, so a full disk or a closed output may show only at the flush;
            // testing the stream after it turns a failed write into exit status 1.
            return std::cout.flush() ? 0 : 1;
        }
        if (asks(argv[i], "-V", "--version")) {
            std::cout << kProgram << " " << YORL_VERSION_TEXT << std::endl;
            // std::endl has flushed already, so the stream's state covers the whole line.
            return std::cout ? 0 : 1;
        }
    }
    // Reached only when no argument matched; argc and argv are untouched, so INDI parses -v and
    // reports unknown options itself.
    return __real_main(argc, argv);
}
