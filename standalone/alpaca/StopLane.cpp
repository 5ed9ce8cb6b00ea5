/*
 * One mutex guards the queue and the ending flag. ask() appends and wakes the thread; serve()
 * swaps the whole queue out, then runs the stop and the answers with the mutex free, so that new
 * asks can queue meanwhile.
 */
#include "StopLane.h"

#include <utility>

namespace yorl {

StopLane::StopLane(Stop stop) : stop_(std::move(stop)), thread_([this] { serve(); }) {}

StopLane::~StopLane() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StopLane::ask(std::string who, Answer answer) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back({std::move(who), std::move(answer)});
    }
    wake_.notify_one();
}

void StopLane::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (ending_) break;
        // Every ask taken here came before the stop below begins.
        std::vector<Ask> answered;
        answered.swap(waiting_);
        lock.unlock();
        std::string who = answered.front().who;
        // Three asks waiting together, the first from A, give "A and 2 more"; a single ask gives
        // just "A".
        if (answered.size() > 1) who += " and " + std::to_string(answered.size() - 1) + " more";
        const RoofOutcome outcome = stop_(who);
        for (Ask& ask : answered) ask.answer(outcome);
        answered.clear();
        lock.lock();
    }
    // The dropped answers are destroyed after the unlock, so nothing they hold is released under
    // the mutex.
    std::vector<Ask> dropped;
    dropped.swap(waiting_);
    lock.unlock();
}

}  // namespace yorl
