#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "RoofController.h"
#include "SerXInterface.h"

// A serial port whose far end is the simulator's controller model, on a virtual clock: written
// bytes go to the model, reads serve what it sends, and time moves only when a byte is read
// (one byte time), a read waits out its time-out, or the host is said to wait.
class SimulatedLine : public SerXInterface {
public:
    using Box = yorl::sim::RoofController;

    static constexpr auto kByteTime = std::chrono::milliseconds(1);

    explicit SimulatedLine(const Box::Config& config);

    // The host waiting between two calls into the driver.
    void wait(Box::Duration span);

    const Box& box() const { return model; }
    Box::TimePoint now() const { return clock; }
    // Stop pairs written back to back ("x#" then "y#"), counted on the driver's side of the line.
    std::size_t stopPairsWritten() const { return stopPairs; }
    std::size_t writes() const { return writeCount; }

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
    void collect();

    Box::TimePoint clock{};
    Box model;
    bool isOpen = false;
    std::string pending;
    std::size_t nextByte = 0;
    std::string lastWrite;
    std::size_t stopPairs = 0;
    std::size_t writeCount = 0;
};
