#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RoofOutcome.h"

namespace yorl {

// The stop's own path through the server: a thread that does nothing but stop the roof, so that
// no other request, however slow, stands before a stop. Every ask is answered by a stop begun
// after it came; asks that wait together while a stop goes out share the next one, so that a
// crowd of them costs one stop each round, not one each. The stop is told who asked: the first
// of the asks it answers, and how many more there are.
class StopLane {
public:
    using Answer = std::function<void(const RoofOutcome&)>;
    using Stop = std::function<RoofOutcome(const std::string& who)>;

    explicit StopLane(Stop stop);
    // Finishes the stop in hand and answers its asks; asks still waiting are dropped.
    ~StopLane();
    StopLane(const StopLane&) = delete;
    StopLane& operator=(const StopLane&) = delete;

    void ask(std::string who, Answer answer);

private:
    struct Ask {
        std::string who;
        Answer answer;
    };

    void serve();

    Stop stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Ask> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace yorl
