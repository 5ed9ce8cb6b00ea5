#include "PropertyRequests.h"

namespace yorl {

void PropertyRequests::handedOn(const std::string& device, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(Request{device, name, Clock::now()});
}

std::string PropertyRequests::nameAskedFor(const std::string& device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    while (!kept_.empty() && now - kept_.front().handedOn > kLongestWait) kept_.pop_front();
    if (kept_.empty()) return "";
    const Request first = kept_.front();
    kept_.pop_front();
    // A request that is not the one libindi dispatches is answered in full: a client is better
    // off with a property twice than without the one it asked for.
    return first.device == device ? first.name : "";
}

}  // namespace yorl
