#include "YorlRoof.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>

#include "HostKit.h"
#include "HostServices.h"
#include "InputRelay.h"
#include "MemorySettingsStore.h"
#include "ResultCodes.h"
#include "RoofWorker.h"

using yorl::ClientStop;
using yorl::HostedDriver;
using yorl::MovePoll;
using yorl::MoveRule;
using yorl::MoveVerdict;
using yorl::PlugInLibrary;
using yorl::printableText;
using yorl::resultText;
using yorl::secondsText;

namespace {

constexpr char kDefaultPort[] = "/dev/ttyUSB0";
constexpr char kUnsafeText[] = "the controller reports the roof unsafe";
constexpr char kMountLockText[] =
    "the mount is not parked: the mount policy keeps the roof where it is";
constexpr char kAbortedText[] = "the move was aborted";
constexpr auto kFirstPollDelay = std::chrono::milliseconds(10);
// Far longer than a request takes to reach libindi through the relay's bounded queue, so that a
// stop kept for a request libindi never hands on (one it reads otherwise than the relay did) holds
// moves back for no longer than this.
constexpr auto kLongestStopAheadWait = std::chrono::seconds(10);

enum MotionLight { kMovingLight, kOpenedLight, kClosedLight, kBetweenLight };
enum ReportText { kLastReplyText, kLastProblemText };
enum ParkSwitch { kParkSwitch, kUnparkSwitch };

// libindi leaves an empty text as no text at all.
std::string textOf(const IText& text) {
    return text.text != nullptr ? text.text : "";
}

std::string shownNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

bool named(const char* name, const char* wanted) {
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// Where the driver finds the plug-in: YORL_PLUGIN when set, else beside the driver program, as
// yorlctl finds it.
std::string plugInPath() {
    // Read once, before the event loop starts any thread.
    const char* chosen = std::getenv("YORL_PLUGIN");  // NOLINT(concurrency-mt-unsafe)
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return yorl::companionFilesOf(yorl::executableFolder(nullptr)).plugIn;
}

// The single device this driver program serves; libindidriver's own main and dispatch reach it.
const std::unique_ptr<YorlRoof> roof = std::make_unique<YorlRoof>(plugInPath());

// libindidriver ends the program with exit() when indiserver closes the driver's input.
void stopOnExit() {
    if (roof) roof->stopIfMoving();
}

// The ending signals are taken by the kit's thread, made before any other, which stops a
// moving roof before the program ends: a handler could not call the plug-in safely.
bool watchEndingSignals() {
    // A refused registration leaves only the signals to stop the roof; the value says so.
    const bool atExitRegistered = std::atexit(stopOnExit) == 0;
    yorl::StopSignals::installEndingAfterStop(stopOnExit);
    return atExitRegistered;
}

const bool endingSignalsWatched = watchEndingSignals();

// Made after the ending signals are routed, so that its thread leaves them to the kit's; it ends
// before the roof does. Without it (no descriptor or thread to be had) libindi reads the input
// itself, and a client's stop waits its turn. When the server goes away the roof stops at once,
// not once libindi has read whatever a flood left before the end.
const std::unique_ptr<yorl::InputRelay> inputRelay =
    yorl::InputRelay::onStandardInput([](ClientStop stop, const std::string& device,
                                         bool held) { roof->stopAskedAhead(stop, device, held); },
                                      stopOnExit);

}  // namespace

YorlRoof::YorlRoof(std::string plugInPath) : plugInPath_(std::move(plugInPath)) {
    setVersion(1, 1);
    // The plug-in opens the serial port itself: INDI's own serial connection would hold it first.
    setDomeConnection(CONNECTION_NONE);
    SetDomeCapability(DOME_CAN_ABORT | DOME_CAN_PARK | DOME_HAS_SHUTTER);
}

YorlRoof::~YorlRoof() {
    // The worker may be in a call into the plug-in: it ends before the plug-in goes.
    worker_.reset();
    stopTarget_ = nullptr;
}

const char* YorlRoof::getDefaultName() {
    return kDeviceName;
}

bool YorlRoof::initProperties() {
    INDI::Dome::initProperties();
    // A roll-off roof has two positions only: closed (parked) and open.
    SetParkDataType(PARK_NONE);
    // No simulation switch: the roof simulator yorl-sim stands in for the controller instead.
    addDebugControl();
    addConfigurationControl();
    addPollPeriodControl();
    // As on other roll-off roofs, the dome's motion buttons open and close the roof.
    IUFillSwitch(&DomeMotionS[DOME_CW], "DOME_CW", "Open", ISS_OFF);
    IUFillSwitch(&DomeMotionS[DOME_CCW], "DOME_CCW", "Close", ISS_OFF);
    // Parking is closing the roof and unparking opening it: both parts of the policy hold always.
    ShutterParkPolicyS[SHUTTER_CLOSE_ON_PARK].s = ISS_ON;
    ShutterParkPolicyS[SHUTTER_OPEN_ON_UNPARK].s = ISS_ON;
    ShutterParkPolicySP.p = IP_RO;

    IUFillText(&portT_[0], "PORT", "Port", kDefaultPort);
    IUFillTextVector(&portTP_, portT_, 1, getDeviceName(), "DEVICE_PORT", "Ports", CONNECTION_TAB,
                     IP_RW, 60, IPS_IDLE);

    IUFillNumber(&moveTimeoutN_[0], "SECONDS", "Move time-out (s)", "%.0f", 1, 3600, 10,
                 kDefaultMoveTimeoutSeconds);
    IUFillNumberVector(&moveTimeoutNP_, moveTimeoutN_, 1, getDeviceName(), "ROOF_MOVE_TIMEOUT",
                       "Roof move", OPTIONS_TAB, IP_RW, 60, IPS_IDLE);

    IUFillLight(&safetyL_[0], "SAFE", "Safe to move", IPS_IDLE);
    IUFillLightVector(&safetyLP_, safetyL_, 1, getDeviceName(), "ROOF_SAFETY", "Safety",
                      MAIN_CONTROL_TAB, IPS_IDLE);

    IUFillLight(&motionL_[kMovingLight], "MOVING", "Moving", IPS_IDLE);
    IUFillLight(&motionL_[kOpenedLight], "OPENED", "At rest open", IPS_IDLE);
    IUFillLight(&motionL_[kClosedLight], "CLOSED", "At rest closed", IPS_IDLE);
    IUFillLight(&motionL_[kBetweenLight], "BETWEEN", "Stopped between limits", IPS_IDLE);
    IUFillLightVector(&motionLP_, motionL_, 4, getDeviceName(), "ROOF_MOTION", "Motion",
                      MAIN_CONTROL_TAB, IPS_IDLE);

    IUFillText(&reportT_[kLastReplyText], "LAST_REPLY", "Last reply", "");
    IUFillText(&reportT_[kLastProblemText], "LAST_PROBLEM", "Last problem", "");
    IUFillTextVector(&reportTP_, reportT_, 2, getDeviceName(), "ROOF_CONTROLLER", "Controller",
                     MAIN_CONTROL_TAB, IP_RO, 60, IPS_IDLE);

    // The device is named by now; a stop the relay reads must name it.
    const std::lock_guard<std::mutex> lock(aheadMutex_);
    stopDevice_ = getDeviceName();
    return true;
}

void YorlRoof::ISGetProperties(const char* dev) {
    // The base device defines every property defined so far again for each request, so the
    // driver's own and the dome's always-present ones are defined here the first time only:
    // a client sees each property once per request.
    // The dome's override defines its properties on every request, so it is passed over on purpose.
    INDI::DefaultDevice::ISGetProperties(dev);  // NOLINT(bugprone-parent-virtual-call)
    if (configLoaded_) return;
    defineProperty(&ActiveDeviceTP);
    defineProperty(&MountPolicySP);
    // The port and the time-out are set before a connect; the report tells why a connect failed.
    defineProperty(&portTP_);
    defineProperty(&moveTimeoutNP_);
    defineProperty(&reportTP_);
    configLoaded_ = true;
    loadConfig(true, ActiveDeviceTP.name);
    loadConfig(true, MountPolicySP.name);
    loadConfig(true, portTP_.name);
    loadConfig(true, moveTimeoutNP_.name);
}

bool YorlRoof::updateProperties() {
    if (isConnected()) {
        // Where the controller said the roof stands when the link came up is in the park and
        // shutter properties before they are defined, so that no value goes out ahead of them.
        showRoofAt(showReply(linkReply_, false));
        INDI::Dome::updateProperties();
        defineProperty(&safetyLP_);
        defineProperty(&motionLP_);
        connectedPropertiesDefined_ = true;
        // The dome's own park flag and saved park data follow the controller too, now that the
        // park property is defined.
        if (roofAt_ == RoofAt::Closed && !isParked()) SetParked(true);
        if (roofAt_ == RoofAt::Open && isParked()) SetParked(false);
    } else {
        connectedPropertiesDefined_ = false;
        INDI::Dome::updateProperties();
        deleteProperty(safetyLP_.name);
        deleteProperty(motionLP_.name);
    }
    return true;
}

bool YorlRoof::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    const bool mine = named(dev, getDeviceName());
    if (mine && named(name, portTP_.name)) {
        const char* port =
            IUFindText(&portTP_, n > 0 ? names[0] : "") != nullptr && n > 0 ? texts[0] : nullptr;
        const std::optional<std::string> problem =
            port == nullptr ? std::optional<std::string>("no port name was given")
                            : yorl::portNameProblem(port);
        if (problem) {
            // A name cut to fit would open whatever device the cut name names.
            portTP_.s = IPS_ALERT;
            IDSetText(&portTP_, "The port was refused: %s; the port stays %s.", problem->c_str(),
                      printableText(textOf(portT_[0])).c_str());
            return true;
        }
        IUUpdateText(&portTP_, texts, names, n);
        portTP_.s = IPS_OK;
        IDSetText(&portTP_,
                  isConnected() ? "the roof uses the new port from the next connect" : nullptr);
        saveConfig(true, portTP_.name);
        return true;
    }
    if (mine && named(name, ActiveDeviceTP.name)) {
        // Another mount: nothing is known of its park state until it speaks.
        mountParked_ = false;
    }
    return INDI::Dome::ISNewText(dev, name, texts, names, n);
}

