// The record of what an install put in the host folder, and the checksums that tell a file put
// there from one changed since.
#include <exception>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "HostInstall.h"
#include "InstallFileSystem.h"

namespace yorl {

namespace fs = std::filesystem;

namespace HostInstall {

namespace {

// The leading # makes readManifest skip this line.
constexpr char kManifestHeader[] = "# files yorlctl install put here: FNV-1a checksum, path";

// Padded to 16 digits, the full width of 64 bits: 255 becomes 00000000000000ff.
std::string hex(std::uint64_t value) {
    std::ostringstream text;
    text << std::hex << std::setw(16) << std::setfill('0') << value;
    return text.str();
}

}  // namespace

std::uint64_t checksum(const std::string& bytes) {
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
    constexpr std::uint64_t kPrime = 1099511628211ULL;
    std::uint64_t hash = kOffsetBasis;
    for (const char c : bytes) {
        // Without the cast a byte above 0x7f could be negative where char is signed, and would
        // change the upper bits of the hash as well. The multiplication below is meant to wrap at
        // 64 bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
    return hash;
}

std::optional<std::uint64_t> fileChecksum(const fs::path& file) {
    const std::optional<std::string> bytes = readBytes(file);
    if (!bytes) return std::nullopt;
    return checksum(*bytes);
}

// A missing manifest gives an empty list, and a malformed line is skipped without losing the
// others.
std::vector<ManifestEntry> readManifest(const fs::path& hostFolder) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(manifestPath(hostFolder));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Only the first space separates, so a path through "Miscellaneous Files" stays whole.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        ManifestEntry entry;
        try {
            std::size_t used = 0;
            entry.checksum = std::stoull(line.substr(0, space), &used, 16);
            // The whole word must be hexadecimal: in "12xy" the parse stops after 2 of 4
            // characters and the line is dropped.
            if (used != space) continue;
        } catch (const std::exception&) {
            continue;
        }
        // Normalised before the test below, so that a/../../b becomes ../b and its leading .. is
        // seen.
        entry.file = fs::path(line.substr(space + 1)).lexically_normal();
        // Only files inside the host folder are ever ours to remove.
        if (entry.file.is_absolute() || entry.file.empty() || *entry.file.begin() == "..") continue;
        entries.push_back(entry);
    }
    return entries;
}

bool writeManifest(const fs::path& hostFolder, const std::vector<ManifestEntry>& entries) {
    const fs::path path = manifestPath(hostFolder);
    std::error_code error;
    // No entries means no manifest file; removing one that is not there counts as success.
    if (entries.empty()) {
        fs::remove(path, error);
        return !error;
    }
    std::string text = std::string(kManifestHeader) + '\n';
    for (const ManifestEntry& entry : entries)
        text += hex(entry.checksum) + ' ' + entry.file.generic_string() + '\n';
    // Written beside the manifest and then renamed over it, so that a write that breaks off leaves
    // the old record whole.
    const fs::path temporary = path.string() + kTemporarySuffix;
    if (!writeNewFile(temporary, text, 0644).empty()) return false;
    fs::rename(temporary, path, error);
    if (error) fs::remove(temporary, error);
    return !error;
}

}  // namespace HostInstall

}  // namespace yorl
