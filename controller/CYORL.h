#pragma once

#include <string>
#include <vector>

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

// The plug-in's model of the YORL roof controller, and the only code that talks to it. It holds
// borrowed pointers to the host's serial port and sleep service, takes no lock and relies on its
// caller to keep exchanges from overlapping.
class CYORL {
public:
    static constexpr int kReplyBufferSize = 256;
    static constexpr int kReplyTimeoutMs = 5000;
    static constexpr unsigned long kBaudRate = 9600;

    CYORL() = default;

    void setSerialPort(SerXInterface* port) { serialPort = port; }
    void setSleeper(SleeperInterface* service) { sleeper = service; }

    // Link and transport.
    int Connect(const char* portName);
    void Disconnect();
    int domeCommand(const char* command, char* reply, int replyLength, int timeoutMs);
    int readResponse(char* buffer, int length, int timeoutMs);

    // Status query and the text operations it is built from.
    int getState();
    int parseFields(const char* text, std::vector<std::string>& fields, char delimiter);
    std::string& ltrim(std::string& text, const std::string& set);
    std::string& rtrim(std::string& text, const std::string& set);
    std::string& trim(std::string& text, const std::string& set);
    std::string findField(std::vector<std::string>& fields, const std::string& key);

    // Reads a status reply text (the controller's answer to the status command, "#" removed) the
    // way getState does, without touching any controller; tools use it to show what was said.
    static StatusReading readStatusReply(const char* text);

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

    bool isConnected() const { return connected; }
    RoofState getRoofState() const { return roofState; }
    bool isSafeToMove() const { return safeToMove; }
    PendingMove getPendingMove() const { return pendingMove; }

private:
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
};
