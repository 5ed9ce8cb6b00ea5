/*
 * Forwards reads and writes unchanged and notes a failed write's result in a record shared with
 * whoever else holds it, so the failure can be read there after the call returns.
 */
#include "RecordingSettingsStore.h"

#include <utility>

namespace yorl {

RecordingSettingsStore::RecordingSettingsStore(HostObjectPtr<BasicIniUtilInterface> store,
                                               std::shared_ptr<SettingsWriteRecord> record)
    : store_(std::move(store)), record_(std::move(record)) {}

int RecordingSettingsStore::readString(const char* section, const char* key,
                                       const char* defaultValue, char* out, int outSize) {
    return store_->readString(section, key, defaultValue, out, outSize);
}

int RecordingSettingsStore::writeString(const char* section, const char* key, const char* value) {
    const int result = store_->writeString(section, key, value);
    // A later success leaves an earlier failure standing; only clear() resets it.
    if (result != 0) record_->record(result);
    return result;
}

}  // namespace yorl