// Refuses a value out of range for a one-number property, with the reason, keeping the old
// value; true when it refused.
bool YorlRoof::refuseNumber(INumberVectorProperty& property, double values[], char* names[], int n,
                            const yorl::NumberRange& range) {
    const char* unit = range.unit == yorl::TimeUnit::Seconds ? "s" : "ms";
    for (int i = 0; i < n; ++i) {
        if (IUFindNumber(&property, names[i]) == nullptr) continue;
        const std::optional<std::string> problem = range.problem(values[i]);
        if (!problem) continue;
        property.s = IPS_ALERT;
        IDSetNumber(&property, "%s refused: %s; it stays %s %s.", property.name, problem->c_str(),
                    shownNumber(property.np[0].value).c_str(), unit);
        return true;
    }
    return false;
}

bool YorlRoof::ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                           int n) {
    const bool mine = named(dev, getDeviceName());
    if (mine && named(name, moveTimeoutNP_.name)) {
        if (refuseNumber(moveTimeoutNP_, values, names, n,
                         yorl::NumberRange{moveTimeoutN_[0].min, moveTimeoutN_[0].max})) {
            return true;
        }
        IUUpdateNumber(&moveTimeoutNP_, values, names, n);
        moveTimeoutNP_.s = IPS_OK;
        IDSetNumber(&moveTimeoutNP_, nullptr);
        saveConfig(true, moveTimeoutNP_.name);
        return true;
    }
    if (mine && named(name, "POLLING_PERIOD")) {
        INumberVectorProperty* period = getNumber("POLLING_PERIOD");
        if (period != nullptr && refuseNumber(*period, values, names, n,
                                              yorl::NumberRange{kFastestPollMs, kSlowestPollMs,
                                                                yorl::TimeUnit::Milliseconds})) {
            return true;
        }
    }
    return INDI::Dome::ISNewNumber(dev, name, values, names, n);
}

