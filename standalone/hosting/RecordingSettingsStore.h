#pragma once

#include <memory>

#include "BasicIniUtilInterface.h"
#include "HostObject.h"

namespace yorl {

// The result of the latest settings write, which the plug-in does not pass on to its host.
class SettingsWriteRecord {
public:
    void record(int result) { lastError_ = result; }
    void clear() { lastError_ = 0; }
    // 0, or the store's errno value for the latest write that failed since clear().
    int lastError() const { return lastError_; }

private:
    int lastError_ = 0;
};

// Passes every call to the real store and notes how writes went, so that a host can tell the
// person why a setting was not kept.
class RecordingSettingsStore : public BasicIniUtilInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(RecordingSettingsStore)
    RecordingSettingsStore(HostObjectPtr<BasicIniUtilInterface> store,
                           std::shared_ptr<SettingsWriteRecord> record);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

private:
    HostObjectPtr<BasicIniUtilInterface> store_;
    std::shared_ptr<SettingsWriteRecord> record_;
};

}  // namespace yorl
