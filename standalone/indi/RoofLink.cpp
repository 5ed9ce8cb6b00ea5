// The roof's session behind the dome: the link, the moves and polls that run on the worker, and
// the stops, which go out through the session's stopper from the event loop.
#include <indistandardproperty.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "HostKit.h"
#include "MemorySettingsStore.h"
#include "ResultCodes.h"
#include "RoofWorker.h"
#include "YorlRoof.h"

namespace {

constexpr char kAbortedText[] = "the move was aborted";

bool refusedForLateAnswers(const yorl::MoveStart& start) {
    // No status reply came back for the move, only a late answer to an earlier command, or a
    // reply that says safe answered an earlier query: the move is asked for once more.
    return start.refusal == yorl::MoveStart::Refusal::AnswersLate ||
           (start.refusal == yorl::MoveStart::Refusal::StatusUnreadable &&
            !start.status.reading.readable);
}

}  // namespace

std::string YorlRoof::clientWho(const char* property) {
    return std::string("INDI client (") + property + ")";
}

// On the worker: the plug-in is loaded by the thread that calls it. Gives why the link failed, or
// nothing when the roof is linked.
std::string YorlRoof::linkOnWorker(const std::string& port) {
    if (!setup_) {
        yorl::HostSetupRequest request;
        request.host = yorl::HostIdentity{getDriverExec(), ""};
        if (!plugInPath_.empty()) request.plugIn = plugInPath_;
        // The driver keeps the port in its INDI configuration and hands it over on every link.
        request.settingsStore = std::make_unique<MemorySettingsStore>();
        try {
            setup_ = std::make_unique<yorl::HostSetup>(std::move(request));
        } catch (const std::exception& error) {
            return std::string("the plug-in could not be loaded: ") + error.what();
        }
    }
    yorl::RoofSession::Settings settings;
    settings.host = kDriverWho;
    settings.idlePollInterval = pollPeriod();
    settings.movePollInterval = pollPeriod();
    // One move after another, each begun with no stop asked for.
    settings.clearsAnsweredStops = true;
    // A raise from before this link asked nothing of it.
    stopRequest_.clear();
    std::unique_ptr<yorl::RoofSession> session;
    try {
        session = std::make_unique<yorl::RoofSession>(setup_->driver(), stopRequest_, clock_,
                                                      settings, records_->observer());
    } catch (const std::exception& error) {
        return std::string("the roof's stopper could not be started: ") + error.what();
    }
    if (const std::optional<std::string> refused = session->setPort(port)) {
        return "the port " + yorl::printableText(port) + " was refused: " + *refused;
    }
    const yorl::LinkReport link = session->link(clientWho(INDI::SP::CONNECTION));
    if (!link.linked()) return link.sentence;
    takeSession(std::move(session));
    return "";
}

void YorlRoof::takeSession(std::unique_ptr<yorl::RoofSession> session) {
    std::unique_ptr<yorl::RoofSession> ended;
    {
        const std::lock_guard<std::mutex> lock(sessionMutex_);
        ended = std::move(session_);
        session_ = std::move(session);
        linked_ = session_ != nullptr;
        ++sessionSerial_;
    }
    // Ends the link of the session it replaces, stopping a move still in progress first.
    ended.reset();
}

bool YorlRoof::Connect() {
    if (!worker_) {
        worker_ = std::make_unique<RoofWorker>();
        IEAddCallback(
            worker_->wakeDescriptor(),
            [](int, void* self) { static_cast<YorlRoof*>(self)->worker_->runFinished(); }, this);
    }
    const std::string port = portT_[0].text != nullptr ? portT_[0].text : "";
    takeRecordsChoice();
    std::string problem;
    // The link waits for the controller's greeting and status; no poll is in flight meanwhile.
    worker_->runAndWait([&] { problem = linkOnWorker(port); });
    if (!problem.empty()) {
        reportProblem(problem);
        showRecords();
        return false;
    }
    asked_.reset();
    moveAsked_ = false;
    motionMoveInHand_ = false;
    startsInFlight_ = 0;
    pollInFlight_ = false;
    // Stops kept from before this link were answered, or not, by the link they came in.
    stopsAhead_.forget();
    reportProblem("");
    // The link read the roof's status: clients see where it stands from the start.
    roofAt_ = RoofAt::Unknown;
    const yorl::SessionSnapshot shot = session_->snapshot();
    showSession(shot, false);
    showRoofAt(shot);
    LOGF_INFO("The roof controller on %s is linked.", port.c_str());
    showRecords();
    scheduleNextPoll();
    return true;
}

