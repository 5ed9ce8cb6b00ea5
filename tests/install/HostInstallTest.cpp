// Putting the plug-in into the astronomy application's folder and taking it out again, on folders
// made to look like the application's.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CompanionFiles.h"
#include "HostInstall.h"
#include "ScratchFolder.h"

namespace yorl {

namespace fs = std::filesystem;
using HostInstall::Step;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const fs::path kCommon = fs::path("Resources") / "Common";
const fs::path kLists = kCommon / "Miscellaneous Files";

// The application's folder as a fresh install leaves it, with the given plug-in folders, and a
// build's plug-in and list file to install from.
class HostFolderTest : public ::testing::Test {
protected:
    void makeHost(const std::vector<std::string>& plugInFolders) {
        for (const std::string& folder : plugInFolders)
            fs::create_directories(host() / kCommon / folder / "DomePlugIns");
        fs::create_directories(host() / kLists);
        writeText(host() / kLists / "domelist Other.txt", "someone else's list\n");
    }

    fs::path host() const { return scratch.path() / "TheSkyX Professional Edition"; }
    fs::path plugIn() const { return scratch.path() / "build" / "libYORL.so"; }
    fs::path listFile() const { return scratch.path() / "build" / "domelist YORL.txt"; }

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

    static std::vector<Step::Kind> kinds(const HostInstall::Outcome& outcome) {
        std::vector<Step::Kind> result;
        for (const Step& step : outcome.steps) result.push_back(step.kind);
        return result;
    }

