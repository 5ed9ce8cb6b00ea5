#pragma once

#include <string>

#include "DomeDriverInterface.h"

namespace yorl {

class WireMonitor;

// The outcome of telling the roof to stop through the plug-in.
struct StopReport {
    int code = 0;        // dapiAbort's result
    std::string reason;  // the port's reason when the stop pair could not be written

    bool sent() const { return code == 0; }
    // "the roof was told to stop", or why it was not and what the person must do instead.
    std::string sentence() const;
};

// Tells the roof to stop and reports truthfully whether the stop went out.
StopReport stopRoof(DomeDriverInterface& dome, const WireMonitor& wire);

}  // namespace yorl
