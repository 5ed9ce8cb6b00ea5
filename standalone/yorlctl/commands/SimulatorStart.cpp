/*
 * Launches the simulator process and turns its refusal of the arguments into a usage failure that
 * quotes the --sim-arg words back to the user.
 */
#include "SimulatorStart.h"

#include <vector>

#include "Failure.h"

namespace yorl {

std::unique_ptr<SimulatorProcess> startSimulator(const Options& options,
                                                 const std::string& program) {
    try {
        return std::make_unique<SimulatorProcess>(
            program, SimulatorProcess::arguments(options.simulatorTravelSeconds,
                                                 options.simulatorArguments));
    } catch (const SimulatorProcess::Refusal& refusal) {
        // yorlctl checks its own --sim-travel, so what the simulator refused came by --sim-arg.
        std::string typed;
        for (const std::string& argument : options.simulatorArguments) {
            // The words are joined by single spaces, with none in front: a and b give "--sim-arg=a
            // --sim-arg=b".
            typed += (typed.empty() ? "" : " ") + std::string("--sim-arg=") + argument;
        }
        throw Failure(
            ExitStatus::kUsageOrSetup,
            (typed.empty() ? std::string("the simulator") : typed) + ": " + refusal.what());
    }
}

}  // namespace yorl
