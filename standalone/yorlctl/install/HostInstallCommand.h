#pragma once

#include <string>

#include "HostInstallOptions.h"

namespace yorl {

class Console;
struct CompanionFiles;

namespace HostInstallCommand {

// yorlctl install and yorlctl uninstall, with the options the command line read; failures leave
// as Failure.
void install(const HostInstallOptions& options, const CompanionFiles& files, Console& console);
void uninstall(const HostInstallOptions& options, const CompanionFiles& files, Console& console);

}  // namespace HostInstallCommand

}  // namespace yorl
