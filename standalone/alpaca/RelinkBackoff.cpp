/*
 * Works out when the next link attempt is due: the waits run 1, 2, 4 to 32, then 60 seconds.
 */
#include "RelinkBackoff.h"

#include <algorithm>

namespace yorl {

void RelinkBackoff::startAt(TimePoint now) {
    due_ = now;
    wait_ = kFirstWait;
}

void RelinkBackoff::lostAt(TimePoint now) {
    startAt(now);
    failedAt(now);
}

void RelinkBackoff::failedAt(TimePoint now) {
    due_ = now + wait_;
    wait_ = std::min(wait_ * 2, kLongestWait);
}

}  // namespace yorl
