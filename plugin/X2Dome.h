#pragma once

#include <atomic>

#include "CYORL.h"
#include "DomeDriverInterface.h"
#include "SerialPortParams2Interface.h"

class BasicIniUtilInterface;
class BasicStringInterface;
class MutexInterface;
class SerXInterface;
class SleeperInterface;
class TheSkyXFacadeForDriversInterface;
class TickCountInterface;

// Holds the host mutex for the life of one locked driver operation, on every way out.
class MutexGuard {
public:
    explicit MutexGuard(MutexInterface* mutex);
    ~MutexGuard();
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    MutexInterface* mutex;
};

// The dome driver the host sees: a roll-off roof shown as a dome whose shutter is the roof. It
// owns the six host service objects it is given and lends the serial port to its controller.
class X2Dome : public DomeDriverInterface, public SerialPortParams2Interface {
public:
    static constexpr int kPortNameBufferSize = 1000;

    X2Dome(const char* displayName, const int& instanceIndex, SerXInterface* serialPort,
           TheSkyXFacadeForDriversInterface* hostFacade, SleeperInterface* sleeper,
           BasicIniUtilInterface* settingsStore, MutexInterface* mutex,
           TickCountInterface* tickCounter);
#if defined(YORL_MSVC_SHAPED)
    // The one destructor slot of the Microsoft ABI, through which the host deletes the driver.
    ~X2Dome();
    void* deletingDestructor(unsigned int flags) override;
#else
    ~X2Dome() override;
#endif
    X2Dome(const X2Dome&) = delete;
    X2Dome& operator=(const X2Dome&) = delete;

    // DriverRootInterface
    int deviceType() override;
    int queryAbstraction(const char* identifier, void** answer) override;

    // LinkInterface
    int establishLink() override;
    int terminateLink() override;
    bool isLinked() const override;

    // HardwareInfoInterface
    void deviceInfoNameShort(BasicStringInterface& text) const override;
    void deviceInfoNameLong(BasicStringInterface& text) const override;
    void deviceInfoDetailedDescription(BasicStringInterface& text) const override;
    void deviceInfoFirmwareVersion(BasicStringInterface& text) override;
    void deviceInfoModel(BasicStringInterface& text) override;

    // DriverInfoInterface
    void driverInfoDetailedInfo(BasicStringInterface& text) const override;
    double driverInfoVersion() const override;

    // DomeDriverInterface
    int dapiGetAzEl(double* azimuth, double* elevation) override;
    int dapiGotoAzEl(double azimuth, double elevation) override;
    int dapiAbort() override;
    int dapiOpen() override;
    int dapiClose() override;
    int dapiPark() override;
    int dapiUnpark() override;
    int dapiFindHome() override;
    int dapiIsGotoComplete(bool* complete) override;
    int dapiIsOpenComplete(bool* complete) override;
    int dapiIsCloseComplete(bool* complete) override;
    int dapiIsParkComplete(bool* complete) override;
    int dapiIsUnparkComplete(bool* complete) override;
    int dapiIsFindHomeComplete(bool* complete) override;
    int dapiSync(double azimuth, double elevation) override;

    // SerialPortParams2Interface
    void portName(BasicStringInterface& name) const override;
    void setPortName(const char* name) override;
    unsigned int baudRate() const override;
    void setBaudRate(unsigned int baudRate) override;
    bool isBaudRateFixed() const override;
    SerXInterface::Parity parity() const override;
    void setParity(const SerXInterface::Parity& parity) override;
    bool isParityFixed() const override;

    // Writes the serial port name to use into buffer, NUL-terminated within size bytes: the stored
    // name, or the default when none is stored.
    void portNameOnToCharPtr(char* buffer, const int& size) const;

private:
    // Takes the host mutex, answers 215 when not linked, else runs the operation; any exception
    // becomes 206.
    template <typename Operation>
    int linkedOperation(Operation&& operation) noexcept;
    int completionCheck(int (CYORL::*check)(bool&), bool* complete);

    SerXInterface* serialPort;
    TheSkyXFacadeForDriversInterface* hostFacade;
    SleeperInterface* sleeper;
    BasicIniUtilInterface* settingsStore;
    MutexInterface* mutex;
    TickCountInterface* tickCounter;
    // Kept as the host gave it; the driver has no use for it.
    [[maybe_unused]] int instanceIndex;
    std::atomic<bool> linked;
    CYORL controller;
};
