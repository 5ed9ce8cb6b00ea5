/*
 * Puts a result code into words, adding the serial port's description when the code is not among
 * those listed.
 */
#include "ResultMeaning.h"

#include "HostServices.h"
#include "ResultCodes.h"

namespace yorl {

std::string resultMeaning(int code) {
    switch (code) {
        case ResultCode::Success:
        case ResultCode::NotConnected:
        case ResultCode::ReplyTimeout:
        case ResultCode::GaveWayToStop:
        case ResultCode::PortOpenFailed:
        case ResultCode::ControllerNotIdentified:
        case ResultCode::CommandFailed:
        case ResultCode::NotLinked:
            return ResultCode::meaning(code);
        // A new ResultCode value has to join the cases above, or it gets the serial port's text
        // appended.
        default:
            // The serial port's own failures pass through the plug-in unchanged.
            return std::string(ResultCode::meaning(code)) + ": " + SerialPort::describe(code);
    }
}

}  // namespace yorl
