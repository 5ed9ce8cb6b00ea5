/*
 * Translates the session's link, move and stop reports into outcomes for a client. Success gives a
 * default-built RoofOutcome; a failure carries a kind and a sentence.
 */
#include "SessionOutcomes.h"

#include "SessionWording.h"

namespace yorl {

RoofOutcome linkOutcome(const LinkReport& report) {
    if (report.linked()) return {};
    return {RoofOutcome::Kind::Failed, report.sentence};
}

RoofOutcome moveOutcome(const MoveStart& start) {
    if (start.started()) return {};
    RoofOutcome outcome;
    // There is no default case: a refusal added to the enum but not here would keep the kind
    // RoofOutcome starts with.
    switch (start.refusal) {
        case MoveStart::Refusal::Unsafe:
            outcome.kind = RoofOutcome::Kind::Unsafe;
            break;
        case MoveStart::Refusal::NotLinked:
            outcome.kind = RoofOutcome::Kind::NotConnected;
            break;
        case MoveStart::Refusal::Gated:
            outcome.kind = RoofOutcome::Kind::NotAllowed;
            break;
        case MoveStart::Refusal::StatusUnreadable:
        case MoveStart::Refusal::AnswersLate:
        case MoveStart::Refusal::StopAsked:
        case MoveStart::Refusal::CommandFailed:
        // A move that did not start yet names no refusal still counts as failed.
        case MoveStart::Refusal::None:
            outcome.kind = RoofOutcome::Kind::Failed;
            break;
    }
    outcome.message = start.reason + (start.stop ? "; " + start.stop->sentence() : "");
    return outcome;
}

RoofOutcome stopOutcome(const std::optional<StopReport>& report) {
    // This test must come first, since the next line dereferences the report.
    if (!report) return {RoofOutcome::Kind::NotConnected, kNotLinkedReason};
    if (!report->sent()) return {RoofOutcome::Kind::Failed, report->sentence()};
    return {};
}

}  // namespace yorl
