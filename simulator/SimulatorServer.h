#pragma once

#include <string>

#include "ReplyTiming.h"
#include "RoofController.h"

namespace yorl::sim {

// yorl-sim's front end: serves one RoofController on a pseudo-terminal on the real clock. Each
// client open of the device resets the box, the box's bytes go out at the baud rate (answers as
// late and as slow as the reply timing says), stdin takes control lines (safe, unsafe, jam,
// status, quit, and changes of the faults and the timing) and stdout gets the device path on its
// first line and one line per event after it.
// The control lines stdin takes, as the help and the answer to an unknown line name them.
inline constexpr char kControlLines[] =
    "safe, unsafe, jam, status, quit, fault MODE, flood MODE, reply-delay MS, status-delay MS, "
    "answer-delay MS|LEAST-MOST, dribble MS";

class SimulatorServer {
public:
    struct Options {
        RoofController::Config roof;
        ReplyTiming::Settings timing;
        unsigned baud = 9600;
        std::string linkPath;  // empty: no link
    };

    explicit SimulatorServer(Options options);

    // Serves until quit, a stop signal or a hang-up; returns the exit status.
    int run();

private:
    Options options;
};

}  // namespace yorl::sim
