/*
 * Locks and unlocks one std::mutex, answering 0 each time.
 */
#include "StdMutex.h"

namespace yorl {

int StdMutex::lock() {
    mutex_.lock();
    return 0;
}

int StdMutex::unlock() {
    mutex_.unlock();
    return 0;
}

}  // namespace yorl
