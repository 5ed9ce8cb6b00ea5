// What INDI clients see of the roof: the session's snapshot as the dome's park and shutter
// states, the driver's lights and the controller's report, and how a client's request ended.
#include "HostKit.h"
#include "YorlRoof.h"

using yorl::RoofPosition;

namespace {

enum MotionLight { kMovingLight, kOpenedLight, kClosedLight, kBetweenLight };
enum ReportText { kLastReplyText, kLastProblemText };
enum ParkSwitch { kParkSwitch, kUnparkSwitch };

std::string textOf(const IText& text) {
    return text.text != nullptr ? text.text : "";
}

}  // namespace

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

void YorlRoof::showBusy(const yorl::RoofDirection& direction, Request request) {
    const bool closing = &direction == &yorl::kCloseRoof;
    m_ShutterState = SHUTTER_MOVING;
    IUResetSwitch(&DomeShutterSP);
    DomeShutterS[closing ? SHUTTER_CLOSE : SHUTTER_OPEN].s = ISS_ON;
    DomeShutterSP.s = IPS_BUSY;
    if (request != Request::Shutter) IDSetSwitch(&DomeShutterSP, nullptr);
    m_DomeState =
        request == Request::Park ? (closing ? DOME_PARKING : DOME_UNPARKING) : DOME_MOVING;
}

void YorlRoof::endRequest(Ending ending, const std::string& problem) {
    const AskedMove ended = *asked_;
    asked_.reset();
    moveAsked_ = false;
    motionMoveInHand_ = false;
    const yorl::SessionSnapshot shot = session_ ? session_->snapshot() : yorl::SessionSnapshot{};
    if (ending == Ending::Reached) {
        reportProblem("");
        const bool closed = ended.direction == &yorl::kCloseRoof;
        if (ended.request == Request::Motion) {
            IUResetSwitch(&DomeMotionSP);
            DomeMotionSP.s = IPS_OK;
            IDSetSwitch(&DomeMotionSP, nullptr);
        }
        showRestingAt(closed ? RoofAt::Closed : RoofAt::Open, true);
        LOG_INFO(closed ? "The roof is closed." : "The roof is open.");
        return;
    }
    // What was read before the stop goes first, so that no later message carries it again.
    showSession(shot, true);
    const bool aborted = ending == Ending::Aborted;
    if (aborted) {
        reportAborted(problem);
    } else {
        reportProblem(problem);
    }
    // A roof that moved stands where the move left it, between its limits until a read after the
    // stop says where; one that never moved is where it was.
    RoofAt at = roofAt_;
    switch (shot.roof) {
        case RoofPosition::Closed:
            at = RoofAt::Closed;
            break;
        case RoofPosition::Open:
            at = RoofAt::Open;
            break;
        case RoofPosition::Between:
        case RoofPosition::Moving:
            at = RoofAt::Between;
            break;
        case RoofPosition::Unknown:
            if (ended.mayHaveMoved) at = RoofAt::Between;
            break;
    }
    ISwitchVectorProperty& asked = requested(ended.request);
    if (ended.request == Request::Motion) IUResetSwitch(&DomeMotionSP);
    showRestingAt(at, false);
    if (ended.request != Request::Park) IDSetSwitch(&ParkSP, nullptr);
    if (ended.request != Request::Shutter) IDSetSwitch(&DomeShutterSP, nullptr);
    asked.s = aborted ? IPS_IDLE : IPS_ALERT;
    if (aborted) {
        IDSetSwitch(&asked, nullptr);
    } else {
        IDSetSwitch(&asked, "%s", problem.c_str());
    }
}

