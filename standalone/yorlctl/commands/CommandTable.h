#pragma once

#include "Options.h"

namespace yorl {

class CommandContext;

// The one table from a command of yorlctl to its handler.
struct CommandEntry {
    // What a command needs made before it runs.
    enum class Needs {
        Nothing,  // it works on files alone (ports, install)
        Driver,   // it drives the plug-in: the simulator, the plug-in and a driver are made first
    };

    Options::Command command;
    Needs needs;
    void (*run)(CommandContext& context);
};

const CommandEntry& commandEntry(Options::Command command);

}  // namespace yorl
