// The two functions the host looks up by name. Everything else in the library is hidden.
#include "PlugInEntryPoints.h"

#include "BasicStringInterface.h"
#include "ResultCodes.h"
#include "X2Dome.h"

#if defined(_WIN32)
#define YORL_EXPORT __declspec(dllexport)
#else
#define YORL_EXPORT __attribute__((visibility("default")))
#endif

namespace {
constexpr char kPlugInName[] = "X2Dome YORL";
}

// Neither function lets an exception reach the host, which was not built to expect one.
extern "C" YORL_EXPORT int sbPlugInName2(BasicStringInterface& name) {
    try {
        name.assign(kPlugInName);
    } catch (...) {
        return ResultCode::CommandFailed;
    }
    return ResultCode::Success;
}

extern "C" YORL_EXPORT int sbPlugInFactory2(const char* displayName, const int& instanceIndex,
                                            SerXInterface* serialPort,
                                            TheSkyXFacadeForDriversInterface* hostFacade,
                                            SleeperInterface* sleeper,
                                            BasicIniUtilInterface* settingsStore,
                                            void* /*reserved*/, MutexInterface* mutex,
                                            TickCountInterface* tickCounter, void** newDriver) {
    // Without a place for the driver none is made, and the services stay the host's, as when the
    // driver cannot be allocated.
    if (newDriver == nullptr) return ResultCode::Success;
    *newDriver = nullptr;
    try {
        DomeDriverInterface* driver = new X2Dome(displayName, instanceIndex, serialPort, hostFacade,
                                                 sleeper, settingsStore, mutex, tickCounter);
        *newDriver = driver;
    } catch (...) {
        // No driver was made, so the services stay the host's.
        return ResultCode::CommandFailed;
    }
    return ResultCode::Success;
}
