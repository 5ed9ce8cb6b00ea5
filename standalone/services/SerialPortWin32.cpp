// The serial port on Windows: a COM port through the Win32 communications functions.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "SerialPort.h"
#include "Win32Error.h"

namespace yorl {

namespace {

// COMMTIMEOUTS reserves MAXDWORD for "none"; a longer wait is cut to the longest it can hold.
constexpr unsigned long kLongestWaitMs = MAXDWORD - 1;

HANDLE handleOf(void* handle) {
    return static_cast<HANDLE>(handle);
}

bool isComName(const std::string& name) {
    if (name.size() < 4) return false;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Only COM1 to COM9 are found by their bare names; in the device namespace every number is, so a
// bare COM name is always opened there.
std::string deviceName(const std::string& name) {
    return isComName(name) ? "\\\\.\\" + name : name;
}

bool parityCode(SerXInterface::Parity parity, BYTE& code) {
    switch (parity) {
        case SerXInterface::NoParity:
            code = NOPARITY;
            return true;
        case SerXInterface::OddParity:
            code = ODDPARITY;
            return true;
        case SerXInterface::EvenParity:
            code = EVENPARITY;
            return true;
        case SerXInterface::MarkParity:
            code = MARKPARITY;
            return true;
        case SerXInterface::SpaceParity:
            code = SPACEPARITY;
            return true;
        default:
            return false;
    }
}

// Errors after which the device is gone for good (an adapter pulled out, the far end of an
// emulated port closed), as opposed to a passing fault.
bool meansHangUp(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_BROKEN_PIPE:
        case ERROR_NOT_READY:
        case ERROR_IO_DEVICE:
            return true;
        default:
            return false;
    }
}

// Another program holding the port is answered with a refused access or a sharing violation.
bool meansBusy(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY;
}

// A device without modem lines (an emulated port on a pseudo-terminal) refuses to change them.
bool meansNoModemLines(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_GEN_FAILURE;
}

}  // namespace

SerialPort::SerialPort(std::shared_ptr<WireObserver> observer) : observer_(std::move(observer)) {}

SerialPort::~SerialPort() {
    closeDescriptor();
}

bool SerialPort::isOpen() const {
    return handle_ != nullptr;
}

// The driver calls every operation across the plug-in's boundary, which no exception may cross:
// each one turns whatever is thrown (an observer out of memory) into a failure of the port.
int SerialPort::open(const char* port, const unsigned long& baudRate, const Parity& parity,
                     const char* options) {
    try {
        closeDescriptor();
        if (port == nullptr || *port == '\0')
            return fail(kInvalidArgument, "open: no port name", 0);
        const std::string name(port);
        if (baudRate == 0 || baudRate > MAXDWORD) {
            return fail(kUnsupportedBaudRate,
                        "open " + name + ": unsupported baud rate " + std::to_string(baudRate), 0);
        }
        BYTE parityByte = NOPARITY;
        if (!parityCode(parity, parityByte)) {
            return fail(kInvalidArgument,
                        "open " + name + ": unsupported parity " + std::to_string(parity), 0);
        }

        // No sharing: the port is this object's alone while it is open.
        HANDLE opened = CreateFileA(deviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (meansBusy(error)) {
                return fail(kPortBusy, "open " + name + ": the port is in use",
                            static_cast<int>(error));
            }
            return fail(kOpenFailed, "open " + name + " failed", static_cast<int>(error));
        }
        handle_ = opened;
        readTimeoutSet_ = false;
        outputUnsent_ = false;
        DCB line{};
        line.DCBlength = sizeof line;
        if (GetFileType(opened) != FILE_TYPE_CHAR || !GetCommState(opened, &line)) {
            const DWORD error = GetLastError();
            closeDescriptor();
            return fail(kOpenFailed, "open " + name + ": not a serial port",
                        static_cast<int>(error));
        }
        line.BaudRate = static_cast<DWORD>(baudRate);
        line.ByteSize = 8;
        line.Parity = parityByte;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fParity = parityByte != NOPARITY ? TRUE : FALSE;
        line.fOutxCtsFlow = FALSE;
        line.fOutxDsrFlow = FALSE;
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fDsrSensitivity = FALSE;
        line.fTXContinueOnXoff = TRUE;
        line.fOutX = FALSE;
        line.fInX = FALSE;
        line.fErrorChar = FALSE;
        line.fNull = FALSE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        line.fAbortOnError = FALSE;
        if (!SetCommState(opened, &line)) {
            const DWORD error = GetLastError();
            closeDescriptor();
            return fail(kConfigureFailed, "open " + name + ": line settings refused",
                        static_cast<int>(error));
        }
        // A driver may take settings it cannot keep, so they are read back.
        DCB applied{};
        applied.DCBlength = sizeof applied;
        if (!GetCommState(opened, &applied) || applied.BaudRate != line.BaudRate ||
            applied.ByteSize != 8) {
            closeDescriptor();
            return fail(kConfigureFailed, "open " + name + ": line settings not taken", 0);
        }
        if (const int timeouts = applyReadTimeout(0); timeouts != 0) {
            closeDescriptor();
            return timeouts;
        }
        report("open " + name);
        const int optionsResult = applyOptions(options);
        if (optionsResult != 0) closeDescriptor();
        return optionsResult;
    } catch (...) {
        closeDescriptor();
        return kIoError;
    }
}

int SerialPort::applyOptions(const char* options) {
    if (options == nullptr) return 0;
    std::istringstream words(options);
    std::string word;
    while (words >> word) {
        if (word != "-DTR_CONTROL") {
            report("option ignored: " + word);
            continue;
        }
        int level = 0;
        if (!(words >> level)) {
            report("option ignored: -DTR_CONTROL without a level");
            return 0;
        }
        if (!EscapeCommFunction(handleOf(handle_), level != 0 ? SETDTR : CLRDTR)) {
            const DWORD error = GetLastError();
            if (!meansNoModemLines(error))
                return fail(kConfigureFailed, "open: setting DTR failed", static_cast<int>(error));
            report("DTR left alone: the device has no modem lines");
        }
    }
    return 0;
}

int SerialPort::applyReadTimeout(unsigned long timeoutMs) {
    const unsigned long wait = std::min(timeoutMs, kLongestWaitMs);
    if (readTimeoutSet_ && readTimeoutMs_ == wait) return 0;
    COMMTIMEOUTS timeouts{};
    if (wait == 0) {
        // What has already arrived, at once: Win32 spells it with no total time-out at all.
        timeouts.ReadIntervalTimeout = MAXDWORD;
    } else {
        // Every byte asked for, or the whole time-out in all, however the bytes are spread out.
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(wait);
    }
    timeouts.WriteTotalTimeoutConstant = kWriteStallTimeoutMs;
    if (!SetCommTimeouts(handleOf(handle_), &timeouts)) {
        readTimeoutSet_ = false;
        return fail(kIoError, "setting the port's time-outs failed",
                    static_cast<int>(GetLastError()));
    }
    readTimeoutMs_ = wait;
    readTimeoutSet_ = true;
    return 0;
}

int SerialPort::close() {
    if (!isOpen()) return kNotOpen;
    try {
        return closeDescriptor();
    } catch (...) {
        return kIoError;
    }
}

int SerialPort::closeDescriptor() {
    if (!isOpen()) return 0;
    HANDLE closing = handleOf(std::exchange(handle_, nullptr));
    readTimeoutSet_ = false;
    outputUnsent_ = false;
    if (!CloseHandle(closing))
        return fail(kIoError, "close failed", static_cast<int>(GetLastError()));
    report("close");
    return 0;
}

int SerialPort::flush() {
    if (!isOpen()) return kNotOpen;
    try {
        if (!FlushFileBuffers(handleOf(handle_))) {
            const DWORD error = GetLastError();
            return fail(meansHangUp(error) ? kHungUp : kIoError, "flush failed",
                        static_cast<int>(error));
        }
        report("flush");
        return 0;
    } catch (...) {
        return kIoError;
    }
}

int SerialPort::purge() {
    if (!isOpen()) return kNotOpen;
    try {
        const DWORD what = PURGE_RXCLEAR | (outputUnsent_ ? PURGE_TXCLEAR : 0);
        if (!PurgeComm(handleOf(handle_), what)) {
            const DWORD error = GetLastError();
            return fail(meansHangUp(error) ? kHungUp : kIoError, "purge failed",
                        static_cast<int>(error));
        }
        outputUnsent_ = false;
        report("purge");
        return 0;
    } catch (...) {
        return kIoError;
    }
}

int SerialPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                     const unsigned long& timeoutMs) {
    bytesRead = 0;
    if (!isOpen()) return kNotOpen;
    if (byteCount == 0) return 0;
    if (buffer == nullptr) return kInvalidArgument;
    try {
        if (const int timeouts = applyReadTimeout(timeoutMs); timeouts != 0) return timeouts;
        auto* bytes = static_cast<unsigned char*>(buffer);
        DWORD got = 0;
        if (!ReadFile(handleOf(handle_), bytes, static_cast<DWORD>(byteCount), &got, nullptr)) {
            const DWORD error = GetLastError();
            return fail(meansHangUp(error) ? kHungUp : kIoError, "read failed",
                        static_cast<int>(error));
        }
        bytesRead = got;
        if (got > 0 && observer_) observer_->received(bytes, got);
        return 0;
    } catch (...) {
        return kIoError;
    }
}

