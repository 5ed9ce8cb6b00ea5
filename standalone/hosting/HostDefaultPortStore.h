#pragma once

#include <string>

#include "BasicIniUtilInterface.h"
#include "HostObject.h"

namespace yorl {

// The port a host opens when none is stored: on Linux the name a USB serial adapter takes
// (/dev/ttyUSB0, as the INDI driver has it), elsewhere the plug-in's own default, which names a
// macOS adapter. Empty where the plug-in's default stands.
const char* hostDefaultPortName();

// Answers the plug-in's read of its port name with the host's default when nothing is stored,
// and passes everything else through. The plug-in and what it stores are left as they are: in
// the astronomy application the plug-in keeps its own default, and a stored name always wins.
class HostDefaultPortStore : public BasicIniUtilInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(HostDefaultPortStore)
    explicit HostDefaultPortStore(HostObjectPtr<BasicIniUtilInterface> store);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

private:
    HostObjectPtr<BasicIniUtilInterface> store_;
};

}  // namespace yorl
