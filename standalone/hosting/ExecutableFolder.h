#pragma once

#include <string>

namespace yorl {

// The folder that holds this program, where the plug-in and the simulator are built beside it;
// argv0 serves where the system cannot name the running executable.
std::string executableFolder(const char* argv0);

}  // namespace yorl
