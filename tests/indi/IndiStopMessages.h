// The two requests by which an INDI client asks the roof to stop, as the server hands them on:
// the abort button pressed, and both motion buttons turned off.
#pragma once

#include <string>

inline const std::string kAbort =
    "<newSwitchVector device='YORL Roof' name='DOME_ABORT_MOTION'>\n"
    "    <oneSwitch name='ABORT'>\nOn\n    </oneSwitch>\n</newSwitchVector>\n";
inline const std::string kMotionStop =
    "<newSwitchVector device='YORL Roof' name='DOME_MOTION'>"
    "<oneSwitch name='DOME_CW'>Off</oneSwitch><oneSwitch name='DOME_CCW'>Off</oneSwitch>"
    "</newSwitchVector>";
