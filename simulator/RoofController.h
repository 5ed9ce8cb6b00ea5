#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::sim {

// The behaviour of a YORL roll-off roof controller, as a state machine over bytes and time. Time
// is always an input, so the same object runs in virtual time under test and on the real clock
// in yorl-sim; nothing here reads a clock, sleeps or touches a file.
//
// The box:
// - A roof between two limit switches. The roof takes the travel time to go from one to the
//   other at full speed; its position is kept as the time it has travelled from the closed limit.
// - A drive relay that "open#" or "close#" latches in one direction. The motor runs while the
//   drive is latched, the limit in that direction is not made, and the roof is not stalled. At
//   the limit the switch cuts the motor, but the relay stays latched (the motor is held against
//   the limit) until the stop pair "x#" then "y#" releases it. A lone "x#" or "y#" releases
//   nothing; the pair must come back to back.
// - A safety input. "open#" and "close#" are refused while it reads unsafe (the mount may be in
//   the roof's way), and a change to unsafe releases a latched drive at once, so a moving roof
//   stops where it is.
// - Stall sensing: a roof that stops between the limits while driven (jam(), or the stall fault)
//   is reported as "unknown" rather than "moving". An accepted "open#" or "close#" clears the
//   stall and drives again, as does releasing the drive.
// - A reset line: opening the serial device resets the box (lineReset), which releases the
//   drive, forgets any half-received command and, after the boot delay, sends the greeting.
//   Bytes that arrive while it boots are lost. Closing the device (lineDrop) loses what the box
//   had not sent yet; the roof carries on.
//
// Status, the answer to "get#": "POSITION,SAFETY,MOTION#".
// - POSITION is "closed" only while the closed limit is made, otherwise "opened": a roof that is
//   not shut is open to the weather, whichever way it is going.
// - SAFETY is "safe" or "unsafe".
// - MOTION is "moving" while the motor runs, "not_moving_o" at rest on the open limit,
//   "not_moving_c" at rest on the closed limit, and "unknown" at rest between them (stalled,
//   stopped by the stop pair, by the safety input or by a reset).
//
// Other answers, which the plug-in never reads: "ok#" to an accepted "open#", "close#", "x#" or
// "y#" (also to "open#" on a roof already open: the drive latches against the limit); "unsafe#"
// to a refused "open#" or "close#"; "error#" to anything else, including a command longer than
// kMaxCommandBytes. A command may arrive split over any number of reads; bytes are gathered
// until "#". Carriage returns and line feeds are ignored wherever they stand, so a person can
// type commands at a terminal. Bytes with no "#" after them wait for one.
class RoofController {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    // Ways in which a box can misbehave on the line. The roof itself behaves as above unless the
    // fault says otherwise.
    enum class Fault {
        None,
        Silent,        // the transmitter is dead: no greeting, no answers; commands still act
        BadGreeting,   // the greeting lacks "YORL"
        NoTerminator,  // the greeting and every answer lack their final "#"
        Overlong,      // the greeting and every answer are padded to kOverlongReplyBytes
        Garbage,       // the greeting is good, every answer is line noise (bytes 0x80-0xFF), "#"
        Hangup,        // the first answer to "get#" stops halfway and the line is hung up
        Stall,         // every move stalls after half the full travel, unless a limit comes first
        Mute,          // a good greeting, then no answer at all; commands still act
    };

    // A box whose transmitter runs on by itself, as a failing one can. While it floods, the
    // stream takes the whole line: answers are lost in it, but commands still act on the roof.
    enum class Flood {
        Off,
        Raw,     // line noise (bytes 0x80-0xFF) with never a "#"
        Framed,  // the same noise with a "#" after every kFloodFrameBytes
    };

    // What the box says, one whole answer at a time, so that the pacing can time each kind.
    struct Message {
        enum class Kind {
            Greeting,     // sent by itself after a reset
            StatusReply,  // the answer to "get#"
            Answer,       // the answer to any other command: "ok#", "unsafe#", "error#"
        };
        Kind kind;
        std::string bytes;
        TimePoint said;  // when the box said it: the time of the call that made it
    };

    enum class Drive { Released, Opening, Closing };
    enum class Position { Closed, Open };

    struct Config {
        Duration travelTime = std::chrono::seconds(10);
        Duration bootDelay = std::chrono::milliseconds(300);
        bool safe = true;
        Position start = Position::Closed;
        Fault fault = Fault::None;
        Flood flood = Flood::Off;
    };

