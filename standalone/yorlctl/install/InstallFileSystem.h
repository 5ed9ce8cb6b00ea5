#pragma once

// The file-system operations an install and an uninstall are made of, for their own sources:
// a file read whole, a new file written never through a link, and what stands at a path.
#include <filesystem>
#include <optional>
#include <string>

namespace yorl::HostInstall {

// A copy is written under the destination's name and this suffix, then renamed over it.
constexpr char kTemporarySuffix[] = ".yorl-new";

std::optional<std::string> readBytes(const std::filesystem::path& file);

// Writes a file that did not exist: whatever stands at the name (a leftover of a killed run, or a
// link someone planted) is removed first, never opened, so the bytes land only in a new file.
// Returns the problem in words, empty on success.
std::string writeNewFile(const std::filesystem::path& path, const std::string& bytes,
                         unsigned mode);

// Whether anything, a dangling link included, stands at the path.
bool isPresent(const std::filesystem::path& path);
bool isLink(const std::filesystem::path& path);

}  // namespace yorl::HostInstall
