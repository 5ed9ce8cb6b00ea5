#pragma once

#include <cstddef>

#include "LinePacer.h"
#include "ReplyTiming.h"
#include "RoofController.h"

namespace yorl::sim {

// The box's side of the line: what the roof says, each message started as late as the reply
// timing says and paced at the line speed, and a flood kept flowing without a gap while one runs.
// Like the roof it is handed the time, so it runs in virtual time under test.
class Transmitter {
public:
    // A flood is topped up before the line runs dry.
    static constexpr std::size_t kFloodLowWater = 16;
    static constexpr std::size_t kFloodChunk = 64;

    Transmitter(unsigned baud, const ReplyTiming::Settings& timing);

    // Queues what the roof has said since the last call, and more of its flood.
    void take(RoofController& roof, LinePacer::TimePoint now);

    LinePacer& line() { return pacer; }
    const LinePacer& line() const { return pacer; }
    ReplyTiming& timing() { return replyTiming; }

private:
    ReplyTiming replyTiming;
    LinePacer pacer;
};

}  // namespace yorl::sim
