#pragma once

namespace yorl {

class CommandContext;

// The handlers of yorlctl's commands, one family to a file; CommandTable names which is which.

// What the plug-in and the controller say (InfoCommands.cpp).
void runInfo(CommandContext& context);
void runStatus(CommandContext& context);
// Moving and stopping the roof (MoveCommands.cpp).
void runOpen(CommandContext& context);
void runClose(CommandContext& context);
void runAbort(CommandContext& context);
void runDemo(CommandContext& context);
// Following the roof (WatchCommand.cpp).
void runWatch(CommandContext& context);
// The serial port (PortCommands.cpp).
void runPort(CommandContext& context);
void runPorts(CommandContext& context);
// The conformance run (conform/ConformCommand.cpp).
void runConform(CommandContext& context);
// Reading a journal (JournalCommand.cpp).
void runJournal(CommandContext& context);
// Installing into the astronomy application and out again (install/InstallEntry.cpp).
void runInstall(CommandContext& context);
void runUninstall(CommandContext& context);

}  // namespace yorl