    fs::path installedPlugIn(const std::string& folder = "PlugIns64") const {
        return host() / kCommon / folder / "DomePlugIns" / "libYORL.so";
    }
    fs::path installedList() const { return host() / kLists / "domelist YORL.txt"; }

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

TEST(HostInstallNames, ArchitectureFolders) {
    const struct {
        const char* architecture;
        const char* folder;
    } cases[] = {
        {"x86_64", "PlugIns64"},
        {"amd64", "PlugIns64"},
        {"aarch64", "PlugInsARM64"},
        {"arm64", "PlugInsARM64"},
        {"armhf", "PlugInsARM32"},
        {"armv7l", "PlugInsARM32"},
        {"i386", ""},
        {"riscv64", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostInstall::architectureFolder(c.architecture), c.folder) << c.architecture;
    EXPECT_NE(HostInstall::architectureFolder(HostInstall::buildArchitecture()), "")
        << "this build's own architecture, " << HostInstall::buildArchitecture();
}

TEST(HostInstallNames, CandidateFoldersPerSystem) {
    using HostInstall::System;
    const fs::path home = "/home/observer";
    const std::string edition = "TheSkyX Professional Edition";
    const struct {
        System system;
        fs::path expected;
    } cases[] = {
        {System::Linux, home / edition},
        {System::MacOS, home / "Library/Application Support/Software Bisque" / edition},
        {System::Windows, home / "Documents/Software Bisque" / edition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        EXPECT_EQ(HostInstall::candidateHostFolders(c.system, home, std::nullopt),
                  std::vector<fs::path>{c.expected});
        // The variable comes first; an empty one counts as unset.
        EXPECT_EQ(HostInstall::candidateHostFolders(c.system, home, std::string("/srv/sky")),
                  (std::vector<fs::path>{"/srv/sky", c.expected}));
        EXPECT_EQ(HostInstall::candidateHostFolders(c.system, home, std::string()),
                  std::vector<fs::path>{c.expected});
    }
    EXPECT_EQ(HostInstall::candidateHostFolders(System::Linux, "", std::nullopt),
              std::vector<fs::path>{});
}

// Windows installs the application under Program Files: after the user's Documents, each program
// folder is tried once, and only Windows looks there.
TEST(HostInstallNames, WindowsAlsoLooksUnderProgramFiles) {
    using HostInstall::System;
    const fs::path home = "C:/Users/observer";
    const fs::path x86 = "C:/Program Files (x86)";
    const fs::path x64 = "C:/Program Files";
    const fs::path edition = fs::path("Software Bisque") / "TheSkyX Professional Edition";
    EXPECT_EQ(
        HostInstall::candidateHostFolders(System::Windows, home, std::nullopt, {x86, x64, "", x64}),
        (std::vector<fs::path>{home / "Documents" / edition, x86 / edition, x64 / edition}));
    EXPECT_EQ(HostInstall::candidateHostFolders(System::Windows, "", std::string("D:/Sky"), {x86}),
              (std::vector<fs::path>{"D:/Sky", x86 / edition}));
    EXPECT_EQ(
        HostInstall::candidateHostFolders(System::Linux, "/home/observer", std::nullopt, {x86}),
        std::vector<fs::path>{"/home/observer/TheSkyX Professional Edition"});
}

// The architecture of a Windows plug-in is read off its PE header: the DOS header's pointer at
// 0x3c, the "PE\0\0" signature there, and the machine after it.
TEST(HostInstallNames, ReadsAWindowsPlugInsArchitectureOffItsHeader) {
    const auto peFile = [](std::uint32_t peAt, const std::string& signature,
                           std::uint16_t machine) {
        std::string bytes(peAt + 6, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>((peAt >> (8 * i)) & 0xff);
        if (peAt + 4 <= bytes.size()) bytes.replace(peAt, 4, signature);
        bytes[peAt + 4] = static_cast<char>(machine & 0xff);
        bytes[peAt + 5] = static_cast<char>(machine >> 8);
        return bytes;
    };
    const std::string pe("PE\0\0", 4);
    const struct {
        const char* name;
        std::string bytes;
        const char* architecture;
    } cases[] = {
        {"x64", peFile(0x80, pe, 0x8664), "x86_64"},
        {"x86", peFile(0x80, pe, 0x014c), "i386"},
        {"arm64", peFile(0x100, pe, 0xaa64), "aarch64"},
        {"another machine", peFile(0x80, pe, 0x01c4), ""},
        {"no PE signature", peFile(0x80, std::string("NE\0\0", 4), 0x8664), ""},
        {"a pointer into the DOS header", peFile(0x3c, pe, 0x8664), ""},
        {"an ELF file",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(120, '\0'),
         ""},
        {"cut short", std::string("MZ"), ""},
    };
    ScratchFolder scratch{"yorl-pe-test"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / "libYORL.dll";
        writeText(file, c.bytes);
        EXPECT_EQ(HostInstall::windowsPlugInArchitecture(file), c.architecture);
    }
    EXPECT_EQ(HostInstall::windowsPlugInArchitecture(scratch.path() / "absent.dll"), "");
}

TEST_F(HostFolderTest, FindsTheFirstCandidateThatHoldsResourcesCommon) {
    const fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty / "Resources");  // no Common below it
    makeHost({"PlugIns"});
    EXPECT_EQ(HostInstall::findHostFolder({scratch.path() / "absent", empty, host()}), host());
    EXPECT_EQ(HostInstall::findHostFolder({empty}), std::nullopt);
}

TEST(HostInstallChecksum, KnownValues) {
    // FNV-1a 64-bit reference values.
    EXPECT_EQ(HostInstall::checksum(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(HostInstall::checksum("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(HostInstall::checksum("foobar"), 0x85944171f73967e8ULL);
}

TEST_F(HostFolderTest, ChoosesTheArchitecturesOwnFolderWhenTheApplicationHasIt) {
    const struct {
        std::vector<std::string> folders;
        const char* architecture;
        const char* chosen;
    } cases[] = {
        {{"PlugIns", "PlugIns64", "PlugInsARM32", "PlugInsARM64"}, "x86_64", "PlugIns64"},
        {{"PlugIns", "PlugIns64", "PlugInsARM32", "PlugInsARM64"}, "aarch64", "PlugInsARM64"},
        {{"PlugIns", "PlugIns64", "PlugInsARM32", "PlugInsARM64"}, "armhf", "PlugInsARM32"},
        {{"PlugIns"}, "aarch64", "PlugIns"},
        {{"PlugIns", "PlugIns64"}, "armhf", "PlugIns"},
        {{"PlugIns", "PlugInsARM64"}, "i386", "PlugIns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.architecture) + " into " + c.chosen);
        fs::remove_all(host());
        makeHost(c.folders);
        const HostInstall::Plan p = plan(c.architecture);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.placements.size(), 2u);
        EXPECT_EQ(p.placements[0].source, plugIn());
        EXPECT_EQ(p.placements[0].destination, kCommon / c.chosen / "DomePlugIns" / "libYORL.so");
        EXPECT_EQ(p.placements[1].source, listFile());
        EXPECT_EQ(p.placements[1].destination, kLists / "domelist YORL.txt");
    }
}

// The Windows application loads a plug-in of its own architecture from its own folder alone: a
// 64-bit plug-in has no place in an application that lacks PlugIns64, nor a 32-bit one in one
// that lacks PlugIns.
TEST_F(HostFolderTest, OnWindowsChoosesTheArchitecturesOwnFolderOrNone) {
    using HostInstall::System;
    const struct {
        std::vector<std::string> folders;
        const char* architecture;
        const char* chosen;  // null: refused
    } cases[] = {
        {{"PlugIns", "PlugIns64"}, "x86_64", "PlugIns64"},
        {{"PlugIns", "PlugIns64"}, "i386", "PlugIns"},
        {{"PlugIns64"}, "x86_64", "PlugIns64"},
        {{"PlugIns"}, "x86_64", nullptr},
        {{"PlugIns64"}, "i386", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.architecture) +
                     (c.chosen ? std::string(" into ") + c.chosen : std::string(" refused")));
        fs::remove_all(host());
        makeHost(c.folders);
        const HostInstall::Plan p =
            HostInstall::planInstall(host(), plugIn(), listFile(), c.architecture, System::Windows);
        if (c.chosen == nullptr) {
            EXPECT_TRUE(p.placements.empty());
            EXPECT_NE(p.error.find("DomePlugIns is missing: this is not the"), std::string::npos)
                << p.error;
            continue;
        }
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.placements.size(), 2u);
        EXPECT_EQ(p.placements[0].destination, kCommon / c.chosen / "DomePlugIns" / "libYORL.so");
    }
}

TEST_F(HostFolderTest, RefusesAFolderThatIsNotTheApplications) {
    EXPECT_NE(plan().error.find("holds no Resources/Common"), std::string::npos) << plan().error;
    fs::create_directories(host() / kCommon / "PlugIns64" / "DomePlugIns");
    EXPECT_NE(plan().error.find("Miscellaneous Files is missing"), std::string::npos)
        << plan().error;
    fs::create_directories(host() / kLists);
    fs::remove(host() / kCommon / "PlugIns64" / "DomePlugIns");
    EXPECT_NE(plan().error.find("DomePlugIns is missing"), std::string::npos) << plan().error;
}

TEST_F(HostFolderTest, InstallsIntoAFreshFolderAndRecordsWhatItPutThere) {
    makeHost({"PlugIns", "PlugIns64"});

    const HostInstall::Outcome outcome = install();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Copy, Step::Kind::Copy}));
    EXPECT_EQ(outcome.steps[0].destination, installedPlugIn());
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, first build");
    EXPECT_EQ(readText(installedList()), readText(listFile()));
    EXPECT_FALSE(fs::exists(host() / kCommon / "PlugIns" / "DomePlugIns" / "libYORL.so"));

    const std::vector<HostInstall::ManifestEntry> manifest = HostInstall::readManifest(host());
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0].file, kCommon / "PlugIns64" / "DomePlugIns" / "libYORL.so");
    EXPECT_EQ(manifest[0].checksum, HostInstall::checksum("plug-in, first build"));
    EXPECT_EQ(manifest[1].file, kLists / "domelist YORL.txt");
    EXPECT_EQ(manifest[1].checksum, HostInstall::checksum(readText(listFile())));
}

TEST_F(HostFolderTest, ADryRunSaysWhatItWouldDoAndTouchesNothing) {
    makeHost({"PlugIns64"});

    const HostInstall::Outcome outcome = install({true, false});

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Copy, Step::Kind::Copy}));
    EXPECT_FALSE(fs::exists(installedPlugIn()));
    EXPECT_FALSE(fs::exists(installedList()));
    EXPECT_FALSE(fs::exists(HostInstall::manifestPath(host())));
    EXPECT_STREQ(HostInstall::describe(Step::Kind::Copy, true), "would copy");
}

