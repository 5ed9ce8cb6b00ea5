/*
 * Makes the host's services, hands them to the plug-in's factory as raw pointers and accepts the
 * result only if it is a dome driver with serial port settings. The constructors differ in where
 * the settings come from and who makes the port, and all end in adopt. Ownership changes hands at
 * one point there: the services belong to adopt until the factory has given a driver, and to the
 * driver afterwards.
 */
#include "HostedDriver.h"

#include "DriverRootInterface.h"
#include "HostDefaultPortStore.h"
#include "HostError.h"
#include "HostServices.h"
#include "PlugInEntryPoints.h"
#include "PlugInLibrary.h"
#include "RunOnlySettingsStore.h"

namespace yorl {

namespace {

// The record is shared because the store itself goes to the driver, while settingsWrites_ still
// reaches what was recorded.
HostObjectPtr<BasicIniUtilInterface> iniSettings(
    const std::string& settingsPath, const std::shared_ptr<SettingsWriteRecord>& writes) {
    return makeHostObject<RecordingSettingsStore>(makeHostObject<IniSettingsStore>(settingsPath),
                                                  writes);
}

// Fits SerialPortMaker, so the constructors that take no maker pass this function instead.
HostObjectPtr<SerXInterface> termiosPort(std::shared_ptr<WireObserver> wire) {
    return makeHostObject<SerialPort>(std::move(wire));
}

}  // namespace

HostedDriver::HostedDriver(const PlugInLibrary& plugIn, const HostIdentity& host,
                           const std::string& settingsPath,
                           const std::optional<std::string>& portForThisRun, std::ostream* trace)
    : wire_(std::make_shared<WireMonitor>(trace)),
      settingsWrites_(std::make_shared<SettingsWriteRecord>()) {
    adopt(plugIn, iniSettings(settingsPath, settingsWrites_), host.name, termiosPort,
          portForThisRun);
}

// The store handed over is used without a recorder around it; only the constructor that takes a
// settings path connects settingsWrites_ to a store.
HostedDriver::HostedDriver(const PlugInLibrary& plugIn, const HostIdentity& host,
                           HostObjectPtr<BasicIniUtilInterface> settings, std::ostream* trace,
                           const std::optional<std::string>& portForThisRun)
    : wire_(std::make_shared<WireMonitor>(trace)),
      settingsWrites_(std::make_shared<SettingsWriteRecord>()) {
    adopt(plugIn, std::move(settings), host.name, termiosPort, portForThisRun);
}

HostedDriver::HostedDriver(const PlugInLibrary& plugIn, const HostIdentity& host,
                           HostObjectPtr<BasicIniUtilInterface> settings, std::ostream* trace,
                           const SerialPortMaker& makePort,
                           const std::optional<std::string>& portForThisRun)
    : wire_(std::make_shared<WireMonitor>(trace)),
      settingsWrites_(std::make_shared<SettingsWriteRecord>()) {
    adopt(plugIn, std::move(settings), host.name, makePort, portForThisRun);
}

void HostedDriver::adopt(const PlugInLibrary& plugIn, HostObjectPtr<BasicIniUtilInterface> settings,
                         const std::string& hostName, const SerialPortMaker& makePort,
                         const std::optional<std::string>& portForThisRun) {
    // The wrapper added last is asked first: a read meets RunOnlySettingsStore when this run has
    // its own port, then HostDefaultPortStore, then the store handed in.
    settings = makeHostObject<HostDefaultPortStore>(std::move(settings));
    if (portForThisRun) settings = makeHostObject<RunOnlySettingsStore>(std::move(settings));
    // The constructors make wire_ before they call adopt, so the port has its monitor from the
    // start.
    HostObjectPtr<SerXInterface> serialPort = makePort(wire_);
    auto hostFacade = makeHostObject<HostFacade>();
    auto sleeper = makeHostObject<SystemSleeper>();
    auto mutex = makeHostObject<StdMutex>();
    auto tickCounter = makeHostObject<SystemTickCounter>();

    const int instanceIndex = 0;
    // Starts as null so that a factory that leaves it untouched is seen as having made no driver.
    void* driver = nullptr;
    const int result = plugIn.factory()(hostName.c_str(), instanceIndex, serialPort.get(),
                                        hostFacade.get(), sleeper.get(), settings.get(), nullptr,
                                        mutex.get(), tickCounter.get(), &driver);
    // The pointer decides, and the result number only goes into the message. On this throw the
    // smart pointers still own the services and destroy them.
    if (driver == nullptr) {
        throw HostError(
            HostError::Kind::NoDriver,
            plugIn.path() + " made no driver (factory result " + std::to_string(result) + ")");
    }
    // From here on the services are the driver's.
    (void)serialPort.release();
    (void)hostFacade.release();
    (void)sleeper.release();
    (void)settings.release();
    (void)mutex.release();
    (void)tickCounter.release();
    // Every driver's root interface sits at the address the factory hands out.
    driver_.reset(static_cast<DriverRootInterface*>(driver));

    // driver_ owns the driver by now, so a throw from here on destroys it as the constructor is
    // left.
    const int deviceType = driver_->deviceType();
    if (deviceType != kDeviceTypeDome) {
        throw HostError(HostError::Kind::NotADomePlugIn,
                        plugIn.path() + " is not a dome plug-in: its driver is of device type " +
                            std::to_string(deviceType));
    }
    // A dome driver begins with its root interface, so the dome view shares the address.
    dome_ = static_cast<DomeDriverInterface*>(driver_.get());

    // Null after the query means that the interface is not offered. The name asked for settles
    // which type the pointer may be cast to, as a void pointer carries no check of its own.
    void* parameters = nullptr;
    dome_->queryAbstraction(kSerialPortParams2InterfaceName, &parameters);
    if (parameters == nullptr) {
        throw HostError(HostError::Kind::NoDriver,
                        plugIn.path() + " offers no serial port settings");
    }
    serialParameters_ = static_cast<SerialPortParams2Interface*>(parameters);
    // The same condition put RunOnlySettingsStore around the settings above, so it is in place
    // before the plug-in is given this name.
    if (portForThisRun) serialParameters_->setPortName(portForThisRun->c_str());
}

HostedDriver::~HostedDriver() = default;

// No null test is needed, since adopt throws rather than leave serialParameters_ unset.
std::string HostedDriver::portName() const {
    return textFrom([this](BasicStringInterface& name) { serialParameters_->portName(name); });
}

}  // namespace yorl
