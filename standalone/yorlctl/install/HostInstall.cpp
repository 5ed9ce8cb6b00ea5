#include "HostInstall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace yorl {

namespace fs = std::filesystem;

namespace HostInstall {

namespace {

constexpr char kManifestFileName[] = "yorl-installed.manifest";
constexpr char kManifestHeader[] = "# files yorlctl install put here: FNV-1a checksum, path";
constexpr char kTemporarySuffix[] = ".yorl-new";

const fs::path kCommon = fs::path("Resources") / "Common";
const fs::path kListFolder = kCommon / "Miscellaneous Files";

std::string hex(std::uint64_t value) {
    std::ostringstream text;
    text << std::hex << std::setw(16) << std::setfill('0') << value;
    return text.str();
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isPresent(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

const ManifestEntry* findEntry(const std::vector<ManifestEntry>& manifest, const fs::path& file) {
    for (const ManifestEntry& entry : manifest)
        if (entry.file == file) return &entry;
    return nullptr;
}

std::optional<std::string> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// Writes a file that did not exist: whatever stands at the name (a leftover of a killed run, or a
// link someone planted) is removed first, never opened, so the bytes land only in a new file.
// NOLINTBEGIN(concurrency-mt-unsafe): yorlctl installs on one thread.
std::string writeNewFile(const fs::path& path, const std::string& bytes, unsigned mode) {
#if defined(_WIN32)
    std::error_code error;
    fs::remove(path, error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return "cannot write " + path.string();
    (void)mode;
    return "";
#else
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
    if (fd < 0 && errno == EEXIST) {
        if (::unlink(path.c_str()) != 0) return path.string() + ": " + std::strerror(errno);
        fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
    }
    if (fd < 0) return path.string() + ": " + std::strerror(errno);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // The umask may have narrowed the mode; the copy keeps the source's.
    if (error == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        (void)::unlink(path.c_str());
        return path.string() + ": " + std::strerror(error);
    }
    return "";
#endif
}
// NOLINTEND(concurrency-mt-unsafe)

unsigned modeOf(const fs::path& file) {
    std::error_code error;
    const fs::perms perms = fs::status(file, error).permissions();
    if (error) return 0644;
    return static_cast<unsigned>(perms & fs::perms::mask);
}

// Copies beside the destination first and renames, so that the application never meets half a
// plug-in, and one it has loaded keeps its own copy. The rename replaces a link at the
// destination with the file itself.
std::string copyInto(const fs::path& source, const fs::path& destination) {
    const fs::path temporary = destination.string() + kTemporarySuffix;
    const std::optional<std::string> bytes = readBytes(source);
    if (!bytes) return "cannot read " + source.string();
    std::string problem = writeNewFile(temporary, *bytes, modeOf(source));
    if (!problem.empty()) return problem;
    std::error_code error;
    fs::rename(temporary, destination, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error.message();
    }
    return "";
}

// Why a path under the host folder may not be removed: a folder on the way, or the file itself,
// is a symbolic link, or the file is no plain file. Empty when it may.
std::string linkOnTheWay(const fs::path& hostFolder, const fs::path& relative) {
    fs::path at = hostFolder;
    for (const fs::path& part : relative) {
        at /= part;
        if (isLink(at)) return at.string() + " is a symbolic link";
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) return "not a plain file";
    return "";
}

}  // namespace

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

std::string windowsPlugInArchitecture(const fs::path& plugIn) {
    // The DOS header names where the PE header begins; the machine follows its signature.
    constexpr std::size_t kPeOffsetAt = 0x3c;
    constexpr std::size_t kLongestDosPart = 1u << 20;
    std::ifstream in(plugIn, std::ios::binary);
    unsigned char dos[kPeOffsetAt + 4] = {};
    if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return "";
    const std::size_t peAt = dos[kPeOffsetAt] | (dos[kPeOffsetAt + 1] << 8) |
                             (dos[kPeOffsetAt + 2] << 16) |
                             (static_cast<std::size_t>(dos[kPeOffsetAt + 3]) << 24);
    if (peAt < sizeof dos || peAt > kLongestDosPart) return "";
    unsigned char pe[6] = {};
    if (!in.seekg(static_cast<std::streamoff>(peAt)) ||
        !in.read(reinterpret_cast<char*>(pe), sizeof pe) || pe[0] != 'P' || pe[1] != 'E' ||
        pe[2] != 0 || pe[3] != 0)
        return "";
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

std::vector<fs::path> candidateHostFolders(System system, const fs::path& home,
                                           const std::optional<std::string>& override,
                                           const std::vector<fs::path>& programFolders) {
    constexpr char kEdition[] = "TheSkyX Professional Edition";
    std::vector<fs::path> candidates;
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

std::uint64_t checksum(const std::string& bytes) {
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
    constexpr std::uint64_t kPrime = 1099511628211ULL;
    std::uint64_t hash = kOffsetBasis;
    for (const char c : bytes) {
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
    if (!own.empty() && (ownFolderOnly || isDirectory(hostFolder / kCommon / own)))
        plugInFolder = kCommon / own;
    plugInFolder /= "DomePlugIns";

    for (const fs::path& folder : {plugInFolder, kListFolder}) {
        if (!isDirectory(hostFolder / folder)) {
            plan.error = (hostFolder / folder).string() + " is missing";
            if (ownFolderOnly && folder == plugInFolder) {
                plan.error += own.empty() ? ": this is not the 32-bit build of the application, "
                                            "which a 32-bit plug-in needs"
                                          : ": this is not the 64-bit build of the application, "
                                            "which a 64-bit plug-in needs";
            }
            return plan;
        }
    }
    plan.placements.push_back({"plug-in", plugIn, plugInFolder / plugIn.filename()});
    plan.placements.push_back({"hardware list", listFile, kListFolder / listFile.filename()});
    return plan;
}

fs::path manifestPath(const fs::path& hostFolder) {
    return hostFolder / kListFolder / kManifestFileName;
}

std::vector<ManifestEntry> readManifest(const fs::path& hostFolder) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(manifestPath(hostFolder));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        ManifestEntry entry;
        try {
            std::size_t used = 0;
            entry.checksum = std::stoull(line.substr(0, space), &used, 16);
            if (used != space) continue;
        } catch (const std::exception&) {
            continue;
        }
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
    if (entries.empty()) {
        fs::remove(path, error);
        return !error;
    }
    std::string text = std::string(kManifestHeader) + '\n';
    for (const ManifestEntry& entry : entries)
        text += hex(entry.checksum) + ' ' + entry.file.generic_string() + '\n';
    const fs::path temporary = path.string() + kTemporarySuffix;
    if (!writeNewFile(temporary, text, 0644).empty()) return false;
    fs::rename(temporary, path, error);
    if (error) fs::remove(temporary, error);
    return !error;
}

Outcome install(const fs::path& hostFolder, const Plan& plan, const Request& request) {
    Outcome outcome;
    std::vector<ManifestEntry> manifest = readManifest(hostFolder);
    std::vector<std::uint64_t> sourceSums;

    for (const Placement& placement : plan.placements) {
        Step step{Step::Kind::Copy, placement.what, placement.source,
                  hostFolder / placement.destination, ""};
        const std::optional<std::uint64_t> sourceSum = fileChecksum(placement.source);
        sourceSums.push_back(sourceSum.value_or(0));
        if (!sourceSum) {
            step.kind = Step::Kind::Fail;
            step.detail = "cannot read " + placement.source.string();
        } else if (isLink(step.destination)) {
            // A link was never put there by this tool, whatever it leads to.
            step.kind = request.force ? Step::Kind::Overwrite : Step::Kind::Refuse;
            step.detail =
                request.force
                    ? "a symbolic link: replaced by the file, what it leads to is untouched"
                    : "a symbolic link yorlctl did not put there; --force replaces the "
                      "link, not what it leads to";
        } else if (isPresent(step.destination)) {
            const std::optional<std::uint64_t> present = fileChecksum(step.destination);
            const ManifestEntry* ours = findEntry(manifest, placement.destination);
            if (present && (present == sourceSum || (ours && ours->checksum == *present))) {
                step.kind = Step::Kind::Replace;
            } else if (request.force) {
                step.kind = Step::Kind::Overwrite;
                step.detail =
                    ours ? "changed since yorlctl put it there" : "yorlctl did not put it there";
            } else {
                step.kind = Step::Kind::Refuse;
                step.detail = (ours ? std::string("changed since yorlctl put it there")
                                    : std::string("yorlctl did not put it there")) +
                              "; --force replaces it";
            }
        }
        if (step.kind == Step::Kind::Refuse || step.kind == Step::Kind::Fail)
            outcome.succeeded = false;
        outcome.steps.push_back(step);
    }
    if (!outcome.succeeded) {
        // Nothing is put in place beside a refusal or a failure, and the report says so.
        for (Step& step : outcome.steps) {
            if (step.kind == Step::Kind::Refuse || step.kind == Step::Kind::Fail) continue;
            step.kind = Step::Kind::Skip;
            step.detail = "left as it was, since the install cannot be done whole";
        }
        return outcome;
    }
    if (request.dryRun) return outcome;

    for (std::size_t i = 0; i < outcome.steps.size(); ++i) {
        Step& step = outcome.steps[i];
        const std::string error = copyInto(step.source, step.destination);
        if (!error.empty()) {
            step.kind = Step::Kind::Fail;
            step.detail = error;
            outcome.succeeded = false;
            continue;
        }
        const fs::path& relative = plan.placements[i].destination;
        ManifestEntry entry{sourceSums[i], relative};
        bool recorded = false;
        for (ManifestEntry& existing : manifest) {
            if (existing.file == relative) {
                existing = entry;
                recorded = true;
            }
        }
        if (!recorded) manifest.push_back(entry);
    }
    if (!writeManifest(hostFolder, manifest)) {
        outcome.succeeded = false;
        outcome.steps.push_back({Step::Kind::Fail,
                                 "record",
                                 {},
                                 manifestPath(hostFolder),
                                 "cannot write the record of what was installed"});
    }
    return outcome;
}

Outcome uninstall(const fs::path& hostFolder, const std::vector<fs::path>& installable,
                  const Request& request) {
    Outcome outcome;
    std::vector<ManifestEntry> remaining;
    for (const ManifestEntry& entry : readManifest(hostFolder)) {
        Step step{
            Step::Kind::Remove, entry.file.filename().string(), {}, hostFolder / entry.file, ""};
        bool placeable = false;
        for (const fs::path& path : installable) placeable = placeable || path == entry.file;
        const std::string link = placeable ? linkOnTheWay(hostFolder, entry.file) : "";
        if (!placeable) {
            // The record may have been edited: it names nothing an install puts there, so it is
            // not this tool's to remove, forced or not.
            step.kind = Step::Kind::Keep;
            step.detail = "not a place yorlctl install puts a file; dropped from the record";
        } else if (!link.empty()) {
            step.kind = Step::Kind::Keep;
            step.detail = link + ": yorlctl removes nothing through a link";
            remaining.push_back(entry);
        } else if (!isPresent(step.destination)) {
            step.kind = Step::Kind::Keep;
            step.detail = "not there any more";
        } else if (fileChecksum(step.destination) != entry.checksum && !request.force) {
            step.kind = Step::Kind::Keep;
            step.detail = "changed since yorlctl put it there; --force removes it";
            remaining.push_back(entry);
        }
        if (step.kind == Step::Kind::Remove && !request.dryRun) {
            std::error_code error;
            fs::remove(step.destination, error);
            if (error) {
                step.kind = Step::Kind::Fail;
                step.detail = error.message();
                outcome.succeeded = false;
                remaining.push_back(entry);
            }
        }
        outcome.steps.push_back(step);
    }
    if (!request.dryRun && !writeManifest(hostFolder, remaining)) {
        outcome.succeeded = false;
        outcome.steps.push_back({Step::Kind::Fail,
                                 "record",
                                 {},
                                 manifestPath(hostFolder),
                                 "cannot update the record of what was installed"});
    }
    return outcome;
}

const char* describe(Step::Kind kind, bool dryRun) {
    switch (kind) {
        case Step::Kind::Copy:
            return dryRun ? "would copy" : "copied";
        case Step::Kind::Replace:
            return dryRun ? "would replace" : "replaced";
        case Step::Kind::Overwrite:
            return dryRun ? "would overwrite" : "overwrote";
        case Step::Kind::Refuse:
            return "refused";
        case Step::Kind::Remove:
            return dryRun ? "would remove" : "removed";
        case Step::Kind::Keep:
            return "kept";
        case Step::Kind::Fail:
            return "failed";
        case Step::Kind::Skip:
            return dryRun ? "would not copy" : "not copied";
    }
    return "";
}

}  // namespace HostInstall

}  // namespace yorl
