/*
 * Each operation first notes its name in the shared journal, then hands over to ScriptedSerialPort
 * for the scripted behaviour and the result. Because the note comes first, the journal shows the
 * order in which calls began, even for a call that then fails. The destructor writes to the
 * journal too, so the journal must outlive the port.
 */
#include "ProbedSerialPort.h"

#include <stdexcept>

ProbedSerialPort::~ProbedSerialPort() {
    journal.note("delete serialPort");
}

int ProbedSerialPort::open(const char* port, const unsigned long& baudRate, const Parity& parity,
                           const char* options) {
    journal.note("serialPort.open");
    return ScriptedSerialPort::open(port, baudRate, parity, options);
}

int ProbedSerialPort::close() {
    journal.note("serialPort.close");
    const int result = ScriptedSerialPort::close();
    // The base close has already run, so a close that throws is still in the call log.
    if (throwOnClose) throw std::runtime_error("serial port failed while closing");
    return result;
}

int ProbedSerialPort::flush() {
    journal.note("serialPort.flush");
    return ScriptedSerialPort::flush();
}

int ProbedSerialPort::purge() {
    journal.note("serialPort.purge");
    return ScriptedSerialPort::purge();
}

int ProbedSerialPort::read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
                           const unsigned long& timeoutMs) {
    journal.note("serialPort.read");
    return ScriptedSerialPort::read(buffer, byteCount, bytesRead, timeoutMs);
}

int ProbedSerialPort::write(const void* buffer, const unsigned long& byteCount,
                            unsigned long& bytesWritten) {
    journal.note("serialPort.write");
    return ScriptedSerialPort::write(buffer, byteCount, bytesWritten);
}
