// The accounting of late replies: the ledger of answers the controller still owes, the count of
// questions whose answer may still come within the late-reply bound, and what a reply that came
// while no question waited for it settles of them. A move goes out only when no earlier question
// can still be answered.
#include <algorithm>

#include "CYORL.h"
#include "ControllerProtocol.h"
#include "ResultCodes.h"
#include "SerXInterface.h"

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
