#pragma once

#include "Options.h"

namespace yorl {

// The command line of yorlctl: global options, one command, its options and argument, read by
// CLI11 from the rows that describe them (CommandRows.h).
class CommandLine {
public:
    // Fills options and returns true when the run should go ahead; otherwise returns false with
    // exitStatus set: 0 after help or the version, 2 after a usage error (already reported).
    static bool parse(int argc, char** argv, Options& options, int& exitStatus);
};

}  // namespace yorl
