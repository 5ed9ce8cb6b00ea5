// The host's services of the Microsoft-ABI test host, as a Windows host makes them for a driver:
// a Win32 serial port that logs both directions of the wire, settings, a mutex, a sleeper, a tick
// counter and the host's facade. Each counts its destruction, so that the host sees the driver
// free them through their own destructors.
#pragma once

#include "MsvcHostRuntime.h"
#include "Win32.h"
#include "X2Host.h"

// Services of the host destroyed so far.
extern int servicesDestroyed;

class HostString : public BasicStringInterface {
public:
    ~HostString() override {}
    void assign(const char* value) override { copyText(text, sizeof text, value); }
    char text[256] = {};
};

// A fixed-size byte log of one direction of the wire.
struct WireLog {
    char bytes[8192];
    SIZE_T size = 0;
    void append(const void* data, SIZE_T count) {
        const auto* from = static_cast<const char*>(data);
        for (SIZE_T i = 0; i < count && size + 1 < sizeof bytes; ++i) bytes[size++] = from[i];
        bytes[size] = '\0';
    }
};

// The host's serial port on Win32: the calls a Windows host makes for a COM port.
class Win32SerialPort : public SerXInterface {
public:
    ~Win32SerialPort() override {
        if (handle != kInvalidHandle) CloseHandle(handle);
        ++servicesDestroyed;
    }

    int open(const char* port, const unsigned long& baudRate, const Parity& parity,
             const char* /*options*/) override {
        ++opens;
        copyText(openedName, sizeof openedName, port);
        openedBaudRate = baudRate;
        openedParity = parity;
        char device[300];
        copyText(device, sizeof device, "\\\\.\\");
        copyText(device + 4, sizeof device - 4, port);
        handle = CreateFileA(device, kGenericRead | kGenericWrite, 0, nullptr, kOpenExisting, 0,
                             nullptr);
        if (handle == kInvalidHandle)
            return static_cast<int>(GetLastError() == 0 ? 1 : GetLastError());
        DCB line = {};
        line.DCBlength = sizeof line;
        if (!GetCommState(handle, &line)) return failOpen();
        line.BaudRate = baudRate;
        line.ByteSize = 8;
        line.Parity = static_cast<BYTE>(parity);
        line.StopBits = 0;  // one stop bit
        // Binary, no flow control of any kind, DTR on as the driver's options ask.
        line.flags = 0x1u | (0x1u << 4);
        if (!SetCommState(handle, &line)) return failOpen();
        currentTimeoutMs = 0;
        return setReadTimeout(1) ? 0 : failOpen();
    }
    int close() override {
        ++closes;
        if (handle == kInvalidHandle) return 1;
        CloseHandle(handle);
        handle = kInvalidHandle;
        return 0;
    }
    int flush() override {
        ++flushes;
        return handle != kInvalidHandle && FlushFileBuffers(handle) ? 0 : 1;
    }
    // Discards unread input. Output is left alone: every write is followed by a flush, which on
    // a COM port waits until the bytes are sent, so there is none to discard; and under Wine the
    // port is a pseudo-terminal whose flush returns before the other end has read the bytes, where
    // a transmit purge would throw away a command already written, the stop pair among them.
    int purge() override {
        ++purges;
        return handle != kInvalidHandle && PurgeComm(handle, kPurgeRxClear) ? 0 : 1;
    }
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long& timeoutMs) override {
        bytesRead = 0;
        if (handle == kInvalidHandle) return 1;
        if (!setReadTimeout(timeoutMs)) return 1;
        DWORD got = 0;
        if (!ReadFile(handle, buffer, byteCount, &got, nullptr)) return 1;
        bytesRead = got;
        received.append(buffer, got);
        noteAnswers(buffer, got);
        return 0;
    }
    int write(const void* buffer, const unsigned long& byteCount,
              unsigned long& bytesWritten) override {
        bytesWritten = 0;
        if (handle == kInvalidHandle) return 1;
        DWORD put = 0;
        if (!WriteFile(handle, buffer, byteCount, &put, nullptr)) return 1;
        bytesWritten = put;
        sent.append(buffer, put);
        lastSentWasQuery = put == 4 && equalBytes(buffer, "get#", 4);
        return put == byteCount ? 0 : 1;
    }

    WireLog sent;
    WireLog received;
    char openedName[256] = {};
    unsigned long openedBaudRate = 0;
    int openedParity = -1;
    int opens = 0;
    int closes = 0;
    int flushes = 0;
    int purges = 0;
    // Answers to a move or to a stop ("ok#") read after a status query had gone out: answers that
    // came in after the next command had begun, as late answers do.
    int answersReadAfterAQuery = 0;

