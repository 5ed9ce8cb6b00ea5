#pragma once

#include "HostObject.h"
#include "SleeperInterface.h"

namespace yorl {

// Sleeps on the steady clock, so that a change of the wall clock neither shortens nor stretches a
// sleep. Returns 0, or 1 for a negative time, which it does not sleep.
class SystemSleeper : public SleeperInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(SystemSleeper)
    int sleep(const int& milliseconds) override;
};

}  // namespace yorl
