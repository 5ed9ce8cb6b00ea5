// The host's services of the Microsoft-ABI test host, and the driver made with them.
#include "MsvcHostServices.h"

#include "MsvcHostRuntime.h"
#include "X2Host.h"

int servicesDestroyed = 0;

DomeDriverInterface* makeDriver(SbPlugInFactory2Function factory, const char* port,
                                Services& services) {
    // The caller keeps pointers to these three to inspect them later, but the driver owns all six
    // services and destroys them, so the pointers die with it.
    services.port = new Win32SerialPort;
    services.settings = new HostSettings(port);
    services.mutex = new HostMutex;
    const int instance = 0;
    // Starts as neither null nor a real address, so that a factory that never writes its result is
    // told apart from one that stores null.
    void* made = reinterpret_cast<void*>(1);
    const int result =
        factory("YORL RoR controller", instance, services.port, new HostFacade, new HostSleeper,
                services.settings, nullptr, services.mutex, new HostTickCounter, &made);
    checkResult(result, 0, "sbPlugInFactory2 returns 0");
    check(made != nullptr && made != reinterpret_cast<void*>(1),
          "sbPlugInFactory2 hands back a driver");
    return static_cast<DomeDriverInterface*>(made);
}
