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

// The word the controller put in the safety field of a status reply.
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
    // The longest single wait on the port: a pending stop is seen within this time.
    static constexpr int kReadSliceMs = 20;
    // Answers still owed by the controller that the ledger keeps track of; the oldest is let go
    // when a new one does not fit.
    static constexpr int kOwedAnswerCapacity = 8;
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

    bool isConnected() const { return connected; }
    RoofState getRoofState() const { return roofState; }
    bool isSafeToMove() const { return safeToMove; }
    PendingMove getPendingMove() const { return pendingMove; }

private:
    using Clock = std::chrono::steady_clock;

    // An answer the controller owes, in the order its command went out.
    struct OwedAnswer {
        enum class Kind : unsigned char { Acknowledgement, StatusReply } kind;
        // Part of it came before its read was given up: whatever arrives first is its rest.
        bool partial;
        Clock::time_point expiry;
    };
    // What a whole reply turned out to be.
    enum class ReplyOwner { ThisQuestion, EarlierQuestion };

    // The time on the line: the steady clock, moved on when the port reports a wait that the
    // clock has not yet seen pass, so that a port answering "nothing came" at once still ends a
    // reply after a whole time-out of its own waits instead of spinning for it.
    Clock::time_point lineNow() const { return Clock::now() + clockLead; }
    void waitedUntil(Clock::time_point moment);
    // Sends a command and, with a response buffer of kReplyBufferSize bytes, reads its reply there
    // past the answers still owed for earlier commands. handedToPort, when given, tells whether
    // the command was given to the port's write at all: its result code cannot tell, since a
    // port's own failure may carry any value, GaveWayToStop's included.
    int exchange(const char* command, char* response, int timeoutMs, bool* handedToPort = nullptr);
    // Reads one reply, a byte per read in waits of at most kReadSliceMs, until "#", a full buffer,
    // the deadline or a pending stop; now is the line's time as the read begins, and stored
    // receives how many bytes came.
    int readReply(char* buffer, int length, Clock::time_point now, Clock::time_point deadline,
                  int& stored);
    // Reads what has already arrived and settles the answers it holds, before a purge discards it.
    void drainOwedAnswers();

    void owe(OwedAnswer::Kind kind, bool partial, Clock::time_point expiry);
    void forgetExpired(Clock::time_point now);
    void forgetOwed(int index);
    void forgetAllOwed() { owedCount = 0; }
    // Settles the debt a whole reply pays, if any: EarlierQuestion when it was owed and is to be
    // skipped. settledStatus tells whether it paid a status reply.
    ReplyOwner settle(const char* text, bool& settledStatus);

    // A command whose answer is never read, such as a move or half of the stop pair.
    int sendCommand(const char* command);
    // The status query, also handing back what this very reply said.
    int queryStatus(StatusReading& reading);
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
};
