#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::sim {

// Holds bytes back until a serial line at the given baud rate would have delivered them, since a
// pseudo-terminal passes everything at once. A byte counts as delivered when its last bit (of ten:
// start, eight data, stop) has gone out, and the line sends one byte after another without gaps.
class LinePacer {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    static constexpr unsigned kBitsPerByte = 10;

    explicit LinePacer(unsigned baud);

    void queue(std::string_view more, TimePoint now);
    // How many of the pending bytes the line has delivered by now.
    std::size_t due(TimePoint now) const;
    std::string_view pending() const { return bytes; }
    // The first count pending bytes have been handed on.
    void consume(std::size_t count);
    void clear();
    bool empty() const { return bytes.empty(); }
    // When the next pending byte will have been delivered.
    std::optional<TimePoint> nextDue() const;
    // Rounded up, so the line is never faster than its baud rate.
    Duration byteTime() const { return perByte; }

private:
    Duration perByte;
    std::string bytes;
    TimePoint frameStart{};  // when the first pending byte starts, or the line falls idle
};

}  // namespace yorl::sim
