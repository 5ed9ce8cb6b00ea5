// Taking the plug-in out of the astronomy application's folder: exactly what the install put there
// and recorded, never a file changed since unless forced, outside the folder or through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "HostInstall.h"
#include "HostInstallFixture.h"

namespace yorl {

namespace fs = std::filesystem;
using HostInstall::Step;

namespace {

// Runs the uninstall against a scratch application folder and checks what it removes, what it
// keeps and what is left of the record. Most tests install first, alter a file or the record, then
// uninstall and compare the steps with the files on disk. A file goes only if it is recorded, lies
// at a path the install itself uses, is not reached through a link, and still has its recorded
// checksum; force waives the last condition alone. The record shrinks as entries are dealt with
// and is deleted once none is left.
TEST(HostInstallChecksum, KnownValues) {
    // FNV-1a 64-bit reference values.
    EXPECT_EQ(HostInstall::checksum(""), 0xcbf29ce484222325ULL);
    // These values are written into the record of each install. If the algorithm changed, files
    // installed earlier would no longer match and would be kept as changed.
    EXPECT_EQ(HostInstall::checksum("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(HostInstall::checksum("foobar"), 0x85944171f73967e8ULL);
}

TEST_F(HostFolderTest, UninstallRemovesExactlyWhatTheInstallPutThere) {
    makeHost({"PlugIns64"});
    // The neighbour lies in the same folder as the installed plug-in but is not in the record, so
    // it must survive.
    const fs::path neighbour = host() / kCommon / "PlugIns64" / "DomePlugIns" / "libOther.so";
    writeText(neighbour, "another plug-in");
    ASSERT_TRUE(install().succeeded);

    // The dry run reports the same steps as the real one below, which only finds both files to
    // remove because the dry run left them.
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

    // With the record gone a second uninstall has nothing to go by and reports no steps, rather
    // than failing.
    EXPECT_TRUE(uninstall().steps.empty()) << "nothing left to remove";
}

TEST_F(HostFolderTest, UninstallKeepsAFileChangedSinceUnlessForced) {
    makeHost({"PlugIns64"});
    ASSERT_TRUE(install().succeeded);
    writeText(installedPlugIn(), "replaced by hand");

    const HostInstall::Outcome kept = uninstall();

    // One kept file doesn't hold back the others, unlike a refusal during install: the list file
    // is still removed.
    EXPECT_EQ(kinds(kept), (std::vector<Step::Kind>{Step::Kind::Keep, Step::Kind::Remove}));
    EXPECT_EQ(readText(installedPlugIn()), "replaced by hand");
    // The kept file stays in the record, which is how the forced run below can still find it.
    ASSERT_EQ(HostInstall::readManifest(host()).size(), 1u) << "still recorded as ours";

    const HostInstall::Outcome forced = uninstall({false, true});

    // A single step, because the list file's entry went when the file was removed.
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
    // The missing file is reported as Keep, but unlike a changed file its entry is dropped, so the
    // record empties and is deleted.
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
    // All three paths lead to the same real file, by a leading "..", by an absolute path and by
    // ".." further in, and each carries its right checksum. Only the check on the path can stop
    // them. The other lines are a comment, a malformed entry and a blank, which must not upset the
    // reading.
    writeText(HostInstall::manifestPath(host()),
              "# comment\n" + sum + " ../precious.txt\n" + sum + " " + outside.string() + "\n" +
                  sum + " Resources/../../precious.txt\nnot-a-number file\n\n");

    EXPECT_TRUE(HostInstall::readManifest(host()).empty());
    // Forced, since force must not widen where files may be removed.
    uninstall({false, true});
    EXPECT_EQ(readText(outside), "keep me");
}

// An edited record naming a file of the application's own, with the right checksum, or a file
// reached through a link inside the folder, removes nothing, forced or not.
TEST_F(HostFolderTest, UninstallRemovesOnlyAtThePathsInstallPlacesAndNeverThroughALink) {
    makeHost({"PlugIns64"});
    const fs::path outside = scratch.path() / "elsewhere";
    writeText(outside / "DomePlugIns" / "libYORL.so", "a file outside");
    // The recorded path is one the install could use, but its PlugInsARM64 part is a link leading
    // out of the application's folder.
    fs::create_directory_symlink(outside, host() / kCommon / "PlugInsARM64");
    const fs::path hostsOwn = host() / kLists / "domelist Other.txt";
    writeText(host() / kCommon / "PlugIns64" / "DomePlugIns" / "libOther.so", "another plug-in");
    writeText(scratch.path() / "target.txt", "linked to");
    fs::create_symlink(scratch.path() / "target.txt", installedList());
    // The checksums are right for all four, so none is kept merely for having changed. The first
    // and last are reached through links; the two in between are not paths the install places.
    recordAsInstalled({
        {"Resources/Common/PlugInsARM64/DomePlugIns/libYORL.so", "a file outside"},
        {"Resources/Common/Miscellaneous Files/domelist Other.txt", "someone else's list\n"},
        {"Resources/Common/PlugIns64/DomePlugIns/libOther.so", "another plug-in"},
        {"Resources/Common/Miscellaneous Files/domelist YORL.txt", "linked to"},
    });

    // The unforced pass must leave everything in place, or the forced one would have nothing left
    // to refuse.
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

}  // namespace

}  // namespace yorl
