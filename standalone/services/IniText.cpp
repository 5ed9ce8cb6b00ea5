#include "IniText.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace yorl {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkBytes = sizeof kByteOrderMark - 1;

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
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

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Where the first of the stops is from the position on, or a ';' that follows white space (a
// comment); the text's size when there is neither.
std::size_t findStopOrComment(const std::string& text, std::size_t from, const char* stops) {
    bool afterSpace = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (stops != nullptr && std::strchr(stops, c) != nullptr) return i;
        if (afterSpace && c == ';') return i;
        afterSpace = isSpace(c);
    }
    return text.size();
}

bool needsQuotes(const std::string& value) {
    if (value.empty()) return false;
    return IniText::isBlank(value.front()) || IniText::isBlank(value.back()) ||
           value.front() == '"' || value.find(';') != std::string::npos;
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

bool startsWithByteOrderMark(const std::string& bytes) {
    return bytes.compare(0, kByteOrderMarkBytes, kByteOrderMark) == 0;
}

std::string lineEndOf(const std::string& bytes) {
    const std::size_t size = bytes.size();
    return size >= 2 && bytes[size - 2] == '\r' && bytes[size - 1] == '\n' ? "\r\n" : "\n";
}

}  // namespace

IniText::Line IniText::read(std::string bytes, bool first, const std::string& section) {
    Line line;
    line.section = section;
    std::string content = bytes;
    if (!content.empty() && content.back() == '\n') content.pop_back();
    if (!content.empty() && content.back() == '\r') content.pop_back();
    line.bytes = std::move(bytes);
    if (content.size() > kLongestLineBytes) return line;

    content.resize(std::min(content.size(), content.find('\0')));
    if (first && startsWithByteOrderMark(content)) content.erase(0, kByteOrderMarkBytes);
    const std::string text = trimmed(content);
    if (text.empty() || text[0] == ';' || text[0] == '#') return line;

    if (text[0] == '[') {
        const std::size_t close = findStopOrComment(text, 1, "]");
        if (close == text.size() || text[close] != ']') return line;
        line.kind = Kind::Header;
        line.name = text.substr(1, std::min(close - 1, kMaxSectionBytes));
        line.section = line.name;
        return line;
    }
    const std::size_t split = findStopOrComment(text, 0, "=:");
    if (split == text.size() || (text[split] != '=' && text[split] != ':')) return line;
    line.kind = Kind::Entry;
    line.name = trimmed(text.substr(0, split));
    std::string value = text.substr(split + 1);
    value.resize(findStopOrComment(value, 0, nullptr));
    line.value = trimmed(value);
    return line;
}

IniText::IniText(const std::string& text) {
    std::string section;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines_.push_back(read(text.substr(begin, next - begin), lines_.empty(), section));
        section = lines_.back().section;
        begin = next;
    }
}

std::optional<std::string> IniText::value(const std::string& section,
                                          const std::string& key) const {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->kind == Kind::Entry && sameName(line->section, section) &&
            sameName(line->name, key)) {
            return decodeValue(line->value);
        }
    }
    return std::nullopt;
}

bool IniText::set(const std::string& section, const std::string& key, const std::string& value) {
    std::optional<std::size_t> keyLine;
    std::optional<std::size_t> sectionEnd;  // the last header or entry line of the section
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Other || !sameName(line.section, section)) continue;
        sectionEnd = i;
        if (line.kind == Kind::Entry && sameName(line.name, key)) keyLine = i;
    }
    // The key keeps the spelling the file already gives it.
    const std::string entry = (keyLine ? lines_[*keyLine].name : key) + " = " + encodeValue(value);
    if (entry.size() > kLongestLineBytes) return false;

    std::vector<std::string> bytes;
    bytes.reserve(lines_.size() + 3);
    for (const Line& line : lines_) bytes.push_back(line.bytes);
    if (keyLine) {
        std::string& old = bytes[*keyLine];
        const std::string mark =
            *keyLine == 0 && startsWithByteOrderMark(old) ? kByteOrderMark : "";
        old = mark + entry + lineEndOf(old);
    } else if (sectionEnd) {
        if (bytes[*sectionEnd].back() != '\n') bytes[*sectionEnd] += '\n';
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(*sectionEnd) + 1, entry + "\n");
    } else {
        if (!bytes.empty() && bytes.back().back() != '\n') bytes.back() += '\n';
        if (!bytes.empty()) bytes.emplace_back("\n");
        bytes.push_back('[' + section + "]\n");
        bytes.push_back(entry + "\n");
    }
    std::string edited;
    for (const std::string& line : bytes) edited += line;
    *this = IniText(edited);
    return true;
}

std::string IniText::text() const {
    std::string text;
    for (const Line& line : lines_) text += line.bytes;
    return text;
}

}  // namespace yorl
