// Compiled for the Microsoft C++ ABI only, never linked: a constructor for a class derived from
// each host interface makes the compiler lay out and emit that interface's virtual-function
// tables, which MsvcVtableLayout.cmake reads from the compiler's layout dump.
#include "X2Host.h"

#define YORL_PROBE(Interface)             \
    struct Probe##Interface : Interface { \
        Probe##Interface();               \
    };                                    \
    Probe##Interface::Probe##Interface() = default;

// NOLINTBEGIN
YORL_PROBE(BasicIniUtilInterface)
YORL_PROBE(BasicStringInterface)
YORL_PROBE(DomeDriverInterface)
YORL_PROBE(DriverInfoInterface)
YORL_PROBE(DriverRootInterface)
YORL_PROBE(HardwareInfoInterface)
YORL_PROBE(LinkInterface)
YORL_PROBE(MutexInterface)
YORL_PROBE(SerXInterface)
YORL_PROBE(SerialPortParams2Interface)
YORL_PROBE(SleeperInterface)
YORL_PROBE(TheSkyXFacadeForDriversInterface)
YORL_PROBE(TickCountInterface)
// NOLINTEND

// The driver's shape: the dome interface first, the serial port parameters second, so that the
// dump gives the offset of each part the host reaches the driver through.
struct ProbeDriver : DomeDriverInterface, SerialPortParams2Interface {  // NOLINT
    ProbeDriver();
};
ProbeDriver::ProbeDriver() = default;
