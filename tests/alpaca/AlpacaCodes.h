// The numbers an Alpaca client reads in the server's answers: the error numbers of the Alpaca
// API and the dome's ShutterStatus values.
#pragma once

#include <string>

inline constexpr int kNotImplemented = 0x400;
inline constexpr int kInvalidValue = 0x401;
inline constexpr int kNotConnected = 0x407;
inline constexpr int kInvalidOperation = 0x40B;
inline constexpr int kActionNotImplemented = 0x40C;

inline constexpr int kOpen = 0;
inline constexpr int kClosed = 1;
inline constexpr int kOpening = 2;
inline constexpr int kClosing = 3;
inline constexpr int kError = 4;

// Whether an answer's text, an ErrorMessage or a page, holds the words looked for.
inline bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
