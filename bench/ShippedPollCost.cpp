// Runs a fixed number of completion polls on the plug-in as it ships and as the host calls it:
// the shared library loaded with dlopen, a driver made by its exported factory and handed the six
// host services, linked, then asked dapiIsCloseComplete of a closed roof, whose status reply
// ("closed,safe,not_moving_c#") is the longest the controller gives. An instruction
// counter (callgrind) gives a repeatable cost per poll; the heap allocations per poll are printed
// here (the program's operator new counts the library's allocations too, since the library takes
// operator new from the program).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AllocationCounter.h"
#include "BasicIniUtilInterface.h"
#include "DomeDriverInterface.h"
#include "MutexInterface.h"
#include "PlugInEntryPoints.h"
#include "ReplayingPort.h"
#include "SerXInterface.h"
#include "SleeperInterface.h"
#include "TheSkyXFacadeForDriversInterface.h"
#include "TickCountInterface.h"

namespace {

class QuietFacade : public TheSkyXFacadeForDriversInterface {
public:
    int version() override { return 10000; }
};

class NoSleep : public SleeperInterface {
public:
    int sleep(const int&) override { return 0; }
};

// No port stored: the driver uses its default name, which the replaying port accepts.
class EmptySettings : public BasicIniUtilInterface {
public:
    int readString(const char*, const char*, const char* defaultValue, char* out,
                   int outSize) override {
        if (out == nullptr || outSize < 1) return 1;
        (void)std::snprintf(out, static_cast<std::size_t>(outSize), "%s",
                            defaultValue != nullptr ? defaultValue : "");
        return 0;
    }
    int writeString(const char*, const char*, const char*) override { return 0; }
};

class FreeMutex : public MutexInterface {
public:
    int lock() override { return 0; }
    int unlock() override { return 0; }
};

// Every call a millisecond later, so that no wait in the driver can last.
class SteppingTicks : public TickCountInterface {
public:
    int elapsed() override { return ++now; }

private:
    int now = 0;
};

}  // namespace

// Not inlined, so that callgrind can collect exactly this function.
__attribute__((noinline)) int runPolls(DomeDriverInterface& dome, int polls) {
    int failures = 0;
    for (int i = 0; i < polls; ++i) {
        bool complete = false;
        if (dome.dapiIsCloseComplete(&complete) != 0 || !complete) ++failures;
    }
    return failures;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)std::fprintf(stderr, "usage: %s PLUGIN [POLLS]\n", argv[0]);
        return 2;
    }
    const int polls = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 1000;
    if (polls <= 0) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Read once, before any thread of ours is started.
        (void)std::fprintf(stderr, "cannot load %s: %s\n", argv[1],
                           dlerror());  // NOLINT(concurrency-mt-unsafe)
        return 2;
    }
    const auto factory =
        reinterpret_cast<SbPlugInFactory2Function>(dlsym(library, kPlugInFactoryFunction));
    if (factory == nullptr) {
        (void)std::fprintf(stderr, "%s has no %s\n", argv[1], kPlugInFactoryFunction);
        return 2;
    }
    void* driver = nullptr;
    const int instance = 0;
    const int made = factory(
        "bench", instance,
        new ReplayingPort("closed,safe,not_moving_c#", "YORL roll-off roof controller 1.0#"),
        new QuietFacade, new NoSleep, new EmptySettings, nullptr, new FreeMutex, new SteppingTicks,
        &driver);
    if (made != 0 || driver == nullptr) {
        (void)std::fprintf(stderr, "the factory made no driver (%d)\n", made);
        return 2;
    }
    // A dome driver begins with its root interface, so the dome view shares the address.
    auto* dome = static_cast<DomeDriverInterface*>(static_cast<DriverRootInterface*>(driver));
    if (const int linked = dome->establishLink(); linked != 0) {
        (void)std::fprintf(stderr, "the link failed (%d)\n", linked);
        return 1;
    }
    const std::size_t before = allocationCount();
    const int failures = runPolls(*dome, polls);
    const std::size_t after = allocationCount();
    (void)std::printf("polls %d\nallocations per poll %.2f\n", polls,
                      static_cast<double>(after - before) / polls);
    dome->terminateLink();
    delete static_cast<DriverRootInterface*>(driver);
    if (failures != 0) {
        (void)std::fprintf(stderr, "%d polls did not report the roof closed\n", failures);
        return 1;
    }
    return 0;
}
