/*
 * Decides whether a client's switch values amount to a stop request. clientStopIn checks the shape
 * of a parsed message and turns its members into name and on/off pairs, which clientStopOf then
 * judges by property; both give nothing when there is no stop in it.
 */
#include "ClientStop.h"

#include "IndiMessage.h"

namespace yorl {

namespace {

// INDI's standard dome properties, as every dome driver and client names them.
constexpr char kAbortProperty[] = "DOME_ABORT_MOTION";
constexpr char kAbortSwitch[] = "ABORT";
constexpr char kMotionProperty[] = "DOME_MOTION";

}  // namespace

std::optional<ClientStop> clientStopOf(const std::string& property,
                                       const std::vector<SwitchSetting>& settings) {
    if (property == kAbortProperty) {
        for (const SwitchSetting& setting : settings) {
            if (setting.name == kAbortSwitch && setting.on) return ClientStop::Abort;
        }
        return std::nullopt;
    }
    // An empty vector has to be kept out here: the loop would find no switch on and take a request
    // that names no switch for a motion stop.
    if (property == kMotionProperty && !settings.empty()) {
        for (const SwitchSetting& setting : settings) {
            if (setting.on) return std::nullopt;
        }
        return ClientStop::MotionStop;
    }
    return std::nullopt;
}

std::optional<ClientStop> clientStopIn(const IndiMessage& message) {
    if (message.tag != "newSwitchVector") return std::nullopt;
    std::vector<SwitchSetting> settings;
    settings.reserve(message.members.size());
    for (const IndiMessage::Member& member : message.members) {
        // A member libindi would refuse makes the message no request of the roof's.
        if (member.tag != "oneSwitch" || (member.text != "On" && member.text != "Off")) {
            return std::nullopt;
        }
        settings.push_back(SwitchSetting{member.name, member.text == "On"});
    }
    return clientStopOf(message.name, settings);
}

}  // namespace yorl
