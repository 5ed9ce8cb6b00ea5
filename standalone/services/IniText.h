#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace yorl {

// The text of an INI file as its lines, each read once by one set of rules, so that what a read
// finds and what an edit changes can never disagree. Every line keeps its bytes: an edit changes
// the value of one line, keeping its key, spacing, comment and line end, or adds whole lines, and
// leaves the rest of the text as it was.
//
// A line ends at LF, CR LF or a CR alone (as files from Windows and old Mac OS editors end them);
// lines an edit adds end as the line before them does (a last line without a line end gets the
// file's first one), LF in a file that has none.
//
// How a line reads. Bytes from a NUL on are not seen; a UTF-8 byte order mark before the first
// line is skipped; white space is trimmed from both ends. Then the line is blank, a comment (it
// begins with ';' or '#'), a section header ("[name]", anything after the ']' ignored, the name
// cut to kMaxSectionBytes) or an entry ("key = value" or "key: value", the key ending at the first
// '=' or ':'). A ';' after white space starts a comment in an entry's value and ends a header or a
// key early, which leaves that line unreadable. An unreadable line, and a line longer than
// kLongestLineBytes, sets nothing and is kept as it is. Entries before the first header are in no
// section. Section and key names match without regard to ASCII case; a key given more than once
// in a section (or in several headers of that name) takes its last line.
//
// A value is kept as written unless it needs quotes (see IniSettingsStore) to read back as it was.
class IniText {
public:
    static constexpr std::size_t kMaxSectionBytes = 49;
    // The longest line, without its line end, that is read; a longer one is skipped whole.
    static constexpr std::size_t kLongestLineBytes = 65533;
    // The white space that reading trims from both ends of a name, and that only quotes keep at a
    // value's ends (CR and LF never get into either).
    static constexpr bool isBlank(char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f';
    }

    explicit IniText(const std::string& text);

    // The value of the key's last line in the section, unquoted; empty when no line sets it.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;

    // Sets the value on the key's last line in the section, keeping the rest of that line (the
    // key's spelling, the spacing, a comment after the value); or adds the key at the end of the
    // section's last block, or the section at the end of the text. False, with nothing changed,
    // when the line would be too long to be read back.
    bool set(const std::string& section, const std::string& key, const std::string& value);

    std::string text() const;

    // The lines, counted from 1, that set nothing although they are neither blank nor a comment:
    // what a person meant there is passed over.
    std::vector<std::size_t> unreadableLines() const;

private:
    enum class Kind { Other, Header, Entry };

    struct Line {
        std::string bytes;  // as in the file, with its line end
        Kind kind = Kind::Other;
        std::string name;     // the section of a header, the key of an entry
        std::string value;    // an entry's value as written, trimmed and without its comment
        std::string section;  // the section an entry or header belongs to
        bool blankOrComment = false;
        // Where in bytes an entry's separator ends and its value begins and ends.
        std::size_t separatorEnd = 0;
        std::size_t valueBegin = 0;
        std::size_t valueEnd = 0;
    };

    static Line read(std::string bytes, bool first, const std::string& section);
    // The line with its value replaced by this text, the rest of its bytes kept.
    static std::string withValue(const Line& line, const std::string& encoded);
    // The line end of the file's first line that has one, LF when none has.
    std::string lineEnd() const;

    std::vector<Line> lines_;
};

}  // namespace yorl