void YorlRoof::takeRecordsChoice() {
    if (records_ && records_->chosenAs(journalChoice_, noticeChoice_)) return;
    // No session hears the records being replaced: a connect comes only while none runs. Ending
    // the old ones sends the notices they still hold, a try each.
    records_.reset();
    journalProblemShown_.clear();
    records_ = std::make_unique<RoofRecords>(journalChoice_, noticeChoice_, clock_, kDriverWho);
    if (!journalChoice_.path.empty()) {
        LOGF_INFO("The roof's journal goes to %s, rotated at %llu bytes.",
                  yorl::printableText(journalChoice_.path).c_str(),
                  static_cast<unsigned long long>(journalChoice_.maxBytes));
    }
    if (!noticeChoice_.url.empty()) {
        std::string kinds;
        for (const yorl::NoticeKind& kind : yorl::noticeKinds()) {
            if (noticeChoice_.kinds.count(kind.kind) == 0) continue;
            kinds += (kinds.empty() ? "" : ", ") + std::string(yorl::eventKindName(kind.kind));
        }
        LOGF_INFO("Notices of %s go to %s.", kinds.c_str(),
                  yorl::printableText(noticeChoice_.url).c_str());
    }
}

bool YorlRoof::Disconnect() {
    if (timerId_ >= 0) RemoveTimer(timerId_);
    timerId_ = -1;
    if (!session_) return true;
    // Nobody would watch the move any more: the roof stops where it is, at once, whatever the
    // worker is doing, and the link ends once the worker is done with it.
    if (asked_ || session_->moveInProgress()) {
        const yorl::StopReport stop = session_->stop(kUnlinkStopWho);
        if (asked_) endRequest(Ending::Failed, "unlinked during the move; " + stop.sentence());
    }
    worker_->runAndWait([this] {
        (void)session_->unlink(clientWho(INDI::SP::CONNECTION));
        takeSession(nullptr);
    });
    asked_.reset();
    moveAsked_ = false;
    motionMoveInHand_ = false;
    return true;
}

IPState YorlRoof::askMove(const yorl::RoofDirection& direction, Request request) {
    if (!isConnected() || !session_) {
        reportProblem("the roof is not connected");
        return IPS_ALERT;
    }
    if (mountLocksRoof()) {
        refuseForMount(direction, request);
        return IPS_ALERT;
    }
    if (asked_ && asked_->request != request) {
        // A move asked for through another property takes the roof over; the earlier request
        // is no longer in progress.
        ISwitchVectorProperty& earlier = requested(asked_->request);
        if (asked_->request == Request::Motion) IUResetSwitch(&earlier);
        earlier.s = IPS_IDLE;
        IDSetSwitch(&earlier, nullptr);
    }
    const bool mayHaveMoved = asked_ && asked_->mayHaveMoved;
    asked_ = AskedMove{&direction, request, std::chrono::steady_clock::now(), mayHaveMoved, false};
    moveAsked_ = true;
    motionMoveInHand_ = request == Request::Motion;
    reportProblem("");
    showBusy(direction, request);
    LOGF_INFO("%s.", direction.title);
    // A client asked for a stop after this move and the relay carried it out ahead: the move
    // stays off the line until that request is handled, which ends it.
    if (stopsAhead_.raisedOneWaits()) {
        asked_->waitsForRetry = true;
        return IPS_BUSY;
    }
    postMove(direction, request);
    return IPS_BUSY;
}

void YorlRoof::refuseForMount(const yorl::RoofDirection& direction, Request request) {
    reportProblem(kMountLockText);
    if (!session_) return;
    // Nothing goes to the controller; the journal and the notices hear of it all the same.
    const std::string who = clientWho(requested(request).name);
    session_->report(yorl::SessionEvent::Kind::MoveAsked, who,
                     who + " asked for the roof to " + direction.command);
    session_->report(yorl::SessionEvent::Kind::MoveRefused, who,
                     std::string(direction.command) + " refused: " + kMountLockText);
}

void YorlRoof::postMove(const yorl::RoofDirection& direction, Request request) {
    ++startsInFlight_;
    const double timeout = moveTimeoutN_[0].value;
    // A stop asked for from here on keeps this move off the line, however long it waits.
    const std::uint64_t stopsWhenAsked = session_->stopsSoFar();
    auto start = std::make_shared<yorl::MoveStart>();
    yorl::RoofSession* session = session_.get();
    const unsigned serial = sessionSerial_;
    std::string who = clientWho(requested(request).name);
    worker_->post([session, &direction, who = std::move(who), timeout, stopsWhenAsked,
                   start] { *start = session->startMove(direction, who, timeout, stopsWhenAsked); },
                  [this, serial, start] {
                      if (serial != sessionSerial_) return;
                      --startsInFlight_;
                      moveAnswered(*start);
                  });
}

void YorlRoof::moveAnswered(const yorl::MoveStart& start) {
    showSession(session_->snapshot(), true);
    scheduleNextPoll();
    // A later request took over, or a stop ended this one: its answer decides nothing.
    if (startsInFlight_ > 0 || !asked_) return;
    // A start the plug-in took up, or one whose command went out before it failed or met a stop,
    // may have moved the roof.
    using Refusal = yorl::MoveStart::Refusal;
    if (start.started() || start.refusal == Refusal::CommandFailed ||
        (start.refusal == Refusal::StopAsked && start.stop)) {
        asked_->mayHaveMoved = true;
    }
    if (start.started()) return;
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_->asked).count();
    if (refusedForLateAnswers(start) && waited < moveTimeoutN_[0].value) {
        // The controller's answers come late: the move is asked for once more at the next poll,
        // when the line has settled.
        LOG_WARN("The controller's answer to the move was no status reply; asking again.");
        asked_->waitsForRetry = true;
        return;
    }
    if (start.refusal == yorl::MoveStart::Refusal::StopAsked) {
        // A stop the relay raised came first; its request ends the move when libindi hands it on.
        if (!stopsAhead_.raisedOneWaits()) endRequest(Ending::Aborted, kAbortedText);
        return;
    }
    endRequest(Ending::Failed, start.problem);
}

