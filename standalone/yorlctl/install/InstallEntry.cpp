// install and uninstall as commands of yorlctl.
#include "CommandContext.h"
#include "Commands.h"
#include "HostInstallCommand.h"

namespace yorl {

void runInstall(CommandContext& context) {
    HostInstallCommand::install(context.options.hostInstall, context.companions, context.console);
}

void runUninstall(CommandContext& context) {
    HostInstallCommand::uninstall(context.options.hostInstall, context.companions, context.console);
}

}  // namespace yorl
