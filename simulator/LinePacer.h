#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::sim {

// Holds bytes back until a serial line at the given baud rate would have delivered them, since a
// pseudo-terminal passes everything at once. A byte counts as delivered when its last bit (of ten:
// start, eight data, stop) has gone out. Bytes go out in the order they were queued, each run of
// them no earlier than the time it was queued for, and within a run one after another: without
// gaps at the baud rate, or further apart when the run is given a wider spacing (a box that
// dribbles). A run that has to wait holds back every run queued behind it.
class LinePacer {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    static constexpr unsigned kBitsPerByte = 10;

    explicit LinePacer(unsigned baud);

    // Bytes that start as soon as the line is free, from now on, at the baud rate.
    void queue(std::string_view more, TimePoint now);
    // Bytes whose first starts no earlier than notBefore, and each of the others the spacing
    // after the one before it; a spacing shorter than a byte time is a byte time.
    void queue(std::string_view more, TimePoint notBefore, Duration spacing);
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
    struct Run {
        std::size_t size;
        TimePoint notBefore;
        Duration spacing;
    };

    Duration perByte;
    std::string bytes;
    std::deque<Run> runs;
    std::size_t frontConsumed = 0;  // bytes of the front run already handed on
    TimePoint nextStart{};          // when the first pending byte starts
    TimePoint lineFree{};           // when the last byte handed on was delivered
};

}  // namespace yorl::sim
