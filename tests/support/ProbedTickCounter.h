#pragma once

#include "ServiceJournal.h"
#include "TickCountInterface.h"

// The host's tick counter, which the driver keeps but never calls: it exists to report any call or
// its deletion to the journal. It always reads 0.
class ProbedTickCounter : public TickCountInterface {
public:
    explicit ProbedTickCounter(ServiceJournal& journal) : journal(journal) {}
    ~ProbedTickCounter() override { journal.note("delete tickCounter"); }
    ProbedTickCounter(const ProbedTickCounter&) = delete;
    ProbedTickCounter& operator=(const ProbedTickCounter&) = delete;
    int elapsed() override {
        journal.note("tickCounter.elapsed");
        return 0;
    }

private:
    ServiceJournal& journal;
};
