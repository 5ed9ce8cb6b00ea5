#include "IniSettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "IniText.h"
#include "SettingsFile.h"

namespace yorl {

namespace {

// No name can be longer than the longest line that is read.
constexpr std::size_t kLongestNameBytes = IniText::kLongestLineBytes;

bool validName(const char* name, std::size_t longest) {
    if (name == nullptr) return false;
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > longest) return false;
    if (IniText::isBlank(name[0]) || IniText::isBlank(name[length - 1])) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || std::strchr("[]=:;#", c) != nullptr) return false;
    }
    return true;
}

bool validValue(const char* value) {
    return value != nullptr && std::strpbrk(value, "\r\n") == nullptr;
}

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path) : filePath_(std::move(path)) {}

int IniSettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                 char* out, int outSize) {
    if (out == nullptr || outSize < 1) return EINVAL;
    // The default may live in the output buffer, so it is copied before anything is written.
    std::string text = defaultValue != nullptr ? defaultValue : "";
    int result = 0;
    if (filePath_.empty() || !validName(section, kMaxSectionBytes) ||
        !validName(key, kLongestNameBytes)) {
        result = EINVAL;
    } else {
        // The file is read and parsed exactly as a write reads it before it changes a line.
        try {
            const std::lock_guard<std::mutex> lock(access_);
            std::string fileText;
            result = SettingsFile::readText(filePath_, fileText);
            if (result == 0) {
                if (auto stored = IniText(fileText).value(section, key)) text = std::move(*stored);
            }
        } catch (const std::bad_alloc&) {
            result = ENOMEM;
        } catch (...) {
            // The plug-in calls the store across its boundary, which no exception may cross.
            result = EIO;
        }
    }
    const std::size_t room = static_cast<std::size_t>(outSize) - 1;
    const std::size_t length = std::min(text.size(), room);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    if (result == 0 && length < text.size()) result = ERANGE;
    return result;
}

int IniSettingsStore::writeString(const char* section, const char* key, const char* value) {
    if (filePath_.empty() || !validName(section, kMaxSectionBytes) ||
        !validName(key, kLongestNameBytes) || !validValue(value)) {
        return EINVAL;
    }
    try {
        const std::lock_guard<std::mutex> lock(access_);
        std::string target;
        if (const int resolved = SettingsFile::resolveLinks(filePath_, target); resolved != 0)
            return resolved;
        if (const int writable = SettingsFile::checkWritable(target); writable != 0)
            return writable;
        std::string fileText;
        if (const int read = SettingsFile::readText(target, fileText); read != 0) return read;
        IniText settings(fileText);
        if (!settings.set(section, key, value)) return E2BIG;
        // A path the user named lives in a folder the user made: a mistyped one must fail, not
        // leave a tree of new folders wherever it points. Only the default place is set up here.
        return SettingsFile::replaceText(
            target, settings.text(),
            SettingsFile::folderOf(filePath_) == SettingsFile::folderOf(defaultPath("")));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        // The plug-in calls the store across its boundary, which no exception may cross.
        return EIO;
    }
}

std::string IniSettingsStore::whyUnusable(int result) const {
    if (result == EISDIR || result == EINVAL) {
        if (const auto kind = SettingsFile::notARegularFile(filePath_))
            return "it is " + *kind + ", not a regular file";
    }
    return std::generic_category().message(result);
}

std::string IniSettingsStore::defaultPath(const std::string& fileName) {
    return SettingsFile::defaultPath(fileName);
}

}  // namespace yorl
