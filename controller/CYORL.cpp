#include "CYORL.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ResultCodes.h"
#include "SerXInterface.h"

namespace {

constexpr char kStatusCommand[] = "get#";
constexpr char kOpenCommand[] = "open#";
constexpr char kCloseCommand[] = "close#";
// The stop pair: the controller releases the motor on "x#" followed by "y#".
constexpr char kStopFirst[] = "x#";
constexpr char kStopSecond[] = "y#";
constexpr char kGreetingWord[] = "YORL";
constexpr char kLinkOptions[] = "-DTR_CONTROL 1";
constexpr char kReplyEnd = '#';
constexpr char kFieldDelimiter = ',';
// A reply is sent back to back: a pause this long after a reply filled the buffer ends its rest.
constexpr int kReplyTailQuietMs = 4 * CYORL::kReadSliceMs;
constexpr int kReplyTailLimitBytes = 4 * CYORL::kReplyBufferSize;

bool isStopCommand(const char* command) {
    return std::strcmp(command, kStopFirst) == 0 || std::strcmp(command, kStopSecond) == 0;
}

// One field of a reply text, read where it lies: the status poll copies nothing.
struct Field {
    const char* begin;
    const char* end;
};

// The end of the field that starts at begin: its delimiter or the text's NUL.
const char* fieldEnd(const char* begin) {
    const char* c = begin;
    while (*c != '\0' && *c != kFieldDelimiter) ++c;
    return c;
}

// The first three fields of a reply, split by parseFields's rules (a delimiter at the very end
// opens no field) but found in place. Three fields are the shape of a status reply, which no
// acknowledgement has.
struct StatusFields {
    bool found = false;  // false when the reply has fewer than three fields
    Field roof{};
    Field safety{};
    Field motion{};
};

// Inline: every status poll reads its reply through it, and a call would cost the poll more than
// the split itself.
inline StatusFields statusFields(const char* text) {
    StatusFields fields;
    if (text == nullptr || text[0] == '\0') return fields;
    fields.roof = {text, fieldEnd(text)};
    if (*fields.roof.end == '\0') return fields;
    fields.safety = {fields.roof.end + 1, fieldEnd(fields.roof.end + 1)};
    // A third field needs at least one byte after the second delimiter.
    if (*fields.safety.end == '\0' || fields.safety.end[1] == '\0') return fields;
    fields.motion = {fields.safety.end + 1, fieldEnd(fields.safety.end + 1)};
    fields.found = true;
    return fields;
}

bool isStatusShaped(const char* text) {
    return statusFields(text).found;
}

}  // namespace

int CYORL::Connect(const char* portName) {
    if (stopPending()) return ResultCode::GaveWayToStop;
    // A port that an earlier attempt left open (a controller that did not identify itself, or a
    // link made again) is closed first: a device held exclusively would refuse a second open.
    if (connected) {
        serialPort->close();
        connected = false;
    }
    // Whatever the controller owed on the old line will not come on the new one.
    forgetLineHistory();
    const unsigned long baudRate = kBaudRate;
    const SerXInterface::Parity parity = SerXInterface::NoParity;
    // Without a serial port object there is no port to open.
    const int opened = serialPort ? serialPort->open(portName, baudRate, parity, kLinkOptions) : 1;
    connected = opened == 0;
    // Whatever was said to the roof on an earlier line, nothing is known of it on this one.
    roofReleased = false;
    if (opened != 0) return ResultCode::PortOpenFailed;

    // The controller greets by itself once the line is up; a time-out still leaves what arrived.
    // A read cut short by a stop is told from a port failure by the pending stop, not by its code:
    // the request stays raised until the stop pair is out, which waits for this link to end.
    char greeting[kReplyBufferSize];
    std::memset(greeting, 0, sizeof greeting);
    int stored = 0;
    bool ended = false;
    const Clock::time_point now = lineNow();
    const int greeted = readReply(greeting, kReplyBufferSize, now,
                                  now + std::chrono::milliseconds(kReplyTimeoutMs), stored, ended);
    if (greeted != 0 && stopPending()) return ResultCode::GaveWayToStop;
    // The tail of a greeting longer than the buffer is no answer to the first query.
    if (greeted == ResultCode::Success && !ended &&
        skipReplyTail(now + std::chrono::milliseconds(kReplyTimeoutMs)) != 0 && stopPending())
        return ResultCode::GaveWayToStop;
    if (std::strstr(greeting, kGreetingWord) == nullptr) return ResultCode::ControllerNotIdentified;

    const int status = getState();
    if (status != ResultCode::Success)
        return stopPending() ? ResultCode::GaveWayToStop : ResultCode::ControllerNotIdentified;
    return ResultCode::Success;
}

