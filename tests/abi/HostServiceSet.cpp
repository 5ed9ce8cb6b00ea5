/*
 * Builds the six service objects, all reporting to the set's journal, and passes them to the
 * plug-in's factory. The destructor deletes them only if create was never called.
 */
#include "HostServiceSet.h"

HostServiceSet::HostServiceSet(const std::string& portName)
    : serialPort(new RoofControllerPort(journal, kMovingReplies)),
      hostFacade(new ProbedHostFacade(journal)),
      sleeper(new ProbedSleeper(journal)),
      settingsStore(new ProbedSettingsStore(&journal)),
      mutex(new CountingMutex(journal)),
      tickCounter(new ProbedTickCounter(journal)) {
    if (!portName.empty()) settingsStore->store("YORL", "PortName", portName);
}

HostServiceSet::~HostServiceSet() {
    if (handedOver) return;
    delete serialPort;
    delete hostFacade;
    delete sleeper;
    delete settingsStore;
    delete mutex;
    delete tickCounter;
}

int HostServiceSet::create(SbPlugInFactory2Function factory, const char* displayName,
                           int instanceIndex, void* reserved, void** newDriver) {
    // Set before the call and whatever the factory returns, so the destructor does not delete an
    // object the factory was given.
    handedOver = true;
    return factory(displayName, instanceIndex, serialPort, hostFacade, sleeper, settingsStore,
                   reserved, mutex, tickCounter, newDriver);
}
