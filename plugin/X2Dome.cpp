#include "X2Dome.h"

#include <cstring>
#include <new>

#include "BasicIniUtilInterface.h"
#include "BasicStringInterface.h"
#include "MutexInterface.h"
#include "PlugInEntryPoints.h"
#include "ResultCodes.h"
#include "SerXInterface.h"
#include "SleeperInterface.h"
#include "TheSkyXFacadeForDriversInterface.h"
#include "TickCountInterface.h"

namespace {

constexpr char kSettingsSection[] = "YORL";
constexpr char kPortNameKey[] = "PortName";
constexpr char kDefaultPortName[] = "/dev/cu.KeySerial1";

constexpr char kNameShort[] = "YORL RoR controller";
constexpr char kNameLong[] = "Quorvel YORL RoR controller";
constexpr char kDetailedDescription[] = "Quorvel YORL RoR controller";
constexpr char kFirmwareVersion[] = "N/A";
constexpr char kModel[] = "YORL RoR controller";
constexpr char kDriverDetailedInfo[] = "YORL RoR controller X2 plugin by Olvenar";
constexpr double kDriverVersion = 1.0;

// A host service goes back to the side that made it: in the Microsoft ABI through its own
// deleting destructor, so that the host's allocator frees what the host allocated.
template <typename Service>
void releaseService(Service* service) {
    if (service == nullptr) return;
#if defined(YORL_MSVC_SHAPED)
    service->deletingDestructor(YORL_DELETING_DESTRUCTOR_FREES);
#else
    delete service;
#endif
}

// Folds any controller failure into the one code the host knows for it.
int folded(int controllerResult) {
    return controllerResult == 0 ? ResultCode::Success : ResultCode::CommandFailed;
}

// Runs one entry the host calls, turning any exception (an allocation failure included) into the
// code the host understands: nothing may unwind into the host, which was not built to expect it.
template <typename Operation>
auto caught(Operation&& operation, decltype(operation()) onFailure) noexcept
    -> decltype(operation()) {
    try {
        return operation();
    } catch (...) {
        return onFailure;
    }
}

template <typename Operation>
void caughtVoid(Operation&& operation) noexcept {
    try {
        operation();
    } catch (...) {
        // Nothing to report through a void entry: the host keeps what it had.
    }
}

// Keeps a stop pending for as long as a dapiAbort runs: from before the host mutex is asked
// for, so that the operation holding it gives way, until the stop pair went out.
class PendingStop {
public:
    explicit PendingStop(CYORL& controller) : controller(controller) {
        controller.beginPendingStop();
    }
    ~PendingStop() { controller.endPendingStop(); }
    PendingStop(const PendingStop&) = delete;
    PendingStop& operator=(const PendingStop&) = delete;

private:
    CYORL& controller;
};

}  // namespace

MutexGuard::MutexGuard(MutexInterface* mutex) : mutex(mutex) {
    if (mutex != nullptr) mutex->lock();
}

MutexGuard::~MutexGuard() {
    if (mutex == nullptr) return;
    // An unlock that throws must not end the program from a destructor.
    try {
        mutex->unlock();
    } catch (...) {
    }
}

X2Dome::X2Dome(const char* /*displayName*/, const int& instanceIndex, SerXInterface* serialPort,
               TheSkyXFacadeForDriversInterface* hostFacade, SleeperInterface* sleeper,
               BasicIniUtilInterface* settingsStore, MutexInterface* mutex,
               TickCountInterface* tickCounter)
    : serialPort(serialPort),
      hostFacade(hostFacade),
      sleeper(sleeper),
      settingsStore(settingsStore),
      mutex(mutex),
      tickCounter(tickCounter),
      instanceIndex(instanceIndex),
      linked(false) {
    controller.setSerialPort(serialPort);
    controller.setSleeper(sleeper);
}

X2Dome::~X2Dome() {
    releaseService(serialPort);
    releaseService(hostFacade);
    releaseService(sleeper);
    releaseService(settingsStore);
    releaseService(mutex);
    releaseService(tickCounter);
}

#if defined(YORL_MSVC_SHAPED)
// The host deletes the driver with flags 1 and may destroy it in place with 0. Any other bit is
// ignored: the factory makes every driver as one object of the plug-in's own allocator, so it is
// destroyed as one and freed there, never treated as the array that Microsoft's bit 1 names.
void* X2Dome::deletingDestructor(unsigned int flags) {
    this->~X2Dome();
    if ((flags & YORL_DELETING_DESTRUCTOR_FREES) != 0) ::operator delete(this);
    return this;
}
#endif

int X2Dome::deviceType() {
    return kDeviceTypeDome;
}

int X2Dome::queryAbstraction(const char* identifier, void** answer) {
    if (answer == nullptr) return ResultCode::Success;
    *answer = nullptr;
    if (identifier != nullptr && std::strcmp(identifier, kSerialPortParams2InterfaceName) == 0)
        *answer = static_cast<SerialPortParams2Interface*>(this);
    return ResultCode::Success;
}

int X2Dome::establishLink() {
    return caught(
        [this] {
            MutexGuard guard(mutex);
            try {
                char port[kPortNameBufferSize];
                portNameOnToCharPtr(port, kPortNameBufferSize);
                const int result = controller.Connect(port);
                linked = result == 0;
                return result;
            } catch (...) {
                // A link that ends in an exception is no link.
                linked = false;
                throw;
            }
        },
        ResultCode::CommandFailed);
}

int X2Dome::terminateLink() {
    return caught(
        [this] {
            MutexGuard guard(mutex);
            // The host asked for no link: it has none afterwards, even when closing failed.
            try {
                controller.Disconnect();
            } catch (...) {
                linked = false;
                throw;
            }
            linked = false;
            return ResultCode::Success;
        },
        ResultCode::CommandFailed);
}