bool YorlRoof::ISSnoopDevice(XMLEle* root) {
    followMountPark(root);
    return INDI::Dome::ISSnoopDevice(root);
}

void YorlRoof::followMountPark(XMLEle* root) {
    const std::string mount = textOf(ActiveDeviceT[0]);
    if (mount != findXMLAttValu(root, "device") ||
        std::strcmp(findXMLAttValu(root, "name"), "TELESCOPE_PARK") != 0) {
        return;
    }
    if (std::strcmp(tagXMLEle(root), "delProperty") == 0) {
        mountParked_ = false;
        return;
    }
    bool parkOn = false;
    for (XMLEle* item = nextXMLEle(root, 1); item != nullptr; item = nextXMLEle(root, 0)) {
        if (std::strcmp(findXMLAttValu(item, "name"), "PARK") == 0) {
            parkOn = std::strstr(pcdataXMLEle(item), "On") != nullptr;
        }
    }
    // A mount on its way to the park position is not parked yet.
    const std::string state = findXMLAttValu(root, "state");
    mountParked_ = parkOn && state != "Busy" && state != "Alert";
}

// A roll-off roof sweeps over the mount both ways, so with "mount locks" chosen neither an opening
// nor a closing starts unless the mount is known to be parked.
bool YorlRoof::mountLocksRoof() const {
    return MountPolicyS[MOUNT_LOCKS].s == ISS_ON && !mountParked_;
}

bool YorlRoof::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                           int n) {
    std::optional<ClientStop> stop;
    if (named(dev, getDeviceName()) && name != nullptr) {
        std::vector<yorl::SwitchSetting> settings;
        settings.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
        for (int i = 0; i < n; ++i) {
            settings.push_back(
                yorl::SwitchSetting{names[i] != nullptr ? names[i] : "", states[i] == ISS_ON});
        }
        stop = yorl::clientStopOf(name, settings);
    }
    if (stop) takeStopAhead(*stop);
    const bool handled = newSwitch(dev, name, states, names, n, stop);
    // A stop taken for this request and not used (a motion stop with no motion to stop) stays
    // with it.
    stopAheadInHand_.reset();
    return handled;
}

void YorlRoof::forgetStaleStopsAhead() {
    const Clock::time_point now = Clock::now();
    while (!stopsAhead_.empty() && now - stopsAhead_.front().read > kLongestStopAheadWait) {
        stopsAhead_.pop_front();
    }
}

void YorlRoof::takeStopAhead(ClientStop stop) {
    const std::lock_guard<std::mutex> lock(aheadMutex_);
    forgetStaleStopsAhead();
    // libindi dispatches the requests in the order the relay read them, so the first one kept
    // is this request's, unless the relay did not take this request for a stop.
    if (!stopsAhead_.empty() && stopsAhead_.front().stop == stop) {
        stopAheadInHand_ = stopsAhead_.front();
        stopsAhead_.pop_front();
    }
}

bool YorlRoof::stopAheadWaiting() {
    const std::lock_guard<std::mutex> lock(aheadMutex_);
    forgetStaleStopsAhead();
    for (const StopAhead& ahead : stopsAhead_) {
        if (ahead.raise) return true;
    }
    return false;
}

void YorlRoof::stopAskedAhead(ClientStop stop, const std::string& device, bool held) {
    const std::lock_guard<std::mutex> lock(aheadMutex_);
    if (stopDevice_.empty() || device != stopDevice_) return;
    StopAhead ahead{stop, std::nullopt, movesPosted_, Clock::now()};
    if (stopTarget_ != nullptr && (stop == ClientStop::Abort || motionMoveInHand_)) {
        // Raised before it is counted, so that an exchange that counts it also waits for it.
        stopRequest_.raise();
        ahead.raise = stopRequest_.raises();
        ++stopGeneration_;
    }
    if (held) stopsAhead_.push_back(ahead);
}

bool YorlRoof::newSwitch(const char* dev, const char* name, ISState* states, char* names[], int n,
                         const std::optional<ClientStop>& stop) {
    const bool mine = named(dev, getDeviceName());
    // Parking and the abort are the driver's own: the roof's park state is where the controller
    // says the roof is, never a saved flag, and an aborted move leaves the dome idle.
    if (mine && named(name, ParkSP.name)) return handlePark(states, names, n);
    if (mine && named(name, AbortSP.name)) return handleAbort(stop == ClientStop::Abort);
    if (mine && named(name, ShutterParkPolicySP.name)) {
        ShutterParkPolicySP.s = IPS_OK;
        IDSetSwitch(&ShutterParkPolicySP, "Parking always closes the roof and unparking opens it.");
        return true;
    }
    const bool handled = INDI::Dome::ISNewSwitch(dev, name, states, names, n);
    // Every client's request for the properties loads the saved mount policy again, so a policy
    // the user chose holds only once it is saved.
    if (handled && mine && named(name, MountPolicySP.name)) {
        saveConfig(true, MountPolicySP.name);
    }
    return handled;
}

