/*
 * Holds string settings in the object itself, under section and key together, and reports with
 * errno values: EINVAL for unusable arguments, ERANGE for a value that was cut, 0 otherwise.
 */
#include "MemorySettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

int MemorySettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                    char* out, int outSize) {
    if (section == nullptr || key == nullptr || out == nullptr || outSize <= 0) return EINVAL;
    const auto found = values_.find({section, key});
    // The default may share the buffer with out, so it is copied before out is written.
    const std::string value =
        found != values_.end() ? found->second : std::string(defaultValue ? defaultValue : "");
    // One byte is kept for the NUL: with outSize 4, "abcdef" is stored as "abc" and the result is
    // ERANGE.
    const std::size_t copied = std::min(value.size(), static_cast<std::size_t>(outSize) - 1);
    std::memcpy(out, value.data(), copied);
    out[copied] = '\0';
    return copied < value.size() ? ERANGE : 0;
}

int MemorySettingsStore::writeString(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr) return EINVAL;
    values_[{section, key}] = value;
    return 0;
}
