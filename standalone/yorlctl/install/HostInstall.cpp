// Where an install goes: the application's folder on each system, its plug-in folder for each
// architecture, and the plan of the files to put there.
#include "HostInstall.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace yorl {

namespace fs = std::filesystem;

namespace HostInstall {

namespace {

constexpr char kManifestFileName[] = "yorl-installed.manifest";

// Relative to the host folder, as are the paths built from it. It must stay above kListFolder,
// which is initialised from it.
const fs::path kCommon = fs::path("Resources") / "Common";

const fs::path kListFolder = kCommon / "Miscellaneous Files";

bool isDirectory(const fs::path& path) {
    // With the error code given, a path that is missing or cannot be examined counts as no
    // directory instead of throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

// Uninstall removes files only at these places, so the list must cover each destination
// planInstall can choose: the shared PlugIns folder, the three architecture folders and the list
// folder. A new folder in architectureFolder needs its place here as well.
std::vector<fs::path> installablePaths(const fs::path& plugInName, const fs::path& listName) {
    std::vector<fs::path> paths;
    for (const std::string& folder : {std::string("PlugIns"), architectureFolder("x86_64"),
                                      architectureFolder("aarch64"), architectureFolder("armhf")})
        paths.push_back(kCommon / folder / "DomePlugIns" / plugInName);
    paths.push_back(kListFolder / listName);
    return paths;
}

std::string architectureFolder(const std::string& architecture) {
    if (architecture == "x86_64" || architecture == "amd64") return "PlugIns64";
    if (architecture == "aarch64" || architecture == "arm64") return "PlugInsARM64";
    if (architecture == "armhf" || architecture == "armv7l" || architecture == "arm")
        return "PlugInsARM32";
    // An i386 or unknown build ends here, and planInstall takes the empty name to mean the shared
    // PlugIns folder.
    return "";
}

std::string buildArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    return "armhf";
#elif defined(__i386__) || defined(_M_IX86)
    return "i386";
#else
    return "unknown";
#endif
}

// Reads two short pieces of the file, the DOS header and the start of the PE header. A file that
// cannot be opened, is too short or has a wrong signature gives an empty string, not an error.
std::string windowsPlugInArchitecture(const fs::path& plugIn) {
    // The DOS header names where the PE header begins; the machine follows its signature.
    constexpr std::size_t kPeOffsetAt = 0x3c;
    // Bounds the offset read from the file to 1 MiB, so that a nonsense value is not followed.
    constexpr std::size_t kLongestDosPart = 1u << 20;
    std::ifstream in(plugIn, std::ios::binary);
    unsigned char dos[kPeOffsetAt + 4] = {};
    if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return "";
    // The offset is stored low byte first: 80 00 00 00 in hex gives 0x80, or 128. The top byte is
    // widened before the shift, since a value of 0x80 or more would not fit an int when moved up
    // 24 bits.
    const std::size_t peAt = dos[kPeOffsetAt] | (dos[kPeOffsetAt + 1] << 8) |
                             (dos[kPeOffsetAt + 2] << 16) |
                             (static_cast<std::size_t>(dos[kPeOffsetAt + 3]) << 24);
    // The PE header must begin after the 64 bytes already read.
    if (peAt < sizeof dos || peAt > kLongestDosPart) return "";
    unsigned char pe[6] = {};
    if (!in.seekg(static_cast<std::streamoff>(peAt)) ||
        !in.read(reinterpret_cast<char*>(pe), sizeof pe) || pe[0] != 'P' || pe[1] != 'E' ||
        pe[2] != 0 || pe[3] != 0)
        return "";
    // The machine word is low byte first too: the bytes 64 86 make 0x8664.
    switch (pe[4] | (pe[5] << 8)) {
        case 0x8664:
            return "x86_64";
        case 0x014c:
            return "i386";
        case 0xaa64:
            return "aarch64";
        default:
            return "";
    }
}

// Builds the list without looking at the disk; findHostFolder does that. The order is the
// preference, since the first folder that fits wins.
std::vector<fs::path> candidateHostFolders(System system, const fs::path& home,
                                           const std::optional<std::string>& override,
                                           const std::vector<fs::path>& programFolders) {
    constexpr char kEdition[] = "TheSkyX Professional Edition";
    std::vector<fs::path> candidates;
    // The override goes first but does not replace the rest: when it holds no Resources/Common,
    // the search goes on to the usual places.
    if (override && !override->empty()) candidates.emplace_back(*override);
    if (!home.empty()) {
        switch (system) {
            case System::Linux:
                candidates.push_back(home / kEdition);
                break;
            case System::MacOS:
                candidates.push_back(home / "Library" / "Application Support" / "Software Bisque" /
                                     kEdition);
                break;
            case System::Windows:
                candidates.push_back(home / "Documents" / "Software Bisque" / kEdition);
                break;
        }
    }
    // Windows installs the application itself, with its plug-in folders, under Program Files.
    if (system == System::Windows) {
        for (const fs::path& programs : programFolders) {
            if (programs.empty()) continue;
            const fs::path candidate = programs / "Software Bisque" / kEdition;
            // Two of the program folders can be the same path, and the list is shown to the user
            // when nothing is found, so repeats are left out.
            if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
                candidates.push_back(candidate);
        }
    }
    return candidates;
}

std::optional<fs::path> findHostFolder(const std::vector<fs::path>& candidates) {
    for (const fs::path& candidate : candidates)
        if (isDirectory(candidate / kCommon)) return candidate;
    return std::nullopt;
}

// Works out the destinations and copies nothing. A refusal leaves placements empty and sets error,
// which the caller must test before using the plan.
Plan planInstall(const fs::path& hostFolder, const fs::path& plugIn, const fs::path& listFile,
                 const std::string& architecture, System system) {
    Plan plan;
    if (!isDirectory(hostFolder / kCommon)) {
        plan.error = hostFolder.string() + " holds no Resources/Common folder: it is not " +
                     "the application's folder (name the one that holds Resources)";
        return plan;
    }
    // A build of the application for one architecture looks in that architecture's folder when
    // it has one; the others look in PlugIns.
    fs::path plugInFolder = kCommon / "PlugIns";
    const std::string own = architectureFolder(architecture);
    const bool ownFolderOnly = system == System::Windows;
    // On Windows the architecture's folder is chosen even when it is absent, so that the loop
    // below refuses the wrong build instead of falling back. Elsewhere an aarch64 plug-in goes to
    // PlugInsARM64 if that exists and to PlugIns if not.
    if (!own.empty() && (ownFolderOnly || isDirectory(hostFolder / kCommon / own)))
        plugInFolder = kCommon / own;
    plugInFolder /= "DomePlugIns";

    for (const fs::path& folder : {plugInFolder, kListFolder}) {
        if (!isDirectory(hostFolder / folder)) {
            plan.error = (hostFolder / folder).string() + " is missing";
            // The hint is added only for the plug-in folder, as a missing list folder says nothing
            // about the build. An empty own stands for the 32-bit case.
            if (ownFolderOnly && folder == plugInFolder) {
                plan.error += own.empty() ? ": this is not the 32-bit build of the application, "
                                            "which a 32-bit plug-in needs"
                                          : ": this is not the 64-bit build of the application, "
                                            "which a 64-bit plug-in needs";
            }
            return plan;
        }
    }
    // Only the file names of the sources are kept, so both files land under their own names
    // wherever they came from.
    plan.placements.push_back({"plug-in", plugIn, plugInFolder / plugIn.filename()});
    plan.placements.push_back({"hardware list", listFile, kListFolder / listFile.filename()});
    return plan;
}

fs::path manifestPath(const fs::path& hostFolder) {
    return hostFolder / kListFolder / kManifestFileName;
}

}  // namespace HostInstall

}  // namespace yorl
