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

}  // namespace

MutexGuard::MutexGuard(MutexInterface* mutex) : mutex(mutex) {
    if (mutex != nullptr) mutex->lock();
}

MutexGuard::~MutexGuard() {
    if (mutex != nullptr) mutex->unlock();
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
    MutexGuard guard(mutex);
    char port[kPortNameBufferSize];
    portNameOnToCharPtr(port, kPortNameBufferSize);
    const int result = controller.Connect(port);
    linked = result == 0;
    return result;
}

int X2Dome::terminateLink() {
    MutexGuard guard(mutex);
    controller.Disconnect();
    linked = false;
    return ResultCode::Success;
}

bool X2Dome::isLinked() const {
    return linked;
}

void X2Dome::deviceInfoNameShort(BasicStringInterface& text) const {
    text.assign(kNameShort);
}

void X2Dome::deviceInfoNameLong(BasicStringInterface& text) const {
    text.assign(kNameLong);
}

void X2Dome::deviceInfoDetailedDescription(BasicStringInterface& text) const {
    text.assign(kDetailedDescription);
}

void X2Dome::deviceInfoFirmwareVersion(BasicStringInterface& text) {
    text.assign(kFirmwareVersion);
}

void X2Dome::deviceInfoModel(BasicStringInterface& text) {
    text.assign(kModel);
}

void X2Dome::driverInfoDetailedInfo(BasicStringInterface& text) const {
    text.assign(kDriverDetailedInfo);
}

double X2Dome::driverInfoVersion() const {
    return kDriverVersion;
}

int X2Dome::dapiGetAzEl(double* azimuth, double* elevation) {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    // The host's pointers are optional: a null one simply receives nothing.
    if (azimuth != nullptr) *azimuth = controller.getCurrentAz();
    if (elevation != nullptr) *elevation = controller.getCurrentEl();
    return ResultCode::Success;
}

int X2Dome::dapiGotoAzEl(double azimuth, double /*elevation*/) {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    return folded(controller.gotoAzimuth(azimuth));
}

int X2Dome::dapiAbort() {
    MutexGuard guard(mutex);
    // Stopping the roof is always attempted, linked or not; success is reported only when both
    // halves of the stop pair went out, so nobody is told of a stop that was never sent.
    return folded(controller.abortMove());
}

int X2Dome::dapiOpen() {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    return folded(controller.openRoof());
}

int X2Dome::dapiClose() {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    return folded(controller.closeRoof());
}

int X2Dome::dapiPark() {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    controller.parkDome();
    return ResultCode::Success;
}

int X2Dome::dapiUnpark() {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    controller.unparkDome();
    return ResultCode::Success;
}

int X2Dome::dapiFindHome() {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    controller.findHome();
    return ResultCode::Success;
}

int X2Dome::completionCheck(int (CYORL::*check)(bool&), bool* complete) {
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    // A null flag from the host is answered through a local one, so the poll still happens and a
    // finished move still gets its stop pair.
    bool unseen = false;
    return folded((controller.*check)(complete != nullptr ? *complete : unseen));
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
    MutexGuard guard(mutex);
    if (!linked) return ResultCode::NotLinked;
    return folded(controller.syncDome(azimuth, elevation));
}

void X2Dome::portName(BasicStringInterface& name) const {
    char port[kPortNameBufferSize];
    portNameOnToCharPtr(port, kPortNameBufferSize);
    name.assign(port);
}

void X2Dome::setPortName(const char* name) {
    // A null name is no name: storing it would hand the store a null text.
    if (name == nullptr) return;
    if (settingsStore != nullptr) settingsStore->writeString(kSettingsSection, kPortNameKey, name);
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
