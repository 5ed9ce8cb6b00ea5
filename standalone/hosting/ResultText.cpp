#include "ResultText.h"

#include "HostServices.h"
#include "ResultCodes.h"

namespace yorl {

std::string resultText(int code) {
    std::string text = std::to_string(code) + ", " + ResultCode::meaning(code);
    // The serial port's own failures pass through the plug-in unchanged.
    if (!ResultCode::isListed(code)) text += std::string(": ") + SerialPort::describe(code);
    return text;
}

}  // namespace yorl
