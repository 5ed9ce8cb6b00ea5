#pragma once

#include <map>
#include <string>
#include <utility>

#include "BasicIniUtilInterface.h"
#include "HostJournal.h"
#include "MutexInterface.h"
#include "PlugInEntryPoints.h"
#include "RoofControllerPort.h"
#include "SleeperInterface.h"
#include "TheSkyXFacadeForDriversInterface.h"
#include "TickCountInterface.h"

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

    class Facade : public TheSkyXFacadeForDriversInterface {
    public:
        explicit Facade(HostJournal& journal) : journal(journal) {}
        ~Facade() override { journal.note("delete hostFacade"); }
        Facade(const Facade&) = delete;
        Facade& operator=(const Facade&) = delete;
        int version() override;

    private:
        HostJournal& journal;
    };

    class Sleeper : public SleeperInterface {
    public:
        explicit Sleeper(HostJournal& journal) : journal(journal) {}
        ~Sleeper() override { journal.note("delete sleeper"); }
        Sleeper(const Sleeper&) = delete;
        Sleeper& operator=(const Sleeper&) = delete;
        int sleep(const int& milliseconds) override;

    private:
        HostJournal& journal;
    };

    class SettingsStore : public BasicIniUtilInterface {
    public:
        explicit SettingsStore(HostJournal& journal) : journal(journal) {}
        ~SettingsStore() override { journal.note("delete settingsStore"); }
        SettingsStore(const SettingsStore&) = delete;
        SettingsStore& operator=(const SettingsStore&) = delete;
        int readString(const char* section, const char* key, const char* defaultValue, char* out,
                       int outSize) override;
        int writeString(const char* section, const char* key, const char* value) override;

        std::map<std::pair<std::string, std::string>, std::string> values;

    private:
        HostJournal& journal;
    };

    class Mutex : public MutexInterface {
    public:
        explicit Mutex(HostJournal& journal) : journal(journal) {}
        ~Mutex() override { journal.note("delete mutex"); }
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;
        int lock() override;
        int unlock() override;

        int locks = 0;
        int unlocks = 0;

    private:
        HostJournal& journal;
    };

    class TickCounter : public TickCountInterface {
    public:
        explicit TickCounter(HostJournal& journal) : journal(journal) {}
        ~TickCounter() override { journal.note("delete tickCounter"); }
        TickCounter(const TickCounter&) = delete;
        TickCounter& operator=(const TickCounter&) = delete;
        int elapsed() override;

    private:
        HostJournal& journal;
    };

    HostJournal journal;
    RoofControllerPort* serialPort;
    Facade* hostFacade;
    Sleeper* sleeper;
    SettingsStore* settingsStore;
    Mutex* mutex;
    TickCounter* tickCounter;

private:
    bool handedOver = false;
};
