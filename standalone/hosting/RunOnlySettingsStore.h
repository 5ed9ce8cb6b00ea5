#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "BasicIniUtilInterface.h"
#include "HostObject.h"

namespace yorl {

// The plug-in's settings for a run that must leave the stored ones as they are (a port named with
// --port or --sim): what the plug-in writes is kept in memory for this run and read back from
// there, over the store's own contents, which are read but never written. The host hands the
// run's port to the plug-in through its own setPortName, so it names none of the plug-in's keys.
class RunOnlySettingsStore : public BasicIniUtilInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(RunOnlySettingsStore)
    explicit RunOnlySettingsStore(HostObjectPtr<BasicIniUtilInterface> stored);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    // 0, the value kept for the run and never written to the store; EINVAL for a missing name or
    // value.
    int writeString(const char* section, const char* key, const char* value) override;

private:
    HostObjectPtr<BasicIniUtilInterface> stored_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> written_;
};

}  // namespace yorl
