// The one table from command to handler: every command the command line can give has its
// handler there, with what it needs made first.
#include "CommandTable.h"

#include <gtest/gtest.h>

#include <set>

namespace yorl {

namespace {

using Command = Options::Command;
using Needs = CommandEntry::Needs;

TEST(CommandTable, EveryCommandHasOneHandlerAndTheDriverItNeeds) {
    struct Case {
        Command command;
        Needs needs;
    };
    // Only the commands that work on files alone run without a plug-in and a driver.
    const Case cases[] = {
        {Command::Info, Needs::Driver},     {Command::Status, Needs::Driver},
        {Command::Open, Needs::Driver},     {Command::Close, Needs::Driver},
        {Command::Abort, Needs::Driver},    {Command::Port, Needs::Driver},
        {Command::Ports, Needs::Nothing},   {Command::Watch, Needs::Driver},
        {Command::Demo, Needs::Driver},     {Command::Conform, Needs::Driver},
        {Command::Install, Needs::Nothing}, {Command::Uninstall, Needs::Nothing},
    };
    std::set<void (*)(CommandContext&)> handlers;
    for (const Case& c : cases) {
        const CommandEntry& entry = commandEntry(c.command);
        EXPECT_EQ(entry.command, c.command);
        EXPECT_EQ(entry.needs, c.needs) << static_cast<int>(c.command);
        ASSERT_NE(entry.run, nullptr) << static_cast<int>(c.command);
        handlers.insert(entry.run);
    }
    EXPECT_EQ(handlers.size(), std::size(cases)) << "two commands share a handler";
}

}  // namespace

}  // namespace yorl
