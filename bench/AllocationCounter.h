#pragma once

#include <cstddef>

// The number of calls of the global operator new since the program started.
std::size_t allocationCount();
