// The names of the controller's faults and floods, as yorl-sim's command line and control lines
// write them.
#include <array>

#include "RoofController.h"

namespace yorl::sim {

namespace {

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

}  // namespace yorl::sim