TEST_F(HostFolderTest, ReplacesItsOwnEarlierInstall) {
    makeHost({"PlugIns64"});
    ASSERT_TRUE(install().succeeded);
    writeText(plugIn(), "plug-in, second build");

    const HostInstall::Outcome outcome = install();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Replace, Step::Kind::Replace}));
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, second build");
    const auto manifest = HostInstall::readManifest(host());
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0].checksum, HostInstall::checksum("plug-in, second build"));
}

// A file of the same name that this tool did not put there, or that changed since it did, is
// someone's: left alone, and with it every other file of the install, unless forced.
TEST_F(HostFolderTest, LeavesSomeoneElsesFileAloneUnlessForced) {
    const struct {
        const char* name;
        bool installFirst;
        bool force;
        Step::Kind plugInStep;
    } cases[] = {
        {"a foreign plug-in", false, false, Step::Kind::Refuse},
        {"a foreign plug-in, forced", false, true, Step::Kind::Overwrite},
        {"our plug-in changed since", true, false, Step::Kind::Refuse},
        {"our plug-in changed since, forced", true, true, Step::Kind::Overwrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(host());
        makeHost({"PlugIns64"});
        if (c.installFirst) {
            ASSERT_TRUE(install().succeeded);
        }
        writeText(installedPlugIn(), "another build of a plug-in of this name");

        const HostInstall::Outcome outcome = install({false, c.force});

        ASSERT_EQ(outcome.steps.size(), 2u);
        EXPECT_EQ(outcome.steps[0].kind, c.plugInStep);
        EXPECT_EQ(outcome.succeeded, c.force);
        if (c.force) {
            EXPECT_EQ(readText(installedPlugIn()), "plug-in, first build");
            EXPECT_EQ(HostInstall::readManifest(host()).size(), 2u);
        } else {
            EXPECT_NE(outcome.steps[0].detail.find("--force"), std::string::npos);
            EXPECT_EQ(readText(installedPlugIn()), "another build of a plug-in of this name");
            EXPECT_EQ(fs::exists(installedList()), c.installFirst) << "nothing more was copied";
            EXPECT_EQ(outcome.steps[1].kind, Step::Kind::Skip) << "reported as left alone";
        }
    }
}

TEST_F(HostFolderTest, AFileWithTheSameBytesIsNoConflict) {
    makeHost({"PlugIns64"});
    writeText(installedPlugIn(), readText(plugIn()));

    const HostInstall::Outcome outcome = install();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Replace, Step::Kind::Copy}));
}

