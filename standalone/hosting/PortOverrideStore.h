#pragma once

#include <memory>
#include <string>

#include "BasicIniUtilInterface.h"
#include "HostObject.h"

namespace yorl {

// A settings store that names one port for this run only: the plug-in's port name is answered
// from memory and never written through, every other setting goes to the real store.
class PortOverrideStore : public BasicIniUtilInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(PortOverrideStore)
    // Where the plug-in keeps its port name.
    static constexpr const char* kSection = "YORL";
    static constexpr const char* kPortNameKey = "PortName";

    PortOverrideStore(HostObjectPtr<BasicIniUtilInterface> store, std::string portName);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

private:
    static bool isPortName(const char* section, const char* key);

    HostObjectPtr<BasicIniUtilInterface> store_;
    std::string portName_;
};

}  // namespace yorl
