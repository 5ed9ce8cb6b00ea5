#pragma once

#include <string>

#include "CountingMutex.h"
#include "PlugInEntryPoints.h"
#include "ProbedHostFacade.h"
#include "ProbedSettingsStore.h"
#include "ProbedSleeper.h"
#include "ProbedTickCounter.h"
#include "RoofControllerPort.h"
#include "ServiceJournal.h"

// The six service objects a host hands to one driver, each reporting its calls and its deletion
// to one journal. The set owns them until the factory hands them over; from then on the driver
// does, and the set's pointers are only valid until the driver is destroyed.
class HostServiceSet {
public:
    // The names under which the services report, in the order in which the driver deletes them.
    static constexpr const char* kDeletionOrder[] = {
        "delete serialPort",    "delete hostFacade", "delete sleeper",
        "delete settingsStore", "delete mutex",      "delete tickCounter",
    };
    static constexpr int kMovingReplies = 2;

    // portName, when not empty, is what the settings store holds under YORL/PortName.
    explicit HostServiceSet(const std::string& portName = "");
    ~HostServiceSet();
    HostServiceSet(const HostServiceSet&) = delete;
    HostServiceSet& operator=(const HostServiceSet&) = delete;

    // Calls the factory as the host does, handing over all six services; returns its result.
    int create(SbPlugInFactory2Function factory, const char* displayName, int instanceIndex,
               void* reserved, void** newDriver);

    ServiceJournal journal;
    RoofControllerPort* serialPort;
    ProbedHostFacade* hostFacade;
    ProbedSleeper* sleeper;
    ProbedSettingsStore* settingsStore;
    CountingMutex* mutex;
    ProbedTickCounter* tickCounter;

private:
    bool handedOver = false;
};
