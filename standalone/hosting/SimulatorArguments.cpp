// The simulator's arguments as a host gives them, the same on every system.
#include <iomanip>
#include <sstream>

#include "SimulatorProcess.h"

namespace yorl {

std::vector<std::string> SimulatorProcess::arguments(double travelSeconds,
                                                     const std::vector<std::string>& extra) {
    std::ostringstream travel;
    travel << std::setprecision(17) << travelSeconds;
    std::vector<std::string> all{"--travel", travel.str()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::optional<std::string> SimulatorProcess::travelIn(const std::vector<std::string>& extra) {
    for (const std::string& argument : extra) {
        if (argument == "--travel" || argument.rfind("--travel=", 0) == 0) return argument;
    }
    return std::nullopt;
}

}  // namespace yorl
