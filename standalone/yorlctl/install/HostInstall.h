#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yorl {

// Putting the plug-in and its hardware list file into the astronomy application's per-user
// folder, and taking them out again. Everything here works on paths it is given, so that it can
// be tried on a folder that only looks like the application's.
namespace HostInstall {

// The folder, under Resources/Common, that holds plug-ins of the given architecture ("x86_64",
// "aarch64", "armhf", as uname and Debian name them) in builds of the application that keep one
// folder per architecture; empty for an architecture that has none.
std::string architectureFolder(const std::string& architecture);

// The architecture the running program was built for, in the words architectureFolder takes.
std::string buildArchitecture();

// The architecture a Windows plug-in (a PE file) was built for, read off its header: "x86_64",
// "i386" or "aarch64"; empty for a file that is no PE file or of another machine.
std::string windowsPlugInArchitecture(const std::filesystem::path& plugIn);

// Where the application keeps its folder on one system, given the user's home folder, the
// YORL_HOST_DIR variable if set and, on Windows, the system's folders for programs (Program
// Files (x86) and Program Files); tried in this order.
enum class System { Linux, MacOS, Windows };
std::vector<std::filesystem::path> candidateHostFolders(
    System system, const std::filesystem::path& home, const std::optional<std::string>& override,
    const std::vector<std::filesystem::path>& programFolders = {});

// The first candidate that holds Resources/Common.
std::optional<std::filesystem::path> findHostFolder(
    const std::vector<std::filesystem::path>& candidates);

// FNV-1a over the file's bytes: tells a file this tool put in place from one that was changed
// or put there by someone else. Empty when the file cannot be read.
std::optional<std::uint64_t> fileChecksum(const std::filesystem::path& file);
std::uint64_t checksum(const std::string& bytes);

// One file to put in place: what it is, where it comes from and where it goes, the latter
// relative to the host folder.
struct Placement {
    std::string what;  // "plug-in", "hardware list"
    std::filesystem::path source;
    std::filesystem::path destination;  // relative to the host folder
};

// The files of one installation; fails with a message when the folder is not the application's.
// On Windows the application loads plug-ins of its own architecture only, each from its own
// folder (PlugIns64 for x86_64, PlugIns for i386): a folder that lacks it belongs to the other
// build of the application, and is refused.
struct Plan {
    std::vector<Placement> placements;
    std::string error;
};
Plan planInstall(const std::filesystem::path& hostFolder, const std::filesystem::path& plugIn,
                 const std::filesystem::path& listFile, const std::string& architecture,
                 System system = System::Linux);

// The record, kept in the host folder, of the files this tool put there and their checksums.
struct ManifestEntry {
    std::uint64_t checksum = 0;
    std::filesystem::path file;  // relative to the host folder
};
std::filesystem::path manifestPath(const std::filesystem::path& hostFolder);
std::vector<ManifestEntry> readManifest(const std::filesystem::path& hostFolder);
bool writeManifest(const std::filesystem::path& hostFolder,
                   const std::vector<ManifestEntry>& entries);

// What happens, or would happen, to one file; one line of the report each.
struct Step {
    enum class Kind {
        Copy,       // put in place: nothing was there
        Replace,    // ours from an earlier install, or the same bytes: replaced
        Overwrite,  // someone else's, replaced because forced
        Refuse,     // someone else's, left alone
        Remove,     // ours and unchanged: removed
        Keep,       // ours but changed since, or not there any more: left alone
        Fail,       // the file system said no
        Skip,       // would have been put in place, but another file was refused: untouched
    };
    Kind kind;
    std::string what;
    std::filesystem::path source;       // empty for a removal
    std::filesystem::path destination;  // full path
    std::string detail;
};

struct Outcome {
    std::vector<Step> steps;
    bool succeeded = true;  // no refusal and no failure
};

struct Request {
    bool dryRun = false;
    bool force = false;
};

// Every place, relative to the host folder, where an install of a plug-in and a list file of
// these names may put them, whatever the architecture.
std::vector<std::filesystem::path> installablePaths(const std::filesystem::path& plugInName,
                                                    const std::filesystem::path& listName);

// Copies every placement that may be copied; when one is refused nothing is copied at all, and
// the others are reported as skipped. Each copy is written to a new temporary file beside its
// destination, created exclusively and never through a link, then renamed over the destination:
// a symbolic link there is replaced (when forced), never written through.
Outcome install(const std::filesystem::path& hostFolder, const Plan& plan, const Request& request);
// Removes what the manifest lists and is unchanged since, but only at the installable paths and
// only where no folder under the host folder on the way, nor the file itself, is a symbolic link;
// the rest stays where it is, whatever the manifest says.
Outcome uninstall(const std::filesystem::path& hostFolder,
                  const std::vector<std::filesystem::path>& installable, const Request& request);

const char* describe(Step::Kind kind, bool dryRun);

}  // namespace HostInstall

}  // namespace yorl
