// The install and the uninstall, step by step: what each file is found to be, what is done to it,
// and the words in which each step is told.
#include <algorithm>
#include <system_error>

#include "HostInstall.h"
#include "InstallFileSystem.h"

namespace yorl {

namespace fs = std::filesystem;

namespace HostInstall {

namespace {

// Looks an entry up by its path relative to the host folder, which is how the manifest and the
// placements both name a file. The pointer leads into the caller's vector, so it holds only until
// that vector changes; null means the manifest has no such entry.
const ManifestEntry* findEntry(const std::vector<ManifestEntry>& manifest, const fs::path& file) {
    for (const ManifestEntry& entry : manifest)
        if (entry.file == file) return &entry;
    return nullptr;
}

// status() follows links, so a linked source gives the mode of the file it leads to. A mode that
// cannot be had becomes 0644.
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
    // The suffix goes on the full destination path, so the temporary lies in the destination's own
    // folder and the rename does not have to carry the file to another folder.
    const fs::path temporary = destination.string() + kTemporarySuffix;
    // The source is read whole before anything is written, so one that cannot be read leaves no
    // temporary and an unchanged destination.
    const std::optional<std::string> bytes = readBytes(source);
    if (!bytes) return "cannot read " + source.string();
    std::string problem = writeNewFile(temporary, *bytes, modeOf(source));
    if (!problem.empty()) return problem;
    std::error_code error;
    fs::rename(temporary, destination, error);
    if (error) {
        // A second error code keeps the cleanup from overwriting the rename's error, which is the
        // one to report.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error.message();
    }
    return "";
}

// Why a path under the host folder may not be removed: a folder on the way, or the file itself,
// is a symbolic link, or the file is no plain file. Empty when it may.
std::string linkOnTheWay(const fs::path& hostFolder, const fs::path& relative) {
    // Only the parts below the host folder are tested, so the folder itself may be a link. For
    // a/b/c the loop tests hostFolder/a, then hostFolder/a/b, then hostFolder/a/b/c.
    fs::path at = hostFolder;
    for (const fs::path& part : relative) {
        at /= part;
        if (isLink(at)) return at.string() + " is a symbolic link";
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    // A missing file passes here with an empty answer; uninstall tells that case apart afterwards
    // with isPresent.
    if (fs::exists(status) && !fs::is_regular_file(status)) return "not a plain file";
    return "";
}

}  // namespace

// Works in two passes: the first decides a step for each placement and copies nothing, the second
// copies once no step is Refuse or Fail. The steps, sourceSums and plan.placements share one
// order, because the second pass pairs them by index.
Outcome install(const fs::path& hostFolder, const Plan& plan, const Request& request) {
    Outcome outcome;
    std::vector<ManifestEntry> manifest = readManifest(hostFolder);
    std::vector<std::uint64_t> sourceSums;

    for (const Placement& placement : plan.placements) {
        Step step{Step::Kind::Copy, placement.what, placement.source,
                  hostFolder / placement.destination, ""};
        const std::optional<std::uint64_t> sourceSum = fileChecksum(placement.source);
        // The 0 for an unreadable source only keeps the indexes in line. It never reaches the
        // manifest, because that step's Fail ends the install before the second pass.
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
            // A file may be replaced unforced if it equals the source or is still what was
            // recorded. With 10 recorded and 20 in the source, a file with checksum 10 or 20 gives
            // Replace, while 30 was changed by someone and needs force. A file whose checksum
            // cannot be had counts as foreign.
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
    // Leaves with the steps as decided, before a file or the manifest is touched; a refusal has
    // already been reported above, so a dry run shows it too.
    if (request.dryRun) return outcome;

    for (std::size_t i = 0; i < outcome.steps.size(); ++i) {
        Step& step = outcome.steps[i];
        const std::string error = copyInto(step.source, step.destination);
        if (!error.empty()) {
            step.kind = Step::Kind::Fail;
            step.detail = error;
            outcome.succeeded = false;
            // The other copies still go on. Skipping the manifest update leaves an earlier entry
            // for this file with its old checksum.
            continue;
        }
        const fs::path& relative = plan.placements[i].destination;
        ManifestEntry entry{sourceSums[i], relative};
        bool recorded = false;
        // An entry for the same path is updated in place, so installing again does not add a
        // second one.
        for (ManifestEntry& existing : manifest) {
            if (existing.file == relative) {
                existing = entry;
                recorded = true;
            }
        }
        if (!recorded) manifest.push_back(entry);
    }
    // Written even after a failed copy, so that the files that did arrive are on record for a
    // later uninstall.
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

// Walks the manifest and gives each entry a Remove step, which the checks below may turn into
// Keep. What goes into remaining becomes the new manifest: files still in place that a later run
// may remove.
Outcome uninstall(const fs::path& hostFolder, const std::vector<fs::path>& installable,
                  const Request& request) {
    Outcome outcome;
    std::vector<ManifestEntry> remaining;
    for (const ManifestEntry& entry : readManifest(hostFolder)) {
        Step step{
            Step::Kind::Remove, entry.file.filename().string(), {}, hostFolder / entry.file, ""};
        bool placeable = false;
        for (const fs::path& path : installable) placeable = placeable || path == entry.file;
        // Tested before the checksum and without asking for force, so force does not remove
        // through a link either.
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
            // Not added to remaining, so a file already gone drops out of the record.
            step.kind = Step::Kind::Keep;
            step.detail = "not there any more";
        } else if (fileChecksum(step.destination) != entry.checksum && !request.force) {
            step.kind = Step::Kind::Keep;
            step.detail = "changed since yorlctl put it there; --force removes it";
            remaining.push_back(entry);
        }
        if (step.kind == Step::Kind::Remove && !request.dryRun) {
            std::error_code error;
            // Still a Remove step if the file vanished since the check, since remove() reports
            // that as no error.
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

// Refuse, Keep and Fail read the same in a dry run, as nothing would have been done for them in a
// real one.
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
