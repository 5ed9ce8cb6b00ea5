#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that makes every call into the plug-in that may wait on the controller, one call at
// a time in the order asked, so that the thread serving the clients never waits on the serial
// line. What a call found is handed back to the serving thread: the worker queues the follow-up
// and makes wakeDescriptor() readable; the serving thread then calls runFinished(), which runs the
// follow-ups there, in order.
class RoofWorker {
public:
    using Job = std::function<void()>;

    RoofWorker();
    // Waits for the call in hand, drops the rest.
    ~RoofWorker();
    RoofWorker(const RoofWorker&) = delete;
    RoofWorker& operator=(const RoofWorker&) = delete;

    // Readable while follow-ups wait for runFinished().
    int wakeDescriptor() const { return wakeRead_; }

    // work runs on the worker; then finished runs on the thread that calls runFinished().
    void post(Job work, Job finished);
    // Runs work on the worker after whatever was asked before it, and returns once it is done.
    void runAndWait(const Job& work);
    // Runs the follow-ups of the calls done so far, on the calling thread.
    void runFinished();

private:
    struct Call {
        Job work;
        Job finished;
    };

    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Call> calls_;
    std::deque<Job> finished_;
    bool ending_ = false;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};
