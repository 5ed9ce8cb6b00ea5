// The wake-up on Windows: a manual-reset event, which stays set until it is reset.
#include <windows.h>

#include <algorithm>

#include "Wakeup.h"

namespace yorl {

namespace {

constexpr DWORD kLookWithoutEventMs = 10;
constexpr DWORD kMostWakeups = 4;

}  // namespace

// TRUE makes the event manual-reset, so one SetEvent releases every waiter and lasts until
// takeBack; FALSE starts it unset. A failed creation leaves null, which the other methods test
// for.
Wakeup::Wakeup() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Wakeup::~Wakeup() {
    if (event_ != nullptr) CloseHandle(static_cast<HANDLE>(event_));
}

void Wakeup::give() const noexcept {
    if (event_ != nullptr) (void)SetEvent(static_cast<HANDLE>(event_));
}

void Wakeup::takeBack() const noexcept {
    if (event_ != nullptr) (void)ResetEvent(static_cast<HANDLE>(event_));
}

void Wakeup::waitForAny(std::initializer_list<const Wakeup*> wakeups,
                        std::chrono::milliseconds timeout) {
    HANDLE events[kMostWakeups] = {};
    DWORD count = 0;
    bool everyEvent = true;
    for (const Wakeup* wakeup : wakeups) {
        // A null handle would make the whole wait fail, so it is left out and only shortens the
        // wait.
        if (wakeup->event_ == nullptr) {
            everyEvent = false;
            continue;
        }
        if (count < kMostWakeups) events[count++] = static_cast<HANDLE>(wakeup->event_);
    }
    // INFINITE is one more than the longest finite wait.
    DWORD waitMs = timeout.count() < 0
                       ? INFINITE
                       : static_cast<DWORD>(std::min<long long>(
                             timeout.count(), static_cast<long long>(INFINITE) - 1));
    // A wait of 100 ms becomes 10 ms, one of 5 ms stays.
    if (!everyEvent && (waitMs == INFINITE || waitMs > kLookWithoutEventMs))
        waitMs = kLookWithoutEventMs;
    // WaitForMultipleObjects fails at once on a count of zero, which would make a waiter's loop
    // spin; Sleep keeps its pace.
    if (count == 0) {
        Sleep(waitMs);
        return;
    }
    (void)WaitForMultipleObjects(count, events, FALSE, waitMs);
}

}  // namespace yorl
