// The roof simulator on Windows: there is none to start. yorl-sim serves the controller on a
// pseudo-terminal, which Windows does not have; a Windows host drives a real COM port.
#include "HostError.h"
#include "SimulatorProcess.h"

namespace yorl {

SimulatorProcess::SimulatorProcess(const std::string& program,
                                   const std::vector<std::string>& /*arguments*/) {
    throw HostError(HostError::Kind::SimulatorNotStarted,
                    "the roof simulator cannot run on Windows: " + program +
                        " serves the controller on a pseudo-terminal, which Windows does not "
                        "have; connect the roof controller to a COM port (yorlctl ports lists "
                        "them), or run the simulator on Linux");
}

SimulatorProcess::~SimulatorProcess() = default;

bool SimulatorProcess::control(const std::string& /*line*/) {
    return false;
}

}  // namespace yorl
