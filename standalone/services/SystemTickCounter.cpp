/*
 * Counts milliseconds since construction on the steady clock.
 */
#include "SystemTickCounter.h"

#include <climits>

namespace yorl {

SystemTickCounter::SystemTickCounter() : start_(std::chrono::steady_clock::now()) {}

int SystemTickCounter::elapsed() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    // Wraps to 0 after INT_MAX, so the result is never negative: 2147483648 ms gives 0.
    return static_cast<int>(ms % (static_cast<long long>(INT_MAX) + 1));
}

}  // namespace yorl
