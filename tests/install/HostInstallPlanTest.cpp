// Where the plug-in goes: the folder for each architecture and system, the application's folder
// found among the candidates or refused, and the build's files found beside the tool first.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CompanionFiles.h"
#include "HostInstall.h"
#include "HostInstallFixture.h"
#include "ScratchFolder.h"

namespace yorl {

namespace fs = std::filesystem;

namespace {

// Checks how the install decides where its files come from and go to, before anything is copied.
// The plain tests call the lookups by themselves: architecture name to plug-in folder, system and
// home to candidate folders, PE header bytes to architecture name. The fixture's tests lay out
// folders in a scratch folder and run findHostFolder, planInstall or findCompanion on them. A plan
// that can't be carried out comes back with an error text, so the tests check that text before
// they index the placements. An empty string is the lookups' answer for an architecture they don't
// know.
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
    // The name this build reports for itself must be one the table knows, or a plug-in built here
    // would have no folder of its own.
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
        // The empty string must add no candidate: the result is the same single folder as with no
        // variable at all.
        EXPECT_EQ(HostInstall::candidateHostFolders(c.system, home, std::string()),
                  std::vector<fs::path>{c.expected});
    }
    // With neither a home nor the variable there is nothing to build a path from, so the list is
    // empty rather than holding a relative path.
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
    // The program folders go in as x86, x64, an empty one and x64 again. The empty one is dropped
    // and the repeat is not tried twice, so four inputs add two candidates, in the order given and
    // after Documents.
    EXPECT_EQ(
        HostInstall::candidateHostFolders(System::Windows, home, std::nullopt, {x86, x64, "", x64}),
        (std::vector<fs::path>{home / "Documents" / edition, x86 / edition, x64 / edition}));
    // An empty home drops only the Documents candidate; the variable's folder still leads and the
    // program folders still follow.
    EXPECT_EQ(HostInstall::candidateHostFolders(System::Windows, "", std::string("D:/Sky"), {x86}),
              (std::vector<fs::path>{"D:/Sky", x86 / edition}));
    EXPECT_EQ(
        HostInstall::candidateHostFolders(System::Linux, "/home/observer", std::nullopt, {x86}),
        std::vector<fs::path>{"/home/observer/TheSkyX Professional Edition"});
}

// The architecture of a Windows plug-in is read off its PE header: the DOS header's pointer at
// 0x3c, the "PE\0\0" signature there, and the machine after it.
TEST(HostInstallNames, ReadsAWindowsPlugInsArchitectureOffItsHeader) {
    // Builds the smallest file the reader needs: zeros up to the signature at peAt, four bytes of
    // signature and two of machine. For peAt 0x80 that makes 0x86, or 134, bytes.
    const auto peFile = [](std::uint32_t peAt, const std::string& signature,
                           std::uint16_t machine) {
        std::string bytes(peAt + 6, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // The pointer is stored low byte first: 0x100 becomes 00 01 00 00 at 0x3c to 0x3f.
        for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>((peAt >> (8 * i)) & 0xff);
        if (peAt + 4 <= bytes.size()) bytes.replace(peAt, 4, signature);
        // The machine is low byte first too, so 0x8664 is written as 64 then 86.
        bytes[peAt + 4] = static_cast<char>(machine & 0xff);
        bytes[peAt + 5] = static_cast<char>(machine >> 8);
        return bytes;
    };
    // The length is given because the signature ends in two zero bytes. Without it the string
    // would stop at "PE", and the replace above would shrink the buffer by two bytes before the
    // machine is written.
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
        // Each case overwrites the same file, which works because writeText truncates, and its
        // binary mode keeps the bytes exactly as built.
        writeText(file, c.bytes);
        EXPECT_EQ(HostInstall::windowsPlugInArchitecture(file), c.architecture);
    }
    // A file that can't be opened gives the same empty answer as one that isn't understood.
    EXPECT_EQ(HostInstall::windowsPlugInArchitecture(scratch.path() / "absent.dll"), "");
}