bool X2Dome::isLinked() const {
    return linked;
}

void X2Dome::deviceInfoNameShort(BasicStringInterface& text) const {
    caughtVoid([&] { text.assign(kNameShort); });
}

void X2Dome::deviceInfoNameLong(BasicStringInterface& text) const {
    caughtVoid([&] { text.assign(kNameLong); });
}

void X2Dome::deviceInfoDetailedDescription(BasicStringInterface& text) const {
    caughtVoid([&] { text.assign(kDetailedDescription); });
}

void X2Dome::deviceInfoFirmwareVersion(BasicStringInterface& text) {
    caughtVoid([&] { text.assign(kFirmwareVersion); });
}

void X2Dome::deviceInfoModel(BasicStringInterface& text) {
    caughtVoid([&] { text.assign(kModel); });
}

void X2Dome::driverInfoDetailedInfo(BasicStringInterface& text) const {
    caughtVoid([&] { text.assign(kDriverDetailedInfo); });
}

double X2Dome::driverInfoVersion() const {
    return kDriverVersion;
}

template <typename Operation>
int X2Dome::linkedOperation(Operation&& operation) noexcept {
    return caught(
        [&] {
            MutexGuard guard(mutex);
            if (!linked) return ResultCode::NotLinked;
            return operation();
        },
        ResultCode::CommandFailed);
}

int X2Dome::dapiGetAzEl(double* azimuth, double* elevation) {
    return linkedOperation([&] {
        // The host's pointers are optional: a null one simply receives nothing.
        if (azimuth != nullptr) *azimuth = controller.getCurrentAz();
        if (elevation != nullptr) *elevation = controller.getCurrentEl();
        return ResultCode::Success;
    });
}

int X2Dome::dapiGotoAzEl(double azimuth, double /*elevation*/) {
    return linkedOperation([&] { return folded(controller.gotoAzimuth(azimuth)); });
}

int X2Dome::dapiAbort() {
    return caught(
        [this] {
            PendingStop stop(controller);
            MutexGuard guard(mutex);
            // Stopping the roof is always attempted, linked or not; success is reported only
            // when both halves of the stop pair went out, so nobody is told of a stop that was
            // never sent.
            return folded(controller.abortMove());
        },
        ResultCode::CommandFailed);
}

int X2Dome::dapiOpen() {
    return linkedOperation([this] { return folded(controller.openRoof()); });
}

int X2Dome::dapiClose() {
    return linkedOperation([this] { return folded(controller.closeRoof()); });
}

int X2Dome::dapiPark() {
    return linkedOperation([this] {
        controller.parkDome();
        return ResultCode::Success;
    });
}

int X2Dome::dapiUnpark() {
    return linkedOperation([this] {
        controller.unparkDome();
        return ResultCode::Success;
    });
}

int X2Dome::dapiFindHome() {
    return linkedOperation([this] {
        controller.findHome();
        return ResultCode::Success;
    });
}

int X2Dome::completionCheck(int (CYORL::*check)(bool&), bool* complete) {
    return linkedOperation([&] {
        // A null flag from the host is answered through a local one, so the poll still happens
        // and a finished move still gets its stop pair.
        bool unseen = false;
        return folded((controller.*check)(complete != nullptr ? *complete : unseen));
    });
}

int X2Dome::dapiIsGotoComplete(bool* complete) {
    return completionCheck(&CYORL::isGoToComplete, complete);
}

int X2Dome::dapiIsOpenComplete(bool* complete) {
    return completionCheck(&CYORL::isOpenComplete, complete);
}

int X2Dome::dapiIsCloseComplete(bool* complete) {
    return completionCheck(&CYORL::isCloseComplete, complete);
}

int X2Dome::dapiIsParkComplete(bool* complete) {
    return completionCheck(&CYORL::isParkComplete, complete);
}

int X2Dome::dapiIsUnparkComplete(bool* complete) {
    return completionCheck(&CYORL::isUnparkComplete, complete);
}

int X2Dome::dapiIsFindHomeComplete(bool* complete) {
    return completionCheck(&CYORL::isFindHomeComplete, complete);
}

int X2Dome::dapiSync(double azimuth, double elevation) {
    return linkedOperation([&] { return folded(controller.syncDome(azimuth, elevation)); });
}

void X2Dome::portName(BasicStringInterface& name) const {
    caughtVoid([&] {
        char port[kPortNameBufferSize];
        portNameOnToCharPtr(port, kPortNameBufferSize);
        name.assign(port);
    });
}

void X2Dome::setPortName(const char* name) {
    // A null name is no name: storing it would hand the store a null text.
    if (name == nullptr) return;
    caughtVoid([&] {
        if (settingsStore != nullptr)
            settingsStore->writeString(kSettingsSection, kPortNameKey, name);
    });
}

unsigned int X2Dome::baudRate() const {
    return CYORL::kBaudRate;
}

void X2Dome::setBaudRate(unsigned int /*baudRate*/) {}

bool X2Dome::isBaudRateFixed() const {
    return true;
}

SerXInterface::Parity X2Dome::parity() const {
    return SerXInterface::NoParity;
}

void X2Dome::setParity(const SerXInterface::Parity& /*parity*/) {}

bool X2Dome::isParityFixed() const {
    return true;
}

void X2Dome::portNameOnToCharPtr(char* buffer, const int& size) const {
    if (buffer == nullptr || size < 1) return;
    const std::size_t capacity = static_cast<std::size_t>(size);
    std::strncpy(buffer, kDefaultPortName, capacity - 1);
    buffer[capacity - 1] = '\0';
    if (settingsStore != nullptr)
        settingsStore->readString(kSettingsSection, kPortNameKey, buffer, buffer, size);
}
