/*
 * Parses one complete message text into its tag, attributes and members in a single forward pass.
 * The position at is passed by reference from helper to helper, each moving it past what it
 * consumed. IndiMessage::read takes the root's start tag, then uses readStartTag and readContent
 * for each member until it meets the root's end tag. A malformed start tag or a text that ends too
 * early gives nullopt, not the part read so far.
 */
#include "IndiMessage.h"

#include <cstddef>
#include <cstdlib>

namespace yorl {

namespace {

bool isSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool isNameByte(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '_' || byte == ':' || byte == '-' || byte == '.';
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// XML's five named entities and character references below 128; anything else stays as written.
std::string decoded(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            plain += text[i];
            continue;
        }
        const std::size_t semicolon = text.find(';', i);
        // The distance runs from the '&' to the ';', so at most seven bytes may stand between
        // them: "&#x0041;" has a distance of 7 and is decoded, while an '&' whose next ';' is
        // farther off is copied as plain text.
        if (semicolon == std::string::npos || semicolon - i > 8) {
            plain += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, semicolon - i - 1);
        char byte = '\0';
        if (entity == "lt") {
            byte = '<';
        } else if (entity == "gt") {
            byte = '>';
        } else if (entity == "amp") {
            byte = '&';
        } else if (entity == "quot") {
            byte = '"';
        } else if (entity == "apos") {
            byte = '\'';
        } else if (entity.size() > 1 && entity[0] == '#') {
            // "&#65;" leaves the digits "65", read in base 10, and "&#x41;" leaves "41", read in
            // base 16; both give 'A'.
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string digits = entity.substr(hex ? 2 : 1);
            char* end = nullptr;
            const long code = std::strtol(digits.c_str(), &end, hex ? 16 : 10);
            // A NUL at *end means strtol used all the digits, so "&#6z;" is not taken for 6. Code
            // 0 is ruled out because byte uses '\0' to mean that nothing was decoded.
            if (!digits.empty() && *end == '\0' && code > 0 && code < 128) {
                byte = static_cast<char>(code);
            }
        }
        if (byte == '\0') {
            plain += text[i];
            continue;
        }
        plain += byte;
        // Going on after the ';' keeps a decoded '&' from starting another entity: "&amp;lt;"
        // becomes "&lt;", not '<'.
        i = semicolon;
    }
    return plain;
}

constexpr char kCDataOpening[] = "<![CDATA[";
constexpr std::size_t kCDataOpeningBytes = sizeof kCDataOpening - 1;

// The content is decoded once it is whole; a CDATA section's '&' stands for itself.
std::string encodedAmpersands(const std::string& text) {
    std::string encoded;
    for (const char byte : text) {
        if (byte == '&') {
            // IndiMessage::read later decodes this back to one '&'. Copied as it is, "&lt;" in a
            // CDATA section would become '<'.
            encoded += "&amp;";
        } else {
            encoded += byte;
        }
    }
    return encoded;
}

// Reads one element's start tag from at (just after its '<'): its name and the two attributes
// the reader needs. Leaves at after the tag's '>', and says whether the tag closed itself.
struct StartTag {
    std::string name;
    std::string device;
    std::string property;
    bool closed = false;
};

std::optional<StartTag> readStartTag(const std::string& text, std::size_t& at) {
    StartTag tag;
    while (at < text.size() && isNameByte(text[at])) tag.name += text[at++];
    if (tag.name.empty()) return std::nullopt;
    for (;;) {
        while (at < text.size() && isSpace(text[at])) ++at;
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '>') {
            ++at;
            return tag;
        }
        // compare clamps its length to the text, so a '/' as the last byte is simply unequal; it
        // then fails below for want of an attribute name.
        if (text.compare(at, 2, "/>") == 0) {
            at += 2;
            tag.closed = true;
            return tag;
        }
        std::string attribute;
        while (at < text.size() && isNameByte(text[at])) attribute += text[at++];
        while (at < text.size() && isSpace(text[at])) ++at;
        if (attribute.empty() || at >= text.size() || text[at] != '=') return std::nullopt;
        ++at;
        while (at < text.size() && isSpace(text[at])) ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
        const char quote = text[at++];
        const std::size_t close = text.find(quote, at);
        if (close == std::string::npos) return std::nullopt;
        // The closing quote is looked for in the raw text and the value decoded after that, so a
        // "&quot;" inside the value does not end it.
        const std::string value = decoded(text.substr(at, close - at));
        at = close + 1;
        if (attribute == "device") tag.device = value;
        if (attribute == "name") tag.property = value;
    }
}

