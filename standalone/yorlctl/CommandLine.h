#pragma once

#include "Options.h"

// The command line of yorlctl: global options, one command and its argument.
class CommandLine {
public:
    // Fills options and returns true when the run should go ahead; otherwise returns false with
    // exitStatus set: 0 after --help or --version, 2 after a usage error (already reported).
    static bool parse(int argc, char** argv, Options& options, int& exitStatus);
};
