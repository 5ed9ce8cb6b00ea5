#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ReplyTiming.h"
#include "RoofController.h"
#include "SerXInterface.h"
#include "Transmitter.h"

// A serial port whose far end is the simulator's controller, the very behaviour yorl-sim serves,
// on a virtual clock: what is written goes to the model, and reads serve what the model's
// transmitter puts on the line (late, dribbling or flooding as the reply timing and the faults
// say, at the line speed) once it is due. Time moves only when a read finds nothing due, by the
// whole wait the read was given, or when the host is said to wait; a byte that comes during a
// wait is read by the next call. The port thus reports every wait as passed in full, so that a
// driver that keeps time by the waits its reads report keeps step with this clock exactly.
class SimulatedLine : public SerXInterface {
public:
    using Box = yorl::sim::RoofController;
    using Timing = yorl::sim::ReplyTiming::Settings;

    // The port's codes for a device that is not open, one already held, and a line hung up.
    static constexpr int kNotOpen = 9;
    static constexpr int kHeld = 16;
    static constexpr int kHungUp = 5;

    explicit SimulatedLine(const Box::Config& config, const Timing& timing = {},
                           unsigned baud = 9600);

    // The host waiting between two calls into the driver.
    void wait(Box::Duration span);

    const Box& box() const { return model; }
    Box::TimePoint now() const { return clock; }
    bool isOpen() const { return open_; }
    // Stop pairs written back to back ("x#" then "y#"), counted on the driver's side of the line.
    std::size_t stopPairsWritten() const { return stopPairs; }
    std::size_t writes() const { return writeCount; }
    // Each write while recordWrites is set, in order; a long run leaves it unset, so that it
    // keeps nothing.
    bool recordWrites = false;
    const std::vector<std::string>& written() const { return writtenBytes; }

    int open(const char* port, const unsigned long& baudRate, const Parity& parity,
             const char* options) override;
    int close() override;
    int flush() override { return 0; }
    int purge() override;
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override;
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override;

private:
    // Brings the model to the clock and puts what it said since on the line.
    void settle();
    // True once the box has hung up and the client has read all the line delivered before.
    bool hungUp() const;

    Box::TimePoint clock{};
    Box model;
    yorl::sim::Transmitter transmitter;
    bool open_ = false;
    std::string lastWrite;
    std::vector<std::string> writtenBytes;
    std::size_t stopPairs = 0;
    std::size_t writeCount = 0;
};
