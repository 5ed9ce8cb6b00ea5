/*
 * Turns what the roof has said into timed bytes on the paced line, with any flood queued behind
 * them.
 */
#include "Transmitter.h"

#include <algorithm>

namespace yorl::sim {

Transmitter::Transmitter(unsigned baud, const ReplyTiming::Settings& timing)
    : replyTiming(timing), pacer(baud) {}

void Transmitter::take(RoofController& roof, LinePacer::TimePoint now) {
    for (const RoofController::Message& message : roof.takeMessages()) {
        const ReplyTiming::Plan plan = replyTiming.plan(message.kind);
        // Said at 100 ms with a 50 ms delay, a message is due at 150 ms; taken at 180 ms, it
        // starts at 180 ms.
        pacer.queue(message.bytes, std::max(now, message.said + plan.delay), plan.spacing);
    }
    if (roof.isFlooding() && pacer.pending().size() < kFloodLowWater) {
        pacer.queue(roof.floodBytes(kFloodChunk), now);
    }
}

}  // namespace yorl::sim
