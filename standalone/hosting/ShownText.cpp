/*
 * Turns raw bytes and durations into text for one line of output or for a JSON value. The C-style
 * and JSON forms share one byte-by-byte routine, which differs only in the Windows backslash and
 * in the prefix of a hex escape, and the quoted reply builds on the C-style form. Nothing here
 * keeps state between calls.
 */
#include "ShownText.h"

#include <cstdio>

namespace yorl {

namespace {

#if defined(_WIN32)
constexpr bool kBackslashSeparatesFolders = true;
#else
constexpr bool kBackslashSeparatesFolders = false;
#endif

// How a byte that cannot stand as it is gets written: "\x1b" for people, "\u001b" for JSON.
enum class EscapeStyle { CStyle, Json };

std::string escaped(const std::string& bytes, EscapeStyle style) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte above 127 would be negative and its shifted value would
        // index before kHex.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\\':
                // Windows separates the folders of its paths with it, which must stay readable.
                text += style == EscapeStyle::CStyle && kBackslashSeparatesFolders ? "\\" : "\\\\";
                break;
            case '"':
                text += "\\\"";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7f) {
                    text += static_cast<char>(byte);
                } else {
                    text += style == EscapeStyle::Json ? "\\u00" : "\\x";
                    text += kHex[byte >> 4];
                    text += kHex[byte & 0x0f];
                }
        }
    }
    return text;
}

}  // namespace

std::string printableText(const std::string& bytes) {
    return escaped(bytes, EscapeStyle::CStyle);
}

std::string jsonString(const std::string& text) {
    return "\"" + escaped(text, EscapeStyle::Json) + "\"";
}

std::string quotedReply(const std::string& reply, std::size_t shownBytes) {
    if (reply.empty()) return "(no reply)";
    // The default kWholeReply is the largest size_t, so it always ends here.
    if (reply.size() <= shownBytes) return "\"" + printableText(reply) + "\"";
    // The cut comes before the escaping, so shownBytes counts raw bytes and no escape is split:
    // six bytes, ab, CR, LF, cd, cut at 3 show as "ab\r..." (6 bytes).
    return "\"" + printableText(reply.substr(0, shownBytes)) + "...\" (" +
           std::to_string(reply.size()) + " bytes)";
}

std::string secondsText(double seconds, int decimals) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
    return text;
}

}  // namespace yorl
