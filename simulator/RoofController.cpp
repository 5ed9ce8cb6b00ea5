#include "RoofController.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace yorl::sim {

namespace {

constexpr std::string_view kStatusCommand = "get#";
constexpr std::string_view kOpenCommand = "open#";
constexpr std::string_view kCloseCommand = "close#";
constexpr std::string_view kStopFirst = "x#";
constexpr std::string_view kStopSecond = "y#";

constexpr std::string_view kAccepted = "ok";
constexpr std::string_view kRefused = "unsafe";
constexpr std::string_view kRejected = "error";

// A travel time of zero would put the roof on both limits at once.
constexpr RoofController::Duration kShortestTravel = std::chrono::milliseconds(1);

// Commands and stray bytes go into log lines, which must stay one printable line each.
std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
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

// A value of one of the controller's settings and the name it goes by on the command line and on
// a control line; the first entry of each table is the setting's default.
template <typename Value>
struct Naming {
    Value value;
    const char* name;
};

constexpr std::array<Naming<RoofController::Fault>, 9> kFaultNames{{
    {RoofController::Fault::None, "none"},
    {RoofController::Fault::Silent, "silent"},
    {RoofController::Fault::BadGreeting, "bad-greeting"},
    {RoofController::Fault::NoTerminator, "no-terminator"},
    {RoofController::Fault::Overlong, "overlong"},
    {RoofController::Fault::Garbage, "garbage"},
    {RoofController::Fault::Hangup, "hangup"},
    {RoofController::Fault::Stall, "stall"},
    {RoofController::Fault::Mute, "mute"},
}};

constexpr std::array<Naming<RoofController::Flood>, 3> kFloodNames{{
    {RoofController::Flood::Off, "off"},
    {RoofController::Flood::Raw, "raw"},
    {RoofController::Flood::Framed, "framed"},
}};

template <typename Value, std::size_t N>
const char* nameOf(const std::array<Naming<Value>, N>& table, Value value) {
    for (const Naming<Value>& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return table.front().name;
}

template <typename Value, std::size_t N>
std::optional<Value> valueNamed(const std::array<Naming<Value>, N>& table, std::string_view name) {
    for (const Naming<Value>& entry : table) {
        if (name == entry.name) return entry.value;
    }
    return std::nullopt;
}

template <typename Value, std::size_t N>
std::vector<std::string> namesIn(const std::array<Naming<Value>, N>& table) {
    std::vector<std::string> names;
    names.reserve(table.size());
    for (const Naming<Value>& entry : table) names.emplace_back(entry.name);
    return names;
}

}  // namespace

const char* faultName(RoofController::Fault fault) {
    return nameOf(kFaultNames, fault);
}

std::optional<RoofController::Fault> faultFromName(std::string_view name) {
    return valueNamed(kFaultNames, name);
}

std::vector<std::string> faultNames() {
    return namesIn(kFaultNames);
}

const char* floodName(RoofController::Flood flood) {
    return nameOf(kFloodNames, flood);
}

std::optional<RoofController::Flood> floodFromName(std::string_view name) {
    return valueNamed(kFloodNames, name);
}

std::vector<std::string> floodNames() {
    return namesIn(kFloodNames);
}

RoofController::RoofController(const Config& config, TimePoint now)
    : settings(config),
      travelTime(std::max(config.travelTime, kShortestTravel)),
      current(now),
      safe(config.safe),
      travelled(config.start == Position::Open ? travelTime : Duration::zero()) {}

bool RoofController::motorRunning() const {
    switch (driveState) {
        case Drive::Opening:
            return !stalled && !openLimitMade();
        case Drive::Closing:
            return !stalled && !closedLimitMade();
        case Drive::Released:
            break;
    }
    return false;
}

std::optional<RoofController::TimePoint> RoofController::nextDeadline() const {
    std::optional<TimePoint> next;
    if (booting) next = bootDone;
    if (motorRunning()) {
        Duration remaining{};
        if (driveState == Drive::Opening) {
            const Duration target =
                stallPoint && *stallPoint > travelled ? *stallPoint : travelTime;
            remaining = target - travelled;
        } else {
            const Duration target =
                stallPoint && *stallPoint < travelled ? *stallPoint : Duration::zero();
            remaining = travelled - target;
        }
        const TimePoint arrival = current + remaining;
        if (!next || arrival < *next) next = arrival;
    }
    return next;
}

void RoofController::advance(TimePoint now) {
    if (now > current) {
        if (motorRunning()) {
            const Duration step = now - current;
            if (driveState == Drive::Opening) {
                const bool stalls = stallPoint && *stallPoint > travelled;
                const Duration target = stalls ? *stallPoint : travelTime;
                if (target - travelled <= step) {
                    travelled = target;
                    stalled = stalls;
                    event(stalls ? "roof stalled" : "roof open");
                } else {
                    travelled += step;
                }
            } else {
                const bool stalls = stallPoint && *stallPoint < travelled;
                const Duration target = stalls ? *stallPoint : Duration::zero();
                if (travelled - target <= step) {
                    travelled = target;
                    stalled = stalls;
                    event(stalls ? "roof stalled" : "roof closed");
                } else {
                    travelled -= step;
                }
            }
        }
        current = now;
    }
    if (booting && bootDone <= current) {
        booting = false;
        emitGreeting();
    }
}

void RoofController::lineReset(TimePoint now) {
    advance(now);
    if (hangup) return;
    event("line reset");
    releaseDrive();
    input.clear();
    inputOverflow = false;
    stopArmed = false;
    output.clear();
    lineUp = true;
    booting = true;
    bootDone = current + settings.bootDelay;
    advance(current);
}

void RoofController::lineDrop(TimePoint now) {
    advance(now);
    if (hangup) return;
    event("line dropped");
    input.clear();
    inputOverflow = false;
    stopArmed = false;
    output.clear();
    lineUp = false;
}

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
            if (input.size() > kMaxCommandBytes) {
                input.clear();
                inputOverflow = true;
            }
            continue;
        }
        if (inputOverflow) {
            inputOverflow = false;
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
        if (hangup) return;
    }
}