bool YorlRoof::handlePark(ISState* states, char* names[], int n) {
    const char* wanted = IUFindOnSwitchName(states, names, n);
    if (wanted == nullptr || IUFindSwitch(&ParkSP, wanted) == nullptr) return true;
    const bool park = named(wanted, ParkS[kParkSwitch].name);
    IPState state = IPS_ALERT;
    if (mountLocksRoof()) {
        // Refused here, for opening and closing alike, so that the park state stays as it is.
        reportProblem(kMountLockText);
    } else {
        // Asked for whatever the roof shows: a roof between its limits, or one the controller
        // moved meanwhile, gets the command all the same, and the controller says when it is
        // there.
        state = startMove(park ? RoofMove::Closing : RoofMove::Opening, Request::Park);
    }
    if (state == IPS_BUSY) {
        IUResetSwitch(&ParkSP);
        ParkS[park ? kParkSwitch : kUnparkSwitch].s = ISS_ON;
        ParkSP.s = IPS_BUSY;
        IDSetSwitch(&ParkSP, nullptr);
        return true;
    }
    showRestingAt(roofAt_, false);
    ParkSP.s = IPS_ALERT;
    IDSetSwitch(&ParkSP, nullptr);
    return true;
}

bool YorlRoof::handleAbort(bool asked) {
    IUResetSwitch(&AbortSP);
    if (!asked) {
        // ABORT Off asks for nothing.
        AbortSP.s = IPS_IDLE;
        IDSetSwitch(&AbortSP, nullptr);
        return true;
    }
    const bool sent = Abort();
    AbortSP.s = sent ? IPS_OK : IPS_ALERT;
    IDSetSwitch(&AbortSP, nullptr);
    return true;
}

bool YorlRoof::saveConfigItems(FILE* fp) {
    INDI::Dome::saveConfigItems(fp);
    IUSaveConfigText(fp, &portTP_);
    IUSaveConfigNumber(fp, &moveTimeoutNP_);
    return true;
}

// On the worker: the plug-in is loaded by the thread that calls it.
void YorlRoof::loadPlugIn() {
    if (hosted_) return;
    if (!plugIn_) plugIn_ = std::make_unique<PlugInLibrary>(plugInPath_);
    hosted_ = std::make_unique<HostedDriver>(*plugIn_, yorl::HostIdentity{getDriverExec(), ""},
                                             std::make_unique<MemorySettingsStore>(), nullptr);
}

bool YorlRoof::Connect() {
    if (!worker_) {
        worker_ = std::make_unique<RoofWorker>();
        IEAddCallback(
            worker_->wakeDescriptor(),
            [](int, void* self) { static_cast<YorlRoof*>(self)->worker_->runFinished(); }, this);
    }
    const std::string port = textOf(portT_[0]);
    std::string loadProblem;
    std::string problem;
    std::string reply;
    DomeDriverInterface* dome = nullptr;
    // The link waits for the controller's greeting and status; no poll is in flight meanwhile.
    worker_->runAndWait([&] {
        try {
            loadPlugIn();
        } catch (const std::exception& error) {
            loadProblem = std::string("the plug-in could not be loaded: ") + error.what();
            return;
        }
        hosted_->serialParameters().setPortName(port.c_str());
        const int result = hosted_->dome().establishLink();
        if (result != ResultCode::Success) {
            problem =
                connectFailure(result, hosted_->wire().lastEvent(), hosted_->wire().lastReply());
            // A controller that did not identify itself still leaves the port open.
            hosted_->dome().terminateLink();
            return;
        }
        reply = hosted_->wire().lastReply();
        // A raise from before this link asked nothing of it.
        stopRequest_.clear();
        try {
            stopper_ =
                std::make_unique<yorl::RoofStopper>(hosted_->dome(), hosted_->wire(), stopRequest_);
        } catch (const std::exception& error) {
            problem = std::string("the roof's stopper could not be started: ") + error.what();
            hosted_->dome().terminateLink();
            return;
        }
        dome = &hosted_->dome();
    });
    if (!loadProblem.empty() || !problem.empty()) {
        reportProblem(loadProblem.empty() ? problem : loadProblem);
        return false;
    }
    move_.reset();
    supersededMove_.reset();
    noteMoveInHand();
    roofMoving_ = false;
    readAfterStopWanted_ = false;
    {
        // Stops kept from before this link were answered, or not, by the link they came in.
        const std::lock_guard<std::mutex> lock(aheadMutex_);
        stopsAhead_.clear();
    }
    stopTarget_ = dome;
    reportProblem("");
    // The link read the roof's status: clients see where it stands from the start.
    linkReply_ = reply;
    roofAt_ = RoofAt::Unknown;
    LOGF_INFO("The roof controller on %s is linked.", port.c_str());
    nextPollDue_ = Clock::now() + kFirstPollDelay;
    scheduleNextPoll();
    return true;
}

std::string YorlRoof::connectFailure(int result, const std::string& lastEvent,
                                     const std::string& lastReply) const {
    const std::string port = textOf(portT_[0]);
    switch (result) {
        case ResultCode::PortOpenFailed:
            return "the serial port " + port + " was not opened" +
                   (lastEvent.empty() ? "" : ": " + lastEvent);
        case ResultCode::ControllerNotIdentified:
            return "the controller on " + port + " was not identified: " +
                   (lastReply.empty() ? "it said nothing"
                                      : "it said \"" + printableText(lastReply) + "\"");
        default:
            return "the link to " + port + " failed: " + resultText(result);
    }
}

