/*
 * post() appends under the mutex, and the one thread takes jobs from the front and runs them with
 * the mutex free, so that a job may itself post another.
 */
#include "WorkLane.h"

#include <utility>

namespace yorl {

WorkLane::WorkLane() : thread_([this] { serve(); }) {}

WorkLane::~WorkLane() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WorkLane::post(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkLane::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (ending_) break;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // A job must not throw: nothing here catches, and an exception that leaves the thread ends
        // the process.
        job();
        // Whatever the job holds goes with it, before the next is taken.
        job = nullptr;
        lock.lock();
    }
    std::deque<std::function<void()>> dropped;
    dropped.swap(jobs_);
    lock.unlock();
}

}  // namespace yorl