void CYORL::Disconnect() {
    if (connected) {
        // A move commanded on this line would run on to its limit with nobody to release the
        // motor once the line is gone, and a stop asked for meanwhile would find no line. A roof
        // released since its last move needs no second stop pair.
        if (!roofReleased && (pendingMove != PendingMove::None || stopPending())) {
            if (abortMove() == ResultCode::Success) pendingMove = PendingMove::None;
        }
        serialPort->purge();
        serialPort->close();
    }
    connected = false;
    forgetLineHistory();
}

int CYORL::domeCommand(const char* command, char* reply, int replyLength, int timeoutMs) {
    if (reply == nullptr) return exchange(command, nullptr, timeoutMs);
    char response[kReplyBufferSize];
    const int result = exchange(command, response, timeoutMs);
    if (result != ResultCode::Success) return result;
    // Bounded like strncpy, but the copy always ends in a NUL within the caller's length.
    if (replyLength > 0) {
        std::strncpy(reply, response, static_cast<std::size_t>(replyLength));
        reply[replyLength - 1] = '\0';
    }
    return ResultCode::Success;
}

int CYORL::exchange(const char* command, char* response, int timeoutMs, bool* handedToPort,
                    bool* certain) {
    if (handedToPort != nullptr) *handedToPort = false;
    if (certain != nullptr) *certain = false;
    // A driver made without a serial port object can still be asked to stop the roof.
    if (serialPort == nullptr) return ResultCode::NotConnected;
    // While a stop waits for the line, only the stop pair itself may go out.
    if (stopPending() && !isStopCommand(command)) return ResultCode::GaveWayToStop;
    // The check for anything left to come is inline: almost every status poll has none.
    if (owedCount > 0 || !queriesOpen.empty() || !commandsOpen.empty()) settleWhatCame();
    serialPort->purge();
    const unsigned long length = std::strlen(command);
    unsigned long written = 0;
    const int writeResult = serialPort->write(command, length, written);
    if (handedToPort != nullptr) *handedToPort = true;
    serialPort->flush();
    if (writeResult != 0) return writeResult;
    Clock::time_point now = lineNow();
    if (response == nullptr) {
        // The controller answers this command too; its answer must not pass for a later reply.
        const Clock::time_point until = now + std::chrono::milliseconds(kLateReplyBoundMs);
        owe(OwedAnswer::Kind::Acknowledgement, false, until);
        commandsOpen.open(until, false);
        return ResultCode::Success;
    }

    // The reply to this command comes after every answer still owed for earlier ones: those are
    // read and skipped, within the one deadline of this reply. Whether the reply taken surely
    // answers this command is a count of its own: the ledger guesses who is owed what, the count
    // of open questions assumes the worst.
    const Clock::time_point answerableUntil = now + std::chrono::milliseconds(kLateReplyBoundMs);
    const Clock::time_point deadline =
        now + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    bool skippedStatus = false;
    bool skippedLateReply = false;
    for (;;) {
        int stored = 0;
        bool ended = false;
        int readResult = readReply(response, kReplyBufferSize, now, deadline, stored, ended);
        if (readResult == ResultCode::Success) {
            // Nothing owed and nothing open: whatever came answers this command, whatever its
            // shape.
            if (owedCount == 0 && queriesOpen.empty() && commandsOpen.empty()) {
                if (certain != nullptr) *certain = true;
                return ended ? ResultCode::Success : skipReplyTail(deadline);
            }
            Arrival arrival = Arrival::OtherAnswer;
            const ReplyOwner owner = settle(response, arrival);
            bool cameLate = false;
            const bool earlierOpen = countArrival(arrival, cameLate, answerableUntil);
            if (owner == ReplyOwner::ThisQuestion) {
                // Whatever was still owed for earlier commands would have come before this.
                forgetAllOwed();
                // It may be the reply to an earlier query that was open; a reply of another shape
                // may be any answer still to come.
                const bool mayBeEarlier = earlierOpen || (arrival == Arrival::OtherAnswer &&
                                                          queriesOpen.anyOpen(lineNow()));
                if (mayBeEarlier)
                    queriesOpen.open(answerableUntil, false);
                else if (certain != nullptr)
                    *certain = true;
                // Two status replies in one read: the one skipped surely answered an earlier query.
                if (skippedLateReply && arrival == Arrival::StatusReply) answersCameLate();
                return ended ? ResultCode::Success : skipReplyTail(deadline);
            }
            if (arrival == Arrival::StatusReply) {
                skippedStatus = true;
                skippedLateReply = skippedLateReply || cameLate;
            }
            if (ended) {
                now = lineNow();
                continue;
            }
            // The reply skipped filled the buffer; nothing of this command's own reply came yet.
            readResult = skipReplyTail(deadline);
            stored = 0;
            if (readResult == ResultCode::Success) {
                now = lineNow();
                continue;
            }
        }
        // A whole time-out of silence after a skipped status reply: the one skipped was most
        // likely this reply, and earlier ones were lost. No status reply is owed any more, so that
        // a lost reply does not make every later one look stale; the count of open questions
        // still keeps this one open. The deadline is what tells silence: a port failure may carry
        // the time-out's code too.
        const bool timedOut = readResult == ResultCode::ReplyTimeout && lineNow() >= deadline;
        const bool quietAfterSkip = timedOut && skippedStatus && stored == 0;
        if (quietAfterSkip) {
            forgetOwedStatusReplies();
        } else if (stored > 0 && owedCount > 0) {
            // The bytes that came begin the oldest answer owed; this reply comes after it.
            owed[0].partial = true;
            owe(OwedAnswer::Kind::StatusReply, false, answerableUntil);
        } else {
            owe(OwedAnswer::Kind::StatusReply, stored > 0, answerableUntil);
        }
        queriesOpen.open(answerableUntil, timedOut);
        return readResult;
    }
}

