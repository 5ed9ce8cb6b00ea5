#pragma once

#include "ServiceJournal.h"
#include "TheSkyXFacadeForDriversInterface.h"

// The host's facade, which the driver keeps but never calls: it exists to report any call or its
// deletion to the journal.
class ProbedHostFacade : public TheSkyXFacadeForDriversInterface {
public:
    explicit ProbedHostFacade(ServiceJournal& journal) : journal(journal) {}
    ~ProbedHostFacade() override { journal.note("delete hostFacade"); }
    ProbedHostFacade(const ProbedHostFacade&) = delete;
    ProbedHostFacade& operator=(const ProbedHostFacade&) = delete;
    int version() override {
        journal.note("hostFacade.version");
        return 0;
    }

private:
    ServiceJournal& journal;
};
