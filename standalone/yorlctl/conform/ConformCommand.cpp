// conform as a command of yorlctl: the run over the driver and its roof session, with fresh
// simulators for the checks that need a fault of their own.
#include <memory>
#include <string>
#include <vector>

#include "CommandContext.h"
#include "Commands.h"
#include "CompanionFiles.h"
#include "Conformance.h"
#include "HostSetup.h"

namespace yorl {

void runConform(CommandContext& context) {
    const Options& options = context.options;
    SimulatorLauncher launcher;
    if (context.simulator() != nullptr) {
        // Fresh simulators for the fault checks take the run's travel time but none of its
        // --sim-arg faults, so that each shows its own fault alone.
        launcher = [travel = options.simulatorTravelSeconds,
                    program = context.companions.simulator](const std::vector<std::string>& extra) {
            return HostSetup::startSimulator(program, travel, extra);
        };
    }
    Conformance conformance(options, context.console, context.plugIn(), context.driver(),
                            context.movingSession(), context.simulator(), launcher,
                            context.settingsPath);
    conformance.run();
}

}  // namespace yorl
