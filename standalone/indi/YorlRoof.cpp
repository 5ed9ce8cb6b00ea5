#include "YorlRoof.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iomanip>
#include <sstream>
#include <utility>

#include "HostKit.h"
#include "HostServices.h"
#include "MemorySettingsStore.h"
#include "ResultCodes.h"

using yorl::HostedDriver;
using yorl::MovePoll;
using yorl::MoveRule;
using yorl::MoveVerdict;
using yorl::PlugInLibrary;
using yorl::printableText;
using yorl::resultMeaning;
using yorl::WireMonitor;

namespace {

constexpr char kDefaultPort[] = "/dev/ttyUSB0";
constexpr char kUnsafeText[] = "the controller reports the roof unsafe";
constexpr char kMountLockText[] =
    "the mount is not parked: the mount policy keeps the roof where it is";
constexpr uint32_t kFirstPollDelayMs = 10;

enum MotionLight { kMovingLight, kOpenedLight, kClosedLight, kBetweenLight };
enum ReportText { kLastReplyText, kLastProblemText };

// libindi leaves an empty text as no text at all.
std::string textOf(const IText& text) {
    return text.text != nullptr ? text.text : "";
}

std::string seconds(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << value << " s";
    return text.str();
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

}  // namespace

YorlRoof::YorlRoof(std::string plugInPath) : plugInPath_(std::move(plugInPath)) {
    setVersion(1, 0);
    // The plug-in opens the serial port itself: INDI's own serial connection would hold it first.
    setDomeConnection(CONNECTION_NONE);
    SetDomeCapability(DOME_CAN_ABORT | DOME_CAN_PARK | DOME_HAS_SHUTTER);
}

YorlRoof::~YorlRoof() = default;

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
    return true;
}

void YorlRoof::ISGetProperties(const char* dev) {
    INDI::Dome::ISGetProperties(dev);
    // The port and the time-out are set before a connect; the report tells why a connect failed.
    defineProperty(&portTP_);
    defineProperty(&moveTimeoutNP_);
    defineProperty(&reportTP_);
    if (!configLoaded_) {
        loadConfig(true, portTP_.name);
        loadConfig(true, moveTimeoutNP_.name);
        configLoaded_ = true;
    }
}

bool YorlRoof::updateProperties() {
    INDI::Dome::updateProperties();
    if (isConnected()) {
        // Parking is closing the roof already: a policy to close the shutter on park has nothing
        // left to do.
        deleteProperty(ShutterParkPolicySP.name);
        defineProperty(&safetyLP_);
        defineProperty(&motionLP_);
    } else {
        deleteProperty(safetyLP_.name);
        deleteProperty(motionLP_.name);
    }
    return true;
}

bool YorlRoof::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (dev != nullptr && std::strcmp(dev, getDeviceName()) == 0 &&
        std::strcmp(name, portTP_.name) == 0) {
        IUUpdateText(&portTP_, texts, names, n);
        portTP_.s = IPS_OK;
        IDSetText(&portTP_,
                  isConnected() ? "the roof uses the new port from the next connect" : nullptr);
        saveConfig(true, portTP_.name);
        return true;
    }
    if (dev != nullptr && std::strcmp(dev, getDeviceName()) == 0 &&
        std::strcmp(name, ActiveDeviceTP.name) == 0) {
        // Another mount: nothing is known of its park state until it speaks.
        mountParked_ = false;
    }
    return INDI::Dome::ISNewText(dev, name, texts, names, n);
}

