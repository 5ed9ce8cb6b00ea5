#include "CompanionFiles.h"

#include <filesystem>
#include <system_error>

// Set by the build from the install layout; the defaults suit a tree laid out by hand.
#ifndef YORL_PLUGIN_FILE_NAME
#define YORL_PLUGIN_FILE_NAME "libYORL.so"
#endif
#ifndef YORL_LIST_FILE_NAME
#define YORL_LIST_FILE_NAME "domelist YORL.txt"
#endif
#ifndef YORL_INSTALLED_PLUGIN_DIR
#define YORL_INSTALLED_PLUGIN_DIR "../lib/yorl"
#endif
#ifndef YORL_INSTALLED_SIMULATOR_DIR
#define YORL_INSTALLED_SIMULATOR_DIR "."
#endif
#ifndef YORL_INSTALLED_DATA_DIR
#define YORL_INSTALLED_DATA_DIR "../share/yorl"
#endif

namespace yorl {

std::string findCompanion(const std::string& folder, const std::vector<std::string>& relatives,
                          const std::string& fileName) {
    const std::filesystem::path base(folder);
    std::string first;
    for (const std::string& relative : relatives) {
        const std::filesystem::path candidate = (base / relative / fileName).lexically_normal();
        if (first.empty()) first = candidate.string();
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) return candidate.string();
    }
    return first;
}

CompanionFiles companionFilesOf(const std::string& folder) {
    // Beside yorlctl first: the build tree, or a tree that keeps everything in one folder.
    CompanionFiles files;
    files.plugIn = findCompanion(folder, {".", YORL_INSTALLED_PLUGIN_DIR}, YORL_PLUGIN_FILE_NAME);
    files.simulator = findCompanion(folder, {".", YORL_INSTALLED_SIMULATOR_DIR}, "yorl-sim");
    files.listFile = findCompanion(folder, {".", YORL_INSTALLED_DATA_DIR}, YORL_LIST_FILE_NAME);
    return files;
}

}  // namespace yorl