int CYORL::readResponse(char* buffer, int length, int timeoutMs) {
    const Clock::duration timeout = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    // Every byte of the buffer is NUL unless the reply put something there.
    if (length >= 2) std::memset(buffer, 0, static_cast<std::size_t>(length));
    int stored = 0;
    bool ended = false;
    const Clock::time_point now = lineNow();
    return readReply(buffer, length, now, now + timeout, stored, ended);
}

int CYORL::readReply(char* buffer, int length, Clock::time_point now, Clock::time_point deadline,
                     int& stored, bool& ended) {
    stored = 0;
    ended = false;
    // A reply needs room for one byte and its NUL; a smaller buffer gets no read at all.
    if (length < 2) {
        if (length == 1) buffer[0] = '\0';
        return ResultCode::CommandFailed;
    }
    buffer[0] = '\0';
    if (serialPort == nullptr) return ResultCode::NotConnected;
    // The clock is read at the start, after every wait that got nothing, and once the reads since
    // the last reading could have used up the time left; a reply whose bytes come at once is thus
    // read without a clock reading per byte.
    constexpr std::ptrdiff_t kMostWaitsBetweenClockReadings = 32;
    const Clock::duration slice = std::chrono::milliseconds(kReadSliceMs);
    const std::atomic<int>& stop = pendingStops;
    Clock::time_point checked = now;
    bool clockRead = true;
    unsigned long waitMs = kReadSliceMs;
    char* next = buffer;
    char* const last = buffer + length - 1;
    std::ptrdiff_t waitsLeft = 0;  // reads of waitMs each that fit before the deadline
    int result = ResultCode::Success;
    for (;;) {
        if (stop.load(std::memory_order_acquire) > 0) {
            result = ResultCode::GaveWayToStop;
            break;
        }
        // The deadline holds for the whole reply, however its bytes are spread out.
        if (waitsLeft == 0) {
            if (!clockRead) checked = lineNow();
            clockRead = false;
            if (checked >= deadline) {
                result = ResultCode::ReplyTimeout;
                break;
            }
            const Clock::duration left = deadline - checked;
            waitsLeft = static_cast<std::ptrdiff_t>(left / slice);
            waitMs = kReadSliceMs;
            if (waitsLeft > kMostWaitsBetweenClockReadings)
                waitsLeft = kMostWaitsBetweenClockReadings;
            if (waitsLeft == 0) {
                // Less than one slice is left: one last, shorter wait.
                waitsLeft = 1;
                waitMs = static_cast<unsigned long>(
                    std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
        }
        --waitsLeft;
        unsigned long received = 0;
        const int readResult = serialPort->read(next, 1, received, waitMs);
        if (readResult != 0) {
            stored = static_cast<int>(next - buffer);
            *next = '\0';
            return readResult;
        }
        if (received != 1) {
            // The port says the whole wait passed; the time on the line is at least that far on.
            waitedUntil(checked + std::chrono::milliseconds(waitMs));
            waitsLeft = 0;
            continue;
        }
        if (next == last || *next == kReplyEnd) {
            ended = *next == kReplyEnd;
            ++next;
            break;
        }
        ++next;
    }
    const int count = static_cast<int>(next - buffer);
    stored = count;
    // Drops the "#" (or, after a time-out or a full buffer, the last byte) so the text always ends
    // within the buffer; a lone byte is kept so that a bare "#" stays visible.
    if (count >= 2)
        buffer[count - 1] = '\0';
    else
        buffer[count] = '\0';
    return result;
}

void CYORL::waitedUntil(Clock::time_point moment) {
    const Clock::time_point now = lineNow();
    if (moment > now) clockLead += moment - now;
}

bool CYORL::anythingToCome() {
    // Without a clock reading when nothing was left open, as on almost every status poll.
    if (owedCount == 0 && queriesOpen.empty() && commandsOpen.empty()) return false;
    const Clock::time_point now = lineNow();
    if (owedCount > 0) forgetExpired(now);
    return owedCount > 0 || queriesOpen.anyOpen(now) || commandsOpen.anyOpen(now);
}

void CYORL::settleWhatCame() {
    if (anythingToCome()) drainOwedAnswers();
}

void CYORL::drainOwedAnswers() {
    // Only what is already there is read: every wait is zero, and a line that never stops
    // sending is left after a few buffers' worth.
    constexpr int kDrainLimitBytes = 4 * kReplyBufferSize;
    char text[kReplyBufferSize];
    int stored = 0;
    // After a reply that filled the buffer, what follows up to its "#" is its rest.
    bool inTail = false;
    for (int taken = 0; taken < kDrainLimitBytes && (inTail || anythingToCome()); ++taken) {
        unsigned long received = 0;
        const unsigned long noWait = 0;
        if (serialPort->read(text + stored, 1, received, noWait) != 0 || received != 1) break;
        const bool ended = text[stored] == kReplyEnd;
        if (inTail) {
            inTail = !ended;
            continue;
        }
        ++stored;
        if (!ended && stored < kReplyBufferSize - 1) continue;
        // Framed as a read reply is: without its "#", a lone "#" kept.
        if (ended && stored >= 2) --stored;
        text[stored] = '\0';
        settleUnasked(text);
        inTail = !ended;
        stored = 0;
    }
    // A reply cut by the purge that follows: the first thing that comes after is its rest.
    if (inTail) oweRestOfReply();
    noteCutReply(stored);
}

int CYORL::awaitEarlierReplies() {
    Clock::time_point now = lineNow();
    if (!queriesOpen.anyOpen(now)) return ResultCode::Success;
    // Every open query may be answered until the last of them is past the bound.
    const Clock::time_point deadline = queriesOpen.lastUntil();
    char text[kReplyBufferSize];
    while (queriesOpen.anyOpen(now) && !answersComeLate()) {
        int stored = 0;
        bool ended = false;
        const int result = readReply(text, kReplyBufferSize, now, deadline, stored, ended);
        if (result == ResultCode::Success) {
            settleUnasked(text);
            if (!ended) {
                const int tail = skipReplyTail(deadline);
                if (tail != ResultCode::Success) return tail;
            }
        } else if (result == ResultCode::ReplyTimeout && lineNow() >= deadline) {
            // Past the bound nothing more can come for them; a reply still arriving then is
            // later than the bound allows.
            if (stored > 0) {
                noteCutReply(stored);
                answersCameLate();
            }
            queriesOpen.closePast(lineNow());
            return ResultCode::Success;
        } else {
            noteCutReply(stored);
            return result;
        }
        now = lineNow();
    }
    return ResultCode::Success;
}

void CYORL::settleUnasked(const char* text) {
    Arrival arrival = Arrival::OtherAnswer;
    settle(text, arrival);
    if (arrival == Arrival::RestOfCounted) return;
    // No question of ours waits for it, so it answers an earlier command: a status reply came
    // late when its query had been given up on its time-out, and any answer that nothing can
    // still have is later than the bound allows.
    const Clock::time_point now = lineNow();
    const bool queriesWereOpen = queriesOpen.anyOpen(now);
    bool cameLate = false;
    const bool closed = countArrival(arrival, cameLate);
    if (cameLate || (!closed && (arrival == Arrival::StatusReply || !queriesWereOpen)))
        answersCameLate();
}

int CYORL::skipReplyTail(Clock::time_point deadline) {
    Clock::duration quiet{};
    for (int taken = 0; taken < kReplyTailLimitBytes;) {
        if (stopPending()) break;
        const Clock::time_point now = lineNow();
        if (now >= deadline) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const unsigned long waitMs =
            static_cast<unsigned long>(std::min<long long>(kReadSliceMs, left));
        char byte = 0;
        unsigned long received = 0;
        const int result = serialPort->read(&byte, 1, received, waitMs);
        if (result != 0) {
            oweRestOfReply();
            return result;
        }
        if (received != 1) {
            waitedUntil(now + std::chrono::milliseconds(waitMs));
            quiet += std::chrono::milliseconds(waitMs);
            if (quiet >= std::chrono::milliseconds(kReplyTailQuietMs)) return ResultCode::Success;
            continue;
        }
        ++taken;
        quiet = Clock::duration{};
        if (byte == kReplyEnd) return ResultCode::Success;
    }
    // What is left of it is still to come: it is skipped when it does.
    oweRestOfReply();
    return stopPending() ? ResultCode::GaveWayToStop : ResultCode::Success;
}

void CYORL::noteCutReply(int stored) {
    if (stored == 0) return;
    // The bytes begin the oldest answer still to come, whatever it is.
    if (owedCount > 0) {
        owed[0].partial = true;
        return;
    }
    // Nothing owed for them: their rest is skipped and counts for nothing, and with nothing even
    // open they came unasked.
    oweRestOfReply();
    const Clock::time_point now = lineNow();
    if (!queriesOpen.anyOpen(now) && !commandsOpen.anyOpen(now)) answersCameLate();
}

bool CYORL::countArrival(Arrival arrival, bool& cameLate, Clock::time_point ownUntil) {
    cameLate = false;
    const Clock::time_point now = lineNow();
    switch (arrival) {
        case Arrival::StatusReply: {
            const bool anyOpen = queriesOpen.anyOpen(now);
            // It answers the oldest query open, or a later one: every command before that one
            // has had its answer.
            commandsOpen.closeBefore(anyOpen ? queriesOpen.oldestUntil() : ownUntil);
            const bool closed = queriesOpen.closeOldest(now, cameLate);
            // With no query open, no status reply can still come for the ledger to skip.
            if (!queriesOpen.anyOpen(now)) forgetOwedStatusReplies();
            return closed;
        }
        case Arrival::OtherAnswer:
            // A garbled status reply is counted as nothing: its query stays open.
            return commandsOpen.closeOldest(now, cameLate);
        case Arrival::RestOfCounted:
            break;
    }
    return false;
}

void CYORL::OpenCount::open(Clock::time_point until, bool timedOut) {
    if (used == kOpenQuestionEntries) {
        // Counted, never dropped: dropping one would let a late answer pass for a later one.
        Entry& newest = entries[used - 1];
        ++newest.count;
        newest.until = std::max(newest.until, until);
        newest.timedOut = newest.timedOut || timedOut;
        return;
    }
    entries[used++] = Entry{1, until, timedOut};
}

bool CYORL::OpenCount::closeOldest(Clock::time_point now, bool& cameLate) {
    cameLate = false;
    closePast(now);
    if (used == 0) return false;
    cameLate = entries[0].timedOut;
    if (--entries[0].count == 0) {
        for (int i = 1; i < used; ++i) entries[i - 1] = entries[i];
        --used;
    }
    return true;
}

void CYORL::OpenCount::closePast(Clock::time_point now) {
    // Entries end in the order they were opened: each lasts a bound from its own command.
    int past = 0;
    while (past < used && entries[past].until <= now) ++past;
    if (past == 0) return;
    for (int i = past; i < used; ++i) entries[i - past] = entries[i];
    used -= past;
}

void CYORL::OpenCount::closeBefore(Clock::time_point until) {
    int before = 0;
    while (before < used && entries[before].until < until) ++before;
    if (before == 0) return;
    for (int i = before; i < used; ++i) entries[i - before] = entries[i];
    used -= before;
}

int CYORL::OpenCount::total(Clock::time_point now) const {
    int count = 0;
    for (int i = 0; i < used; ++i)
        if (entries[i].until > now) count += entries[i].count;
    return count;
}

void CYORL::forgetLineHistory() {
    forgetAllOwed();
    queriesOpen.clear();
    commandsOpen.clear();
    lateUntil = Clock::time_point{};
}

void CYORL::owe(OwedAnswer::Kind kind, bool partial, Clock::time_point expiry) {
    if (owedCount == kOwedAnswerCapacity) forgetOwed(0);
    owed[owedCount++] = OwedAnswer{kind, partial, expiry};
}

void CYORL::oweRestOfReply() {
    // It comes before everything else owed; a full ledger lets its newest entry go.
    if (owedCount == kOwedAnswerCapacity) --owedCount;
    for (int i = owedCount; i > 0; --i) owed[i] = owed[i - 1];
    ++owedCount;
    owed[0] = OwedAnswer{OwedAnswer::Kind::RestOfReply, true,
                         lineNow() + std::chrono::milliseconds(kLateReplyBoundMs)};
}

void CYORL::forgetOwedStatusReplies() {
    for (int i = owedCount - 1; i >= 0; --i)
        if (owed[i].kind == OwedAnswer::Kind::StatusReply) forgetOwed(i);
}

void CYORL::forgetExpired(Clock::time_point now) {
    for (int i = owedCount - 1; i >= 0; --i)
        if (owed[i].expiry <= now) forgetOwed(i);
}

void CYORL::forgetOwed(int index) {
    for (int i = index + 1; i < owedCount; ++i) owed[i - 1] = owed[i];
    --owedCount;
}

int CYORL::owedAcknowledgements() const {
    int count = 0;
    for (int i = 0; i < owedCount; ++i)
        if (owed[i].kind == OwedAnswer::Kind::Acknowledgement) ++count;
    return count;
}

int CYORL::owedStatusReplies() const {
    int count = 0;
    for (int i = 0; i < owedCount; ++i)
        if (owed[i].kind == OwedAnswer::Kind::StatusReply) ++count;
    return count;
}

CYORL::ReplyOwner CYORL::settle(const char* text, Arrival& arrival) {
    const OwedAnswer::Kind kind =
        isStatusShaped(text) ? OwedAnswer::Kind::StatusReply : OwedAnswer::Kind::Acknowledgement;
    arrival = kind == OwedAnswer::Kind::StatusReply ? Arrival::StatusReply : Arrival::OtherAnswer;
    if (owedCount == 0) return ReplyOwner::ThisQuestion;
    forgetExpired(lineNow());
    if (owedCount == 0) return ReplyOwner::ThisQuestion;
    // The controller answers in order: the rest of a reply cut short comes before anything else.
    if (owed[0].partial) {
        switch (owed[0].kind) {
            case OwedAnswer::Kind::StatusReply:
                arrival = Arrival::StatusReply;
                break;
            case OwedAnswer::Kind::Acknowledgement:
                arrival = Arrival::OtherAnswer;
                break;
            case OwedAnswer::Kind::RestOfReply:
                arrival = Arrival::RestOfCounted;
                break;
        }
        forgetOwed(0);
        return ReplyOwner::EarlierQuestion;
    }
    for (int i = 0; i < owedCount; ++i) {
        if (owed[i].kind != kind) continue;
        // Answers owed before this one will not come any more: the controller answers in order.
        for (int j = i; j >= 0; --j) forgetOwed(j);
        return ReplyOwner::EarlierQuestion;
    }
    // Nothing of this shape is owed: it answers the question being asked, if any.
    return ReplyOwner::ThisQuestion;
}

namespace {

// Case-sensitive containment of a word anywhere in the field, never past its end. Words and
// fields are a few bytes long, so a plain search beats a call into the library.
template <std::size_t N>
bool contains(Field field, const char (&word)[N]) {
    constexpr std::ptrdiff_t length = static_cast<std::ptrdiff_t>(N) - 1;
    if (field.end - field.begin < length) return false;
    const char* const lastStart = field.end - length;
    for (const char* at = field.begin; at <= lastStart; ++at) {
        if (*at != word[0]) continue;
        std::ptrdiff_t matched = 1;
        while (matched < length && at[matched] == word[matched]) ++matched;
        if (matched == length) return true;
    }
    return false;
}

// The field without the spaces and tabs around it.
Field withoutBlanks(Field field) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (field.begin != field.end && blank(*field.begin)) ++field.begin;
    while (field.end != field.begin && blank(field.end[-1])) --field.end;
    return field;
}

template <std::size_t N>
bool isExactly(Field field, const char (&word)[N]) {
    constexpr std::ptrdiff_t length = static_cast<std::ptrdiff_t>(N) - 1;
    return field.end - field.begin == length && std::memcmp(field.begin, word, N - 1) == 0;
}

// What a status reply text says, its fields read in place. The driver's query and the tools'
// reader both come here, so they cannot read a reply differently.
StatusReading readStatusText(const char* text) {
    StatusReading reading;
    if (text == nullptr || text[0] == '\0') {
        reading.empty = true;
        return reading;
    }
    const StatusFields fields = statusFields(text);
    if (!fields.found) return reading;
    const Field& roof = fields.roof;
    const Field& safety = fields.safety;
    const Field& motion = fields.motion;
    reading.readable = true;

    // Order matters: both at-rest words contain "moving".
    reading.roofStated = true;
    if (contains(motion, "not_moving_o")) {
        reading.motion = MotionWord::AtRestOpened;
        reading.roof = contains(roof, "opened") ? RoofState::Open : RoofState::Unknown;
    } else if (contains(motion, "not_moving_c")) {
        reading.motion = MotionWord::AtRestClosed;
        reading.roof = contains(roof, "closed") ? RoofState::Closed : RoofState::Unknown;
    } else if (contains(motion, "moving")) {
        reading.motion = MotionWord::Moving;
        reading.roof = RoofState::Moving;
    } else if (contains(motion, "unknown")) {
        reading.motion = MotionWord::Unknown;
        reading.roof = RoofState::Unknown;
    } else {
        reading.roofStated = false;
    }

    // The word that lets the roof move must be the whole field: "not_safe", "safe_no" or "SAFE"
    // may mean anything but safe. The word that forbids it is still found anywhere in its field.
    if (contains(safety, "unsafe")) {
        reading.safety = SafetyWord::Unsafe;
    } else if (isExactly(withoutBlanks(safety), "safe")) {
        reading.safety = SafetyWord::Safe;
    }
    return reading;
}

}  // namespace

StatusReading CYORL::readStatusReply(const char* text) {
    return readStatusText(text);
}

ControllerCommand CYORL::readCommand(const std::string& bytes) {
    const std::pair<const char*, ControllerCommand> known[] = {
        {kStatusCommand, ControllerCommand::StatusQuery},
        {kOpenCommand, ControllerCommand::Open},
        {kCloseCommand, ControllerCommand::Close},
        {kStopFirst, ControllerCommand::StopFirst},
        {kStopSecond, ControllerCommand::StopSecond},
    };
    for (const auto& [text, command] : known)
        if (bytes == text) return command;
    return ControllerCommand::Other;
}

int CYORL::getState() {
    StatusReading reading;
    bool certain = false;
    return queryStatus(reading, certain);
}

int CYORL::queryStatus(StatusReading& reading, bool& certain) {
    reading = StatusReading();
    char reply[kReplyBufferSize];
    const int result = exchange(kStatusCommand, reply, kReplyTimeoutMs, nullptr, &certain);
    if (result != 0) return result;

    reading = readStatusText(reply);
    if (reading.empty) {
        safeToMove = false;
        roofState = RoofState::Unknown;
        return ResultCode::CommandFailed;
    }
    if (reading.roofStated) roofState = reading.roof;
    if (reading.safety == SafetyWord::Unsafe) safeToMove = false;
    if (reading.safety == SafetyWord::Safe) safeToMove = true;
    return ResultCode::Success;
}

int CYORL::parseFields(const char* text, std::vector<std::string>& fields, char delimiter) {
    if (text == nullptr || text[0] == '\0') return ResultCode::CommandFailed;
    fields.clear();
    const char* const end = text + std::strlen(text);
    // One allocation for the whole list, however many fields it holds.
    const std::size_t delimiters = static_cast<std::size_t>(std::count(text, end, delimiter));
    fields.reserve(delimiters + (end[-1] == delimiter ? 0 : 1));
    // A delimiter at the very end closes its field and opens no empty one behind it, as when
    // delimited items are read from a text stream until a read fails.
    for (const char* start = text; start != end;) {
        const char* stop = static_cast<const char*>(
            std::memchr(start, delimiter, static_cast<std::size_t>(end - start)));
        if (stop == nullptr) {
            fields.emplace_back(start, end);
            break;
        }
        fields.emplace_back(start, stop);
        start = stop + 1;
    }
    return fields.empty() ? ResultCode::CommandFailed : ResultCode::Success;
}

std::string& CYORL::ltrim(std::string& text, const std::string& set) {
    if (set.empty()) return text;
    text.erase(0, text.find_first_not_of(set));
    return text;
}

std::string& CYORL::rtrim(std::string& text, const std::string& set) {
    if (set.empty()) return text;
    const std::size_t last = text.find_last_not_of(set);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string& CYORL::trim(std::string& text, const std::string& set) {
    return ltrim(rtrim(text, set), set);
}

std::string CYORL::findField(std::vector<std::string>& fields, const std::string& key) {
    if (fields.empty()) return std::string();
    if (key.empty()) return fields.front();
    for (const std::string& field : fields)
        if (field.find(key) != std::string::npos) return field;
    return std::string();
}

int CYORL::sendCommand(const char* command) {
    return exchange(command, nullptr, kReplyTimeoutMs);
}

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
