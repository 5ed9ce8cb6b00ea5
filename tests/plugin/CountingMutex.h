#pragma once

#include "MutexInterface.h"
#include "ServiceJournal.h"

// A host mutex that locks nothing: it reports each lock, unlock and its deletion to the journal,
// so the order of locking against the driver's other service calls can be checked.
class CountingMutex : public MutexInterface {
public:
    explicit CountingMutex(ServiceJournal& journal) : journal(journal) {}
    ~CountingMutex() override { journal.note("delete mutex"); }
    CountingMutex(const CountingMutex&) = delete;
    CountingMutex& operator=(const CountingMutex&) = delete;

    // What lock and unlock answer; the driver is meant to ignore it.
    int result = 0;

    int lock() override {
        journal.note("mutex.lock");
        return result;
    }
    int unlock() override {
        journal.note("mutex.unlock");
        return result;
    }

private:
    ServiceJournal& journal;
};