TEST_F(HostFolderTest, FailsWhenTheBuildsFilesAreMissing) {
    makeHost({"PlugIns64"});
    fs::remove(plugIn());

    const HostInstall::Outcome outcome = install();

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.steps[0].kind, Step::Kind::Fail);
    EXPECT_FALSE(fs::exists(installedList())) << "half an install is worse than none";
}

TEST_F(HostFolderTest, UninstallRemovesExactlyWhatTheInstallPutThere) {
    makeHost({"PlugIns64"});
    const fs::path neighbour = host() / kCommon / "PlugIns64" / "DomePlugIns" / "libOther.so";
    writeText(neighbour, "another plug-in");
    ASSERT_TRUE(install().succeeded);

    const HostInstall::Outcome dryRun = uninstall({true, false});
    EXPECT_EQ(kinds(dryRun), (std::vector<Step::Kind>{Step::Kind::Remove, Step::Kind::Remove}));
    EXPECT_TRUE(fs::exists(installedPlugIn()));

    const HostInstall::Outcome outcome = uninstall();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Remove, Step::Kind::Remove}));
    EXPECT_FALSE(fs::exists(installedPlugIn()));
    EXPECT_FALSE(fs::exists(installedList()));
    EXPECT_FALSE(fs::exists(HostInstall::manifestPath(host())));
    EXPECT_EQ(readText(neighbour), "another plug-in");
    EXPECT_EQ(readText(host() / kLists / "domelist Other.txt"), "someone else's list\n");
    EXPECT_TRUE(fs::is_directory(host() / kCommon / "PlugIns64" / "DomePlugIns"));

    EXPECT_TRUE(uninstall().steps.empty()) << "nothing left to remove";
}

