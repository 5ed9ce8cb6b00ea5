// The fixture of the install's tests: the astronomy application's folder made to look as a fresh
// install leaves it, in a scratch folder, beside a build's plug-in and list file to install from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HostInstall.h"
#include "ScratchFolder.h"

namespace yorl {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline const std::filesystem::path kCommon = std::filesystem::path("Resources") / "Common";
inline const std::filesystem::path kLists = kCommon / "Miscellaneous Files";

// The application's folder as a fresh install leaves it, with the given plug-in folders, and a
// build's plug-in and list file to install from.
class HostFolderTest : public ::testing::Test {
protected:
    void makeHost(const std::vector<std::string>& plugInFolders) {
        for (const std::string& folder : plugInFolders)
            std::filesystem::create_directories(host() / kCommon / folder / "DomePlugIns");
        std::filesystem::create_directories(host() / kLists);
        writeText(host() / kLists / "domelist Other.txt", "someone else's list\n");
    }

    std::filesystem::path host() const { return scratch.path() / "TheSkyX Professional Edition"; }
    std::filesystem::path plugIn() const { return scratch.path() / "build" / "libYORL.so"; }
    std::filesystem::path listFile() const {
        return scratch.path() / "build" / "domelist YORL.txt";
    }

    void SetUp() override {
        writeText(plugIn(), "plug-in, first build");
        writeText(listFile(), "2|Quorvel|YORL RoR controller|| |libYORL|Olvenar|1|1|1|\n");
    }

    HostInstall::Plan plan(const std::string& architecture = "x86_64") const {
        return HostInstall::planInstall(host(), plugIn(), listFile(), architecture);
    }

    HostInstall::Outcome install(HostInstall::Request request = {}) const {
        const HostInstall::Plan p = plan();
        EXPECT_EQ(p.error, "");
        return HostInstall::install(host(), p, request);
    }

    static std::vector<HostInstall::Step::Kind> kinds(const HostInstall::Outcome& outcome) {
        std::vector<HostInstall::Step::Kind> result;
        for (const HostInstall::Step& step : outcome.steps) result.push_back(step.kind);
        return result;
    }

    std::filesystem::path installedPlugIn(const std::string& folder = "PlugIns64") const {
        return host() / kCommon / folder / "DomePlugIns" / "libYORL.so";
    }
    std::filesystem::path installedList() const { return host() / kLists / "domelist YORL.txt"; }

    HostInstall::Outcome uninstall(HostInstall::Request request = {}) const {
        return HostInstall::uninstall(
            host(), HostInstall::installablePaths("libYORL.so", "domelist YORL.txt"), request);
    }

    // A record that names these files with their present checksums, as an edited one could.
    void recordAsInstalled(const std::vector<std::pair<std::string, std::string>>& files) const {
        std::string text = "# files yorlctl install put here\n";
        for (const auto& [relative, bytes] : files) {
            std::ostringstream hex;
            hex << std::hex << std::setw(16) << std::setfill('0') << HostInstall::checksum(bytes);
            text += hex.str() + " " + relative + "\n";
        }
        writeText(HostInstall::manifestPath(host()), text);
    }

    ScratchFolder scratch{"yorl-install-test"};
};

}  // namespace yorl
