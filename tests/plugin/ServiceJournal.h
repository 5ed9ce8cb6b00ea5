#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "SleeperInterface.h"
#include "TheSkyXFacadeForDriversInterface.h"
#include "TickCountInterface.h"

// One ordered record of every call on, and every deletion of, a driver's service objects, so a
// test can see what the driver did to them and in which order.
class ServiceJournal {
public:
    void note(std::string entry) { entries.push_back(std::move(entry)); }
    std::size_t mark() const { return entries.size(); }
    std::vector<std::string> since(std::size_t mark) const {
        return {entries.begin() + static_cast<std::ptrdiff_t>(mark), entries.end()};
    }

private:
    std::vector<std::string> entries;
};

// The three services the driver keeps but never calls; they exist here to report any call or
// their deletion.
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