int SerialPort::write(const void* buffer, const unsigned long& byteCount,
                      unsigned long& bytesWritten) {
    bytesWritten = 0;
    if (!isOpen()) return kNotOpen;
    if (byteCount == 0) return 0;
    if (buffer == nullptr) return kInvalidArgument;
    try {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        DWORD put = 0;
        const BOOL written =
            WriteFile(handleOf(handle_), bytes, static_cast<DWORD>(byteCount), &put, nullptr);
        const DWORD error = written ? ERROR_SUCCESS : GetLastError();
        bytesWritten = put;
        if (put > 0 && observer_) observer_->sent(bytes, put);
        if (!written) {
            outputUnsent_ = true;
            return fail(meansHangUp(error) ? kHungUp : kIoError, "write failed",
                        static_cast<int>(error));
        }
        // The write time-out ended it short: the device took nothing for that long.
        if (put < byteCount) {
            outputUnsent_ = true;
            return fail(kWriteStalled, "write: the device takes no more bytes", 0);
        }
        return 0;
    } catch (...) {
        outputUnsent_ = true;
        return kIoError;
    }
}

// error is GetLastError's code here.
int SerialPort::fail(int code, const std::string& what, int error) {
    const std::string text =
        error != 0 ? what + ": " + win32ErrorText(static_cast<unsigned long>(error)) : what;
    if (observer_) observer_->failed(text.c_str());
    return code;
}

void SerialPort::report(const std::string& what) const {
    if (observer_) observer_->event(what.c_str());
}

}  // namespace yorl
