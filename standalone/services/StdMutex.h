#pragma once

#include <mutex>

#include "HostObject.h"
#include "MutexInterface.h"

namespace yorl {

// The host's lock, on a std::mutex: not recursive, and unlocked only by the thread that locked it.
// lock returns 1 when the system refuses the lock, 0 otherwise.
class StdMutex : public MutexInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(StdMutex)
    int lock() override;
    int unlock() override;

private:
    std::mutex mutex_;
};

}  // namespace yorl
