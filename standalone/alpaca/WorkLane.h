#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace yorl {

// A thread of its own that carries out jobs one after another in the order they were given, so
// that work which may wait on the roof for seconds never holds the thread that serves HTTP.
class WorkLane {
public:
    WorkLane();
    // Finishes the job in hand; jobs not yet begun are dropped.
    ~WorkLane();
    WorkLane(const WorkLane&) = delete;
    WorkLane& operator=(const WorkLane&) = delete;

    void post(std::function<void()> job);

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace yorl
