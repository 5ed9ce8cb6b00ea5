#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "RoofOutcome.h"

namespace yorl {

// The stop's own path through the server: a thread that does nothing but stop the roof, so that
// no other request, however slow, stands before a stop. Every ask is answered by a stop begun
// after it came; asks that wait together while a stop goes out share the next one, so that a
// crowd of them costs one stop each round, not one each.
class StopLane {
public:
    using Answer = std::function<void(const RoofOutcome&)>;

    explicit StopLane(std::function<RoofOutcome()> stop);
    // Finishes the stop in hand and answers its asks; asks still waiting are dropped.
    ~StopLane();
    StopLane(const StopLane&) = delete;
    StopLane& operator=(const StopLane&) = delete;

    void ask(Answer answer);

private:
    void serve();

    std::function<RoofOutcome()> stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Answer> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace yorl