TEST_F(HostFolderTest, UninstallKeepsAFileChangedSinceUnlessForced) {
    makeHost({"PlugIns64"});
    ASSERT_TRUE(install().succeeded);
    writeText(installedPlugIn(), "replaced by hand");

    const HostInstall::Outcome kept = uninstall();

    EXPECT_EQ(kinds(kept), (std::vector<Step::Kind>{Step::Kind::Keep, Step::Kind::Remove}));
    EXPECT_EQ(readText(installedPlugIn()), "replaced by hand");
    ASSERT_EQ(HostInstall::readManifest(host()).size(), 1u) << "still recorded as ours";

    const HostInstall::Outcome forced = uninstall({false, true});

    EXPECT_EQ(kinds(forced), (std::vector<Step::Kind>{Step::Kind::Remove}));
    EXPECT_FALSE(fs::exists(installedPlugIn()));
    EXPECT_FALSE(fs::exists(HostInstall::manifestPath(host())));
}

TEST_F(HostFolderTest, UninstallForgetsAFileThatIsGoneAlready) {
    makeHost({"PlugIns64"});
    ASSERT_TRUE(install().succeeded);
    fs::remove(installedList());

    const HostInstall::Outcome outcome = uninstall();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Remove, Step::Kind::Keep}));
    EXPECT_FALSE(fs::exists(HostInstall::manifestPath(host())));
}

// The record lives in a folder others may write to: whatever it says, only files inside the
// application's folder are ever removed.
TEST_F(HostFolderTest, AManifestNeverReachesOutsideTheApplicationsFolder) {
    makeHost({"PlugIns64"});
    const fs::path outside = scratch.path() / "precious.txt";
    writeText(outside, "keep me");
    std::ostringstream hex;
    hex << std::hex << std::setw(16) << std::setfill('0') << HostInstall::checksum("keep me");
    const std::string sum = hex.str();
    writeText(HostInstall::manifestPath(host()),
              "# comment\n" + sum + " ../precious.txt\n" + sum + " " + outside.string() + "\n" +
                  sum + " Resources/../../precious.txt\nnot-a-number file\n\n");

    EXPECT_TRUE(HostInstall::readManifest(host()).empty());
    uninstall({false, true});
    EXPECT_EQ(readText(outside), "keep me");
}

