#pragma once

class BasicIniUtilInterface;
class BasicStringInterface;
class MutexInterface;
class SerXInterface;
class SleeperInterface;
class TheSkyXFacadeForDriversInterface;
class TickCountInterface;

// The two functions a plug-in exports under these plain names, as the host looks them up.
extern "C" {

// Assigns the plug-in's name; returns 0.
typedef int (*SbPlugInName2Function)(BasicStringInterface& name);

// Creates one driver and stores its address through newDriver; returns 0. The driver takes
// ownership of the six service objects. The seventh argument is reserved and ignored.
typedef int (*SbPlugInFactory2Function)(const char* displayName, const int& instanceIndex,
                                        SerXInterface* serialPort,
                                        TheSkyXFacadeForDriversInterface* hostFacade,
                                        SleeperInterface* sleeper,
                                        BasicIniUtilInterface* settingsStore, void* reserved,
                                        MutexInterface* mutex, TickCountInterface* tickCounter,
                                        void** newDriver);
}

inline constexpr const char kPlugInNameFunction[] = "sbPlugInName2";
inline constexpr const char kPlugInFactoryFunction[] = "sbPlugInFactory2";

// The device-type code of a dome.
inline constexpr int kDeviceTypeDome = 5;
