#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ReplyTimeout.h"

class SerXInterface;
class SleeperInterface;

// The roof state that the last status reply recorded.
enum class RoofState : int { Open = 0, Moving = 1, Closed = 2, Unknown = 3 };

// The roof move that the plug-in commanded and has not yet seen finished.
enum class PendingMove : int { None = 0, Opening = 1, Closing = 2 };

// The word the controller put in the safety field of a status reply. Safe only for the field that
// is exactly "safe", blanks around it aside; Unsafe for one that holds "unsafe"; None for anything
// else, which lets nothing move.
enum class SafetyWord : int { None = 0, Safe = 1, Unsafe = 2 };

// The word the controller put in the motion field of a status reply.
enum class MotionWord : int {
    None = 0,
    AtRestOpened = 1,
    AtRestClosed = 2,
    Moving = 3,
    Unknown = 4
};

// What one status reply says, read by the same rules the driver acts on. A reply with fewer than
// three fields says nothing about the roof; a field without a word of its own leaves that part
// unsaid, and the driver then keeps what an earlier reply told it.
struct StatusReading {
    bool empty = false;       // the reply text was empty
    bool readable = false;    // the reply had at least three fields
    bool roofStated = false;  // the motion field held one of the motion words
    RoofState roof = RoofState::Unknown;
    SafetyWord safety = SafetyWord::None;
    MotionWord motion = MotionWord::None;

    // Only a reply that was just read and plainly says "safe" lets the roof move.
    bool saysSafe() const { return readable && safety == SafetyWord::Safe; }
};

// What a command written to the controller asks of it.
enum class ControllerCommand : int {
    Other = 0,
    StatusQuery = 1,
    Open = 2,
    Close = 3,
    StopFirst = 4,   // the first half of the stop pair
    StopSecond = 5,  // the second half of the stop pair
};

// The plug-in's model of the YORL roof controller, and the only code that talks to it. It holds
// borrowed pointers to the host's serial port and sleep service, takes no lock and relies on its
// caller to keep exchanges from overlapping.
class CYORL {
public:
    static constexpr int kReplyBufferSize = 256;
    // A whole reply, from the start of its read to its "#", must come within this time.
    static constexpr int kReplyTimeoutMs = ::kReplyTimeoutMs;
    // The longest single wait on the port: a pending stop is seen within this time, and the stop
    // pair (4.2 ms on the wire at 9600 baud) follows it at once.
    static constexpr int kReadSliceMs = 5;
    // The bound on a late reply: a reply comes within this time of its question, or never. Only
    // with such a bound can a reply be known to answer the question just asked.
    static constexpr int kLateReplyBoundMs = 3 * kReplyTimeoutMs;
    // Answers still owed by the controller that the ledger keeps track of; the oldest is let go
    // when a new one does not fit.
    static constexpr int kOwedAnswerCapacity = 8;
    // Entries of a count of answers that may still come; when full, the newest entry stands for
    // more than one.
    static constexpr int kOpenQuestionEntries = 8;
    static constexpr unsigned long kBaudRate = 9600;

    CYORL() = default;
    CYORL(const CYORL&) = delete;
    CYORL& operator=(const CYORL&) = delete;

    void setSerialPort(SerXInterface* port) { serialPort = port; }
    void setSleeper(SleeperInterface* service) { sleeper = service; }

    // Link and transport.
    int Connect(const char* portName);
    void Disconnect();
    int domeCommand(const char* command, char* reply, int replyLength, int timeoutMs);
    int readResponse(char* buffer, int length, int timeoutMs);

    // Status query, and text operations on the controller's replies that tools may use.
    int getState();
    int parseFields(const char* text, std::vector<std::string>& fields, char delimiter);
    std::string& ltrim(std::string& text, const std::string& set);
    std::string& rtrim(std::string& text, const std::string& set);
    std::string& trim(std::string& text, const std::string& set);
    std::string findField(std::vector<std::string>& fields, const std::string& key);

    // Reads a status reply text (the controller's answer to the status command, "#" removed) the
    // way getState does, without touching any controller; tools use it to show what was said.
    static StatusReading readStatusReply(const char* text);
    // Names a command as the driver writes it (terminator included); tools use it to tell the
    // commands on the wire apart without spelling the protocol themselves.
    static ControllerCommand readCommand(const std::string& bytes);

