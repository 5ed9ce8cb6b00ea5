#include "StdMutex.h"

namespace yorl {

// The driver calls the lock across the plug-in's boundary, which no exception may cross: a lock
// the system refused is a result code.
int StdMutex::lock() {
    try {
        mutex_.lock();
    } catch (...) {
        return 1;
    }
    return 0;
}

int StdMutex::unlock() {
    mutex_.unlock();
    return 0;
}

}  // namespace yorl
