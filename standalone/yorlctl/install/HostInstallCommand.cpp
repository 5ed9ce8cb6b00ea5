/*
 * Carries out an install or uninstall from options already parsed: it settles on the application's
 * folder, has HostInstall do the file work, prints the steps and turns a bad outcome into a
 * Failure. Both commands find the folder in the same way, so with the same options and environment
 * an uninstall looks where the install went. An install passes through a plan first, and an error
 * there ends it before any file is touched. Steps are printed before the Failure is thrown, so the
 * user sees which file was at fault.
 */
#include "HostInstallCommand.h"

#include <cstdlib>
#include <filesystem>

#include "CompanionFiles.h"
#include "Console.h"
#include "Failure.h"
#include "HostInstall.h"

namespace yorl {

namespace fs = std::filesystem;

namespace HostInstallCommand {

namespace {

constexpr char kHostFolderVariable[] = "YORL_HOST_DIR";

// Decided when the program is built. The answer selects both the folders searched and the stricter
// Windows rule in planInstall; a system that is neither Windows nor Apple's is treated as Linux.
HostInstall::System thisSystem() {
#if defined(_WIN32)
    return HostInstall::System::Windows;
#elif defined(__APPLE__)
    return HostInstall::System::MacOS;
#else
    return HostInstall::System::Linux;
#endif
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before threads
    // A variable set to nothing counts as unset, so an empty YORL_HOST_DIR does not become a
    // candidate.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

fs::path hostFolder(const HostInstallOptions& options, Console& console) {
    // A folder named on the command line is taken as it is, without a search; for an install,
    // planInstall still checks that it holds Resources/Common.
    if (options.hostFolder) return *options.hostFolder;
#if defined(_WIN32)
    constexpr char kHomeVariable[] = "USERPROFILE";
    // A 32-bit program sees the 64-bit Program Files only as ProgramW6432.
    std::vector<fs::path> programFolders;
    // The order decides which build is found first when both are installed: the 32-bit folder
    // comes before the 64-bit one. An unset variable gives an empty path, which
    // candidateHostFolders passes over.
    for (const char* variable : {"ProgramFiles(x86)", "ProgramW6432", "ProgramFiles"})
        programFolders.emplace_back(environment(variable).value_or(""));
#else
    constexpr char kHomeVariable[] = "HOME";
    const std::vector<fs::path> programFolders;
#endif
    // Without a home folder the path is empty and the per-user candidate is left out; the override
    // and the program folders are still tried.
    const fs::path home = environment(kHomeVariable).value_or("");
    const std::vector<fs::path> candidates = HostInstall::candidateHostFolders(
        thisSystem(), home, environment(kHostFolderVariable), programFolders);
    if (const auto found = HostInstall::findHostFolder(candidates)) {
        console.line("application folder  " + found->string());
        return *found;
    }
    std::string looked;
    for (const fs::path& candidate : candidates) looked += "\n  " + candidate.string();
    // Outside Windows the list is empty only when both variables are unset, which the message then
    // says.
    if (candidates.empty())
        looked = "\n  nowhere: neither " + std::string(kHomeVariable) + " nor " +
                 kHostFolderVariable + " is set";
    throw Failure(ExitStatus::kUsageOrSetup,
                  "cannot find the astronomy application's folder (one that holds "
                  "Resources/Common); looked in:" +
                      looked + "\nname it with --host-dir DIR or " + kHostFolderVariable +
                      "; start the application once first if it has never run for this user");
}

// The plug-in's own architecture where its file tells it (a Windows DLL); else this build's.
std::string plugInArchitecture(const fs::path& plugIn) {
    // A 32-bit DLL handled by a 64-bit yorlctl gives i386 and so goes to PlugIns, where the
    // program's own architecture would have sent it to PlugIns64. A header that cannot be read
    // falls through to the build's architecture.
    if (thisSystem() == HostInstall::System::Windows) {
        std::string architecture = HostInstall::windowsPlugInArchitecture(plugIn);
        if (!architecture.empty()) return architecture;
    }
    return HostInstall::buildArchitecture();
}

void report(const HostInstall::Outcome& outcome, bool dryRun, Console& console) {
    for (const HostInstall::Step& step : outcome.steps) {
        std::string line =
            std::string(HostInstall::describe(step.kind, dryRun)) + " " + step.what + ": ";
        // A removal has no source, so its line shows the destination alone.
        if (!step.source.empty()) line += step.source.string() + " -> ";
        line += step.destination.string();
        if (!step.detail.empty()) line += "  (" + step.detail + ")";
        // Refusals and failures go out as errors, the other steps as ordinary lines, all in the
        // order of the steps.
        if (step.kind == HostInstall::Step::Kind::Refuse ||
            step.kind == HostInstall::Step::Kind::Fail)
            console.error(line);
        else
            console.line(line);
    }
}

}  // namespace

void install(const HostInstallOptions& options, const CompanionFiles& files, Console& console) {
    const fs::path folder = hostFolder(options, console);
    const HostInstall::Request request{options.dryRun, options.force};
    const HostInstall::Plan plan = HostInstall::planInstall(
        folder, files.plugIn, files.listFile, plugInArchitecture(files.plugIn), thisSystem());
    if (!plan.error.empty()) throw Failure(ExitStatus::kUsageOrSetup, plan.error);
    const HostInstall::Outcome outcome = HostInstall::install(folder, plan, request);
    report(outcome, options.dryRun, console);
    if (!outcome.succeeded) {
        // A refusal stops the whole install before the first copy, so only then can the message
        // say that nothing changed. After a plain failure one file may already be in place. A dry
        // run has its own wording, which comes before both.
        bool refused = false;
        for (const HostInstall::Step& step : outcome.steps)
            refused = refused || step.kind == HostInstall::Step::Kind::Refuse;
        throw Failure(ExitStatus::kOperationFailed, options.dryRun ? "the install would fail"
                                                    : refused ? "nothing was installed or changed"
                                                              : "the install did not complete");
    }
    if (!options.dryRun) {
        console.line(
            "restart the application, then choose \"Quorvel\", \"YORL RoR "
            "controller\" in its dome setup (Telescope > Dome > Choose...)");
    }
}

// Only the names of the companion files are used here, to work out where an install may have put
// them; the files themselves are not opened by this function.
void uninstall(const HostInstallOptions& options, const CompanionFiles& files, Console& console) {
    const fs::path folder = hostFolder(options, console);
    const HostInstall::Request request{options.dryRun, options.force};
    const HostInstall::Outcome outcome =
        HostInstall::uninstall(folder,
                               HostInstall::installablePaths(fs::path(files.plugIn).filename(),
                                                             fs::path(files.listFile).filename()),
                               request);
    // Nothing recorded is not an error: the command says so and returns normally, so a second
    // uninstall does not fail.
    if (outcome.steps.empty()) {
        console.line("nothing is recorded as installed in " + folder.string());
        return;
    }
    report(outcome, options.dryRun, console);
    if (!outcome.succeeded) throw Failure(ExitStatus::kOperationFailed, "uninstall is incomplete");
}

}  // namespace HostInstallCommand

}  // namespace yorl
