/*
 * Adds three command-line options to a CLI11 subcommand, each bound by reference to a field of the
 * caller's options, which must therefore live until parsing is done.
 */
#pragma once

#include <CLI/CLI.hpp>

#include "Options.h"

// The options of `yorlctl conform`, added to its subcommand.
inline void registerConformCommand(CLI::App& conform, Options& options) {
    conform.add_flag("--yes", options.conformYes,
                     "Move a real roof without asking (the roof must be clear to move)");
    conform.add_option("--json", options.conformJson, "Also write the results to FILE as JSON")
        ->type_name("FILE");
    conform.add_flag("--unsafe-now", options.conformUnsafeNow,
                     "The roof's safety input reads unsafe now: check that moves are refused");
}
