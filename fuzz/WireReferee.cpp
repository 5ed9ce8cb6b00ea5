#include "WireReferee.h"

#include "CYORL.h"
#include "PlainStatusReply.h"
#include "PropertyCheck.h"

namespace {

// The transport's reply buffer: a reply is cut after this many bytes. The rest of a reply cut so
// is read and dropped up to its "#", a quiet of four read waits, or four buffers' worth.
constexpr std::size_t kReplyBytes = CYORL::kReplyBufferSize;
constexpr unsigned long kReplyTailQuietMs = 4 * CYORL::kReadSliceMs;
constexpr std::size_t kReplyTailLimitBytes = 4 * CYORL::kReplyBufferSize;

bool isProtocolCommand(const std::string& bytes) {
    return bytes == "get#" || bytes == "open#" || bytes == "close#" || bytes == "x#" ||
           bytes == "y#";
}

}  // namespace

void WireReferee::portOpened() {
    // Opening the line resets the box, which releases its drive.
    open = true;
    pending = Move::None;
    collecting = false;
    inTail = false;
    lastStatus = Status();
    lastWriteWasStatus = false;
    queries.clear();
}

void WireReferee::waited(unsigned long milliseconds) {
    lead += std::chrono::milliseconds(milliseconds);
    tailQuietMs += milliseconds;
    if (inTail && tailQuietMs >= kReplyTailQuietMs) inTail = false;
}

void WireReferee::written(const std::string& bytes, int result) {
    require(isProtocolCommand(bytes), "only the protocol's five commands are written");
    if (bytes == "open#" || bytes == "close#") {
        requireNoQueryStillAnswerable();
        require(lastWriteWasStatus, "a roof move goes out right after its own status query");
        require(lastStatus.complete, "a roof move follows a status reply that was read whole");
        require(lastStatus.saysSafe, "a roof move follows a status reply that says safe");
        require(plainlySaysSafe(lastStatus.text),
                "a roof move follows a reply whose safety field is the word safe");
        require(replyBytes.empty(),
                "a roof move follows the last reply read whole, with no half reply after it");
        require(!operation.empty() && operation.back().bytes == "get#",
                "a roof move follows a status query of the same operation");
        pending = bytes == "open#" ? Move::Opening : Move::Closing;
        unreleased = true;
        released = false;
    }
    if (bytes == "y#" && !operation.empty() && operation.back().bytes == "x#") {
        pending = Move::None;
        if (result == 0 && operation.back().result == 0) {
            unreleased = false;
            released = true;
        }
    }
    operation.push_back(Write{bytes, result});
    lastWriteWasStatus = bytes == "get#";
    lastStatus = Status();
    // A failed write of the query gets no reply read for it.
    collecting = lastWriteWasStatus && result == 0;
    inTail = false;
    if (collecting) queries.push_back(Query{now(), frames});
    replyBytes.clear();
}

void WireReferee::byteRead(char byte, bool waited) {
    // Every reply read ends at its "#" or fills a buffer; counted as many times as that can
    // make, so that the count is never below the driver's. A reply is decided on only when
    // a read that waits for it ends it: what a read that does not wait finds is what came
    // before the next command.
    unframed = byte == '#' ? 0 : unframed + 1;
    if (byte == '#' || unframed == kReplyBytes) {
        ++frames;
        if (unframed == kReplyBytes) unframed = 0;
        if (waited) framesDecidedOn = frames;
    }
    if (!collecting) return;
    // The rest of a reply that filled the buffer belongs to it, up to its "#", a pause, or as
    // many bytes as the driver reads of a rest.
    if (inTail) {
        tailQuietMs = 0;
        inTail = byte != '#' && ++tailBytes < kReplyTailLimitBytes;
        return;
    }
    replyBytes += byte;
    if (byte == '#' || replyBytes.size() >= kReplyBytes) {
        inTail = byte != '#';
        tailBytes = 0;
        tailQuietMs = 0;
        finishReply();
    }
}

void WireReferee::readBrokeOff() {
    // A failed read leaves the reply unread: nothing may move on it.
    collecting = false;
    lastStatus = Status();
}

void WireReferee::requireNoQueryStillAnswerable() {
    const Clock::time_point horizon =
        now() - std::chrono::milliseconds(CYORL::kLateReplyBoundMs) + kClockMargin;
    auto first = queries.begin();
    while (first != queries.end() && first->asked <= horizon) ++first;
    if (first == queries.end()) return;
    const long answerable = static_cast<long>(queries.end() - first);
    require(framesDecidedOn - first->framesBefore >= answerable,
            "a roof move follows a reply read when no earlier query could still be answered");
}

void WireReferee::finishReply() {
    // The transport drops the last byte (the '#', or the one that filled the buffer) unless it
    // is the only one, and the text ends at the first NUL.
    std::string text = replyBytes;
    if (text.size() >= 2) text.pop_back();
    text = std::string(text.c_str());
    replyBytes.clear();
    lastStatus.complete = true;
    lastStatus.saysSafe = CYORL::readStatusReply(text.c_str()).saysSafe();
    lastStatus.text = text;
}
