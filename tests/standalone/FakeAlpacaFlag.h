#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "AlpacaFlagSource.h"

namespace yorl {

// An Alpaca device's boolean member whose next answer the test sets, counting its reads; an
// action set with duringRead runs inside the next read, as something that happens while a slow
// answer is awaited.
class FakeAlpacaFlag : public AlpacaFlagSource {
public:
    void answer(AlpacaFlag flag) {
        const std::lock_guard<std::mutex> lock(mutex_);
        next_ = std::move(flag);
    }
    void duringRead(std::function<void()> action) {
        const std::lock_guard<std::mutex> lock(mutex_);
        during_ = std::move(action);
    }
    AlpacaFlag read() override {
        ++reads;
        std::function<void()> action;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            action = std::exchange(during_, nullptr);
        }
        if (action) action();
        const std::lock_guard<std::mutex> lock(mutex_);
        return next_;
    }

    std::atomic<int> reads{0};

private:
    std::mutex mutex_;
    AlpacaFlag next_{true, ""};
    std::function<void()> during_;
};

}  // namespace yorl
