#pragma once

#include <optional>
#include <string>
#include <vector>

namespace yorl {

struct IndiMessage;

// The ways an INDI client asks the roof to stop: the dome's abort, and its motion buttons all
// turned off while the roof moves on them.
enum class ClientStop { Abort, MotionStop };

// One switch of a client's new switch vector, as libindi hands it to the driver.
struct SwitchSetting {
    std::string name;
    bool on = false;
};

// Whether a client's new values for a switch property of the roof ask it to stop: ABORT On in
// DOME_ABORT_MOTION, or every switch given Off in DOME_MOTION. Both the driver's input reader and
// the driver itself judge a request by this one rule.
std::optional<ClientStop> clientStopOf(const std::string& property,
                                       const std::vector<SwitchSetting>& settings);

// The same for a whole message as a client sent it: a newSwitchVector whose every member is a
// oneSwitch reading On or Off, as libindi takes it; the device is the caller's to check.
std::optional<ClientStop> clientStopIn(const IndiMessage& message);

}  // namespace yorl
