/*
 * Builds a driver around probe services picked by a bit mask, so tests can watch its calls or
 * leave services out. The rig keeps plain pointers to three probes for the accessors and doesn't
 * delete them itself. They are of use while the driver lives, so destroy clears them with it.
 */
#include "DriverRig.h"

#include <stdexcept>

#include "ProbedHostFacade.h"
#include "ProbedSleeper.h"
#include "ProbedTickCounter.h"

DriverRig::DriverRig(unsigned services) {
    const auto has = [services](Service s) { return (services & s) != 0; };
    if (has(kSerialPort)) serialPort = new ProbedSerialPort(record);
    if (has(kSettingsStore)) settingsStore = new ProbedSettingsStore(&record);
    if (has(kMutex)) hostMutex = new CountingMutex(record);
    const int instanceIndex = 0;
    driver = std::make_unique<X2Dome>("YORL", instanceIndex, serialPort,
                                      has(kHostFacade) ? new ProbedHostFacade(record) : nullptr,
                                      has(kSleeper) ? new ProbedSleeper(record) : nullptr,
                                      settingsStore, hostMutex,
                                      has(kTickCounter) ? new ProbedTickCounter(record) : nullptr);
}

ProbedSerialPort& DriverRig::port() {
    // Also thrown after destroy, so link stops here before it touches the driver that is gone.
    if (serialPort == nullptr) throw std::logic_error("this driver was made without a serial port");
    return *serialPort;
}

ProbedSettingsStore& DriverRig::store() {
    if (settingsStore == nullptr)
        throw std::logic_error("this driver was made without a settings store");
    return *settingsStore;
}

CountingMutex& DriverRig::mutex() {
    if (hostMutex == nullptr) throw std::logic_error("this driver was made without a mutex");
    return *hostMutex;
}

void DriverRig::destroy() {
    driver.reset();
    serialPort = nullptr;
    settingsStore = nullptr;
    hostMutex = nullptr;
}

int DriverRig::link(const std::string& status) {
    // Both answers are queued before the driver starts, greeting first, so they are waiting when
    // it reads.
    port().queueBytes(kGreeting);
    port().queueBytes(status + "#");
    return driver->establishLink();
}
