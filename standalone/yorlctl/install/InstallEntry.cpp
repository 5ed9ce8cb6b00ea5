// install and uninstall as commands of yorlctl.
#include "CommandContext.h"
#include "Commands.h"
#include "HostInstallCommand.h"

namespace yorl {

void runInstall(CommandContext& context) {
    HostInstallCommand::run(context.options.hostInstall, context.companions, context.console);
}

}  // namespace yorl
