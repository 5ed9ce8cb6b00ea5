#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BasicIniUtilInterface.h"

class ServiceJournal;

// A settings store held in memory that records every read and write it is asked for, reports each
// to the journal when it is given one, and can fail by throwing from a read.
class ProbedSettingsStore : public BasicIniUtilInterface {
public:
    struct Read {
        std::string section;
        std::string key;
        std::string defaultText;  // the default as it stood when the read was asked for
        bool defaultIsOutput;     // one buffer passed as both default and output
        int size;
    };
    struct Write {
        std::string section;
        std::string key;
        std::string value;
    };

    explicit ProbedSettingsStore(ServiceJournal* journal = nullptr) : journal(journal) {}
    ~ProbedSettingsStore() override;
    ProbedSettingsStore(const ProbedSettingsStore&) = delete;
    ProbedSettingsStore& operator=(const ProbedSettingsStore&) = delete;

    void store(const std::string& section, const std::string& key, const std::string& value) {
        values[{section, key}] = value;
    }

    bool throwOnRead = false;
    std::vector<Read> reads;
    std::vector<Write> writes;

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

private:
    void note(const char* entry);

    ServiceJournal* journal;
    std::map<std::pair<std::string, std::string>, std::string> values;
};