void YorlRoof::showRoofAt(const yorl::SessionSnapshot& shot) {
    switch (shot.roof) {
        case RoofPosition::Open:
            showRestingAt(RoofAt::Open, connectedPropertiesDefined_);
            break;
        case RoofPosition::Closed:
            showRestingAt(RoofAt::Closed, connectedPropertiesDefined_);
            break;
        case RoofPosition::Moving:
            showRestingAt(RoofAt::Moving, connectedPropertiesDefined_);
            break;
        case RoofPosition::Between:
            showRestingAt(RoofAt::Between, connectedPropertiesDefined_);
            break;
        case RoofPosition::Unknown:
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
            if (asked_) break;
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

void YorlRoof::showSession(const yorl::SessionSnapshot& shot, bool send) {
    // The report shows the reply with its terminator, as the wire carried it, and none read
    // before a stop of the moving roof: that one may say it moves.
    const bool stale = shot.replyBeforeStop || shot.reply.empty();
    const std::string shown = stale ? "" : yorl::printableText(shot.reply + "#");
    // The report is defined from the start, so it is sent whenever it changes.
    if (shown != textOf(reportT_[kLastReplyText])) {
        IUSaveText(&reportT_[kLastReplyText], shown.c_str());
        IDSetText(&reportTP_, nullptr);
    }

    const IPState safety = shot.safety == SafetyWord::Safe     ? IPS_OK
                           : shot.safety == SafetyWord::Unsafe ? IPS_ALERT
                                                               : IPS_IDLE;
    // After a stop, until a read after it, the light the controller's own word for a roof at rest
    // between its limits lights.
    const MotionWord motion = shot.replyBeforeStop ? MotionWord::Unknown : shot.motion;
    const auto lit = [&](MotionWord word, IPState on) { return motion == word ? on : IPS_IDLE; };
    const IPState lights[4] = {
        lit(MotionWord::Moving, IPS_BUSY), lit(MotionWord::AtRestOpened, IPS_OK),
        lit(MotionWord::AtRestClosed, IPS_OK), lit(MotionWord::Unknown, IPS_ALERT)};
    const bool sendLights = send && connectedPropertiesDefined_;
    bool changed = safetyL_[0].s != safety;
    safetyL_[0].s = safety;
    safetyLP_.s = safety;
    if (changed && sendLights) IDSetLight(&safetyLP_, nullptr);
    const IPState overall = motion == MotionWord::None ? IPS_IDLE : IPS_OK;
    changed = motionLP_.s != overall;
    for (int i = 0; i < 4; ++i) {
        changed = changed || motionL_[i].s != lights[i];
        motionL_[i].s = lights[i];
    }
    motionLP_.s = overall;
    if (changed && sendLights) IDSetLight(&motionLP_, nullptr);
}

void YorlRoof::reportProblem(const std::string& problem) {
    if (problem == textOf(reportT_[kLastProblemText])) return;
    IUSaveText(&reportT_[kLastProblemText], problem.c_str());
    reportTP_.s = problem.empty() ? IPS_OK : IPS_ALERT;
    IDSetText(&reportTP_, nullptr);
    if (!problem.empty()) LOGF_ERROR("%s", problem.c_str());
}

void YorlRoof::reportAborted(const std::string& words) {
    reportTP_.s = IPS_OK;
    IUSaveText(&reportT_[kLastProblemText], words.c_str());
    IDSetText(&reportTP_, nullptr);
}

void YorlRoof::showRecords() {
    if (!records_) return;
    const std::string problem = records_->journalProblem();
    if (problem != journalProblemShown_) {
        // Said once when it begins and once when it ends: the journal tries again by itself.
        journalProblemShown_ = problem;
        journalTP_.s = problem.empty() ? IPS_OK : IPS_ALERT;
        if (problem.empty()) {
            IDSetText(&journalTP_, "The journal is written again.");
        } else {
            IDSetText(&journalTP_, "The journal cannot be written: %s; the roof is run as before.",
                      yorl::printableText(problem).c_str());
        }
    }
    for (const std::string& report : records_->takeNoticeReports()) {
        LOGF_WARN("%s", yorl::printableText(report).c_str());
    }
}
