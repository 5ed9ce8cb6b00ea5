// The stop signals on Windows: the console's control events, through SetConsoleCtrlHandler.
#include <windows.h>

#include <atomic>

#include "StopSignals.h"

namespace yorl {

namespace {

std::atomic<StopRequest*> signalled{nullptr};

// The system calls this on a thread of its own for each event, so it may wait.
BOOL WINAPI onConsoleEvent(DWORD event) {
    StopRequest* request = signalled.load();
    if (request == nullptr) return FALSE;
    request->raise();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The console closed, a log-off or a shutdown: the process ends as soon as this returns, so
    // it does not, and the host stops the roof and ends itself within the time the system gives.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void StopSignals::install(StopRequest& request) {
    signalled.store(&request);
    (void)SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace yorl
