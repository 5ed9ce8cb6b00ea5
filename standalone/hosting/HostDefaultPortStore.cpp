/*
 * Wraps another settings store and changes one thing in what passes through: the default that goes
 * with a read of PortName in section YORL. The choice between a stored value and that default is
 * left to the wrapped store.
 */
#include "HostDefaultPortStore.h"

#include <cstring>
#include <utility>

namespace yorl {

namespace {

// Where the plug-in keeps its port name.
constexpr char kPlugInSection[] = "YORL";
constexpr char kPortNameKey[] = "PortName";

}  // namespace

const char* hostDefaultPortName() {
#if defined(__linux__)
    return "/dev/ttyUSB0";
#else
    return "";
#endif
}

HostDefaultPortStore::HostDefaultPortStore(HostObjectPtr<BasicIniUtilInterface> store)
    : store_(std::move(store)) {}

int HostDefaultPortStore::readString(const char* section, const char* key, const char* defaultValue,
                                     char* out, int outSize) {
    // strcmp must not be given null, so both pointers are tested first.
    const bool portName = section != nullptr && key != nullptr &&
                          std::strcmp(section, kPlugInSection) == 0 &&
                          std::strcmp(key, kPortNameKey) == 0;
    // The name is a string literal, so the pointer stays valid throughout the forwarded call.
    if (portName && hostDefaultPortName()[0] != '\0') defaultValue = hostDefaultPortName();
    return store_->readString(section, key, defaultValue, out, outSize);
}

int HostDefaultPortStore::writeString(const char* section, const char* key, const char* value) {
    return store_->writeString(section, key, value);
}

}  // namespace yorl
