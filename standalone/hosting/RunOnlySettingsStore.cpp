/*
 * Lays an in-memory map over a stored settings source: a write lands only in the map, and a read
 * looks there first, going to the stored source when that pair of section and key has not been
 * written in this run.
 */
#include "RunOnlySettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace yorl {

RunOnlySettingsStore::RunOnlySettingsStore(HostObjectPtr<BasicIniUtilInterface> stored)
    : stored_(std::move(stored)) {}

int RunOnlySettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                     char* out, int outSize) {
    if (section != nullptr && key != nullptr) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = written_.find({section, key});
        if (found != written_.end()) {
            if (out == nullptr || outSize <= 0) return EINVAL;
            const std::string& value = found->second;
            // One byte is kept back for the terminator: with outSize 4, "COM12" is copied as "COM"
            // and returns ERANGE, while "COM" fits whole and returns 0.
            const std::size_t copied =
                std::min(value.size(), static_cast<std::size_t>(outSize) - 1);
            std::memcpy(out, value.data(), copied);
            out[copied] = '\0';
            return copied < value.size() ? ERANGE : 0;
        }
    }
    return stored_->readString(section, key, defaultValue, out, outSize);
}

int RunOnlySettingsStore::writeString(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr) return EINVAL;
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[{section, key}] = value;
    return 0;
}

}  // namespace yorl
