#include "JsonText.h"

namespace yorl {

std::string jsonString(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        // Where char is signed, a byte above 127 would be negative and index outside kHex below.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7f) {
                    json += "\\u00";
                    json += kHex[byte >> 4];
                    json += kHex[byte & 0x0f];
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

}  // namespace yorl