bool YorlRoof::Disconnect() {
    if (move_) {
        // Nobody would watch the move any more: the roof stops where it is.
        const bool sent = stopRoof().sent();
        endMove(false, false,
                sent ? "disconnected during the move; stop sent"
                     : "disconnected during the move; the stop did not go out",
                sent);
    }
    if (timerId_ >= 0) RemoveTimer(timerId_);
    timerId_ = -1;
    move_.reset();
    supersededMove_.reset();
    noteMoveInHand();
    stopTarget_ = nullptr;
    // The stopper ends on the worker, after every exchange before it: none of them uses it any
    // more, and a stop raised meanwhile still goes out before the link closes.
    if (worker_ && hosted_) {
        worker_->runAndWait([this] {
            stopper_.reset();
            hosted_->dome().terminateLink();
        });
    }
    return true;
}

IPState YorlRoof::ControlShutter(ShutterOperation operation) {
    return startMove(operation == SHUTTER_OPEN ? RoofMove::Opening : RoofMove::Closing,
                     Request::Shutter);
}

IPState YorlRoof::Move(DomeDirection dir, DomeMotionCommand operation) {
    if (operation == MOTION_STOP) return Abort() ? IPS_IDLE : IPS_ALERT;
    return startMove(dir == DOME_CW ? RoofMove::Opening : RoofMove::Closing, Request::Motion);
}

IPState YorlRoof::Park() {
    return startMove(RoofMove::Closing, Request::Park);
}

IPState YorlRoof::UnPark() {
    return startMove(RoofMove::Opening, Request::Park);
}

// Takes a move in hand and hands its command to the worker; the outcome comes back later.
IPState YorlRoof::startMove(RoofMove move, Request request) {
    if (!isConnected() || !worker_ || stopTarget_ == nullptr) {
        reportProblem("the roof is not connected");
        return IPS_ALERT;
    }
    if (mountLocksRoof()) {
        reportProblem(kMountLockText);
        return IPS_ALERT;
    }
    if (move_ && move_->request != request) {
        // A move asked for through another property takes the roof over; the earlier request
        // is no longer in progress.
        ISwitchVectorProperty& earlier = requested(move_->request);
        if (move_->request == Request::Motion) IUResetSwitch(&earlier);
        earlier.s = IPS_IDLE;
        IDSetSwitch(&earlier, nullptr);
    }
    if (move_ && move_->commanded) supersededMove_ = move_;
    MoveInHand next;
    next.move = move;
    next.request = request;
    next.began = Clock::now();
    next.watch = std::make_shared<MoveRule>(moveTimeoutN_[0].value);
    move_ = next;
    noteMoveInHand();
    ++moveGeneration_;
    roofMoving_ = true;
    reportProblem("");
    m_ShutterState = SHUTTER_MOVING;
    IUResetSwitch(&DomeShutterSP);
    DomeShutterS[move == RoofMove::Opening ? SHUTTER_OPEN : SHUTTER_CLOSE].s = ISS_ON;
    DomeShutterSP.s = IPS_BUSY;
    if (request != Request::Shutter) IDSetSwitch(&DomeShutterSP, nullptr);
    m_DomeState = request == Request::Park
                      ? (move == RoofMove::Closing ? DOME_PARKING : DOME_UNPARKING)
                      : DOME_MOVING;
    LOG_INFO(move == RoofMove::Opening ? "Opening the roof." : "Closing the roof.");
    postMoveCommand();
    return IPS_BUSY;
}

// Sends the move through the plug-in, which first reads whether the roof is safe.
void YorlRoof::postMoveCommand() {
    // A client asked for a stop after this move and the relay carried it out ahead: the move
    // stays off the line until that request is handled, which ends it.
    if (stopAheadWaiting()) return;
    ++movesPosted_;
    const unsigned generation = moveGeneration_;
    const unsigned stops = stopGeneration_;
    const RoofMove move = move_->move;
    move_->posted = true;
    auto exchange = std::make_shared<Exchange>();
    auto skipped = std::make_shared<bool>(false);
    ++exchangesInFlight_;
    worker_->post(
        [this, generation, stops, move, exchange, skipped] {
            exchange->stops = beginExchange();
            // A move that was stopped or replaced before its turn never goes out.
            if (generation != moveGeneration_ || stops != stopGeneration_) {
                *skipped = true;
                return;
            }
            DomeDriverInterface& dome = hosted_->dome();
            const std::uint64_t heardBefore = hosted_->wire().bytesReceived();
            exchange->result = move == RoofMove::Opening ? dome.dapiOpen() : dome.dapiClose();
            exchange->reply = hosted_->wire().lastReply();
            exchange->heard = hosted_->wire().bytesReceived() != heardBefore;
            // A stop asked for while the command was on its way may have gone out before it:
            // the stop is sent once more, after it.
            if (exchange->result == ResultCode::Success && stops != stopGeneration_) {
                dome.dapiAbort();
            }
        },
        [this, generation, exchange, skipped] {
            --exchangesInFlight_;
            if (!*skipped) moveCommandAnswered(generation, *exchange);
        });
}

void YorlRoof::moveCommandAnswered(unsigned generation, const Exchange& exchange) {
    if (!isConnected()) return;
    // What was read before a stop that came since says nothing of the roof now.
    const bool readSinceLastStop = exchange.stops == stopGeneration_;
    if (!readSinceLastStop && readAfterStopWanted_) pollNow();
    const StatusReading reading =
        readSinceLastStop && exchange.heard ? showReply(exchange.reply, true) : StatusReading{};
    if (readSinceLastStop && exchange.heard) readAfterStopWanted_ = false;
    if (generation != moveGeneration_ || !move_) return;
    if (exchange.result == ResultCode::Success) {
        move_->commanded = true;
        supersededMove_.reset();
        return;
    }
    // A move that failed while a stop came in gave way to it; the stop's request ends the move.
    if (!readSinceLastStop) return;
    if (!reading.readable) {
        // No status reply came back for the move, only a late answer to an earlier command:
        // the next poll asks once more, when the line has settled.
        LOG_WARN("The controller's answer to the move was no status reply; asking again.");
        return;
    }
    const std::string problem = refusal(move_->move, exchange.result, reading);
    const Request asked = move_->request;
    if (supersededMove_) {
        // A refused move changes nothing: a move already under way is still watched.
        move_ = supersededMove_;
        supersededMove_.reset();
        noteMoveInHand();
        ++moveGeneration_;
        reportProblem(problem);
        ISwitchVectorProperty& property = requested(asked);
        if (asked == Request::Motion) IUResetSwitch(&property);
        property.s = IPS_ALERT;
        IDSetSwitch(&property, "%s", problem.c_str());
        return;
    }
    endMove(false, false, problem, false);
}

