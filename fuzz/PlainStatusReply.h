#pragma once

// A status reply read without the driver's field reader, so that a fuzz target can hold what the
// driver read against it.
#include <string>
#include <vector>

// The text split at every ',': a trailing one opens an empty field, so this never finds fewer
// fields than the driver does.
inline std::vector<std::string> plainFields(const std::string& text) {
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// The field is the word "safe" alone, spaces and tabs around it aside.
inline bool isPlainlySafe(const std::string& field) {
    const std::size_t first = field.find_first_not_of(" \t");
    return first != std::string::npos &&
           field.substr(first, field.find_last_not_of(" \t") - first + 1) == "safe";
}

// The safety field of the reply, its second, is the word "safe".
inline bool plainlySaysSafe(const std::string& text) {
    const std::vector<std::string> fields = plainFields(text);
    return fields.size() >= 3 && isPlainlySafe(fields[1]);
}
