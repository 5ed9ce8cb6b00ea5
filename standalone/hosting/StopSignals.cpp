#include "StopSignals.h"

#include <signal.h>

#include <atomic>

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

}  // namespace yorl
