#pragma once

// Every result code that the plug-in returns, with its meaning. Codes are signed 32-bit; 0 is
// success. A nonzero result of the host's serial port object is passed up unchanged and is not
// listed here.
namespace ResultCode {

inline constexpr int Success = 0;
inline constexpr int NotConnected = 1;
inline constexpr int ReplyTimeout = 3;
inline constexpr int PortOpenFailed = 200;
inline constexpr int ControllerNotIdentified = 203;
inline constexpr int CommandFailed = 206;
inline constexpr int NotLinked = 215;

// The meaning in words, for tools that report a result to a person.
constexpr const char* meaning(int code) {
    switch (code) {
        case Success:
            return "success";
        case NotConnected:
            return "the controller is not connected: the serial port is not open";
        case ReplyTimeout:
            return "the controller did not answer: a reply byte did not come within 5 seconds";
        case PortOpenFailed:
            return "the serial port could not be opened";
        case ControllerNotIdentified:
            return "the controller did not identify itself, or its first status query failed";
        case CommandFailed:
            return "the command failed or was refused: the status reply read for the move did not "
                   "say the roof is safe to move, or a command or its status query failed";
        case NotLinked:
            return "the driver is not linked to the controller";
        default:
            return "an error of the serial port";
    }
}

}  // namespace ResultCode