std::string YorlRoof::refusal(RoofMove move, int result, const StatusReading& reading) const {
    if (reading.readable && reading.safety == SafetyWord::Unsafe) return kUnsafeText;
    return std::string(move == RoofMove::Opening ? "opening" : "closing") +
           " was refused: " + resultText(result);
}

bool YorlRoof::Abort() {
    if (stopTarget_ == nullptr) {
        stopAheadInHand_.reset();
        reportProblem("the roof is not connected: no stop was sent");
        return false;
    }
    const bool sent = stopRoof().sent();
    if (move_) {
        // A stop that did not go out leaves the roof moving for all the driver knows: a fault.
        endMove(false, sent,
                sent ? kAbortedText
                     : "the move was aborted, but the stop did not go out to the controller",
                sent);
    } else if (!sent) {
        reportProblem("the stop did not go out to the controller");
    } else if (roofAt_ == RoofAt::Moving) {
        // Moved by the controller's own buttons, it now stands where the stop left it.
        showRestingAt(RoofAt::Between, true);
        showStopped();
    }
    if (sent) LOG_INFO("The stop went out to the roof controller.");
    return sent;
}

// Called on the event loop while the worker may be in a poll: the plug-in lets the stop through.
yorl::StopReport YorlRoof::stopRoof() {
    const std::optional<StopAhead> ahead = stopAheadInHand_;
    stopAheadInHand_.reset();
    if (!stopper_) return yorl::StopReport{ResultCode::NotLinked, ""};
    unsigned raise = 0;
    if (ahead && ahead->raise && ahead->movesPosted == movesPosted_) {
        // The relay raised it when the request was read, and no move went to the worker since:
        // that stop is this request's.
        raise = *ahead->raise;
    } else {
        stopRequest_.raise();
        raise = stopRequest_.raises();
        ++stopGeneration_;
    }
    yorl::StopReport report = stopper_->stopAnswering(raise);
    // Whatever the driver shows of the roof from here on is read after the stop.
    readAfterStopWanted_ = true;
    pollNow();
    return report;
}

void YorlRoof::stopIfMoving() {
    // The stop target is read once: a disconnect may clear it at any moment.
    DomeDriverInterface* dome = stopTarget_;
    if (!roofMoving_ || dome == nullptr) return;
    ++stopGeneration_;
    dome->dapiAbort();
    roofMoving_ = false;
}

// The next poll is due one period after the last was due, not after it was answered, so that
// polls keep the period asked for however long an exchange takes.
void YorlRoof::scheduleNextPoll() {
    const Clock::time_point now = Clock::now();
    if (nextPollDue_ < now) nextPollDue_ = now;
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextPollDue_ - now).count();
    timerId_ = SetTimer(static_cast<uint32_t>(wait));
}

void YorlRoof::TimerHit() {
    timerId_ = -1;
    if (!isConnected() || !worker_) return;
    const auto period = std::chrono::milliseconds(getCurrentPollingPeriod());
    const Clock::time_point due = nextPollDue_;
    nextPollDue_ = due + period;
    // A poll still in flight when the next falls due is not doubled: the line serves one.
    if (exchangesInFlight_ == 0) postPoll();
    scheduleNextPoll();
}

void YorlRoof::postPoll() {
    LOG_DEBUG("Polling the roof status.");
    if (move_ && !move_->commanded) {
        postMoveCommand();
        return;
    }
    const bool duringMove = move_.has_value();
    const bool closing = duringMove && move_->move == RoofMove::Closing;
    const unsigned generation = moveGeneration_;
    auto exchange = std::make_shared<Exchange>();
    ++exchangesInFlight_;
    worker_->post(
        [this, closing, exchange] {
            exchange->stops = beginExchange();
            DomeDriverInterface& dome = hosted_->dome();
            const std::uint64_t heardBefore = hosted_->wire().bytesReceived();
            exchange->result = closing ? dome.dapiIsCloseComplete(&exchange->complete)
                                       : dome.dapiIsOpenComplete(&exchange->complete);
            exchange->reply = hosted_->wire().lastReply();
            exchange->heard = hosted_->wire().bytesReceived() != heardBefore;
        },
        [this, generation, duringMove, exchange] {
            --exchangesInFlight_;
            pollAnswered(generation, duringMove, *exchange);
        });
}

unsigned YorlRoof::beginExchange() {
    // Read first: a stop counted by then was raised before, and the wait below covers it.
    const unsigned stops = stopGeneration_;
    // A stop on its way goes out before this exchange's command, so that what it reads is read
    // after the stop pair.
    if (stopper_) (void)stopper_->stopBegunAfter(stopper_->stopsBegun());
    return stops;
}

void YorlRoof::pollNow() {
    if (timerId_ >= 0) RemoveTimer(timerId_);
    timerId_ = -1;
    nextPollDue_ = Clock::now();
    scheduleNextPoll();
}

