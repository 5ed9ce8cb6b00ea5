/*
 * Splits INI text into lines, classifies each one, and looks up or edits values while every byte
 * outside the edit survives. The constructor cuts the text and hands each piece to read(), which
 * gets the section reached so far and returns the line with the section that then holds. value()
 * and set() both search these parsed lines by the same name matching, so they settle on the same
 * line. set() edits copies of the raw bytes, then parses the joined result anew, and text() joins
 * the bytes again.
 */
#include "IniText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace yorl {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// The array's size counts the terminating NUL, so one is taken off to leave the mark's 3 bytes.
constexpr std::size_t kByteOrderMarkBytes = sizeof kByteOrderMark - 1;

bool isSpace(char c) {
    // The cast matters: isspace() is undefined for negative values, which bytes above 0x7F give
    // where char is signed.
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
    // Starting at false means a ';' right at the start position is no comment: "k=;x" has the
    // value ";x", while "k= ;x" has an empty one. Callers must look at the character found, since
    // the result may point at a stop or at a ';'.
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

// The backslash put before a ';' also parts it from any white space, so findStopOrComment() does
// not take it for a comment. For example, a ;b becomes "a \;b" with its quotes. Inner double
// quotes need no escape, because decodeValue() strips just the outer pair.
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
        // The bound i + 1 < end keeps the closing quote from being read as escaped. A backslash
        // before any other character stays, so "C:\new" in quotes reads as C:\new.
        if (text[i] == '\\' && i + 1 < end && std::strchr("\\;\"", text[i + 1]) != nullptr) ++i;
        value += text[i];
    }
    return value;
}

bool startsWithByteOrderMark(const std::string& bytes) {
    return bytes.compare(0, kByteOrderMarkBytes, kByteOrderMark) == 0;
}

// The line end that a line's bytes end with: LF, CR LF, a lone CR, or none on a last line.
std::string lineEndOf(const std::string& bytes) {
    const std::size_t size = bytes.size();
    if (size >= 2 && bytes[size - 2] == '\r' && bytes[size - 1] == '\n') return "\r\n";
    if (size >= 1 && (bytes[size - 1] == '\n' || bytes[size - 1] == '\r')) {
        return std::string(1, bytes[size - 1]);
    }
    return "";
}

}  // namespace

IniText::Line IniText::read(std::string bytes, bool first, const std::string& section) {
    Line line;
    line.section = section;
    const std::size_t contentBytes = bytes.size() - lineEndOf(bytes).size();
    line.bytes = std::move(bytes);
    // An overlong line returns as Kind::Other without blankOrComment, so unreadableLines() reports
    // it. Its section is already set, which carries the current section on to the next line.
    if (contentBytes > kLongestLineBytes) return line;

    // What a read sees of the line, by its place in the bytes: after a byte order mark, before a
    // NUL, white space trimmed.
    const std::string& all = line.bytes;
    std::size_t begin = first && startsWithByteOrderMark(all) ? kByteOrderMarkBytes : 0;
    // find() gives npos when there is no NUL, and the minimum is then the content's length.
    std::size_t end = std::min(contentBytes, all.find('\0'));
    while (begin < end && isSpace(all[begin])) ++begin;
    while (end > begin && isSpace(all[end - 1])) --end;
    const std::string text = all.substr(begin, end - begin);
    if (text.empty() || text[0] == ';' || text[0] == '#') {
        line.blankOrComment = true;
        return line;
    }

    if (text[0] == '[') {
        const std::size_t close = findStopOrComment(text, 1, "]");
        if (close == text.size() || text[close] != ']') return line;
        line.kind = Kind::Header;
        // The name starts at index 1, so its length is close - 1: in "[abc]" the bracket is at 4
        // and the name has 3 bytes. Blanks inside the brackets are kept as part of the name.
        line.name = text.substr(1, std::min(close - 1, kMaxSectionBytes));
        line.section = line.name;
        return line;
    }
    const std::size_t split = findStopOrComment(text, 0, "=:");
    // The search may have stopped at a ';' instead of a separator, as in "a ;b=1", which stays
    // unreadable.
    if (split == text.size() || (text[split] != '=' && text[split] != ':')) return line;
    line.kind = Kind::Entry;
    line.name = trimmed(text.substr(0, split));
    std::size_t valueBegin = split + 1;
    std::size_t valueEnd = findStopOrComment(text, valueBegin, nullptr);
    while (valueBegin < valueEnd && isSpace(text[valueBegin])) ++valueBegin;
    while (valueEnd > valueBegin && isSpace(text[valueEnd - 1])) --valueEnd;
    line.value = text.substr(valueBegin, valueEnd - valueBegin);
    // These offsets count from the start of the raw bytes, hence the added begin. For "  key = 5 ;
    // c", begin is 2 and split is 4, which gives separatorEnd 7, valueBegin 8 and valueEnd 9.
    line.separatorEnd = begin + split + 1;
    line.valueBegin = begin + valueBegin;
    line.valueEnd = begin + valueEnd;
    return line;
}

