#include "SystemSleeper.h"

#include <chrono>
#include <thread>

namespace yorl {

int SystemSleeper::sleep(const int& milliseconds) {
    if (milliseconds < 0) return 1;
    // sleep_until resumes after a signal, where a bare nanosleep would return early.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(milliseconds));
    return 0;
}

}  // namespace yorl
