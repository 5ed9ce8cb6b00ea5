/*
 * Escapes bytes one at a time so that the result holds printable ASCII alone. Quote and backslash
 * are escaped too, which keeps an escape distinguishable from the same characters in the input.
 */
#include "PrintableText.h"

namespace yorl {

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
                    // The high four bits pick the first digit, the low four the second: 0x1b gives
                    // 1 and b, written "\x1b".
                    static constexpr char kHex[] = "0123456789abcdef";
                    text += "\\x";
                    text += kHex[byte >> 4];
                    text += kHex[byte & 0x0f];
                }
        }
    }
    return text;
}

}  // namespace yorl
