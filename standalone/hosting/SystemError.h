#pragma once

#include <string>
#include <system_error>

// The system's words for an errno value.
inline std::string systemError(int error) {
    return std::generic_category().message(error);
}
