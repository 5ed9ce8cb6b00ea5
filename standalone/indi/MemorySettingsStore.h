#pragma once

#include <map>
#include <string>
#include <utility>

#include "BasicIniUtilInterface.h"

// The plug-in's settings held for the life of the driver process only: the INDI driver keeps the
// port in its own configuration and hands it to the plug-in on every connect, so a second file
// that could disagree with it is never written.
class MemorySettingsStore : public BasicIniUtilInterface {
public:
    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

private:
    std::map<std::pair<std::string, std::string>, std::string> values_;
};