void YorlRoof::pollAnswered(unsigned generation, bool duringMove, const Exchange& exchange) {
    if (!isConnected()) return;
    if (exchange.stops != stopGeneration_) {
        // Read before a stop that came since, this reply says nothing of the roof now, nor of a
        // move, which that stop ended.
        if (readAfterStopWanted_) pollNow();
        return;
    }
    // A poll that heard nothing has no reply of its own to show.
    const StatusReading reading =
        exchange.heard ? showReply(exchange.reply, true) : StatusReading{};
    if (exchange.heard) readAfterStopWanted_ = false;
    if (duringMove) {
        // An answer for a move that ended or was replaced meanwhile says nothing of the move in
        // hand; the next poll asks for that one. A stop the relay raised ends the move when its
        // request is handled.
        if (move_ && generation == moveGeneration_ && !stopAheadWaiting()) {
            judgeMove(exchange, reading);
        }
        return;
    }
    if (move_) return;
    if (exchange.result != ResultCode::Success) {
        reportProblem("the roof's status could not be read: " + resultText(exchange.result));
        return;
    }
    showRoofAt(reading);
}

void YorlRoof::judgeMove(const Exchange& exchange, const StatusReading& reading) {
    const double took = std::chrono::duration<double>(Clock::now() - move_->began).count();
    MovePoll poll;
    poll.result = exchange.result;
    poll.complete = exchange.complete;
    poll.reading = reading;
    poll.seconds = took;
    const MoveVerdict verdict = move_->watch->judge(poll);
    if (verdict == MoveVerdict::Moving) return;
    if (verdict == MoveVerdict::Reached) {
        endMove(true, false, "", false);
        return;
    }
    // Whatever ended the move short, the drive may still be latched: release it.
    const bool sent = stopRoof().sent();
    const std::string stop = sent ? "; stop sent" : "; the stop did not go out";
    switch (verdict) {
        case MoveVerdict::PollFailed:
            endMove(false, false,
                    "the roof's status could not be read: " + resultText(exchange.result) + stop,
                    sent);
            break;
        case MoveVerdict::Unsafe:
            endMove(false, false,
                    std::string(kUnsafeText) + ": the roof stopped short of its limit" + stop,
                    sent);
            break;
        case MoveVerdict::StoppedShort:
            endMove(false, false, "the roof stopped short of its limit" + stop, sent);
            break;
        default:
            endMove(false, false,
                    "the roof did not reach its limit within " +
                        secondsText(moveTimeoutN_[0].value) + stop,
                    sent);
            break;
    }
}

ISwitchVectorProperty& YorlRoof::requested(Request request) {
    switch (request) {
        case Request::Park:
            return ParkSP;
        case Request::Motion:
            return DomeMotionSP;
        case Request::Shutter:
            break;
    }
    return DomeShutterSP;
}

void YorlRoof::endMove(bool reached, bool aborted, const std::string& problem, bool stopSent) {
    const MoveInHand ended = *move_;
    move_.reset();
    supersededMove_.reset();
    noteMoveInHand();
    ++moveGeneration_;
    roofMoving_ = false;
    if (reached) {
        reportProblem("");
        const bool closed = ended.move == RoofMove::Closing;
        if (ended.request == Request::Motion) {
            IUResetSwitch(&DomeMotionSP);
            DomeMotionSP.s = IPS_OK;
            IDSetSwitch(&DomeMotionSP, nullptr);
        }
        showRestingAt(closed ? RoofAt::Closed : RoofAt::Open, true);
        LOG_INFO(closed ? "The roof is closed." : "The roof is open.");
        return;
    }
    // A roof that moved stands where the move left it, between its limits as far as is known,
    // until a poll after the stop says where; one that never moved is where it was. An aborted
    // move whose command was handed out may have reached the controller. What was read before
    // the stop goes first, so that no later message carries it again.
    const bool mayHaveMoved = ended.commanded || (aborted && ended.posted);
    if (mayHaveMoved && stopSent) showStopped();
    reportProblem(aborted ? "" : problem);
    if (aborted) {
        reportTP_.s = IPS_OK;
        IUSaveText(&reportT_[kLastProblemText], problem.c_str());
        IDSetText(&reportTP_, nullptr);
    }
    const IPState outcome = aborted ? IPS_IDLE : IPS_ALERT;
    ISwitchVectorProperty& asked = requested(ended.request);
    if (ended.request == Request::Motion) IUResetSwitch(&DomeMotionSP);
    showRestingAt(mayHaveMoved ? RoofAt::Between : roofAt_, false);
    if (ended.request != Request::Park) IDSetSwitch(&ParkSP, nullptr);
    if (ended.request != Request::Shutter) IDSetSwitch(&DomeShutterSP, nullptr);
    asked.s = outcome;
    if (aborted) {
        IDSetSwitch(&asked, nullptr);
    } else {
        IDSetSwitch(&asked, "%s", problem.c_str());
    }
}

// Follows where the roof is, also when it moved without this driver, by the controller's own
// buttons or another host, so that clients see where it stands.
void YorlRoof::showRoofAt(const StatusReading& reading) {
    if (!reading.roofStated) return;
    switch (reading.motion) {
        case MotionWord::AtRestOpened:
            showRestingAt(RoofAt::Open, connectedPropertiesDefined_);
            break;
        case MotionWord::AtRestClosed:
            showRestingAt(RoofAt::Closed, connectedPropertiesDefined_);
            break;
        case MotionWord::Moving:
            showRestingAt(RoofAt::Moving, connectedPropertiesDefined_);
            break;
        default:
            showRestingAt(RoofAt::Between, connectedPropertiesDefined_);
            break;
    }
}

