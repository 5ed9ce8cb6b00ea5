#pragma once

#include <mutex>

#include "MutexInterface.h"

namespace yorl {

// The host's lock, on a std::mutex: not recursive, and unlocked only by the thread that locked it.
class StdMutex : public MutexInterface {
public:
    int lock() override;
    int unlock() override;

private:
    std::mutex mutex_;
};

}  // namespace yorl
