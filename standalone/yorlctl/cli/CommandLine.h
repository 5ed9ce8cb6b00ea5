#pragma once

#include <string>
#include <vector>

#include "Options.h"

namespace yorl {

// The command line of yorlctl: global options, one command, its options and argument.
class CommandLine {
public:
    // Fills options and returns true when the run should go ahead; otherwise returns false with
    // exitStatus set: 0 after help or the version, 2 after a usage error (already reported).
    static bool parse(int argc, char** argv, Options& options, int& exitStatus);

    // A command registered on the command line by a part of yorlctl with its own help: its
    // name and its one-line description.
    struct OtherCommand {
        std::string name;
        std::string summary;
    };

    // The help text for the whole program (command empty) or one command, at most width columns
    // wide; empty for a command yorlctl does not have.
    static std::string helpText(const std::string& command, std::size_t width,
                                const std::vector<OtherCommand>& others = {});
};

// The candidate nearest to word by edit distance, when it is near enough to be a likely typo.
std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace yorl