std::string IniText::withValue(const Line& line, const std::string& encoded) {
    const std::string& bytes = line.bytes;
    if (!line.value.empty()) {
        return bytes.substr(0, line.valueBegin) + encoded + bytes.substr(line.valueEnd);
    }
    // Only blanks stand between the separator and a comment or the line's end: the value gets a
    // blank before it, and a comment keeps one before it, without which it would join the value.
    std::size_t rest = line.separatorEnd;
    while (rest < bytes.size() && isBlank(bytes[rest])) ++rest;
    // The skip over blanks stops before CR or LF, so the line end is kept. Setting 5 in "key=  ;
    // c" gives "key= 5 ; c".
    std::string text = bytes.substr(0, line.separatorEnd);
    if (!encoded.empty()) text += " " + encoded;
    if (rest < bytes.size() && bytes[rest] == ';') text += ' ';
    return text + bytes.substr(rest);
}

std::string IniText::lineEnd() const {
    for (const Line& line : lines_) {
        std::string end = lineEndOf(line.bytes);
        if (!end.empty()) return end;
    }
    return "\n";
}

IniText::IniText(const std::string& text) {
    std::string section;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find_first_of("\r\n", begin);
        std::size_t next = text.size();
        if (end != std::string::npos) {
            // CR LF must count as one line end, or the LF would become an empty line of its own
            // and shift the line numbers.
            const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            next = end + (crLf ? 2 : 1);
        }
        // lines_ is empty just for the first piece, the one place where a byte order mark is
        // skipped.
        lines_.push_back(read(text.substr(begin, next - begin), lines_.empty(), section));
        section = lines_.back().section;
        begin = next;
    }
}

std::vector<std::size_t> IniText::unreadableLines() const {
    std::vector<std::size_t> unreadable;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Other && !lines_[i].blankOrComment) unreadable.push_back(i + 1);
    }
    return unreadable;
}

std::optional<std::string> IniText::value(const std::string& section,
                                          const std::string& key) const {
    // Searching backwards makes the first match the key's last line, the same one that set()
    // changes.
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
        // Blank, comment and unreadable lines do not move sectionEnd, so a new key lands right
        // after the section's last header or entry, ahead of any blank lines before the next
        // header.
        if (line.kind == Kind::Other || !sameName(line.section, section)) continue;
        sectionEnd = i;
        if (line.kind == Kind::Entry && sameName(line.name, key)) keyLine = i;
    }
    const std::string encoded = encodeValue(value);

    std::vector<std::string> bytes;
    // An edit adds at most three lines: a blank one, a header and an entry.
    bytes.reserve(lines_.size() + 3);
    for (const Line& line : lines_) bytes.push_back(line.bytes);
    if (keyLine) {
        std::string changed = withValue(lines_[*keyLine], encoded);
        // Checked before lines_ is touched, so a refusal leaves the object unchanged. As in
        // read(), the line end does not count.
        if (changed.size() - lineEndOf(changed).size() > kLongestLineBytes) return false;
        bytes[*keyLine] = std::move(changed);
    } else {
        const std::string entry = key + " = " + encoded;
        if (entry.size() > kLongestLineBytes) return false;
        // Added lines end as the line before them, which cannot join the line after them: a
        // lone CR ending an added line before an LF would make the two one CR LF.
        const std::size_t at = sectionEnd ? *sectionEnd + 1 : bytes.size();
        std::string end = lineEnd();
        if (at > 0) {
            std::string& before = bytes[at - 1];
            // Just the text's last line can lack a line end; without this the added line would run
            // on from it.
            if (lineEndOf(before).empty()) before += end;
            end = lineEndOf(before);
        }
        std::vector<std::string> added;
        // Adding k with value 2 in a new section S to the text "a=1" gives the lines "a=1", "",
        // "[S]" and "k = 2", each ended by LF.
        if (!sectionEnd) {
            if (at > 0) added.push_back(end);
            added.push_back('[' + section + ']' + end);
        }
        added.push_back(entry + end);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    }
    // The whole text is parsed again because stored offsets, kinds and sections describe the old
    // bytes, and a later edit would cut at the wrong places.
    std::string edited;
    for (const std::string& line : bytes) edited += line;
    *this = IniText(edited);
    return true;
}

// Each byte of the parsed text belongs to exactly one line, so without an edit this returns the
// constructor's text unchanged.
std::string IniText::text() const {
    std::string text;
    for (const Line& line : lines_) text += line.bytes;
    return text;
}

}  // namespace yorl
