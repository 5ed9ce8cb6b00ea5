#include "ProbedSettingsStore.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ServiceJournal.h"

ProbedSettingsStore::~ProbedSettingsStore() {
    note("delete settingsStore");
}

void ProbedSettingsStore::note(const char* entry) {
    if (journal != nullptr) journal->note(entry);
}

int ProbedSettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                    char* out, int outSize) {
    note("settingsStore.readString");
    reads.push_back({section, key, defaultValue, defaultValue == out, outSize});
    if (throwOnRead) throw std::runtime_error("settings store failed while reading");
    if (out == nullptr || outSize < 1) return 0;
    // The default may be the output buffer itself, so it is copied before out is written.
    const auto found = values.find({section, key});
    const std::string text = found != values.end() ? found->second : std::string(defaultValue);
    // Cut to the size like a real store, always leaving the terminating NUL inside it.
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(outSize) - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return 0;
}

int ProbedSettingsStore::writeString(const char* section, const char* key, const char* value) {
    note("settingsStore.writeString");
    writes.push_back({section, key, value});
    values[{section, key}] = value;
    return 0;
}