// Skips a comment, CDATA section or instruction that starts at at ('<' included); false when
// none starts there.
bool skipMarkup(const std::string& text, std::size_t& at) {
    const char* endings[][2] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& markup : endings) {
        const std::string opening(markup[0]);
        if (text.compare(at, opening.size(), opening) != 0) continue;
        // Searching after the opening keeps "<!-->" from ending itself with its own dashes. A
        // section with no ending moves at to the end of the text, which makes the caller's loop
        // stop and give nullopt.
        const std::size_t end = text.find(markup[1], at + opening.size());
        at = end == std::string::npos ? text.size() : end + std::string(markup[1]).size();
        return true;
    }
    return false;
}

// Reads what lies between an element's start tag and its end tag, from at; the text of nested
// elements counts, their tags do not. Leaves at after the end tag.
std::optional<std::string> readContent(const std::string& text, std::size_t& at,
                                       const std::string& name) {
    std::string content;
    // Counts the nested elements still open, so that an end tag is compared with name only at 0.
    // For oneSwitch, "a<b>c</b>d</oneSwitch>" takes it from 0 to 1 and back, and returns "acd".
    int depth = 0;
    while (at < text.size()) {
        if (text[at] != '<') {
            content += text[at++];
            continue;
        }
        // This test has to come before skipMarkup, which matches a CDATA section as well and would
        // lose its text.
        if (text.compare(at, kCDataOpeningBytes, kCDataOpening) == 0) {
            // A CDATA section is text, written without entities.
            const std::size_t begin = at + kCDataOpeningBytes;
            const std::size_t end = text.find("]]>", begin);
            if (end == std::string::npos) return std::nullopt;
            content += encodedAmpersands(text.substr(begin, end - begin));
            at = end + 3;
            continue;
        }
        if (skipMarkup(text, at)) continue;
        if (text.compare(at, 2, "</") == 0) {
            const std::size_t close = text.find('>', at);
            if (close == std::string::npos) return std::nullopt;
            const std::string ended = trimmed(text.substr(at + 2, close - at - 2));
            at = close + 1;
            if (depth == 0) {
                if (ended != name) return std::nullopt;
                return content;
            }
            --depth;
            continue;
        }
        ++at;
        const std::optional<StartTag> nested = readStartTag(text, at);
        if (!nested) return std::nullopt;
        if (!nested->closed) ++depth;
    }
    return std::nullopt;
}

}  // namespace

std::string IndiMessage::tagOf(const std::string& message) {
    std::size_t at = 0;
    while (at < message.size() && isSpace(message[at])) ++at;
    if (at >= message.size() || message[at] != '<') return "";
    ++at;
    std::string tag;
    while (at < message.size() && isNameByte(message[at])) tag += message[at++];
    return tag;
}

std::optional<IndiMessage> IndiMessage::read(const std::string& message) {
    std::size_t at = 0;
    while (at < message.size() && isSpace(message[at])) ++at;
    if (at >= message.size() || message[at] != '<') return std::nullopt;
    ++at;
    const std::optional<StartTag> root = readStartTag(message, at);
    if (!root) return std::nullopt;
    IndiMessage read;
    read.tag = root->name;
    read.device = root->device;
    read.name = root->property;
    if (root->closed) return read;
    while (at < message.size()) {
        if (message[at] != '<') {
            ++at;
            continue;
        }
        if (skipMarkup(message, at)) continue;
        // readContent has already consumed the members' own end tags, so an end tag met here has
        // to be the root's. What follows it is not looked at.
        if (message.compare(at, 2, "</") == 0) {
            const std::size_t close = message.find('>', at);
            if (close == std::string::npos) return std::nullopt;
            if (trimmed(message.substr(at + 2, close - at - 2)) != read.tag) return std::nullopt;
            return read;
        }
        ++at;
        const std::optional<StartTag> member = readStartTag(message, at);
        if (!member) return std::nullopt;
        Member item{member->name, member->property, ""};
        if (!member->closed) {
            const std::optional<std::string> content = readContent(message, at, member->name);
            if (!content) return std::nullopt;
            // Decoding comes before trimming, so whitespace written as a reference goes too:
            // "&#32;On" ends as "On".
            item.text = trimmed(decoded(*content));
        }
        read.members.push_back(std::move(item));
    }
    return std::nullopt;
}

}  // namespace yorl
