#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace yorl {

// A pseudo-terminal whose master side plays the serial device. A second descriptor on the slave
// side, opened before the port under test, lets a test look at the slave's settings and at the
// input waiting there without taking it.
class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& slavePath() const { return path_; }

    // The device's side of the line.
    void send(const std::string& bytes);
    // Up to count bytes, or fewer when timeoutMs passes without the rest.
    std::string receive(std::size_t count, int timeoutMs);
    // Whatever arrives first within timeoutMs, at most one read's worth.
    std::string receiveSome(int timeoutMs);
    // Closes the master, as a device does when it vanishes.
    void hangUp();

    // The slave's line settings as the port under test left them.
    termios slaveSettings() const;
    // Bytes waiting to be read on the slave side.
    std::size_t pendingInput() const;
    // Waits until at least count bytes wait on the slave side; false after timeoutMs.
    bool waitForPendingInput(std::size_t count, int timeoutMs) const;

private:
    int master_ = -1;
    int slaveWatcher_ = -1;
    std::string path_;
};

}  // namespace yorl
