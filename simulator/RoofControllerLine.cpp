// What crosses the controller's line: commands gathered up to their "#" and carried out, and the
// greeting, answers and floods the box sends back, as its faults shape them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "RoofController.h"

namespace yorl::sim {

namespace {

// The commands carry their "#" because receive() hands them over with it; the answers below leave
// it off, since send() adds or withholds it according to the fault.
constexpr std::string_view kStatusCommand = "get#";

constexpr std::string_view kOpenCommand = "open#";

constexpr std::string_view kCloseCommand = "close#";

constexpr std::string_view kStopFirst = "x#";

constexpr std::string_view kStopSecond = "y#";

constexpr std::string_view kAccepted = "ok";

constexpr std::string_view kRefused = "unsafe";

constexpr std::string_view kRejected = "error";

// Commands and stray bytes go into log lines, which must stay one printable line each.
std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that an escape in the log can't be confused with the
        // same characters typed by a client.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            out += c;
        } else {
            std::array<char, 5> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
            out += hex.data();
        }
    }
    return out;
}

}  // namespace

void RoofController::receive(std::string_view bytes, TimePoint now) {
    advance(now);
    if (hangup || bytes.empty()) return;
    if (booting) {
        event("lost while booting: " + printable(bytes));
        return;
    }
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') continue;
        if (c != '#') {
            input += c;
            // 32 bytes before the "#" still pass; the 33rd empties the buffer and marks the
            // command. Later bytes gather and are emptied in the same way, so input stays bounded
            // however long the "#" takes.
            if (input.size() > kMaxCommandBytes) {
                input.clear();
                inputOverflow = true;
            }
            continue;
        }
        if (inputOverflow) {
            inputOverflow = false;
            // An overlong command never reaches execute(), so the pair has to be broken here; it
            // also stays out of the history and the count.
            stopArmed = false;
            input.clear();
            event("command too long");
            send(kRejected, Message::Kind::Answer);
            continue;
        }
        input += c;
        std::string command;
        command.swap(input);
        execute(command);
        // Whatever follows in the same read is dropped once a status reply has hung up the line.
        if (hangup) return;
    }
}

void RoofController::execute(const std::string& command) {
    commands.push_back(command);
    if (commands.size() > kCommandHistory) commands.pop_front();
    ++commandTotal;
    event("received " + printable(command));

    // Disarmed before the command is looked at, so anything between "x#" and "y#" breaks the pair,
    // even "get#" or a refused "open#". In "x#x#y#" the second "x#" arms it again and the pair
    // counts.
    const bool armed = stopArmed;
    stopArmed = false;
    if (command == kStatusCommand) {
        sendStatus();
    } else if (command == kOpenCommand || command == kCloseCommand) {
        if (!safe) {
            ++refusalCount;
            event("refused " + command + ": unsafe");
            send(kRefused, Message::Kind::Answer);
            return;
        }
        // The move starts whatever becomes of the answer: send() may drop it for a fault or a
        // flood, and the roof still goes.
        startMove(command == kOpenCommand ? Drive::Opening : Drive::Closing);
        send(kAccepted, Message::Kind::Answer);
    } else if (command == kStopFirst) {
        stopArmed = true;
        send(kAccepted, Message::Kind::Answer);
    } else if (command == kStopSecond) {
        if (armed) {
            ++stopPairCount;
            event("stop pair");
            releaseDrive();
        } else {
            event("y# without x#: ignored");
        }
        send(kAccepted, Message::Kind::Answer);
    } else {
        event("unknown command " + printable(command));
        send(kRejected, Message::Kind::Answer);
    }
}

void RoofController::sendStatus() {
    if (settings.fault == Fault::Hangup && lineUp && !isFlooding()) {
        const std::string reply = status();
        // Goes straight to say(), since send() would add a "#". Of the 25 bytes of
        // "closed,safe,not_moving_c#" the first 12 go out: "closed,safe,".
        say(Message::Kind::StatusReply, reply.substr(0, reply.size() / 2));
        hangup = true;
        event("hung up mid-reply");
        return;
    }
    send(statusText(), Message::Kind::StatusReply);
}

