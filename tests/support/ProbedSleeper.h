#pragma once

#include "ServiceJournal.h"
#include "SleeperInterface.h"

// The host's sleeper, which the driver keeps but never calls: it exists to report any call or its
// deletion to the journal. It does not sleep.
class ProbedSleeper : public SleeperInterface {
public:
    explicit ProbedSleeper(ServiceJournal& journal) : journal(journal) {}
    ~ProbedSleeper() override { journal.note("delete sleeper"); }
    ProbedSleeper(const ProbedSleeper&) = delete;
    ProbedSleeper& operator=(const ProbedSleeper&) = delete;
    int sleep(const int& /*milliseconds*/) override {
        journal.note("sleeper.sleep");
        return 0;
    }

private:
    ServiceJournal& journal;
};
