/*
 * Passes jobs through two queues under one mutex: post() fills calls_, serve() runs each job on
 * the worker thread and moves its follow-up to finished_, and a byte in the pipe tells the serving
 * thread to call runFinished().
 */
#include "RoofWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

RoofWorker::RoofWorker() {
    int ends[2];
    // Non-blocking ends let the drain loop stop at empty and keep serve() from stalling on a full
    // pipe while it holds the mutex.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    thread_ = std::thread([this] { serve(); });
}

RoofWorker::~RoofWorker() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        calls_.clear();
    }
    wake_.notify_all();
    thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void RoofWorker::post(Job work, Job finished) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(Call{std::move(work), std::move(finished)});
    }
    wake_.notify_all();
}

// Calling this from a job would deadlock, as the worker would wait for itself.
void RoofWorker::runAndWait(const Job& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    post(
        [&] {
            work();
            const std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
            doneSignal.notify_all();
        },
        nullptr);
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void RoofWorker::runFinished() {
    char drained[64];
    // Drained before the swap: a follow-up queued in between leaves its byte, which costs at most
    // an empty run.
    while (::read(wakeRead_, drained, sizeof drained) > 0) {
    }
    std::deque<Job> ready;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ready.swap(finished_);
    }
    for (Job& job : ready) job();
}

void RoofWorker::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !calls_.empty(); });
        if (ending_) return;
        Call call = std::move(calls_.front());
        calls_.pop_front();
        // Unlocked during the job, so post() need not wait for it.
        lock.unlock();
        call.work();
        lock.lock();
        if (call.finished) {
            finished_.push_back(std::move(call.finished));
            const char one = 1;
            // A full pipe already says that follow-ups wait.
            (void)!::write(wakeWrite_, &one, 1);
        }
    }
}
