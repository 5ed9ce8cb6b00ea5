#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "SerXInterface.h"

// The far end of a serial line in virtual time: a roof controller that answers every command in
// the order the commands came, each answer after a delay chosen for it (or never), at one byte a
// millisecond, and whose status reply tells the safety input as it was when the query came. It
// keeps the truth the driver cannot see: which query each reply answers and when it came.
//
// Reads never block. A read that finds nothing reports its whole wait as passed and moves the
// line's time on by it, as the controller's own line clock does, so both clocks keep step; the
// line's time also holds the real time that passes, as the controller's does, and it is never
// behind the controller's: the driver sees no more time pass than the line did. Time the host
// spends between calls (idle) passes at this end only; the driver learns of it at its next wait,
// which only makes it wait out more.
class LateAnsweringLine : public SerXInterface {
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;
    // The delay of an answer that never comes.
    static constexpr Milliseconds kNever = Milliseconds(-1);

    struct Answer {
        std::string command;  // the command it answers
        int query = -1;       // for a status reply, the index of its query
        bool safe = false;    // for a status reply, the safety input when its query came
        Clock::time_point asked{};
        Clock::time_point done{};  // its last byte; asked for an answer that never comes
        bool sent = false;
    };
    // A roof move written on the line, and what the driver had read when it wrote it.
    struct Move {
        std::string command;
        int query = -1;            // the last status query written before it
        bool safeAtQuery = false;  // the safety input when that query came
        int lastReply = -1;        // the answer whose last byte was read last, -1 for none
        Clock::time_point at{};    // when it was written
    };

    // Chooses the delay of each answer, from the command to its first byte; kNever for none. A
    // status reply is told the index of its query (the link's first is 0), any other answer -1.
    std::function<Milliseconds(const std::string& command, int query)> delayFor;
    // Runs at the start of every read, e.g. to raise a stop request.
    std::function<void()> onRead;

    Clock::time_point now() const { return Clock::now() + lead; }
    // Time passes at the controller's end while the host does nothing.
    void idle(Milliseconds time) { lead += time; }
    void setSafe(bool safe) { safeInput = safe; }
    bool safe() const { return safeInput; }
    // The greeting, sent at once by a controller that has just been linked to.
    void greet() { sendUnasked("YORL roll-off roof controller 1.0#"); }
    // Bytes the controller sends of its own accord, at once.
    void sendUnasked(const std::string& text) { answer("", text, -1); }

    const std::vector<Answer>& answers() const { return sent; }
    const std::vector<Move>& moves() const { return movesWritten; }
    const std::vector<std::string>& commands() const { return written; }
    int queries() const { return queryCount; }
    // The answer whose last byte the driver read last, -1 for none.
    int lastReplyRead() const { return lastWhole; }
    // The longest an answer that came took, from its command to its last byte.
    Milliseconds latestAnswer() const;

    int open(const char*, const unsigned long&, const Parity&, const char*) override { return 0; }
    int close() override { return 0; }
    int flush() override { return 0; }
    int purge() override;
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override;
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override;

private:
    struct Byte {
        char value;
        Clock::time_point at;
        int answer;
    };

    void answer(const std::string& command, const std::string& text, int query);
    std::string statusText() const;

    Clock::duration lead{};
    bool safeInput = true;
    // The roof as the controller drives it: where it is and where it is going.
    enum class Roof { Closed, Opening, Open, Closing, Stopped } roof = Roof::Closed;
    Clock::time_point travelEnds{};
    std::deque<Byte> line;  // bytes on their way, in the order they come
    Clock::time_point lineFreeAt{};
    std::vector<Answer> sent;
    std::vector<Move> movesWritten;
    std::vector<std::string> written;
    int queryCount = 0;
    int lastWhole = -1;
};
