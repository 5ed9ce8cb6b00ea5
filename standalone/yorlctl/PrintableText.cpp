/*
 * Turns arbitrary bytes into printable ASCII: backslash, double quote, CR, LF and tab get short
 * escapes, other bytes outside 0x20 to 0x7e become a backslash, x and two hex digits.
 */
#include "PrintableText.h"

#include <cstdio>

std::string printableText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\\':
                text += "\\\\";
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
                    // Room for the backslash, the x, two digits and the closing null; byte is
                    // unsigned, so 0xff gives ff and not a sign-extended number.
                    char escape[5];
                    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
                    text += escape;
                }
        }
    }
    return text;
}
