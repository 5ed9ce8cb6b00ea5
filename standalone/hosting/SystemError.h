#pragma once

#include <string>
#include <system_error>

namespace yorl {

// The system's words for an errno value.
inline std::string systemError(int error) {
    return std::generic_category().message(error);
}

}  // namespace yorl