void YorlRoof::showRestingAt(RoofAt at, bool send) {
    const bool changed = at != roofAt_;
    roofAt_ = at;
    // A refusal's Alert stays in view until the roof is somewhere else.
    const auto showPark = [&](int on, IPState state) {
        const bool same = IUFindOnSwitchIndex(&ParkSP) == on && ParkSP.s == state;
        if (!changed && (same || ParkSP.s == IPS_ALERT)) return;
        IUResetSwitch(&ParkSP);
        if (on >= 0) ParkS[on].s = ISS_ON;
        ParkSP.s = state;
        if (send) IDSetSwitch(&ParkSP, nullptr);
    };
    const auto showShutter = [&](int on, IPState state) {
        const bool same = IUFindOnSwitchIndex(&DomeShutterSP) == on && DomeShutterSP.s == state;
        if (!changed && (same || DomeShutterSP.s == IPS_ALERT)) return;
        IUResetSwitch(&DomeShutterSP);
        if (on >= 0) DomeShutterS[on].s = ISS_ON;
        DomeShutterSP.s = state;
        if (send) IDSetSwitch(&DomeShutterSP, nullptr);
    };
    switch (at) {
        case RoofAt::Closed:
            m_ShutterState = SHUTTER_CLOSED;
            m_DomeState = DOME_PARKED;
            // Keeps the dome's own park flag and its saved park data with the controller.
            if (send && changed && !isParked()) SetParked(true);
            showPark(kParkSwitch, IPS_OK);
            showShutter(SHUTTER_CLOSE, IPS_OK);
            break;
        case RoofAt::Open:
            m_ShutterState = SHUTTER_OPENED;
            m_DomeState = DOME_UNPARKED;
            if (send && changed && isParked()) SetParked(false);
            showPark(kUnparkSwitch, IPS_OK);
            showShutter(SHUTTER_OPEN, IPS_OK);
            break;
        case RoofAt::Moving:
            // Moved by someone else: neither parked nor unparked while it travels.
            if (move_) break;
            m_ShutterState = SHUTTER_MOVING;
            showPark(-1, IPS_BUSY);
            showShutter(DomeShutterSP.s == IPS_BUSY ? IUFindOnSwitchIndex(&DomeShutterSP) : -1,
                        IPS_BUSY);
            break;
        case RoofAt::Between:
        case RoofAt::Unknown:
            // Neither parked nor unparked; a roof not closed is open to the sky, which is what
            // the shutter shows, so that a client never takes it for closed or in fault.
            m_ShutterState = SHUTTER_OPENED;
            m_DomeState = DOME_IDLE;
            showPark(-1, IPS_IDLE);
            showShutter(SHUTTER_OPEN, IPS_OK);
            break;
    }
}

StatusReading YorlRoof::showReply(const std::string& replyBytes, bool send) {
    // The report shows the reply with its terminator, as the wire carried it.
    const std::string shown = printableText(replyBytes);
    const StatusReading reading = yorl::RoofStatus::fromReply(replyBytes).reading;

    // The report is defined from the start, so it is sent whenever it changes.
    if (shown != textOf(reportT_[kLastReplyText])) {
        IUSaveText(&reportT_[kLastReplyText], shown.c_str());
        IDSetText(&reportTP_, nullptr);
    }

    const IPState safety = !reading.readable                      ? IPS_IDLE
                           : reading.safety == SafetyWord::Safe   ? IPS_OK
                           : reading.safety == SafetyWord::Unsafe ? IPS_ALERT
                                                                  : IPS_IDLE;
    const auto lit = [&](MotionWord word, IPState on) {
        return reading.roofStated && reading.motion == word ? on : IPS_IDLE;
    };
    const IPState motion[4] = {
        lit(MotionWord::Moving, IPS_BUSY), lit(MotionWord::AtRestOpened, IPS_OK),
        lit(MotionWord::AtRestClosed, IPS_OK), lit(MotionWord::Unknown, IPS_ALERT)};
    const bool sendLights = send && connectedPropertiesDefined_;
    bool changed = safetyL_[0].s != safety;
    safetyL_[0].s = safety;
    safetyLP_.s = safety;
    if (changed && sendLights) IDSetLight(&safetyLP_, nullptr);
    changed = false;
    for (int i = 0; i < 4; ++i) {
        changed = changed || motionL_[i].s != motion[i];
        motionL_[i].s = motion[i];
    }
    motionLP_.s = reading.roofStated ? IPS_OK : IPS_IDLE;
    if (changed && sendLights) IDSetLight(&motionLP_, nullptr);
    return reading;
}

void YorlRoof::showStopped() {
    if (!textOf(reportT_[kLastReplyText]).empty()) {
        IUSaveText(&reportT_[kLastReplyText], "");
        IDSetText(&reportTP_, nullptr);
    }
    // The light the controller's own word for a roof at rest between its limits lights.
    const IPState motion[4] = {IPS_IDLE, IPS_IDLE, IPS_IDLE, IPS_ALERT};
    bool changed = motionLP_.s != IPS_OK;
    for (int i = 0; i < 4; ++i) {
        changed = changed || motionL_[i].s != motion[i];
        motionL_[i].s = motion[i];
    }
    motionLP_.s = IPS_OK;
    if (changed && connectedPropertiesDefined_) IDSetLight(&motionLP_, nullptr);
}

void YorlRoof::noteMoveInHand() {
    motionMoveInHand_ = move_.has_value() && move_->request == Request::Motion;
}

void YorlRoof::reportProblem(const std::string& problem) {
    if (problem == textOf(reportT_[kLastProblemText])) return;
    IUSaveText(&reportT_[kLastProblemText], problem.c_str());
    reportTP_.s = problem.empty() ? IPS_OK : IPS_ALERT;
    IDSetText(&reportTP_, nullptr);
    if (!problem.empty()) LOGF_ERROR("%s", problem.c_str());
}