    // Roof motion.
    int openRoof();
    int closeRoof();
    int abortMove();
    int isOpenComplete(bool& complete);
    int isCloseComplete(bool& complete);

    // Dome emulation: a roll-off roof has no azimuth, park or home, so these answer from the
    // object's own fields and send nothing.
    int isGoToComplete(bool& complete);
    int isParkComplete(bool& complete);
    int isUnparkComplete(bool& complete);
    int isFindHomeComplete(bool& complete);
    int gotoAzimuth(double azimuth);
    int syncDome(double azimuth, double elevation);
    int parkDome();
    int unparkDome();
    int findHome();
    double getCurrentAz() const { return currentAz; }
    double getCurrentEl() const { return currentEl; }

    // A stop from another thread is pending from before it waits for the host mutex until the
    // stop pair went out. While one is pending every reply read ends at once, and no
    // command but the stop pair goes out: the operation in flight returns GaveWayToStop.
    void beginPendingStop() { pendingStops.fetch_add(1, std::memory_order_acq_rel); }
    void endPendingStop() { pendingStops.fetch_sub(1, std::memory_order_acq_rel); }
    bool stopPending() const { return pendingStops.load(std::memory_order_acquire) > 0; }

    // Answers the controller still owes: acknowledgements of commands whose answer is not read,
    // and status replies that did not come in time.
    int owedAcknowledgements() const;
    int owedStatusReplies() const;
    // Status queries whose reply may still come, counted as if every status reply seen answered
    // the oldest of them: while any is left, a status reply read cannot be known to answer the
    // query just made, and no roof move goes out on it.
    int unansweredQueries() const { return queriesOpen.total(lineNow()); }
    // Commands other than the status query whose answer may still come, counted the same way.
    int unansweredCommands() const { return commandsOpen.total(lineNow()); }
    // Whether a reply has lately been seen to come after its question's time-out: moves are
    // refused until the controller has answered in time for a whole late-reply bound.
    bool answersComeLate() const { return lineNow() < lateUntil; }

    bool isConnected() const { return connected; }
    RoofState getRoofState() const { return roofState; }
    bool isSafeToMove() const { return safeToMove; }
    PendingMove getPendingMove() const { return pendingMove; }

private:
    using Clock = std::chrono::steady_clock;

    // An answer the controller owes, in the order its command went out. RestOfReply is what is
    // left of a reply that filled the buffer: it was counted already, and answers nothing more.
    struct OwedAnswer {
        enum class Kind : unsigned char { Acknowledgement, StatusReply, RestOfReply } kind;
        // Part of it came before its read was given up: whatever arrives first is its rest.
        bool partial;
        Clock::time_point expiry;
    };
    // What a whole reply turned out to be.
    enum class ReplyOwner { ThisQuestion, EarlierQuestion };
    // What a whole reply counts as: a status reply, some other answer (an acknowledgement, or a
    // reply too garbled to tell), or the rest of a reply already counted.
    enum class Arrival { StatusReply, OtherAnswer, RestOfCounted };

    // Commands whose answer may still come, oldest first, counted as if every answer seen were
    // the oldest one's: the count never falls below the truth, so when it is empty no answer to
    // an earlier command can come. When full, the newest entry stands for more than one command.
    class OpenCount {
    public:
        // An answer that may come until then; timedOut when its read was given up on its
        // time-out.
        void open(Clock::time_point until, bool timedOut);
        // An answer came: closes the oldest entry still open at now. Returns false when none was;
        // cameLate tells whether that one's read had been given up on its time-out.
        bool closeOldest(Clock::time_point now, bool& cameLate);
        // Past its bound an answer can no longer come.
        void closePast(Clock::time_point now);
        // Answers to commands made before the one open until then: the controller answers in
        // order, so once that one's answer came they have come or never will.
        void closeBefore(Clock::time_point until);
        Clock::time_point oldestUntil() const {
            return used > 0 ? entries[0].until : Clock::time_point{};
        }
        bool anyOpen(Clock::time_point now) {
            closePast(now);
            return used > 0;
        }
        // Nothing open, not even past its bound: no clock is needed to tell.
        bool empty() const { return used == 0; }
        int total(Clock::time_point now) const;
        Clock::time_point lastUntil() const {
            return used > 0 ? entries[used - 1].until : Clock::time_point{};
        }
        void clear() { used = 0; }

    private:
        struct Entry {
            int count;
            Clock::time_point until;
            bool timedOut;
        };
        Entry entries[kOpenQuestionEntries] = {};
        int used = 0;
    };

