/*
 * Works out when each queued byte would finish on a serial line, without sleeping or reading a
 * clock itself. Callers queue bytes, ask due how many have arrived, then consume that many, which
 * moves nextStart and lineFree forward.
 */
#include "LinePacer.h"

#include <algorithm>

namespace yorl::sim {

namespace {

LinePacer::Duration byteTimeAt(unsigned baud) {
    using std::chrono::nanoseconds;
    const auto bitsPerSecond = static_cast<long long>(std::max(baud, 1U));
    const long long frameNs = LinePacer::kBitsPerByte * 1'000'000'000LL;
    // Integer division rounded up: 9600 baud gives 10,000,000,000 / 9600, so 1,041,667 ns. A baud
    // of 0 counts as 1, which avoids dividing by zero.
    const nanoseconds perByte((frameNs + bitsPerSecond - 1) / bitsPerSecond);
    return std::chrono::ceil<LinePacer::Duration>(perByte);
}

}  // namespace

LinePacer::LinePacer(unsigned baud) : perByte(byteTimeAt(baud)) {}

void LinePacer::queue(std::string_view more, TimePoint now) {
    queue(more, now, perByte);
}

void LinePacer::queue(std::string_view more, TimePoint notBefore, Duration spacing) {
    // An empty run would still use up one count in consume, putting runs out of step with bytes.
    if (more.empty()) return;
    // An idle line starts the new bytes when they are due; a busy one sends them behind what it
    // holds.
    if (runs.empty()) nextStart = std::max(lineFree, notBefore);
    bytes.append(more);
    runs.push_back(Run{more.size(), notBefore, std::max(spacing, perByte)});
}

std::size_t LinePacer::due(TimePoint now) const {
    std::size_t count = 0;
    TimePoint start = nextStart;
    bool first = true;
    for (const Run& run : runs) {
        // The front run may be partly handed on already; nextStart is where it stands.
        if (!first) start = std::max(start, run.notBefore);
        const std::size_t left = first ? run.size - frontConsumed : run.size;
        first = false;
        for (std::size_t i = 0; i < left; ++i) {
            const TimePoint delivered = start + perByte;
            if (delivered > now) return count;
            ++count;
            // The spacing applies only between bytes of a run. With 1 ms bytes spaced 5 ms apart
            // from 0, three arrive at 1, 6 and 11 ms, and the next run may start at 11.
            start = i + 1 < left ? start + run.spacing : delivered;
        }
    }
    return count;
}

void LinePacer::consume(std::size_t count) {
    count = std::min(count, bytes.size());
    bytes.erase(0, count);
    while (count > 0 && !runs.empty()) {
        Run& front = runs.front();
        lineFree = nextStart + perByte;
        --count;
        ++frontConsumed;
        if (frontConsumed < front.size) {
            nextStart += front.spacing;
            continue;
        }
        runs.pop_front();
        frontConsumed = 0;
        if (!runs.empty()) nextStart = std::max(lineFree, runs.front().notBefore);
    }
}

// lineFree is kept, so bytes queued next still wait for the last one handed on.
void LinePacer::clear() {
    bytes.clear();
    runs.clear();
    frontConsumed = 0;
}

std::optional<LinePacer::TimePoint> LinePacer::nextDue() const {
    if (bytes.empty()) return std::nullopt;
    return nextStart + perByte;
}

}  // namespace yorl::sim
