#pragma once

#include <chrono>
#include <initializer_list>

namespace yorl {

// A wake-up call that one thread, or a signal handler, gives and other threads wait for. It stays
// given until it is taken back, and every wait on it ends at once meanwhile. A pipe on POSIX, an
// event object on Windows: each system has its own source file behind this one declaration.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Safe in a signal handler and from any thread; leaves errno as it was.
    void give() const noexcept;
    // Takes back every call given so far.
    void takeBack() const noexcept;

    // Waits until one of the wake-ups is given or the time passes (forever when it is negative).
    // A wake-up the system could not make (no descriptors or handles left) cuts every wait on it
    // to a few milliseconds, so that a waiter that looks again in a loop still sees what it waits
    // for; a waiter must therefore look at its own state after every wait.
    // At most four wake-ups are waited for at once.
    static void waitForAny(std::initializer_list<const Wakeup*> wakeups,
                           std::chrono::milliseconds timeout);

private:
#if defined(_WIN32)
    void* event_ = nullptr;  // a manual-reset event's HANDLE
#else
    int pipe_[2] = {-1, -1};
#endif
};

}  // namespace yorl
