/*
 * Simulates in virtual time a controller that answers commands over a slow serial line. A write
 * logs the command, brings the roof up to date and queues the answer's bytes, each stamped with
 * the time it comes. A read takes the front byte once its time has come, and otherwise moves the
 * line's time on by the whole wait. The queue stays in time order, which the read and the purge
 * rely on.
 */
#include "LateAnsweringLine.h"

#include <algorithm>

namespace {

// A byte at 9600 baud takes a little over a millisecond.
constexpr LateAnsweringLine::Milliseconds kByteTime{1};
constexpr LateAnsweringLine::Milliseconds kRoofTravel{3000};

}  // namespace

LateAnsweringLine::Milliseconds LateAnsweringLine::latestAnswer() const {
    Clock::duration latest{};
    for (const Answer& a : sent)
        if (a.sent) latest = std::max(latest, a.done - a.asked);
    // Rounded up so that the result is never below the true delay: 2.3 ms becomes 3.
    return std::chrono::ceil<Milliseconds>(latest);
}

int LateAnsweringLine::purge() {
    // What has come is thrown away; what is still on its way is not.
    const Clock::time_point t = now();
    while (!line.empty() && line.front().at <= t) line.pop_front();
    return 0;
}

int LateAnsweringLine::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                            const unsigned long& timeoutMs) {
    if (onRead) onRead();
    bytesRead = 0;
    if (byteCount < 1) return 0;
    if (!line.empty() && line.front().at <= now()) {
        const Byte byte = line.front();
        line.pop_front();
        static_cast<char*>(buffer)[0] = byte.value;
        bytesRead = 1;
        // A reply counts as read at its hash, so one read only in part leaves the earlier index in
        // place.
        if (byte.value == '#') lastWhole = byte.answer;
        return 0;
    }
    // Nothing yet: the whole wait passes.
    lead += Milliseconds(timeoutMs);
    return 0;
}

int LateAnsweringLine::write(const void* buffer, const unsigned long& byteCount,
                             unsigned long& bytesWritten) {
    const std::string command(static_cast<const char*>(buffer), byteCount);
    bytesWritten = byteCount;
    written.push_back(command);
    const Clock::time_point t = now();
    // The end of travel is noticed when a command is written, before it is handled: "x#" 3000 ms
    // after "open#" finds the roof open and stops nothing.
    if (roof == Roof::Opening && t >= travelEnds) roof = Roof::Open;
    if (roof == Roof::Closing && t >= travelEnds) roof = Roof::Closed;

    if (command == "get#") {
        const int query = queryCount++;
        answer(command, statusText(), query);
        return 0;
    }
    if (command == "open#" || command == "close#") {
        const int query = queryCount - 1;
        const bool safeAtQuery = [&] {
            for (const Answer& a : sent)
                if (a.query == query) return a.safe;
            return false;
        }();
        // Recorded before the safety check, so a refused move is listed too.
        movesWritten.push_back(Move{command, query, safeAtQuery, lastWhole, t});
        if (!safeInput) {
            answer(command, "unsafe#", -1);
            return 0;
        }
        roof = command == "open#" ? Roof::Opening : Roof::Closing;
        travelEnds = t + kRoofTravel;
    }
    if (command == "x#" && (roof == Roof::Opening || roof == Roof::Closing)) roof = Roof::Stopped;
    answer(command, "ok#", -1);
    return 0;
}

// With no delay, "ok#" asked at 0 ms comes at 0, 1 and 2 ms and frees the line at 3; an answer
// asked at 1 ms then starts at 3.
void LateAnsweringLine::answer(const std::string& command, const std::string& text, int query) {
    Answer a;
    a.command = command;
    a.query = query;
    a.safe = safeInput;
    a.asked = now();
    a.done = a.asked;
    const Milliseconds delay =
        command.empty() || !delayFor ? Milliseconds(0) : delayFor(command, query);
    if (delay != kNever) {
        // The controller answers in order: an answer waits for the one before it to be out.
        Clock::time_point at = std::max(a.asked + delay, lineFreeAt);
        for (const char c : text) {
            line.push_back(Byte{c, at, static_cast<int>(sent.size())});
            a.done = at;
            at += kByteTime;
        }
        lineFreeAt = at;
        a.sent = true;
    }
    sent.push_back(a);
}

// The text is built when the query is written, so a later change of the safety input does not
// alter a reply still on its way.
std::string LateAnsweringLine::statusText() const {
    const std::string safety = safeInput ? "safe" : "unsafe";
    switch (roof) {
        case Roof::Closed:
            return "closed," + safety + ",not_moving_c#";
        case Roof::Open:
            return "opened," + safety + ",not_moving_o#";
        case Roof::Opening:
        case Roof::Closing:
            return "opened," + safety + ",moving#";
        case Roof::Stopped:
            break;
    }
    return "opened," + safety + ",unknown#";
}