private:
    static bool equalBytes(const void* data, const char* text, SIZE_T count) {
        const auto* bytes = static_cast<const char*>(data);
        for (SIZE_T i = 0; i < count; ++i)
            if (bytes[i] != text[i]) return false;
        return true;
    }
    void noteAnswers(const void* data, DWORD count) {
        const auto* bytes = static_cast<const char*>(data);
        for (DWORD i = 0; i < count; ++i) {
            if (bytes[i] != '#') {
                if (answerLength < sizeof answer) answer[answerLength] = bytes[i];
                ++answerLength;
                continue;
            }
            if (answerLength == 2 && equalBytes(answer, "ok", 2) && lastSentWasQuery)
                ++answersReadAfterAQuery;
            answerLength = 0;
        }
    }

    char answer[4] = {};
    SIZE_T answerLength = 0;
    bool lastSentWasQuery = false;

    int failOpen() {
        const int error = static_cast<int>(GetLastError());
        CloseHandle(handle);
        handle = kInvalidHandle;
        return error == 0 ? 1 : error;
    }
    // A read returns as soon as a byte is there, or after the time-out with none. A time-out of
    // zero asks for what has already arrived: Win32 spells that with no total time-out at all,
    // since the "first byte or the time-out" form is defined only for a time-out above zero.
    bool setReadTimeout(unsigned long timeoutMs) {
        if (timeoutMs == currentTimeoutMs) return true;
        COMMTIMEOUTS timeouts = {kInfinite, timeoutMs == 0 ? 0 : kInfinite, timeoutMs, 0, 0};
        if (!SetCommTimeouts(handle, &timeouts)) return false;
        currentTimeoutMs = timeoutMs;
        return true;
    }

    HANDLE handle = kInvalidHandle;
    unsigned long currentTimeoutMs = 0;
};

class HostSettings : public BasicIniUtilInterface {
public:
    explicit HostSettings(const char* port) { copyText(portName, sizeof portName, port); }
    ~HostSettings() override { ++servicesDestroyed; }
    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override {
        ++reads;
        if (outSize <= 0) return 0;
        const bool stored = equal(section, "YORL") && equal(key, "PortName");
        if (stored) {
            copyText(out, static_cast<SIZE_T>(outSize), portName);
        } else if (out != defaultValue) {
            copyText(out, static_cast<SIZE_T>(outSize), defaultValue);
        }
        return 0;
    }
    int writeString(const char* section, const char* key, const char* value) override {
        if (equal(section, "YORL") && equal(key, "PortName"))
            copyText(portName, sizeof portName, value);
        return 0;
    }
    char portName[256];
    int reads = 0;
};

class HostMutex : public MutexInterface {
public:
    HostMutex() : handle(CreateMutexA(nullptr, 0, nullptr)) {}
    ~HostMutex() override {
        if (handle != nullptr) CloseHandle(handle);
        ++servicesDestroyed;
    }
    int lock() override {
        ++locks;
        return WaitForSingleObject(handle, kInfinite) == 0 ? 0 : 1;
    }
    int unlock() override {
        ++unlocks;
        return ReleaseMutex(handle) ? 0 : 1;
    }
    HANDLE handle;
    int locks = 0;
    int unlocks = 0;
};

class HostSleeper : public SleeperInterface {
public:
    ~HostSleeper() override { ++servicesDestroyed; }
    int sleep(const int& milliseconds) override {
        Sleep(static_cast<DWORD>(milliseconds));
        return 0;
    }
};

class HostTickCounter : public TickCountInterface {
public:
    ~HostTickCounter() override { ++servicesDestroyed; }
    int elapsed() override { return static_cast<int>(GetTickCount()); }
};

class HostFacade : public TheSkyXFacadeForDriversInterface {
public:
    ~HostFacade() override { ++servicesDestroyed; }
    int version() override { return 10000; }
};

struct Services {
    Win32SerialPort* port;
    HostSettings* settings;
    HostMutex* mutex;
};

// Creates a driver with six fresh services, handed over to it as the host hands them.
DomeDriverInterface* makeDriver(SbPlugInFactory2Function factory, const char* port,
                                Services& services);
