#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace yorl {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<StopRequest*> signalled{nullptr};

void onStopSignal(int /*number*/) {
    StopRequest* request = signalled.load();
    if (request != nullptr) request->raise();
}

}  // namespace

void StopSignals::install(StopRequest& request) {
    signalled.store(&request);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // Every signal takes the same course: no reset to the default, which would end the host
    // without the stop.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int number : kStopSignals) (void)::sigaction(number, &action, nullptr);
    (void)::signal(SIGPIPE, SIG_IGN);
}

void StopSignals::installEndingAfterStop(void (*stopRoof)()) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : kStopSignals) sigaddset(&signals, number);
    (void)::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A reader gone away is seen as its input closing, never as a write that kills the host
    // before it could stop the roof.
    (void)::signal(SIGPIPE, SIG_IGN);
    std::thread([signals, stopRoof] {
        int number = 0;
        while (::sigwait(&signals, &number) != 0) {
        }
        stopRoof();
        std::_Exit(128 + number);
    }).detach();
}

}  // namespace yorl
