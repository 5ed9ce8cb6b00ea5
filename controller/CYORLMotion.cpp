// Roof motion: a move goes out only on a status reply that surely answers its own query and says
// "safe", and a move seen at its limit is released with the stop pair. A roll-off roof has no
// azimuth, park or home: the dome's are answered without a word to the controller.
#include "CYORL.h"
#include "ControllerProtocol.h"
#include "ResultCodes.h"

int CYORL::startMove(const char* command, PendingMove move) {
    if (stopPending()) return ResultCode::GaveWayToStop;
    // Replies to earlier questions that may still come are waited for first, so that the reply
    // to this move's query cannot be one of them.
    if (!answersComeLate()) {
        const int waited = awaitEarlierReplies();
        if (waited != ResultCode::Success) return waited;
    }
    // The query is made even when the move is to be refused, so that what the controller says
    // now is read and known.
    const bool lateBefore = answersComeLate();
    StatusReading reading;
    bool certain = false;
    const int status = queryStatus(reading, certain);
    if (status != 0) return status;
    // The roof moves on what the controller says now, never on an older reply: a reply that
    // could not be read, that does not say "safe", or that may answer an earlier question
    // refuses the move, and so do answers that have lately come after their time-out.
    if (lateBefore || answersComeLate() || !certain) return ResultCode::CommandFailed;
    if (!reading.saysSafe()) return ResultCode::CommandFailed;
    // A reply read to its end leaves nothing to come; the rest of one cut short would come
    // after the move.
    if (anythingToCome()) return ResultCode::CommandFailed;
    bool handedToPort = false;
    const int result = exchange(command, nullptr, kReplyTimeoutMs, &handedToPort);
    // Set even when the write failed, whatever its code: the controller may have heard the
    // command. Only a stop that came in after the status query kept it off the line.
    if (handedToPort) {
        pendingMove = move;
        roofReleased = false;
    }
    return result;
}

int CYORL::openRoof() {
    return startMove(kOpenCommand, PendingMove::Opening);
}

int CYORL::closeRoof() {
    return startMove(kCloseCommand, PendingMove::Closing);
}

int CYORL::abortMove() {
    // The line is closed, and the last word the roof had on it was a whole stop pair: the stop
    // asked for is done, although there is no line to say it again on.
    if (!connected && roofReleased) return ResultCode::Success;
    const int first = sendCommand(kStopFirst);
    const int second = sendCommand(kStopSecond);
    roofReleased = first == ResultCode::Success && second == ResultCode::Success;
    // The first failure names the cause; two codes joined could name a third.
    return first != ResultCode::Success ? first : second;
}

int CYORL::isOpenComplete(bool& complete) {
    complete = false;
    if (!connected) return ResultCode::NotConnected;
    const int status = getState();
    if (status != 0) return status;
    if (roofState != RoofState::Open) return ResultCode::Success;
    if (pendingMove == PendingMove::Opening) {
        // The roof reached its limit on our command: release the motor.
        abortMove();
        pendingMove = PendingMove::None;
    }
    complete = true;
    return ResultCode::Success;
}

int CYORL::isCloseComplete(bool& complete) {
    complete = false;
    if (!connected) return ResultCode::NotConnected;
    const int status = getState();
    if (status != 0) return status;
    if (roofState != RoofState::Closed) return ResultCode::Success;
    if (pendingMove == PendingMove::Closing) {
        abortMove();
        pendingMove = PendingMove::None;
    }
    complete = true;
    return ResultCode::Success;
}

int CYORL::isGoToComplete(bool& complete) {
    if (!connected) return ResultCode::NotConnected;
    complete = true;
    return ResultCode::Success;
}

int CYORL::isParkComplete(bool& complete) {
    return isGoToComplete(complete);
}

int CYORL::isUnparkComplete(bool& complete) {
    return isGoToComplete(complete);
}

int CYORL::isFindHomeComplete(bool& complete) {
    complete = true;
    return ResultCode::Success;
}

int CYORL::gotoAzimuth(double azimuth) {
    currentAz = azimuth;
    currentEl = roofState == RoofState::Open ? 90.0 : 0.0;
    return ResultCode::Success;
}

int CYORL::syncDome(double azimuth, double elevation) {
    currentAz = azimuth;
    currentEl = elevation;
    return ResultCode::Success;
}

int CYORL::parkDome() {
    return ResultCode::Success;
}

int CYORL::unparkDome() {
    return ResultCode::Success;
}

int CYORL::findHome() {
    return connected ? ResultCode::Success : ResultCode::NotConnected;
}
