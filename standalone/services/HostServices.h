#pragma once

// The services that a standalone host hands the plug-in, in place of TheSkyX's own.
#include "HostFacade.h"
#include "HostString.h"
#include "IniSettingsStore.h"
#include "SerialPort.h"
#include "StdMutex.h"
#include "SystemSleeper.h"
#include "SystemTickCounter.h"
#include "WireObserver.h"
