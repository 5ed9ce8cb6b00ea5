#include "HostServiceSet.h"

#include <algorithm>
#include <cstring>

HostServiceSet::HostServiceSet(const std::string& portName)
    : serialPort(new RoofControllerPort(journal, kMovingReplies)),
      hostFacade(new Facade(journal)),
      sleeper(new Sleeper(journal)),
      settingsStore(new SettingsStore(journal)),
      mutex(new Mutex(journal)),
      tickCounter(new TickCounter(journal)) {
    if (!portName.empty()) settingsStore->values[{"YORL", "PortName"}] = portName;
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
    handedOver = true;
    return factory(displayName, instanceIndex, serialPort, hostFacade, sleeper, settingsStore,
                   reserved, mutex, tickCounter, newDriver);
}

int HostServiceSet::Facade::version() {
    journal.note("hostFacade.version");
    return 0;
}

int HostServiceSet::Sleeper::sleep(const int& /*milliseconds*/) {
    journal.note("sleeper.sleep");
    return 0;
}

int HostServiceSet::SettingsStore::readString(const char* section, const char* key,
                                              const char* defaultValue, char* out, int outSize) {
    journal.note(std::string("settingsStore.read ") + section + "/" + key);
    if (out == nullptr || outSize <= 0) return 0;
    auto stored = values.find({section, key});
    // The default may be the output buffer itself, so it is copied before out is written.
    std::string text = stored != values.end() ? stored->second : std::string(defaultValue);
    std::size_t length = std::min(text.size(), static_cast<std::size_t>(outSize) - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return 0;
}

int HostServiceSet::SettingsStore::writeString(const char* section, const char* key,
                                               const char* value) {
    journal.note(std::string("settingsStore.write ") + section + "/" + key + "=" + value);
    values[{section, key}] = value;
    return 0;
}

int HostServiceSet::Mutex::lock() {
    journal.note("mutex.lock");
    ++locks;
    return 0;
}

int HostServiceSet::Mutex::unlock() {
    journal.note("mutex.unlock");
    ++unlocks;
    return 0;
}

int HostServiceSet::TickCounter::elapsed() {
    journal.note("tickCounter.elapsed");
    return 0;
}
