/*
 * Ties each command to what it needs before it runs and to the function that runs it. commandEntry
 * searches the table from the top and hands back the matching entry.
 */
#include "CommandTable.h"

#include <stdexcept>

#include "Commands.h"

namespace yorl {

namespace {

using Command = Options::Command;
using Needs = CommandEntry::Needs;

// Entries are found by their command and not by position, so their order is free; of two entries
// for one command, the first would win.
const CommandEntry kCommandTable[] = {
    {Command::Info, Needs::Driver, runInfo},
    {Command::Status, Needs::Driver, runStatus},
    {Command::Open, Needs::Driver, runOpen},
    {Command::Close, Needs::Driver, runClose},
    {Command::Abort, Needs::Driver, runAbort},
    {Command::Port, Needs::Driver, runPort},
    {Command::Ports, Needs::Nothing, runPorts},
    {Command::Watch, Needs::Driver, runWatch},
    {Command::Demo, Needs::Driver, runDemo},
    {Command::Conform, Needs::Driver, runConform},
    {Command::Install, Needs::Nothing, runInstall},
    {Command::Uninstall, Needs::Nothing, runUninstall},
    {Command::Journal, Needs::Nothing, runJournal},
};

}  // namespace

// The reference points into the constant table and so stays valid after the call.
const CommandEntry& commandEntry(Options::Command command) {
    for (const CommandEntry& entry : kCommandTable) {
        if (entry.command == command) return entry;
    }
    // Every command the command line can set has its entry; the table test holds it to that.
    throw std::logic_error("yorlctl has no handler for this command");
}

}  // namespace yorl