bool YorlRoof::ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                           int n) {
    if (dev != nullptr && std::strcmp(dev, getDeviceName()) == 0 &&
        std::strcmp(name, moveTimeoutNP_.name) == 0) {
        IUUpdateNumber(&moveTimeoutNP_, values, names, n);
        moveTimeoutNP_.s = IPS_OK;
        IDSetNumber(&moveTimeoutNP_, nullptr);
        saveConfig(true, moveTimeoutNP_.name);
        return true;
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
    const bool mine = dev != nullptr && std::strcmp(dev, getDeviceName()) == 0;
    if (mine && std::strcmp(name, ParkSP.name) == 0 && mountLocksRoof()) {
        // Refused here, for opening and closing alike, so that the park state stays as it is.
        reportProblem(kMountLockText);
        IUResetSwitch(&ParkSP);
        ParkS[isParked() ? 0 : 1].s = ISS_ON;
        ParkSP.s = IPS_ALERT;
        IDSetSwitch(&ParkSP, nullptr);
        return true;
    }
    if (mine && std::strcmp(name, ParkSP.name) == 0 && move_ != RoofMove::None) {
        // While the roof moves it is neither parked nor unparked in full, so either request is
        // taken as it comes, which turns the roof back or lets it carry on.
        const char* wanted = IUFindOnSwitchName(states, names, n);
        if (wanted != nullptr) {
            const bool park = std::strcmp(wanted, ParkS[0].name) == 0;
            const IPState state =
                startMove(park ? RoofMove::Closing : RoofMove::Opening, Request::Park);
            IUResetSwitch(&ParkSP);
            ParkS[park ? 0 : 1].s = ISS_ON;
            ParkSP.s = state;
            IDSetSwitch(&ParkSP, nullptr);
            return true;
        }
    }
    const bool handled = INDI::Dome::ISNewSwitch(dev, name, states, names, n);
    // Every client's request for the properties loads the saved mount policy again, so a policy
    // the user chose holds only once it is saved.
    if (handled && mine && std::strcmp(name, MountPolicySP.name) == 0) {
        saveConfig(true, MountPolicySP.name);
    }
    return handled;
}

bool YorlRoof::saveConfigItems(FILE* fp) {
    INDI::Dome::saveConfigItems(fp);
    IUSaveConfigText(fp, &portTP_);
    IUSaveConfigNumber(fp, &moveTimeoutNP_);
    return true;
}

bool YorlRoof::loadPlugIn() {
    if (hosted_) return true;
    try {
        if (!plugIn_) plugIn_ = std::make_unique<PlugInLibrary>(plugInPath_);
        hosted_ = std::make_unique<HostedDriver>(*plugIn_, yorl::HostIdentity{getDriverExec(), ""},
                                                 std::make_unique<MemorySettingsStore>(), nullptr);
        return true;
    } catch (const std::exception& error) {
        reportProblem(std::string("the plug-in could not be loaded: ") + error.what());
        return false;
    }
}

bool YorlRoof::Connect() {
    if (!loadPlugIn()) return false;
    hosted_->serialParameters().setPortName(textOf(portT_[0]).c_str());
    DomeDriverInterface& dome = hosted_->dome();
    const int result = dome.establishLink();
    if (result != ResultCode::Success) {
        const std::string problem = connectFailure(result);
        // A controller that did not identify itself still leaves the port open.
        dome.terminateLink();
        reportProblem(problem);
        return false;
    }
    move_ = RoofMove::None;
    reportProblem("");
    // The link read the roof's status: clients see where it stands from the start.
    showRoofAt(showLastReply());
    LOGF_INFO("The roof controller on %s is linked.", textOf(portT_[0]).c_str());
    // The first poll shows where the roof stands, once the dome's properties are defined.
    timerId_ = SetTimer(kFirstPollDelayMs);
    return true;
}

std::string YorlRoof::connectFailure(int result) const {
    const std::string port = textOf(portT_[0]);
    const WireMonitor& wire = hosted_->wire();
    switch (result) {
        case ResultCode::PortOpenFailed:
            return "the serial port " + port + " was not opened" +
                   (wire.lastEvent().empty() ? "" : ": " + wire.lastEvent());
        case ResultCode::ControllerNotIdentified: {
            const std::string said = wire.lastReply();
            return "the controller on " + port + " was not identified: " +
                   (said.empty() ? "it said nothing" : "it said \"" + printableText(said) + "\"");
        }
        default:
            return "the link to " + port + " failed: " + resultText(result);
    }
}

bool YorlRoof::Disconnect() {
    if (timerId_ >= 0) RemoveTimer(timerId_);
    timerId_ = -1;
    if (move_ != RoofMove::None && hosted_) {
        // Nobody would watch the move any more: the roof stops where it is.
        const bool sent = stopRoof();
        endMove(false, sent ? "disconnected during the move; stop sent"
                            : "disconnected during the move; the stop did not go out");
    }
    move_ = RoofMove::None;
    if (hosted_) hosted_->dome().terminateLink();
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

IPState YorlRoof::startMove(RoofMove move, Request request) {
    if (!isConnected() || !hosted_) {
        reportProblem("the roof is not connected");
        return IPS_ALERT;
    }
    if (mountLocksRoof()) {
        reportProblem(kMountLockText);
        return IPS_ALERT;
    }
    const int result = commandMove(move);
    if (result != ResultCode::Success) {
        const StatusReading reading = showLastReply();
        // A refused move changes nothing: a move already under way is still watched.
        if (reading.readable) {
            reportProblem(refusal(move, result, reading));
            return IPS_ALERT;
        }
        // No status reply came back for the move, only a late answer to an earlier command:
        // the next poll asks once more, when the line has settled.
        LOG_WARN("The controller's answer to the move was no status reply; asking again.");
    }
    if (move_ != RoofMove::None && request_ != request) {
        // A move asked for through another property takes the roof over; the earlier request
        // is no longer in progress.
        ISwitchVectorProperty& earlier = requested(request_);
        if (request_ == Request::Motion) IUResetSwitch(&earlier);
        earlier.s = IPS_IDLE;
        IDSetSwitch(&earlier, nullptr);
    }
    move_ = move;
    request_ = request;
    moveBegan_ = Clock::now();
    watch_ = std::make_unique<MoveRule>(moveTimeoutN_[0].value);
    moveCommanded_ = result == ResultCode::Success;
    reportProblem("");
    setShutterState(SHUTTER_MOVING);
    LOG_INFO(move == RoofMove::Opening ? "Opening the roof." : "Closing the roof.");
    return IPS_BUSY;
}

int YorlRoof::commandMove(RoofMove move) {
    DomeDriverInterface& dome = hosted_->dome();
    const int result = move == RoofMove::Opening ? dome.dapiOpen() : dome.dapiClose();
    // Parked means closed: a roof on its way open is no longer parked, and may be parked again
    // at once, which turns it back.
    if (result == ResultCode::Success && move == RoofMove::Opening && isParked()) {
        SetParked(false);
    }
    return result;
}

std::string YorlRoof::refusal(RoofMove move, int result, const StatusReading& reading) const {
    if (reading.readable && reading.safety == SafetyWord::Unsafe) return kUnsafeText;
    return std::string(move == RoofMove::Opening ? "opening" : "closing") +
           " was refused: " + resultText(result);
}

bool YorlRoof::Abort() {
    if (!hosted_) {
        reportProblem("the plug-in is not loaded: no stop was sent");
        return false;
    }
    const bool sent = stopRoof();
    if (move_ != RoofMove::None) {
        endMove(false, sent ? "the move was aborted"
                            : "the move was aborted, but the stop did "
                              "not go out to the controller");
    } else if (!sent) {
        reportProblem("the stop did not go out to the controller");
    }
    if (sent) LOG_INFO("The stop went out to the roof controller.");
    return sent;
}

bool YorlRoof::stopRoof() {
    return hosted_->dome().dapiAbort() == ResultCode::Success;
}

void YorlRoof::TimerHit() {
    timerId_ = -1;
    if (!isConnected() || !hosted_) return;
    if (move_ != RoofMove::None) {
        pollMove();
    } else {
        pollIdle();
    }
    if (isConnected()) timerId_ = SetTimer(getCurrentPollingPeriod());
}

void YorlRoof::pollMove() {
    if (!moveCommanded_) {
        const int result = commandMove(move_);
        const StatusReading reading = showLastReply();
        moveCommanded_ = result == ResultCode::Success;
        if (!moveCommanded_) endMove(false, refusal(move_, result, reading));
        return;
    }
    DomeDriverInterface& dome = hosted_->dome();
    bool complete = false;
    const int result = move_ == RoofMove::Opening ? dome.dapiIsOpenComplete(&complete)
                                                  : dome.dapiIsCloseComplete(&complete);
    const StatusReading reading = showLastReply();
    const double took = std::chrono::duration<double>(Clock::now() - moveBegan_).count();
    MovePoll poll;
    poll.result = result;
    poll.complete = complete;
    poll.reading = reading;
    poll.seconds = took;
    const MoveVerdict verdict = watch_->judge(poll);
    if (verdict == MoveVerdict::Moving) return;
    if (verdict == MoveVerdict::Reached) {
        endMove(true, "");
        return;
    }
    // Whatever ended the move short, the drive may still be latched: release it.
    const std::string stop = stopRoof() ? "; stop sent" : "; the stop did not go out";
    switch (verdict) {
        case MoveVerdict::PollFailed:
            endMove(false, "the roof's status could not be read: " + resultText(result) + stop);
            break;
        case MoveVerdict::Unsafe:
            endMove(false,
                    std::string(kUnsafeText) + ": the roof stopped short of its limit" + stop);
            break;
        case MoveVerdict::StoppedShort:
            endMove(false, "the roof stopped short of its limit" + stop);
            break;
        default:
            endMove(false, "the roof did not reach its limit within " +
                               seconds(moveTimeoutN_[0].value) + stop);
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

void YorlRoof::endMove(bool reached, const std::string& problem) {
    const RoofMove ended = move_;
    const Request endedRequest = request_;
    move_ = RoofMove::None;
    if (reached) {
        reportProblem("");
        const bool closed = ended == RoofMove::Closing;
        setShutterState(closed ? SHUTTER_CLOSED : SHUTTER_OPENED);
        IUResetSwitch(&DomeShutterSP);
        DomeShutterS[closed ? SHUTTER_CLOSE : SHUTTER_OPEN].s = ISS_ON;
        DomeShutterSP.s = IPS_OK;
        IDSetSwitch(&DomeShutterSP, nullptr);
        if (endedRequest == Request::Motion) {
            IUResetSwitch(&DomeMotionSP);
            DomeMotionSP.s = IPS_OK;
            IDSetSwitch(&DomeMotionSP, nullptr);
        }
        SetParked(closed);
        LOG_INFO(closed ? "The roof is closed." : "The roof is open.");
        return;
    }
    reportProblem(problem);
    setShutterState(SHUTTER_UNKNOWN);
    ISwitchVectorProperty& asked = requested(request_);
    if (request_ == Request::Motion) IUResetSwitch(&DomeMotionSP);
    asked.s = IPS_ALERT;
    IDSetSwitch(&asked, "%s", problem.c_str());
    if (request_ == Request::Park) {
        // Neither parked nor unparked: the roof stands where the move left it.
        m_DomeState = DOME_IDLE;
    }
}

void YorlRoof::pollIdle() {
    bool complete = false;
    const int result = hosted_->dome().dapiIsOpenComplete(&complete);
    const StatusReading reading = showLastReply();
    if (result != ResultCode::Success) {
        reportProblem("the roof's status could not be read: " + resultText(result));
        return;
    }
    showRoofAt(reading);
}

// Follows a roof that moved without this driver, by the controller's own buttons or another
// host, so that clients see where it stands.
void YorlRoof::showRoofAt(const StatusReading& reading) {
    if (!reading.roofStated) return;
    switch (reading.motion) {
        case MotionWord::AtRestOpened:
            if (getShutterState() != SHUTTER_OPENED) setShutterState(SHUTTER_OPENED);
            showParked(false);
            break;
        case MotionWord::AtRestClosed:
            if (getShutterState() != SHUTTER_CLOSED) setShutterState(SHUTTER_CLOSED);
            showParked(true);
            break;
        case MotionWord::Moving:
            if (getShutterState() != SHUTTER_MOVING) setShutterState(SHUTTER_MOVING);
            break;
        default:
            if (getShutterState() != SHUTTER_UNKNOWN) setShutterState(SHUTTER_UNKNOWN);
            break;
    }
}

void YorlRoof::showParked(bool parked) {
    const int shown = IUFindOnSwitchIndex(&ParkSP);
    if (isParked() == parked && shown == (parked ? 0 : 1) && ParkSP.s == IPS_OK) return;
    SetParked(parked);
}

StatusReading YorlRoof::showLastReply() {
    std::string reply = hosted_->wire().lastReply();
    const std::string shown = printableText(reply);
    if (!reply.empty() && reply.back() == WireMonitor::kReplyTerminator) reply.pop_back();
    const StatusReading reading = CYORL::readStatusReply(reply.c_str());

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
    bool changed = safetyL_[0].s != safety;
    safetyL_[0].s = safety;
    safetyLP_.s = safety;
    if (changed) IDSetLight(&safetyLP_, nullptr);
    changed = false;
    for (int i = 0; i < 4; ++i) {
        changed = changed || motionL_[i].s != motion[i];
        motionL_[i].s = motion[i];
    }
    motionLP_.s = reading.roofStated ? IPS_OK : IPS_IDLE;
    if (changed) IDSetLight(&motionLP_, nullptr);
    return reading;
}

void YorlRoof::reportProblem(const std::string& problem) {
    if (problem == textOf(reportT_[kLastProblemText])) return;
    IUSaveText(&reportT_[kLastProblemText], problem.c_str());
    reportTP_.s = problem.empty() ? IPS_OK : IPS_ALERT;
    IDSetText(&reportTP_, nullptr);
    if (!problem.empty()) LOGF_ERROR("%s", problem.c_str());
}

std::string YorlRoof::resultText(int result) const {
    return std::to_string(result) + ", " + resultMeaning(result);
}
