#include "ShutterView.h"

#include "RoofDirection.h"
#include "ShownText.h"

namespace yorl {

namespace {

const char* safetyName(SafetyWord safety) {
    switch (safety) {
        case SafetyWord::Safe:
            return "safe";
        case SafetyWord::Unsafe:
            return "unsafe";
        case SafetyWord::None:
            break;
    }
    return "unknown";
}

}  // namespace

void ShutterView::note(const SessionSnapshot& shot) {
    // A move of this server's ends on a limit, or short of it, before the next note.
    if (shot.move) return;
    switch (shot.roof) {
        case RoofPosition::Open:
        case RoofPosition::Closed:
            lastLimit_ = shot.roof;
            break;
        case RoofPosition::Moving:
            break;
        case RoofPosition::Between:
        case RoofPosition::Unknown:
            lastLimit_.reset();
            break;
    }
}

RoofSnapshot ShutterView::show(const SessionSnapshot& shot) const {
    RoofSnapshot view;
    view.connected = shot.linked;
    view.slewing = shot.moving;
    if (shot.move) {
        view.shutter =
            shot.move->direction == &kOpenRoof ? ShutterState::Opening : ShutterState::Closing;
    } else if (shot.roof == RoofPosition::Open) {
        view.shutter = ShutterState::Open;
    } else if (shot.roof == RoofPosition::Closed) {
        view.shutter = ShutterState::Closed;
    } else if (shot.roof == RoofPosition::Moving && lastLimit_) {
        // The controller does not say which way it moves, only where it left from.
        view.shutter =
            *lastLimit_ == RoofPosition::Open ? ShutterState::Closing : ShutterState::Opening;
    }
    view.roof = roofPositionName(shot.roof);
    // A reply from before a stop of the moving roof may say it moves: nothing of it is shown
    // until a reply read after the stop pair says where the roof came to rest.
    view.safety = shot.replyBeforeStop ? "unknown" : safetyName(shot.safety);
    view.reply = shot.replyBeforeStop ? std::string() : printableText(shot.reply);
    if (shot.move) {
        view.motion = shot.move->direction->moving;
    } else if (shot.moving) {
        view.motion = "moving";
    } else if (view.shutter == ShutterState::Open || view.shutter == ShutterState::Closed) {
        view.motion = "at rest";
    } else if (shot.replyBeforeStop || shot.motion != MotionWord::None) {
        view.motion = "stopped";
    }
    view.problem = shot.problem;
    view.port = shot.port;
    view.portForThisRunOnly = shot.portForThisRunOnly;
    return view;
}

}  // namespace yorl
