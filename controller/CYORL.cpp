// The link and the transport: opening the line, and writing a command and reading its reply past
// the answers still owed for earlier ones, a byte at a time within one deadline.
#include "CYORL.h"

#include <algorithm>
#include <cstring>

#include "ControllerProtocol.h"
#include "ResultCodes.h"
#include "SerXInterface.h"

namespace {

// A reply is sent back to back: a pause this long after a reply filled the buffer ends its rest.
constexpr int kReplyTailQuietMs = 4 * CYORL::kReadSliceMs;
constexpr int kReplyTailLimitBytes = 4 * CYORL::kReplyBufferSize;

bool isStopCommand(const char* command) {
    return std::strcmp(command, kStopFirst) == 0 || std::strcmp(command, kStopSecond) == 0;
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

int CYORL::sendCommand(const char* command) {
    return exchange(command, nullptr, kReplyTimeoutMs);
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
