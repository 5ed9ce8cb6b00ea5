#include "LinePacer.h"

#include <algorithm>

namespace yorl::sim {

namespace {

LinePacer::Duration byteTimeAt(unsigned baud) {
    using std::chrono::nanoseconds;
    const auto bitsPerSecond = static_cast<long long>(std::max(baud, 1U));
    const long long frameNs = LinePacer::kBitsPerByte * 1'000'000'000LL;
    const nanoseconds perByte((frameNs + bitsPerSecond - 1) / bitsPerSecond);
    return std::chrono::ceil<LinePacer::Duration>(perByte);
}

}  // namespace

LinePacer::LinePacer(unsigned baud) : perByte(byteTimeAt(baud)) {}

void LinePacer::queue(std::string_view more, TimePoint now) {
    if (more.empty()) return;
    // An idle line starts the new bytes now; a busy one sends them behind what it holds.
    if (bytes.empty()) frameStart = std::max(frameStart, now);
    bytes.append(more);
}

std::size_t LinePacer::due(TimePoint now) const {
    if (bytes.empty() || now < frameStart) return 0;
    const auto frames = static_cast<std::size_t>((now - frameStart) / perByte);
    return std::min(frames, bytes.size());
}

void LinePacer::consume(std::size_t count) {
    count = std::min(count, bytes.size());
    bytes.erase(0, count);
    frameStart += perByte * static_cast<Duration::rep>(count);
}

void LinePacer::clear() {
    bytes.clear();
}

std::optional<LinePacer::TimePoint> LinePacer::nextDue() const {
    if (bytes.empty()) return std::nullopt;
    return frameStart + perByte;
}

}  // namespace yorl::sim