void RoofController::setSafe(bool isSafeNow, TimePoint now) {
    advance(now);
    if (isSafeNow == safe) return;
    safe = isSafeNow;
    event(safe ? "safe" : "unsafe");
    // The interlock stops the roof rather than let it run into a mount that is in the way.
    if (!safe) releaseDrive();
}

bool RoofController::jam(TimePoint now) {
    advance(now);
    if (!motorRunning()) return false;
    stalled = true;
    event("roof jammed");
    return true;
}

void RoofController::setFault(Fault fault, TimePoint now) {
    advance(now);
    if (fault == settings.fault) return;
    settings.fault = fault;
    event(std::string("fault ") + faultName(fault));
}

void RoofController::setFlood(Flood flood, TimePoint now) {
    advance(now);
    if (flood == settings.flood) return;
    settings.flood = flood;
    floodFrame = 0;
    event(std::string("flood ") + floodName(flood));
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

std::vector<std::string> RoofController::takeEvents() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
}

std::string RoofController::status() const {
    return statusText() + '#';
}

std::string RoofController::statusText() const {
    std::string text = closedLimitMade() ? "closed" : "opened";
    text += safe ? ",safe," : ",unsafe,";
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

void RoofController::execute(const std::string& command) {
    commands.push_back(command);
    if (commands.size() > kCommandHistory) commands.pop_front();
    ++commandTotal;
    event("received " + printable(command));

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

void RoofController::startMove(Drive direction) {
    driveState = direction;
    stalled = false;
    stallPoint.reset();
    if (settings.fault == Fault::Stall) {
        const Duration half = travelTime / 2;
        const Duration point = direction == Drive::Opening ? travelled + half : travelled - half;
        if (point > Duration::zero() && point < travelTime) stallPoint = point;
    }
    const bool opening = direction == Drive::Opening;
    if (motorRunning()) {
        event(opening ? "roof opening" : "roof closing");
    } else {
        event(opening ? "roof already open" : "roof already closed");
    }
}

void RoofController::releaseDrive() {
    const bool wasRunning = motorRunning();
    driveState = Drive::Released;
    stalled = false;
    stallPoint.reset();
    if (wasRunning) event("roof stopped");
}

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
    output.push_back(Message{kind, std::move(bytes), current});
}

void RoofController::sendStatus() {
    if (settings.fault == Fault::Hangup && lineUp && !isFlooding()) {
        const std::string reply = status();
        say(Message::Kind::StatusReply, reply.substr(0, reply.size() / 2));
        hangup = true;
        event("hung up mid-reply");
        return;
    }
    send(statusText(), Message::Kind::StatusReply);
}

std::string RoofController::garbage() {
    std::string noiseBytes;
    for (std::size_t i = 0; i < kGarbageReplyBytes; ++i) noiseBytes += noiseByte();
    return noiseBytes;
}

char RoofController::noiseByte() {
    noise = noise * 1664525U + 1013904223U;
    return static_cast<char>(0x80U | ((noise >> 24U) & 0x7FU));
}

void RoofController::event(std::string text) {
    events.push_back(std::move(text));
}

void RoofController::emitGreeting() {
    event("booted");
    if (!lineUp || settings.fault == Fault::Silent) return;
    send(settings.fault == Fault::BadGreeting ? kBadGreeting : kGreeting, Message::Kind::Greeting);
    ++greetingCount;
    event("greeting sent");
}

}  // namespace yorl::sim