std::string RoofController::status() const {
    return statusText() + '#';
}

std::string RoofController::statusText() const {
    std::string text = closedLimitMade() ? "closed" : "opened";
    text += safe ? ",safe," : ",unsafe,";
    // Asked before the limits, because a roof just told to open still makes the closed limit until
    // time passes; it then reads "closed,safe,moving".
    if (motorRunning()) {
        text += "moving";
    } else if (openLimitMade()) {
        text += "not_moving_o";
    } else if (closedLimitMade()) {
        text += "not_moving_c";
    } else {
        text += "unknown";
    }
    return text;
}

// The greeting passes a flood and the mute fault, but not a line that is down, a hang-up or the
// silent fault. What is dropped here is not kept for later.
void RoofController::send(std::string_view text, Message::Kind kind) {
    if (!lineUp || hangup || settings.fault == Fault::Silent) return;
    const bool greeting = kind == Message::Kind::Greeting;
    // A flood drowns every answer; a mute box greets and then says nothing.
    if (!greeting && (isFlooding() || settings.fault == Fault::Mute)) return;
    switch (settings.fault) {
        case Fault::NoTerminator:
            say(kind, std::string(text));
            return;
        case Fault::Overlong: {
            std::string padded(text);
            padded += ',';
            // One byte is left for the "#": "ok" becomes "ok,", then 316 dots, then "#", 320 bytes
            // in all. The maximum keeps a longer text from being cut.
            padded.resize(std::max(padded.size(), kOverlongReplyBytes - 1), '.');
            padded += '#';
            say(kind, std::move(padded));
            return;
        }
        case Fault::Garbage:
            if (!greeting) {
                say(kind, garbage() + '#');
                return;
            }
            break;
        default:
            break;
    }
    say(kind, std::string(text) + '#');
}

void RoofController::say(Message::Kind kind, std::string bytes) {
    // Stamped with the box's own time, which is right because the callers have already run
    // advance() up to now.
    output.push_back(Message{kind, std::move(bytes), current});
}

std::string RoofController::garbage() {
    std::string noiseBytes;
    for (std::size_t i = 0; i < kGarbageReplyBytes; ++i) noiseBytes += noiseByte();
    return noiseBytes;
}

char RoofController::noiseByte() {
    noise = noise * 1664525U + 1013904223U;
    // Takes the top bits, as the low bits of such a generator repeat quickly. Setting 0x80 keeps
    // the result within 0x80 to 0xFF, so noise never contains a "#" by chance. Garbage answers and
    // floods draw on the same sequence.
    return static_cast<char>(0x80U | ((noise >> 24U) & 0x7FU));
}

void RoofController::emitGreeting() {
    event("booted");
    // Repeats part of the test in send() so that a greeting that can't go out is neither counted
    // nor logged as sent.
    if (!lineUp || settings.fault == Fault::Silent) return;
    send(settings.fault == Fault::BadGreeting ? kBadGreeting : kGreeting, Message::Kind::Greeting);
    ++greetingCount;
    event("greeting sent");
}

bool RoofController::isFlooding() const {
    // A dead transmitter floods no more than it answers.
    return settings.flood != Flood::Off && settings.fault != Fault::Silent && lineUp && !booting &&
           !hangup;
}

std::string RoofController::floodBytes(std::size_t count) {
    std::string stream;
    if (!isFlooding()) return stream;
    stream.reserve(count);
    while (stream.size() < count) {
        // floodFrame carries over between calls, so the framing doesn't depend on how the stream
        // is cut up. A first call for 30 bytes gives 24 of noise, "#" and 5 more; the next gives
        // 19 before its "#".
        if (settings.flood == Flood::Framed && floodFrame == kFloodFrameBytes) {
            stream += '#';
            floodFrame = 0;
        } else {
            stream += noiseByte();
            ++floodFrame;
        }
    }
    return stream;
}

std::string RoofController::takeOutput() {
    std::string out;
    for (const Message& message : output) out += message.bytes;
    output.clear();
    return out;
}

std::vector<RoofController::Message> RoofController::takeMessages() {
    std::vector<Message> out;
    out.swap(output);
    return out;
}

}  // namespace yorl::sim