// An edited record naming a file of the application's own, with the right checksum, or a file
// reached through a link inside the folder, removes nothing, forced or not.
TEST_F(HostFolderTest, UninstallRemovesOnlyAtThePathsInstallPlacesAndNeverThroughALink) {
    makeHost({"PlugIns64"});
    const fs::path outside = scratch.path() / "elsewhere";
    writeText(outside / "DomePlugIns" / "libYORL.so", "a file outside");
    fs::create_directory_symlink(outside, host() / kCommon / "PlugInsARM64");
    const fs::path hostsOwn = host() / kLists / "domelist Other.txt";
    writeText(host() / kCommon / "PlugIns64" / "DomePlugIns" / "libOther.so", "another plug-in");
    writeText(scratch.path() / "target.txt", "linked to");
    fs::create_symlink(scratch.path() / "target.txt", installedList());
    recordAsInstalled({
        {"Resources/Common/PlugInsARM64/DomePlugIns/libYORL.so", "a file outside"},
        {"Resources/Common/Miscellaneous Files/domelist Other.txt", "someone else's list\n"},
        {"Resources/Common/PlugIns64/DomePlugIns/libOther.so", "another plug-in"},
        {"Resources/Common/Miscellaneous Files/domelist YORL.txt", "linked to"},
    });

    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "not forced");
        const HostInstall::Outcome outcome = uninstall({false, force});
        for (const Step& step : outcome.steps) {
            EXPECT_EQ(step.kind, Step::Kind::Keep) << step.destination << ": " << step.detail;
        }
    }
    EXPECT_EQ(readText(outside / "DomePlugIns" / "libYORL.so"), "a file outside");
    EXPECT_EQ(readText(hostsOwn), "someone else's list\n");
    EXPECT_EQ(readText(host() / kCommon / "PlugIns64" / "DomePlugIns" / "libOther.so"),
              "another plug-in");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(installedList())));
    EXPECT_EQ(readText(scratch.path() / "target.txt"), "linked to");
}

// A link planted at the temporary name, or at the destination, never has the plug-in written
// into what it leads to: the temporary file is made anew and the destination becomes the file.
TEST_F(HostFolderTest, InstallNeverWritesThroughALink) {
    makeHost({"PlugIns64"});
    const fs::path victim = scratch.path() / "victim.txt";
    writeText(victim, "not to be overwritten");
    fs::create_symlink(victim, installedPlugIn().string() + ".yorl-new");
    fs::create_symlink(victim, HostInstall::manifestPath(host()).string() + ".yorl-new");

    ASSERT_TRUE(install().succeeded);
    EXPECT_EQ(readText(victim), "not to be overwritten");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(installedPlugIn())));
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, first build");
    EXPECT_FALSE(fs::exists(fs::symlink_status(installedPlugIn().string() + ".yorl-new")));
    EXPECT_EQ(HostInstall::readManifest(host()).size(), 2u);

    // A link at the destination is refused, then replaced by the file when forced.
    fs::remove(installedPlugIn());
    fs::create_symlink(victim, installedPlugIn());
    const HostInstall::Outcome refused = install();
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(kinds(refused), (std::vector<Step::Kind>{Step::Kind::Refuse, Step::Kind::Skip}));
    const HostInstall::Outcome forced = install({false, true});
    ASSERT_TRUE(forced.succeeded);
    EXPECT_EQ(forced.steps[0].kind, Step::Kind::Overwrite);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(installedPlugIn())));
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, first build");
    EXPECT_EQ(readText(victim), "not to be overwritten");
}

TEST_F(HostFolderTest, TheCopyKeepsTheSourcesPermissions) {
    makeHost({"PlugIns64"});
    fs::permissions(plugIn(), fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    ASSERT_TRUE(install().succeeded);
    EXPECT_EQ(fs::status(installedPlugIn()).permissions(), fs::status(plugIn()).permissions());
}

TEST_F(HostFolderTest, CompanionsAreFoundBesideFirstThenInTheInstalledTree) {
    const fs::path bin = scratch.path() / "prefix" / "bin";
    const fs::path lib = scratch.path() / "prefix" / "lib" / "yorl";
    fs::create_directories(bin);
    const std::vector<std::string> relatives{".", "../lib/yorl"};

    EXPECT_EQ(findCompanion(bin.string(), relatives, "libYORL.so"), (bin / "libYORL.so").string())
        << "with neither there, the first place looked at";
    writeText(lib / "libYORL.so", "installed");
    EXPECT_EQ(findCompanion(bin.string(), relatives, "libYORL.so"), (lib / "libYORL.so").string());
    writeText(bin / "libYORL.so", "built beside");
    EXPECT_EQ(findCompanion(bin.string(), relatives, "libYORL.so"), (bin / "libYORL.so").string());
}

}  // namespace

}  // namespace yorl
