#pragma once

#include <memory>
#include <string>

#include "CountingMutex.h"
#include "ProbedSerialPort.h"
#include "ProbedSettingsStore.h"
#include "ServiceJournal.h"
#include "X2Dome.h"

// A driver built over probing fakes of all six host services, any of which may be left out. The
// driver owns the fakes, as it owns the host's objects; the rig keeps borrowed pointers to them.
class DriverRig {
public:
    enum Service : unsigned {
        kSerialPort = 1u << 0,
        kHostFacade = 1u << 1,
        kSleeper = 1u << 2,
        kSettingsStore = 1u << 3,
        kMutex = 1u << 4,
        kTickCounter = 1u << 5,
        kAllServices = (1u << 6) - 1,
    };

    // What a controller that identifies itself sends once its port opens.
    static constexpr const char* kGreeting = "YORL roll-off roof#";
    // A closed roof at rest that may be moved.
    static constexpr const char* kClosedSafe = "closed,safe,not_moving_c";

    explicit DriverRig(unsigned services = kAllServices);

    X2Dome& dome() { return *driver; }
    ProbedSerialPort& port();
    ProbedSettingsStore& store();
    CountingMutex& mutex();
    ServiceJournal& journal() { return record; }

    // Scripts a greeting and the first status reply (without its "#"), then links.
    int link(const std::string& status = kClosedSafe);
    // Destroys the driver, and with it every service it was given.
    void destroy();

private:
    ServiceJournal record;  // outlives the driver, whose services report their deletion to it
    ProbedSerialPort* serialPort = nullptr;
    ProbedSettingsStore* settingsStore = nullptr;
    CountingMutex* hostMutex = nullptr;
    std::unique_ptr<X2Dome> driver;
};