    // The time on the line: the steady clock, moved on when the port reports a wait that the
    // clock has not yet seen pass, so that a port answering "nothing came" at once still ends a
    // reply after a whole time-out of its own waits instead of spinning for it.
    Clock::time_point lineNow() const { return Clock::now() + clockLead; }
    void waitedUntil(Clock::time_point moment);
    // Sends a command and, with a response buffer of kReplyBufferSize bytes, reads its reply there
    // past the answers still owed for earlier commands. handedToPort, when given, tells whether
    // the command was given to the port's write at all: its result code cannot tell, since a
    // port's own failure may carry any value, GaveWayToStop's included. certain, when given,
    // tells whether the reply read surely answers this command: no earlier question could still
    // be answered when it came.
    int exchange(const char* command, char* response, int timeoutMs, bool* handedToPort = nullptr,
                 bool* certain = nullptr);
    // Reads one reply, a byte per read in waits of at most kReadSliceMs, until "#", a full buffer,
    // the deadline or a pending stop; now is the line's time as the read begins, stored receives
    // how many bytes came and ended whether the last of them was the "#".
    int readReply(char* buffer, int length, Clock::time_point now, Clock::time_point deadline,
                  int& stored, bool& ended);
    // Before a command's purge: reads what has already arrived, when anything may still come,
    // and settles the answers it holds, so that the purge discards none of them unseen.
    void settleWhatCame();
    void drainOwedAnswers();
    // Whether any answer is owed or may still come.
    bool anythingToCome();
    // Before a move's status query: waits, listening, until no earlier question can still be
    // answered, or a reply shows that answers come late. Its result is a stop's or the port's.
    int awaitEarlierReplies();
    // A whole reply that came while no question of ours waited for it: settles what it pays.
    void settleUnasked(const char* text);
    // The rest of a reply that filled the buffer belongs to it: read and dropped up to its "#"
    // (or a pause, or the deadline), so that no part of it passes for a later reply. Its result
    // is a stop's or the port's.
    int skipReplyTail(Clock::time_point deadline);
    // A reply cut short (by a purge, a stop or the port): its rest is the next thing to come.
    void noteCutReply(int stored);

    // Counts a whole reply that came: returns whether an answer of its kind was open, and
    // cameLate whether that one's read had been given up on its time-out. A status reply that
    // came when no query was open answers the one asked until ownUntil, if any.
    bool countArrival(Arrival arrival, bool& cameLate,
                      Clock::time_point ownUntil = Clock::time_point{});
    void answersCameLate() { lateUntil = lineNow() + std::chrono::milliseconds(kLateReplyBoundMs); }
    void forgetLineHistory();

    void owe(OwedAnswer::Kind kind, bool partial, Clock::time_point expiry);
    // The rest of a reply that filled the buffer, the next thing to come.
    void oweRestOfReply();
    void forgetOwedStatusReplies();
    void forgetExpired(Clock::time_point now);
    void forgetOwed(int index);
    void forgetAllOwed() { owedCount = 0; }
    // Settles the debt a whole reply pays, if any: EarlierQuestion when it was owed and is to be
    // skipped. arrival tells what it counts as.
    ReplyOwner settle(const char* text, Arrival& arrival);

    // A command whose answer is never read, such as a move or half of the stop pair.
    int sendCommand(const char* command);
    // The status query, also handing back what this very reply said and whether it surely answers
    // this query.
    int queryStatus(StatusReading& reading, bool& certain);
    // A roof move: sent only when the status reply read for it says the roof is safe to move.
    int startMove(const char* command, PendingMove move);

    SleeperInterface* sleeper = nullptr;
    bool connected = false;
    SerXInterface* serialPort = nullptr;
    RoofState roofState = RoofState::Unknown;
    double currentAz = 0.0;
    double currentEl = 0.0;
    bool safeToMove = false;
    PendingMove pendingMove = PendingMove::None;

    std::atomic<int> pendingStops{0};
    Clock::duration clockLead{};
    OwedAnswer owed[kOwedAnswerCapacity] = {};
    int owedCount = 0;
    OpenCount queriesOpen;
    OpenCount commandsOpen;
    Clock::time_point lateUntil{};
    // The last thing said to the roof on this line was a whole stop pair: no move was commanded
    // since, so the motor is released.
    bool roofReleased = false;
};
