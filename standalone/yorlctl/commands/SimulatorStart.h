#pragma once

#include <memory>
#include <string>

#include "Options.h"
#include "SimulatorProcess.h"

namespace yorl {

// Starts the roof simulator program for --sim with the run's travel time and --sim-arg words;
// what the simulator refuses leaves as Failure(2) naming the --sim-arg words that caused it.
std::unique_ptr<SimulatorProcess> startSimulator(const Options& options,
                                                 const std::string& program);

}  // namespace yorl
