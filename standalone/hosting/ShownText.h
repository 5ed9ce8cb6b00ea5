#pragma once

#include <cstddef>
#include <string>

namespace yorl {

// Text as the hosts show it to people and scripts, written once for all of them.

// The bytes as a person can read them on one line: printable ASCII as it is, everything else
// (line ends, control bytes, bytes above 127, quote and backslash) as a C-style escape. On
// Windows the backslash, which separates the folders of its paths, stays as it is.
std::string printableText(const std::string& bytes);

// text as a JSON string, quotes included; bytes that are not valid in a JSON string (control
// bytes, and bytes above 127, which the controller never sends as UTF-8) are escaped as \u00XX.
std::string jsonString(const std::string& text);

// The controller's reply in quotes, printable, or "(no reply)"; a reply longer than shownBytes
// is cut there and its length given, to keep one line readable.
inline constexpr std::size_t kWholeReply = static_cast<std::size_t>(-1);
std::string quotedReply(const std::string& reply, std::size_t shownBytes = kWholeReply);

// "2.5 s": seconds with a fixed number of decimals.
std::string secondsText(double seconds, int decimals = 1);

}  // namespace yorl
