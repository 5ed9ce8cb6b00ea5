/*
 * Builds the sentences that hosts show for failed links, refused moves, moves that ended short and
 * the place a stop left the roof in. The functions keep no state: results, statuses and reasons
 * come in as arguments, and the finished text goes out. Reasons and port names pass through
 * printableText and the controller's replies through quotedReply before they join a sentence, and
 * new wording has to keep to that.
 */
#include "SessionWording.h"

#include "ResultCodes.h"
#include "ResultText.h"
#include "RoofDirection.h"
#include "RoofSession.h"
#include "ShownText.h"

namespace yorl {

// The result code decides which details are used: lastWords appears only when the controller was
// not identified, and portFailure only in the other cases. Either may be empty; an empty
// portFailure drops the colon as well, and empty lastWords become "it said nothing".
std::string linkFailureSentence(int code, const std::string& port, const std::string& portFailure,
                                const std::string& lastWords) {
    const std::string shownPort = printableText(port);
    switch (code) {
        case ResultCode::PortOpenFailed:
            return "the serial port " + shownPort + " was not opened" +
                   (portFailure.empty() ? "" : ": " + printableText(portFailure));
        case ResultCode::ControllerNotIdentified:
            return "the controller on " + shownPort +
                   " did not identify itself or answer its first status query: " +
                   (lastWords.empty() ? "it said nothing"
                                      : "it last said " + quotedReply(lastWords));
        default:
            return "the link to " + shownPort + " failed (" + resultText(code) + ")" +
                   (portFailure.empty() ? "" : ": " + printableText(portFailure));
    }
}

std::string unsafeReason(const RoofStatus& status) {
    return "the controller reports the roof unsafe: it said " + quotedReply(status.reply);
}

// Trouble on the line is looked at first, and then the reply is not quoted at all. The three
// results open with the words of kUnreadablePrefix, spelled out again here, so a change to one has
// to be made to the other.
std::string unreadableReason(const std::string& lineTrouble, const RoofStatus& status) {
    if (!lineTrouble.empty()) return "the status could not be read: " + printableText(lineTrouble);
    // Sets a reply that was understood but lacks a safety word apart from one the reader could not
    // take in.
    if (status.reading.readable && status.reading.safety == SafetyWord::None) {
        return "the status could not be read: the controller's reply " + quotedReply(status.reply) +
               " says nothing of the roof's safety";
    }
    return "the status could not be read: the controller said " + quotedReply(status.reply);
}

std::string lateAnswersReason(const RoofStatus& status) {
    return "the controller's answers come late: its reply " + quotedReply(status.reply) +
           " may answer an earlier status query; the move waits until the controller answers in "
           "time again";
}

std::string mountUnreadableReason(const std::string& problem) {
    return "the mount's park state could not be read (" + printableText(problem) +
           "): the roof moves only while the mount says it is parked";
}

std::string weatherUnreadableReason(const std::string& problem) {
    return "the weather sensor could not be read (" + printableText(problem) +
           "): the roof opens only while it reads safe";
}

// code and lineTrouble are used only for PollFailed, and timeoutSeconds only for TimedOut. Moving
// and Reached are no problem and give an empty string.
std::string moveEndProblem(const RoofDirection& direction, MoveVerdict verdict, int code,
                           const std::string& lineTrouble, double timeoutSeconds) {
    const std::string command = direction.command;
    switch (verdict) {
        case MoveVerdict::PollFailed:
            return command + ": the status could not be read during the move (" + resultText(code) +
                   ")" + (lineTrouble.empty() ? "" : ": " + printableText(lineTrouble));
        case MoveVerdict::Unsafe:
            return command + " stopped: the controller reports the roof unsafe";
        case MoveVerdict::StoppedShort:
            return command + " stopped: the roof came to rest short of the limit";
        case MoveVerdict::TimedOut:
            return command + " did not complete within " + secondsText(timeoutSeconds);
        case MoveVerdict::StopAsked:
            return command + " interrupted";
        case MoveVerdict::Moving:
        case MoveVerdict::Reached:
            break;
    }
    return "";
}

namespace {

// A status reply with what each of its fields says.
std::string statusWords(const RoofStatus& status) {
    return quotedReply(status.reply) + " (roof " + status.roof() + ", safety " + status.safety() +
           ", motion " + status.motion() + ")";
}

}  // namespace

// A status read after the stop settles the answer, and before is then not used, even if the newer
// reply does not say where the roof is. Only a null after or a failed read falls back to before,
// worded as the earlier reading it is.
std::string placeAfterStop(const StatusAfterStop* after, const RoofStatus& before) {
    if (after != nullptr && after->read()) {
        const RoofStatus& now = after->status;
        // Both flags are needed: a reply can be readable and yet state nothing of the roof, and
        // its motion word would then place the roof on no ground.
        if (now.reading.readable && now.reading.roofStated) {
            return std::string("after the stop the controller says the roof is ") +
                   motionPhrase(now.reading.motion) + ": " + statusWords(now);
        }
        return "after the stop the controller's status does not say where the roof is: " +
               statusWords(now);
    }
    // Stays empty when after is null, which gives one line; a failed read puts its reason and a
    // line break in front, which gives two.
    std::string text;
    if (after != nullptr) {
        text = "where the roof is after the stop is not known: the status read after it failed (" +
               resultText(after->code) + ")" +
               (after->reason.empty() ? "" : ": " + printableText(after->reason)) + "\n";
    }
    return text + "the last status read before the stop: " + statusWords(before);
}

}  // namespace yorl
