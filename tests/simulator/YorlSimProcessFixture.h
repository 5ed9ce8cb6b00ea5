// What the tests of the real yorl-sim binary share: how long any wait may last, the greeting its
// controller sends, and the reads of a link and a file they compare against.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

inline constexpr std::chrono::milliseconds kWait{5000};
inline const std::string kGreeting = "YORL roll-off roof controller 1.0#";

inline std::optional<std::string> linkTarget(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

inline std::string contentsOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
