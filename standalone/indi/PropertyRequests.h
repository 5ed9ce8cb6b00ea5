#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace yorl {

// The requests for properties that the input relay handed on to libindi, in the order libindi
// answers them, so that the driver knows which property each one named: libindi hands the driver
// only the device. Told on the relay's thread before libindi can read the request, taken on the
// event loop as libindi dispatches it.
class PropertyRequests {
public:
    using Clock = std::chrono::steady_clock;

    // Far longer than a request takes to reach libindi through the relay's bounded queue: one
    // told and never dispatched (libindi read it otherwise than the relay did) is dropped then.
    static constexpr std::chrono::seconds kLongestWait{10};

    void handedOn(const std::string& device, const std::string& name);
    // The property the request libindi dispatches now names, for device (empty for every
    // device); empty, for every property, when the first request kept names another device or
    // none is kept.
    std::string nameAskedFor(const std::string& device);

private:
    struct Request {
        std::string device;
        std::string name;
        Clock::time_point handedOn;
    };

    std::mutex mutex_;
    std::deque<Request> kept_;
};

}  // namespace yorl
