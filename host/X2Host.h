#pragma once

// Everything the host declares for its plug-ins: the service objects it hands a driver, the
// interfaces through which it calls the driver, the plug-in entry points and the result codes.
#include "BasicIniUtilInterface.h"
#include "BasicStringInterface.h"
#include "DomeDriverInterface.h"
#include "DriverInfoInterface.h"
#include "DriverRootInterface.h"
#include "HardwareInfoInterface.h"
#include "LinkInterface.h"
#include "MutexInterface.h"
#include "PlugInEntryPoints.h"
#include "ResultCodes.h"
#include "SerXInterface.h"
#include "SerialPortParams2Interface.h"
#include "SleeperInterface.h"
#include "TheSkyXFacadeForDriversInterface.h"
#include "TickCountInterface.h"
