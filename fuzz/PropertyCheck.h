#pragma once

// The fuzz targets' one way of failing: a property that does not hold ends the run at once, and
// names itself, so that the input left behind can be read against it.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) violated(what);
}
