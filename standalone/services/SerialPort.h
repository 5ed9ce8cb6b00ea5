#pragma once

#include <memory>
#include <string>

#include "HostObject.h"
#include "SerXInterface.h"
#include "WireObserver.h"

namespace yorl {

// A serial line on a POSIX terminal device (a UART, a USB adapter or a pseudo-terminal), or on
// Windows a COM port ("COM3"; "COM12" and "\\.\COM12" alike), raw 8N1 (or the requested parity)
// at the requested baud rate, without flow control. The port is held exclusively while it is
// open, so that two hosts never share a line. One thread at a time may use an object. Each
// platform has its own source file behind this one declaration.
//
// Results: 0 is success; every failure is one of the codes below. They lie outside both the
// plug-in's own result codes and the errno range, because the plug-in passes a serial failure up
// unchanged and a tool must be able to tell them apart. The system's reason for a failure goes to
// the observer's event().
class SerialPort : public SerXInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(SerialPort)
    static constexpr int kNotOpen = 301;          // the operation needs an open port
    static constexpr int kInvalidArgument = 302;  // null or empty name or buffer, bad parity
    static constexpr int kUnsupportedBaudRate = 303;
    static constexpr int kOpenFailed = 304;       // no such device, no permission, not a terminal
    static constexpr int kPortBusy = 305;         // another process or object holds the port
    static constexpr int kConfigureFailed = 306;  // the device refused the line settings
    static constexpr int kHungUp = 307;           // the device vanished or the other end closed
    static constexpr int kIoError = 308;          // any other failure of the device
    static constexpr int kWriteStalled = 309;  // the device took no byte for kWriteStallTimeoutMs

    // How long a write waits for a device that accepts nothing before it gives up.
    static constexpr int kWriteStallTimeoutMs = 5000;

    explicit SerialPort(std::shared_ptr<WireObserver> observer = nullptr);
    ~SerialPort() YORL_HOST_OBJECT_DESTRUCTOR_OVERRIDE;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device at port; an open port is closed first. The option text "-DTR_CONTROL 1"
    // raises DTR and "-DTR_CONTROL 0" lowers it, where the device has modem lines.
    int open(const char* port, const unsigned long& baudRate, const Parity& parity,
             const char* options) override;
    int close() override;
    // Waits until everything written has left the port.
    int flush() override;
    // Discards unread input, and on a UART also output not yet sent. On a pseudo-terminal the
    // output is left alone: its drain returns before the other end has read the bytes, so an
    // output purge there would throw away a command already written. A COM port discards output
    // only after a write that did not complete, for the same reason: behind an emulated port
    // (Wine's) a pseudo-terminal may stand, and after a complete write and flush a UART holds
    // none of it.
    int purge() override;
    // Reads up to byteCount bytes, waiting at most timeoutMs in all; returns 0 with fewer bytes
    // when the time runs out.
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override;
    // Writes all bytes, unless the device fails or stalls.
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override;

    bool isOpen() const;

    // The result code in words.
    static const char* describe(int code);

private:
    int fail(int code, const std::string& what, int error);
    void report(const std::string& what) const;
    int applyOptions(const char* options);
    int closeDescriptor();

    std::shared_ptr<WireObserver> observer_;
#if defined(_WIN32)
    int applyReadTimeout(unsigned long timeoutMs);

    void* handle_ = nullptr;  // the port's HANDLE, null while closed
    // The read time-out the port holds now, so that a run of reads alike sets it once.
    unsigned long readTimeoutMs_ = 0;
    bool readTimeoutSet_ = false;
    // A write did not complete since the last purge: output of ours may still wait in the port.
    bool outputUnsent_ = false;
#else
    int fd_ = -1;
    bool pseudoTerminal_ = false;
#endif
};

}  // namespace yorl
