#pragma once

#include "MutexInterface.h"
#include "ServiceJournal.h"

// A host mutex that locks nothing: it counts each lock and unlock and reports them and its
// deletion to the journal, so the order of locking against the driver's other service calls can
// be checked.
class CountingMutex : public MutexInterface {
public:
    explicit CountingMutex(ServiceJournal& journal) : journal(journal) {}
    ~CountingMutex() override { journal.note("delete mutex"); }
    CountingMutex(const CountingMutex&) = delete;
    CountingMutex& operator=(const CountingMutex&) = delete;

    // What lock and unlock answer; the driver is meant to ignore it.
    int result = 0;

    int locks = 0;
    int unlocks = 0;

    int lock() override {
        journal.note("mutex.lock");
        ++locks;
        return result;
    }
    int unlock() override {
        journal.note("mutex.unlock");
        ++unlocks;
        return result;
    }

private:
    ServiceJournal& journal;
};
