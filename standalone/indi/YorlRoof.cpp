#include "YorlRoof.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "HostKit.h"
#include "InputRelay.h"
#include "RoofWorker.h"

using yorl::ClientStop;

namespace {

enum ParkSwitch { kParkSwitch, kUnparkSwitch };

bool named(const char* name, const char* wanted) {
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The libYORL named by YORL_PLUGIN, or none for the one beside the driver program, as yorlctl
// finds it.
std::string plugInPath() {
    // Read once, before the event loop starts any thread.
    const char* chosen = std::getenv("YORL_PLUGIN");  // NOLINT(concurrency-mt-unsafe)
    return chosen != nullptr ? chosen : "";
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
    // The session ends on the worker, after the call in hand: it stops a move still in progress
    // and ends the link; then the plug-in goes.
    if (worker_) {
        worker_->runAndWait([this] { takeSession(nullptr); });
        worker_.reset();
    }
    takeSession(nullptr);
}

const char* YorlRoof::getDefaultName() {
    return kDeviceName;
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
    if (stop) stopAheadInHand_ = stopsAhead_.take(*stop);
    const bool handled = newSwitch(dev, name, states, names, n, stop);
    // A stop taken for this request and not used (a motion stop with no motion to stop) stays
    // with it.
    stopAheadInHand_.reset();
    return handled;
}

void YorlRoof::stopAskedAhead(ClientStop stop, const std::string& device, bool held) {
    if (!stopsAhead_.forDevice(device)) return;
    yorl::StopsAhead::Ahead ahead{stop, std::nullopt, yorl::StopsAhead::Clock::now()};
    if (linked_ && (stop == ClientStop::Abort || motionMoveInHand_)) {
        // The session's stopper sends it at once; the request's turn takes its report.
        stopRequest_.raise();
        ahead.raise = stopRequest_.raises();
    }
    if (held) stopsAhead_.keep(ahead);
}

void YorlRoof::stopIfMoving() {
    const std::lock_guard<std::mutex> lock(sessionMutex_);
    if (!session_ || !(moveAsked_ || session_->moveInProgress())) return;
    (void)session_->stopIfLinked(kEndingWho);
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
        refuseForMount(park ? yorl::kCloseRoof : yorl::kOpenRoof, Request::Park);
    } else {
        // Asked for whatever the roof shows: a roof between its limits, or one the controller
        // moved meanwhile, gets the command all the same, and the controller says when it is
        // there.
        state = askMove(park ? yorl::kCloseRoof : yorl::kOpenRoof, Request::Park);
    }
    if (state == IPS_BUSY) {
        IUResetSwitch(&ParkSP);
        ParkS[park ? kParkSwitch : kUnparkSwitch].s = ISS_ON;
        ParkSP.s = IPS_BUSY;
        IDSetSwitch(&ParkSP, nullptr);
        return true;
    }
    if (state == IPS_IDLE) return true;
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

IPState YorlRoof::ControlShutter(ShutterOperation operation) {
    return askMove(operation == SHUTTER_OPEN ? yorl::kOpenRoof : yorl::kCloseRoof,
                   Request::Shutter);
}

IPState YorlRoof::Move(DomeDirection dir, DomeMotionCommand operation) {
    if (operation == MOTION_STOP) return abortFor(DomeMotionSP.name) ? IPS_IDLE : IPS_ALERT;
    return askMove(dir == DOME_CW ? yorl::kOpenRoof : yorl::kCloseRoof, Request::Motion);
}

IPState YorlRoof::Park() {
    return askMove(yorl::kCloseRoof, Request::Park);
}

IPState YorlRoof::UnPark() {
    return askMove(yorl::kOpenRoof, Request::Park);
}