void YorlRoof::TimerHit() {
    timerId_ = -1;
    if (!isConnected() || !session_ || !worker_) return;
    // A call still in flight when the next poll falls due is not doubled: the line serves one.
    if (pollInFlight_ || startsInFlight_ > 0) return;
    if (asked_ && asked_->waitsForRetry && !stopsAhead_.raisedOneWaits()) {
        // A move that the controller's late answers held back is asked for once more.
        asked_->waitsForRetry = false;
        postMove(*asked_->direction, asked_->request);
        return;
    }
    postPoll();
}

void YorlRoof::postPoll() {
    LOG_DEBUG("Polling the roof status.");
    pollInFlight_ = true;
    auto report = std::make_shared<yorl::PollReport>();
    yorl::RoofSession* session = session_.get();
    const unsigned serial = sessionSerial_;
    worker_->post([session, report] { *report = session->poll(); },
                  [this, serial, report] {
                      if (serial != sessionSerial_) return;
                      pollInFlight_ = false;
                      pollAnswered(*report);
                  });
}

void YorlRoof::pollAnswered(const yorl::PollReport& report) {
    showRecords();
    const yorl::SessionSnapshot shot = session_->snapshot();
    showSession(shot, true);
    scheduleNextPoll();
    if (report.verdict && report.moveEnded() && asked_ && startsInFlight_ == 0) {
        switch (*report.verdict) {
            case yorl::MoveVerdict::Reached:
                endRequest(Ending::Reached, "");
                break;
            case yorl::MoveVerdict::StopAsked:
                // A stop the relay raised ended the move; its request, on its way to libindi,
                // reports it in its turn.
                if (!stopsAhead_.raisedOneWaits()) endRequest(Ending::Aborted, kAbortedText);
                break;
            default:
                endRequest(Ending::Failed, report.problem);
                break;
        }
        return;
    }
    if (asked_) {
        // The session's move ended by a stop whose request never came to libindi: the request
        // ends as aborted.
        if (asked_->mayHaveMoved && !asked_->waitsForRetry && startsInFlight_ == 0 && !shot.move &&
            !stopsAhead_.raisedOneWaits()) {
            endRequest(Ending::Aborted, kAbortedText);
        }
        return;
    }
    if (report.polled && report.code != ResultCode::Success) {
        reportProblem(report.problem);
        return;
    }
    // A look at rest that read the roof again clears the problem of one that could not.
    if (report.polled && shot.problem.empty()) {
        const char* problem = reportT_[1].text;
        if (problem != nullptr && std::string(problem).rfind(yorl::kUnreadablePrefix, 0) == 0) {
            reportProblem("");
        }
    }
    showRoofAt(shot);
}

void YorlRoof::scheduleNextPoll() {
    if (!session_ || pollInFlight_ || startsInFlight_ > 0) return;
    if (timerId_ >= 0) RemoveTimer(timerId_);
    timerId_ = SetTimer(static_cast<uint32_t>(session_->untilNextPoll().count()));
}

bool YorlRoof::Abort() {
    return abortFor(AbortSP.name);
}

bool YorlRoof::abortFor(const char* property) {
    const std::optional<yorl::StopReport> stop = stopRoof(clientWho(property));
    if (!stop) {
        reportProblem("the roof is not connected: no stop was sent");
        return false;
    }
    const bool sent = stop->sent();
    if (asked_) {
        // A stop that did not go out leaves the roof moving for all the driver knows: a fault.
        if (sent) {
            endRequest(Ending::Aborted, kAbortedText);
        } else {
            endRequest(Ending::Failed, "the move was aborted, but " + stop->sentence());
        }
    } else if (!sent) {
        reportProblem(stop->sentence());
    } else {
        // Moved by the controller's own buttons, it now stands where the stop left it.
        if (roofAt_ == RoofAt::Moving) showRestingAt(RoofAt::Between, true);
        showSession(session_->snapshot(), true);
    }
    if (sent) LOG_INFO("The stop went out to the roof controller.");
    // The look that reads where the roof came to rest is due at once.
    scheduleNextPoll();
    return sent;
}

// Called on the event loop while the worker may be in a poll: the plug-in lets the stop through.
std::optional<yorl::StopReport> YorlRoof::stopRoof(const std::string& who) {
    const std::optional<yorl::StopsAhead::Ahead> ahead = stopAheadInHand_;
    stopAheadInHand_.reset();
    if (!session_) return std::nullopt;
    // The relay raised it when the request was read: that stop is this request's.
    if (ahead && ahead->raise) return session_->stopAnswering(*ahead->raise, who);
    return session_->stopIfLinked(who);
}
