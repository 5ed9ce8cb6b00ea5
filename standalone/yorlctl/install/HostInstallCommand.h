#pragma once

#include <string>

#include "HostInstallOptions.h"

namespace CLI {
class App;
}

namespace yorl {

class Console;
struct CompanionFiles;

namespace HostInstallCommand {

// Adds the install and uninstall commands and their options to yorlctl's command line.
void addTo(CLI::App& app, HostInstallOptions& options);

// Carries out the action the command line chose; failures leave as Failure.
void run(const HostInstallOptions& options, const CompanionFiles& files, Console& console);

}  // namespace HostInstallCommand

}  // namespace yorl
