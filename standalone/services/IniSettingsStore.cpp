#include "IniSettingsStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <ini.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace yorl {

namespace {

#ifdef YORL_INIH_RUNTIME_OPTIONS
constexpr int kMaxLineBytes = 65536;
#else
constexpr int kMaxLineBytes = INI_MAX_LINE;
#endif
// The parser's line buffer also holds the line end and a NUL.
constexpr std::size_t kLongestLineBytes = kMaxLineBytes - 3;

constexpr mode_t kFolderMode = 0700;
// Symbolic links followed from the settings path to the file itself, as the system's own limit.
constexpr int kMostLinksFollowed = 40;
// A temporary file left by a writer that was killed is removed once it is this old and no
// writer holds its lock; a younger one may belong to a writer that has just made it.
constexpr auto kStaleTemporaryAge = std::chrono::seconds(2);
constexpr std::size_t kTemporarySuffixBytes = 6;  // mkostemp's XXXXXX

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
    // A folder opens for reading like a file but has no lines to give.
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        (void)std::fclose(file);
        return error;
    }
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

// The text between the first and last byte that is not white space, as the parser trims it.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
    return text.substr(begin, end - begin);
}

// Sets one key in the file's text and leaves every other line as it was, comments and lines the
// parser skips included: the key's last line in its section (the one a read takes) is replaced,
// or a line is added at the end of the section's last block, or the section is added at the end.
int editText(const std::string& text, const std::string& section, const std::string& key,
             const std::string& value, std::string& edited) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(begin, next - begin));
        begin = next;
    }
    std::string current;
    std::optional<std::size_t> keyLine;
    std::string spelling = key;             // the key's name as the file already spells it
    std::optional<std::size_t> sectionEnd;  // the last header or key line of the section
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The parser reads each line as C text, so a NUL byte ends what it sees of the line.
        const std::string line = trimmed(lines[i].substr(0, lines[i].find('\0')));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string::npos) continue;
            current = line.substr(1, close - 1);
            if (sameName(current, section)) sectionEnd = i;
            continue;
        }
        const std::size_t split = line.find_first_of("=:");
        if (split == std::string::npos || !sameName(current, section)) continue;
        sectionEnd = i;
        const std::string name = trimmed(line.substr(0, split));
        if (sameName(name, key)) {
            keyLine = i;
            spelling = name;
        }
    }
    const std::string entry = spelling + " = " + value;
    if (entry.size() > kLongestLineBytes) return E2BIG;
    const auto lineEnd = [](const std::string& line) {
        return line.size() >= 2 && line[line.size() - 2] == '\r' ? std::string("\r\n")
                                                                 : std::string("\n");
    };
    if (keyLine) {
        lines[*keyLine] = entry + lineEnd(lines[*keyLine]);
    } else if (sectionEnd) {
        if (lines[*sectionEnd].empty() || lines[*sectionEnd].back() != '\n') {
            lines[*sectionEnd] += '\n';
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd) + 1, entry + "\n");
    } else {
        if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
        if (!lines.empty()) lines.emplace_back("\n");
        lines.push_back('[' + section + "]\n");
        lines.push_back(entry + "\n");
    }
    edited.clear();
    for (const std::string& line : lines) edited += line;
    return 0;
}

int readText(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return error;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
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

// The file a write must replace: a settings path that is a symbolic link keeps the link, and
// the file it leads to gets the new text.
int resolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < kMostLinksFollowed; ++hops) {
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(status.st_mode)) return 0;
        std::vector<char> buffer(static_cast<std::size_t>(status.st_size) + 2);
        const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) >= buffer.size()) return ENAMETOOLONG;
        const std::string link(buffer.data(), static_cast<std::size_t>(length));
        if (link[0] == '/') {
            target = link;
        } else {
            std::string folder = parentOf(target);
            folder += '/';
            folder += link;
            target = std::move(folder);
        }
    }
    return ELOOP;
}

// A file its owner made read-only is kept as it is, even for a process that could replace it.
int checkWritable(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (::access(path.c_str(), W_OK) != 0) return errno;
    return 0;
}

// Removes the temporary files of writers that died before they could rename or remove them: a
// living writer holds a lock on its file for as long as the file exists under that name.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const auto now = std::chrono::system_clock::now();
    // The stream is this function's own, so readdir's shared buffer is not shared here.
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kTemporarySuffixBytes || name.rfind(prefix, 0) != 0) {
            continue;
        }
        std::string path = folder;
        path += '/';
        path += name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat status {};
        const bool old =
            fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            now - std::chrono::system_clock::from_time_t(status.st_mtime) >= kStaleTemporaryAge;
        if (old && flock(fd, LOCK_EX | LOCK_NB) == 0) (void)::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

int writeAtomically(const std::string& path, const std::string& text, bool mayCreateFolder) {
    const std::string folder = parentOf(path);
    if (mayCreateFolder) {
        if (const int made = makeFolders(folder); made != 0) return made;
    } else if (!isFolder(folder)) {
        struct stat status {};
        return stat(folder.c_str(), &status) == 0 ? ENOTDIR : errno;
    }

    const std::size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = "." + base + ".";
    removeStaleTemporaries(folder, prefix);
    std::string name = folder + "/" + prefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // Held until the file is renamed or removed, so that no other writer takes it for stale.
    (void)flock(fd, LOCK_EX);

    int error = 0;
    struct stat old {};
    if (stat(path.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    if (error == 0) error = writeAll(fd, text);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0 && std::rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(name.c_str());
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return error;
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
    std::string target;
    if (const int resolved = resolveLinks(filePath, target); resolved != 0) return resolved;
    if (const int writable = checkWritable(target); writable != 0) return writable;
    std::string text;
    if (const int read = readText(target, text); read != 0) return read;
    std::string edited;
    if (const int made = editText(text, section, key, encodeValue(value), edited); made != 0) {
        return made;
    }
    // A path the user named lives in a folder the user made: a mistyped one must fail, not
    // leave a tree of new folders wherever it points. Only the default place is set up here.
    return writeAtomically(target, edited, parentOf(filePath) == parentOf(defaultPath("")));
}

std::string IniSettingsStore::defaultPath(const std::string& fileName) {
    const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    // A relative value is to be ignored, as the XDG base-directory rules ask.
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    return base + "/yorl/" + fileName;
}

}  // namespace yorl
