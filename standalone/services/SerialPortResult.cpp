// The serial port's result codes in words, the same on every system.
#include "SerialPort.h"

namespace yorl {

const char* SerialPort::describe(int code) {
    switch (code) {
        case 0:
            return "success";
        case kNotOpen:
            return "the serial port is not open";
        case kInvalidArgument:
            return "invalid argument to the serial port";
        case kUnsupportedBaudRate:
            return "the baud rate is not supported";
        case kOpenFailed:
            return "the serial device could not be opened";
        case kPortBusy:
            return "the serial port is in use by another program";
        case kConfigureFailed:
            return "the serial device refused the line settings";
        case kHungUp:
            return "the serial device hung up or vanished";
        case kIoError:
            return "input/output error on the serial device";
        case kWriteStalled:
            return "the serial device stopped taking bytes";
        default:
            return "unknown serial port result";
    }
}

}  // namespace yorl