TEST_F(HostFolderTest, FindsTheFirstCandidateThatHoldsResourcesCommon) {
    const fs::path empty = scratch.path() / "empty";
    fs::create_directories(empty / "Resources");  // no Common below it
    makeHost({"PlugIns"});
    // The absent folder and the one with no Common are both passed over, so being first in the
    // list is not enough.
    EXPECT_EQ(HostInstall::findHostFolder({scratch.path() / "absent", empty, host()}), host());
    EXPECT_EQ(HostInstall::findHostFolder({empty}), std::nullopt);
}

TEST_F(HostFolderTest, ChoosesTheArchitecturesOwnFolderWhenTheApplicationHasIt) {
    // The first three rows offer all the folders, so only the architecture decides. The last three
    // lack the architecture's own folder, or have an architecture with none, and fall back to
    // PlugIns.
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
        // makeHost only adds folders. Left in place, PlugInsARM64 from the first row would be
        // chosen in the fourth, which expects PlugIns.
        fs::remove_all(host());
        makeHost(c.folders);
        const HostInstall::Plan p = plan(c.architecture);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.placements.size(), 2u);
        EXPECT_EQ(p.placements[0].source, plugIn());
        // Destinations are relative to the application's folder, while sources are the full paths
        // passed in. The plug-in comes first and the list file second, an order the install's
        // steps and record keep.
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
    // Unlike the table above there is no fallback for x86_64: with PlugIns alone it is refused.
    // For i386, PlugIns is the folder of its own, and PlugIns64 doesn't stand in for it.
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
        // The null has to be tested before it is used, since a std::string can't be built from a
        // null pointer.
        SCOPED_TRACE(std::string(c.architecture) +
                     (c.chosen ? std::string(" into ") + c.chosen : std::string(" refused")));
        fs::remove_all(host());
        makeHost(c.folders);
        const HostInstall::Plan p =
            HostInstall::planInstall(host(), plugIn(), listFile(), c.architecture, System::Windows);
        // A refusal must leave no placements as well as an error, so that nothing of the plan can
        // be carried out by mistake.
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

// Repairs the folder one piece at a time and plans again after each, so each message is reached in
// turn. At first the host folder doesn't exist at all, because SetUp writes only the build's
// files.
TEST_F(HostFolderTest, RefusesAFolderThatIsNotTheApplications) {
    EXPECT_NE(plan().error.find("holds no Resources/Common"), std::string::npos) << plan().error;
    fs::create_directories(host() / kCommon / "PlugIns64" / "DomePlugIns");
    EXPECT_NE(plan().error.find("Miscellaneous Files is missing"), std::string::npos)
        << plan().error;
    fs::create_directories(host() / kLists);
    // fs::remove takes away a directory only when it is empty, which DomePlugIns still is here.
    // PlugIns64 stays, so the folder's presence alone is not enough.
    fs::remove(host() / kCommon / "PlugIns64" / "DomePlugIns");
    EXPECT_NE(plan().error.find("DomePlugIns is missing"), std::string::npos) << plan().error;
}

TEST_F(HostFolderTest, CompanionsAreFoundBesideFirstThenInTheInstalledTree) {
    const fs::path bin = scratch.path() / "prefix" / "bin";
    const fs::path lib = scratch.path() / "prefix" / "lib" / "yorl";
    fs::create_directories(bin);
    const std::vector<std::string> relatives{".", "../lib/yorl"};

    // The expected paths hold no "." or "..", so the result has to be normalised and not merely
    // joined. With no file found a path still comes back, which gives the caller a name to report.
    EXPECT_EQ(findCompanion(bin.string(), relatives, "libYORL.so"), (bin / "libYORL.so").string())
        << "with neither there, the first place looked at";
    writeText(lib / "libYORL.so", "installed");
    EXPECT_EQ(findCompanion(bin.string(), relatives, "libYORL.so"), (lib / "libYORL.so").string());
    // Both copies exist from here on, so the order of the relatives decides, and the one beside
    // the tool wins.
    writeText(bin / "libYORL.so", "built beside");
    EXPECT_EQ(findCompanion(bin.string(), relatives, "libYORL.so"), (bin / "libYORL.so").string());
}

}  // namespace

}  // namespace yorl
