/*
 * Answers reads of the one port-name key from memory and drops writes to it, so the name given for
 * the run never reaches the wrapped store. Other keys go through with the store's own result.
 */
#include "PortOverrideStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace yorl {

PortOverrideStore::PortOverrideStore(HostObjectPtr<BasicIniUtilInterface> store,
                                     std::string portName)
    : store_(std::move(store)), portName_(std::move(portName)) {}

int PortOverrideStore::readString(const char* section, const char* key, const char* defaultValue,
                                  char* out, int outSize) {
    if (!isPortName(section, key)) {
        return store_->readString(section, key, defaultValue, out, outSize);
    }
    if (out == nullptr || outSize <= 0) return 0;
    // The last byte is kept for the NUL: "COM12" with an outSize of 4 gives "COM". The check above
    // keeps the subtraction from wrapping at size 0.
    const std::size_t copied = std::min(portName_.size(), static_cast<std::size_t>(outSize) - 1);
    std::memcpy(out, portName_.data(), copied);
    out[copied] = '\0';
    return 0;
}

int PortOverrideStore::writeString(const char* section, const char* key, const char* value) {
    // Reports success, so the caller sees no failed write.
    if (isPortName(section, key)) return 0;
    return store_->writeString(section, key, value);
}

bool PortOverrideStore::isPortName(const char* section, const char* key) {
    return section != nullptr && key != nullptr && std::strcmp(section, kSection) == 0 &&
           std::strcmp(key, kPortNameKey) == 0;
}

}  // namespace yorl
