#include "StdMutex.h"

namespace yorl {

int StdMutex::lock() {
    mutex.lock();
    return 0;
}

int StdMutex::unlock() {
    mutex.unlock();
    return 0;
}

}  // namespace yorl
