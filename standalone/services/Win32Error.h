#pragma once

#include <string>

namespace yorl {

// The system's words for a Win32 error code (GetLastError's), on one line without the final
// period: "The system cannot find the file specified". Windows only.
std::string win32ErrorText(unsigned long error);

}  // namespace yorl