    static constexpr std::string_view kGreeting = "YORL roll-off roof controller 1.0";
    static constexpr std::string_view kBadGreeting = "Roof controller 1.0";
    static constexpr std::size_t kMaxCommandBytes = 32;
    static constexpr std::size_t kOverlongReplyBytes = 320;
    static constexpr std::size_t kGarbageReplyBytes = 24;
    static constexpr std::size_t kCommandHistory = 64;
    static constexpr std::size_t kFloodFrameBytes = 24;

    // The box as found when the client first opens the line: booted long ago, roof at rest on the
    // start limit, drive released.
    RoofController(const Config& config, TimePoint now);

    void lineReset(TimePoint now);
    void lineDrop(TimePoint now);
    void receive(std::string_view bytes, TimePoint now);
    void advance(TimePoint now);
    void setSafe(bool isSafeNow, TimePoint now);
    // Jams the roof where it stands; false when it was not moving.
    bool jam(TimePoint now);
    // The line misbehaves from now on in another way; answers already said keep their bytes.
    void setFault(Fault fault, TimePoint now);
    void setFlood(Flood flood, TimePoint now);

    // Bytes the box has sent since the last call.
    std::string takeOutput();
    // The same, as the messages they belong to, oldest first. Output is taken by one or the
    // other: both draw from the same store.
    std::vector<Message> takeMessages();
    // True while a flood runs: the box is flooding, its line is up and it has booted.
    bool isFlooding() const;
    // The next count bytes of the flood, empty while none runs.
    std::string floodBytes(std::size_t count);
    // True once the box has hung up: the line must be closed after the bytes already taken.
    bool hungUp() const { return hangup; }
    // One line of text per thing that happened, for a log.
    std::vector<std::string> takeEvents();
    // When advance() next has something to do: the greeting, or the roof reaching a limit or its
    // stall point. Empty when only input or a control can change anything.
    std::optional<TimePoint> nextDeadline() const;

    // The status reply in the box's proper format, as of the last call that took a time.
    std::string status() const;

    bool isBooting() const { return booting; }
    bool isSafe() const { return safe; }
    Drive drive() const { return driveState; }
    bool motorRunning() const;
    bool openLimitMade() const { return travelled >= travelTime; }
    bool closedLimitMade() const { return travelled <= Duration::zero(); }
    bool isStalled() const { return stalled; }
    // Distance from the closed limit, as time at full speed.
    Duration position() const { return travelled; }
    const Config& config() const { return settings; }

    // The last kCommandHistory complete commands, "#" included, oldest first.
    const std::deque<std::string>& lastCommands() const { return commands; }
    std::uint64_t commandCount() const { return commandTotal; }
    int stopPairs() const { return stopPairCount; }
    int refusals() const { return refusalCount; }
    int greetingsSent() const { return greetingCount; }

private:
    void execute(const std::string& command);
    void startMove(Drive direction);
    void releaseDrive();
    void send(std::string_view text, Message::Kind kind);
    void say(Message::Kind kind, std::string bytes);
    void sendStatus();
    std::string statusText() const;
    std::string garbage();
    char noiseByte();
    void event(std::string text);
    void emitGreeting();

    Config settings;
    Duration travelTime;
    TimePoint current{};

    bool safe;
    Drive driveState = Drive::Released;
    Duration travelled{};
    bool stalled = false;
    std::optional<Duration> stallPoint;

    bool lineUp = true;
    bool booting = false;
    TimePoint bootDone{};
    bool hangup = false;

    std::string input;
    bool inputOverflow = false;
    bool stopArmed = false;

    std::vector<Message> output;
    std::size_t floodFrame = 0;  // noise bytes since the flood's last "#"
    std::vector<std::string> events;
    std::deque<std::string> commands;
    std::uint64_t commandTotal = 0;
    int stopPairCount = 0;
    int refusalCount = 0;
    int greetingCount = 0;
    std::uint32_t noise = 0x2545F491U;
};

// Names used on yorl-sim's command line: "silent", "bad-greeting", ...; "none" for Fault::None.
const char* faultName(RoofController::Fault fault);
std::optional<RoofController::Fault> faultFromName(std::string_view name);
std::vector<std::string> faultNames();

// Names of the floods: "off", "raw", "framed".
const char* floodName(RoofController::Flood flood);
std::optional<RoofController::Flood> floodFromName(std::string_view name);
std::vector<std::string> floodNames();

}  // namespace yorl::sim
