#include "HostedDriver.h"

#include "DriverRootInterface.h"
#include "Failure.h"
#include "HostServices.h"
#include "PlugInEntryPoints.h"
#include "PlugInLibrary.h"
#include "PortOverrideStore.h"

namespace {

constexpr char kDisplayName[] = "yorlctl";

}  // namespace

HostedDriver::HostedDriver(const PlugInLibrary& plugIn, const std::string& settingsPath,
                           const std::optional<std::string>& portOverride, std::ostream* trace)
    : wire_(std::make_shared<WireMonitor>(trace)) {
    auto store = std::make_unique<IniSettingsStore>(settingsPath);
    std::unique_ptr<BasicIniUtilInterface> settings;
    if (portOverride) {
        settings = std::make_unique<PortOverrideStore>(std::move(store), *portOverride);
    } else {
        settings = std::move(store);
    }
    auto serialPort = std::make_unique<SerialPort>(wire_);
    auto hostFacade = std::make_unique<HostFacade>();
    auto sleeper = std::make_unique<SystemSleeper>();
    auto mutex = std::make_unique<StdMutex>();
    auto tickCounter = std::make_unique<SystemTickCounter>();

    const int instanceIndex = 0;
    void* driver = nullptr;
    const int result = plugIn.factory()(kDisplayName, instanceIndex, serialPort.get(),
                                        hostFacade.get(), sleeper.get(), settings.get(), nullptr,
                                        mutex.get(), tickCounter.get(), &driver);
    if (driver == nullptr) {
        throw Failure(
            ExitStatus::kUsageOrSetup,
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

    const int deviceType = driver_->deviceType();
    if (deviceType != kDeviceTypeDome) {
        throw Failure(ExitStatus::kUsageOrSetup, plugIn.path() +
                                                     " is not a dome plug-in: its driver is of "
                                                     "device type " +
                                                     std::to_string(deviceType));
    }
    // A dome driver begins with its root interface, so the dome view shares the address.
    dome_ = static_cast<DomeDriverInterface*>(driver_.get());

    void* parameters = nullptr;
    dome_->queryAbstraction(kSerialPortParams2InterfaceName, &parameters);
    if (parameters == nullptr) {
        throw Failure(ExitStatus::kUsageOrSetup, plugIn.path() + " offers no serial port settings");
    }
    serialParameters_ = static_cast<SerialPortParams2Interface*>(parameters);
}

HostedDriver::~HostedDriver() = default;

std::string HostedDriver::portName() const {
    HostString name;
    serialParameters_->portName(name);
    return name.str();
}
