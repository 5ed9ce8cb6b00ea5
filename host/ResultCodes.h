#pragma once

// Every result code that the plug-in returns, with its meaning. Codes are signed 32-bit; 0 is
// success. A nonzero result of the host's serial port object is passed up unchanged and is not
// listed here.
namespace ResultCode {

inline constexpr int Success = 0;
inline constexpr int NotConnected = 1;
inline constexpr int ReplyTimeout = 3;
// The operation gave way to a stop request: it ended early, or did not start, so that the stop
// pair could go out at once. Nothing it would have sent after that point was sent.
inline constexpr int GaveWayToStop = 4;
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
            return "the controller did not answer: its reply did not come whole within 5 seconds";
        case GaveWayToStop:
            return "the operation gave way to a stop request and ended without finishing, so that "
                   "the roof could be told to stop at once";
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
