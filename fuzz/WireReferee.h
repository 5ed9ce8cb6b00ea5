#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Watches the line from the controller's end, knowing nothing of the driver's state: which
// commands went out, the status reply each status query got, whether a roof move is under way,
// and the time on the line, which passes only in the waits of reads that got nothing (and with
// the real clock, as the driver's own line clock does, so that it is never behind the driver's).
// A write that breaks a rule of the wire ends the run.
class WireReferee {
public:
    using Clock = std::chrono::steady_clock;

    struct Write {
        std::string bytes;
        int result;
    };

    enum class Move { None, Opening, Closing };

    void beginOperation() { operation.clear(); }
    const std::vector<Write>& operationWrites() const { return operation; }
    Move pendingMove() const { return pending; }
    bool portOpen() const { return open; }
    // A move was written on this line since the last stop pair that went out whole, and no
    // completion poll has seen it finished.
    bool moveUnreleased() const { return unreleased; }
    // The last thing the roof was told on this line was a stop pair that went out whole.
    bool releasedByStopPair() const { return released; }
    void commandedMoveSeenFinished() { unreleased = false; }

    void portOpenCalled() {
        // A new line: whatever was said on the old one is not known on it.
        released = false;
        unreleased = false;
    }

    void portOpened();
    void portClosed() { open = false; }
    void waited(unsigned long milliseconds);
    void written(const std::string& bytes, int result);
    // Replies after a status query are read one after another (answers to earlier commands come
    // first): the one a move may follow is the last one read whole.
    void byteRead(char byte, bool waited);
    void readBrokeOff();

private:
    struct Query {
        Clock::time_point asked;
        long framesBefore;  // replies read before it was written
    };

    Clock::time_point now() const { return Clock::now() + lead; }

    // A reply came within the bound of its query, or never: for the reply the move follows to
    // answer the move's own query, every query still answerable must have had a reply of its
    // own read after it, so replies read since the first of them are at least as many as they.
    void requireNoQueryStillAnswerable();

    static constexpr std::chrono::milliseconds kClockMargin{50};
    struct Status {
        bool complete = false;
        bool saysSafe = false;
        std::string text;
    };

    void finishReply();

    std::vector<Write> operation;
    Move pending = Move::None;
    bool open = false;
    bool unreleased = false;
    bool released = false;
    bool collecting = false;
    bool inTail = false;
    bool lastWriteWasStatus = false;
    Status lastStatus;
    std::string replyBytes;
    Clock::duration lead{};
    std::size_t tailBytes = 0;
    unsigned long tailQuietMs = 0;
    long frames = 0;
    long framesDecidedOn = 0;
    std::size_t unframed = 0;
    std::vector<Query> queries;
};
