#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "DomeDriverInterface.h"
#include "ResultCodes.h"
#include "WireMonitor.h"

namespace yorl {

// What one call of the scripted driver does on the line and returns.
struct Exchange {
    int result = ResultCode::Success;
    const char* reply = nullptr;  // null: the controller does not answer
    bool complete = false;
    const char* portFailure = nullptr;  // what the port reports, if it fails
    // A poll that waits on the line until a stop comes from another thread, as the plug-in's
    // poll in flight gives way to dapiAbort; it waits no longer than kLongestHold.
    bool holdsUntilStop = false;
};

// A dome driver whose roof calls follow a script and show on a real wire monitor, as the
// plug-in's calls show on the serial port's; everything else does nothing. Like the plug-in, it
// may be called from two threads: its stop from a stopper's thread while a poll is in flight.
class ScriptedDome : public DomeDriverInterface {
public:
    static constexpr std::chrono::seconds kLongestHold{20};

    explicit ScriptedDome(WireMonitor& wire) : wire_(wire) {}

    // The script; set before the dome is used.
    Exchange start;
    std::vector<Exchange> polls;  // the last one repeats
    Exchange stop;
    // Every poll begun once a stop has gone out: where the roof came to rest.
    Exchange afterStop;

    std::atomic<int> startCalls{0};
    std::atomic<int> pollCalls{0};  // polls begun before any stop
    std::atomic<int> pollsAfterStop{0};
    std::atomic<int> stopCalls{0};
    // Stops that came while a poll was in flight.
    std::atomic<int> stopsDuringPoll{0};
    // Polls that held for a stop, or stops held at the gate, that waited out kLongestHold.
    std::atomic<int> holdsThatRanOut{0};

    // While closed, a stop waits inside dapiAbort, as one waits for a poll in flight to give way.
    void closeStopGate() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopGateOpen_ = false;
    }
    void openStopGate() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopGateOpen_ = true;
        changed_.notify_all();
    }
    // Blocks until a stop waits at the closed gate or the time is over; true when one does.
    bool waitForStopAtGate(std::chrono::milliseconds longest) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, longest, [this] { return stopsAtGate_ > 0; });
    }

    // Blocks until a poll is in flight or the time is over; true when one is.
    bool waitForPollInFlight(std::chrono::milliseconds longest) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, longest, [this] { return polling_; });
    }

    int dapiOpen() override {
        ++startCalls;
        return play(start);
    }
    int dapiClose() override { return dapiOpen(); }
    int dapiIsOpenComplete(bool* complete) override {
        const bool stopped = stopCalls.load() > 0;
        const int index = stopped ? pollsAfterStop++ : pollCalls++;
        const Exchange& poll = stopped ? afterStop
                                       : polls.at(std::min<std::size_t>(
                                             static_cast<std::size_t>(index), polls.size() - 1));
        *complete = poll.complete;
        if (poll.holdsUntilStop) {
            std::unique_lock<std::mutex> lock(mutex_);
            polling_ = true;
            const int stopsBefore = stopCalls.load();
            changed_.notify_all();
            if (!changed_.wait_for(lock, kLongestHold,
                                   [&] { return stopCalls.load() != stopsBefore; })) {
                ++holdsThatRanOut;
            }
            polling_ = false;
            return ResultCode::CommandFailed;
        }
        return play(poll);
    }
    int dapiIsCloseComplete(bool* complete) override { return dapiIsOpenComplete(complete); }
    int dapiAbort() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++stopsAtGate_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kLongestHold, [this] { return stopGateOpen_; })) {
            ++holdsThatRanOut;
        }
        --stopsAtGate_;
        if (polling_) ++stopsDuringPoll;
        ++stopCalls;
        changed_.notify_all();
        return playLine(stop);
    }

    int deviceType() override { return 0; }
    int queryAbstraction(const char*, void** answer) override {
        *answer = nullptr;
        return 0;
    }
    int establishLink() override { return 0; }
    int terminateLink() override { return 0; }
    bool isLinked() const override { return true; }
    void deviceInfoNameShort(BasicStringInterface&) const override {}
    void deviceInfoNameLong(BasicStringInterface&) const override {}
    void deviceInfoDetailedDescription(BasicStringInterface&) const override {}
    void deviceInfoFirmwareVersion(BasicStringInterface&) override {}
    void deviceInfoModel(BasicStringInterface&) override {}
    void driverInfoDetailedInfo(BasicStringInterface&) const override {}
    double driverInfoVersion() const override { return 1.0; }
    int dapiGetAzEl(double*, double*) override { return 0; }
    int dapiGotoAzEl(double, double) override { return 0; }
    int dapiPark() override { return 0; }
    int dapiUnpark() override { return 0; }
    int dapiFindHome() override { return 0; }
    int dapiIsGotoComplete(bool*) override { return 0; }
    int dapiIsParkComplete(bool*) override { return 0; }
    int dapiIsUnparkComplete(bool*) override { return 0; }
    int dapiIsFindHomeComplete(bool*) override { return 0; }
    int dapiSync(double, double) override { return 0; }

private:
    int play(const Exchange& exchange) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return playLine(exchange);
    }
    // The lock is held.
    int playLine(const Exchange& exchange) {
        if (exchange.portFailure != nullptr) {
            wire_.failed(exchange.portFailure);
            return exchange.result;
        }
        static const unsigned char kQuery[] = {'?'};
        wire_.sent(kQuery, sizeof kQuery);
        if (exchange.reply != nullptr) {
            const std::string reply = std::string(exchange.reply) + "#";
            wire_.received(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
        }
        return exchange.result;
    }

    WireMonitor& wire_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool polling_ = false;
    bool stopGateOpen_ = true;
    int stopsAtGate_ = 0;
};

}  // namespace yorl
