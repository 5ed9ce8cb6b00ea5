#pragma once

#include <chrono>

#include "HostObject.h"
#include "TickCountInterface.h"

namespace yorl {

// Milliseconds on the steady clock since the counter was made. The count wraps to 0 after
// 2^31 - 1 ms (about 24.8 days) rather than turn negative.
class SystemTickCounter : public TickCountInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(SystemTickCounter)
    SystemTickCounter();

    int elapsed() override;

private:
    const std::chrono::steady_clock::time_point start_;
};

}  // namespace yorl
