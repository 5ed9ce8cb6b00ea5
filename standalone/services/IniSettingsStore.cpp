#include "IniSettingsStore.h"

#include <fcntl.h>
#include <ini.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

#ifdef YORL_INIH_RUNTIME_OPTIONS
constexpr int kMaxLineBytes = 65536;
#else
constexpr int kMaxLineBytes = INI_MAX_LINE;
#endif
// The parser's line buffer also holds the line end and a NUL.
constexpr std::size_t kLongestLineBytes = kMaxLineBytes - 3;

constexpr mode_t kFolderMode = 0700;

struct Entry {
    std::string key;
    std::string value;
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

using Document = std::vector<Section>;

// The parser's own defaults would cut long lines and read an indented key as the continuation
// of the value above it.
void configureParser() {
#ifdef YORL_INIH_RUNTIME_OPTIONS
    static std::once_flag once;
    std::call_once(once, [] {
        ini_use_stack = false;
        ini_allow_realloc = true;
        ini_max_line = kMaxLineBytes;
        ini_allow_multiline = false;
    });
#endif
}

// The white space that the parser strips from both ends of a value (CR and LF never get there).
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

bool validName(const char* name, std::size_t longest) {
    if (name == nullptr) return false;
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > longest) return false;
    if (isBlank(name[0]) || isBlank(name[length - 1])) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || std::strchr("[]=:;#", c) != nullptr) return false;
    }
    return true;
}

bool validValue(const char* value) {
    return value != nullptr && std::strpbrk(value, "\r\n") == nullptr;
}

Section* findSection(Document& document, const std::string& name) {
    for (Section& section : document) {
        if (sameName(section.name, name)) return &section;
    }
    return nullptr;
}

const std::string* findValue(Document& document, const std::string& section,
                             const std::string& key) {
    Section* found = findSection(document, section);
    if (found == nullptr) return nullptr;
    for (const Entry& entry : found->entries) {
        if (sameName(entry.key, key)) return &entry.value;
    }
    return nullptr;
}

void setValue(Document& document, const std::string& section, const std::string& key,
              std::string value) {
    Section* found = findSection(document, section);
    if (found == nullptr) {
        document.push_back(Section{section, {}});
        found = &document.back();
    }
    for (Entry& entry : found->entries) {
        if (sameName(entry.key, key)) {
            entry.value = std::move(value);
            return;
        }
    }
    found->entries.push_back(Entry{key, std::move(value)});
}

bool needsQuotes(const std::string& value) {
    if (value.empty()) return false;
    return isBlank(value.front()) || isBlank(value.back()) || value.front() == '"' ||
           value.find(';') != std::string::npos;
}

std::string encodeValue(const std::string& value) {
    if (!needsQuotes(value)) return value;
    std::string text = "\"";
    for (const char c : value) {
        if (c == '\\' || c == ';') text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

std::string decodeValue(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string value;
    const std::size_t end = text.size() - 1;
    for (std::size_t i = 1; i < end; ++i) {
        if (text[i] == '\\' && i + 1 < end && std::strchr("\\;\"", text[i + 1]) != nullptr) ++i;
        value += text[i];
    }
    return value;
}

struct Parse {
    Document document;
    bool outOfMemory = false;
};

int collect(void* user, const char* section, const char* name, const char* value) {
    auto* parse = static_cast<Parse*>(user);
    // No exception may pass through the parser's C frames.
    try {
        setValue(parse->document, section, name, decodeValue(value != nullptr ? value : ""));
    } catch (...) {
        parse->outOfMemory = true;
        return 0;
    }
    return 1;
}

int load(const std::string& path, Document& document) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return errno == ENOENT ? 0 : errno;
    configureParser();
    Parse parse;
    // Lines the parser cannot read are skipped; what it can read still counts.
    const int parsed = ini_parse_file(file, collect, &parse);
    const bool readFailed = std::ferror(file) != 0;
    (void)std::fclose(file);  // nothing was written, so closing cannot lose data
    if (parse.outOfMemory || parsed == -2) return ENOMEM;
    if (readFailed) return EIO;
    document = std::move(parse.document);
    return 0;
}

int serialise(const Document& document, std::string& text) {
    // Keys above the first section header can only be written there.
    std::vector<const Section*> order;
    for (const Section& section : document) {
        if (section.name.empty())
            order.insert(order.begin(), &section);
        else
            order.push_back(&section);
    }
    for (const Section* section : order) {
        if (!section->name.empty()) {
            if (!text.empty()) text += '\n';
            text += '[' + section->name + "]\n";
        }
        for (const Entry& entry : section->entries) {
            const std::string line = entry.key + " = " + encodeValue(entry.value);
            if (line.size() > kLongestLineBytes) return E2BIG;
            text += line + '\n';
        }
    }
    return 0;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int makeFolders(const std::string& folder) {
    if (isFolder(folder)) return 0;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
    }
    return isFolder(folder) ? 0 : ENOTDIR;
}

int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// A rename is durable only once the folder that holds the name is on disk.
int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Some file systems cannot sync a folder and say so with EINVAL; nothing more can be done.
    const int result = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
    ::close(fd);
    return result;
}

int writeAtomically(const std::string& path, const std::string& text) {
    const std::string folder = parentOf(path);
    if (const int made = makeFolders(folder); made != 0) return made;

    const std::size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name = folder + "/." + base + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int error = 0;
    struct stat old {};
    if (stat(path.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    if (error == 0) error = writeAll(fd, text);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(name.c_str());
        return error;
    }
    return syncFolder(folder);
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only use
    if (home != nullptr && *home != '\0') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return ".";
}

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path) : filePath(std::move(path)) {}

int IniSettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                 char* out, int outSize) {
    if (out == nullptr || outSize < 1) return EINVAL;
    // The default may live in the output buffer, so it is copied before anything is written.
    std::string text = defaultValue != nullptr ? defaultValue : "";
    int result = 0;
    if (filePath.empty() || !validName(section, kMaxSectionBytes) ||
        !validName(key, kLongestLineBytes)) {
        result = EINVAL;
    } else {
        const std::lock_guard<std::mutex> lock(access);
        Document document;
        result = load(filePath, document);
        if (const std::string* stored = findValue(document, section, key)) text = *stored;
    }
    const std::size_t room = static_cast<std::size_t>(outSize) - 1;
    const std::size_t length = std::min(text.size(), room);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    if (result == 0 && length < text.size()) result = ERANGE;
    return result;
}

int IniSettingsStore::writeString(const char* section, const char* key, const char* value) {
    if (filePath.empty() || !validName(section, kMaxSectionBytes) ||
        !validName(key, kLongestLineBytes) || !validValue(value)) {
        return EINVAL;
    }
    const std::lock_guard<std::mutex> lock(access);
    Document document;
    if (const int loaded = load(filePath, document); loaded != 0) return loaded;
    setValue(document, section, key, value);
    std::string text;
    if (const int written = serialise(document, text); written != 0) return written;
    return writeAtomically(filePath, text);
}

std::string IniSettingsStore::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    // A relative value is to be ignored, as the XDG base-directory rules ask.
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    return base + "/yorl/yorlctl.ini";
}
