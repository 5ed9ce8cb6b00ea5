// Putting the plug-in into the astronomy application's folder: a fresh install, a dry run, its own
// earlier install replaced, someone else's file left alone, and never a write through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostInstall.h"
#include "HostInstallFixture.h"

namespace yorl {

namespace fs = std::filesystem;
using HostInstall::Step;

namespace {

// Runs the install against a scratch application folder and checks three things: the steps it
// reports, the files on disk and the record it leaves. The fixture's install() makes a plan,
// expects it to be free of errors, and carries it out. Steps and record entries come in the plan's
// order, plug-in first and list file second. The record's checksums let a later install tell its
// own untouched file from someone else's, so several tests install twice or change a file in
// between. In a request the first flag asks for a dry run and the second forces.
TEST_F(HostFolderTest, InstallsIntoAFreshFolderAndRecordsWhatItPutThere) {
    makeHost({"PlugIns", "PlugIns64"});

    const HostInstall::Outcome outcome = install();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Copy, Step::Kind::Copy}));
    EXPECT_EQ(outcome.steps[0].destination, installedPlugIn());
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, first build");
    EXPECT_EQ(readText(installedList()), readText(listFile()));
    // The fixture plans for x86_64, so PlugIns is left empty although it is there too.
    EXPECT_FALSE(fs::exists(host() / kCommon / "PlugIns" / "DomePlugIns" / "libYORL.so"));

    const std::vector<HostInstall::ManifestEntry> manifest = HostInstall::readManifest(host());
    ASSERT_EQ(manifest.size(), 2u);
    // Entries are relative to the application's folder, and the checksum is that of the bytes
    // copied, which is what later runs compare with.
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
    // No record may be left either: it would claim files that were never copied.
    EXPECT_FALSE(fs::exists(HostInstall::manifestPath(host())));
    EXPECT_STREQ(HostInstall::describe(Step::Kind::Copy, true), "would copy");
}

TEST_F(HostFolderTest, ReplacesItsOwnEarlierInstall) {
    makeHost({"PlugIns64"});
    ASSERT_TRUE(install().succeeded);
    // Only the source changes. The installed file still has the checksum recorded for the first
    // build, which is what makes it the tool's own to replace.
    writeText(plugIn(), "plug-in, second build");

    const HostInstall::Outcome outcome = install();

    EXPECT_TRUE(outcome.succeeded);
    // The list file's bytes haven't changed, yet it is reported as replaced too.
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Replace, Step::Kind::Replace}));
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, second build");
    const auto manifest = HostInstall::readManifest(host());
    // Still two entries: the second install renews the record instead of adding to it.
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0].checksum, HostInstall::checksum("plug-in, second build"));
}

// A file of the same name that this tool did not put there, or that changed since it did, is
// someone's: left alone, and with it every other file of the install, unless forced.
TEST_F(HostFolderTest, LeavesSomeoneElsesFileAloneUnlessForced) {
    // The rows cross two questions: whether a record exists, and whether force is given. Only
    // force changes the outcome.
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
        // Starts each row afresh, so that a list file copied by an earlier row can't upset the
        // check that nothing more was copied.
        fs::remove_all(host());
        makeHost({"PlugIns64"});
        if (c.installFirst) {
            ASSERT_TRUE(install().succeeded);
        }
        // Written after any first install, so the file either has no record or no longer matches
        // its recorded checksum.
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
            // The list file had no conflict of its own. It is there only if the first install put
            // it there, which shows that one refusal holds back the whole install.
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
    // There is no record here, so equal bytes alone make the plug-in replaceable without force.
    // The list file is absent and is simply copied.
    EXPECT_EQ(kinds(outcome), (std::vector<Step::Kind>{Step::Kind::Replace, Step::Kind::Copy}));
}

TEST_F(HostFolderTest, FailsWhenTheBuildsFilesAreMissing) {
    makeHost({"PlugIns64"});
    fs::remove(plugIn());

    // The fixture expects a plan without error, so planning doesn't notice the missing source; the
    // failure shows up only when the install runs.
    const HostInstall::Outcome outcome = install();

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.steps[0].kind, Step::Kind::Fail);
    EXPECT_FALSE(fs::exists(installedList())) << "half an install is worse than none";
}

// A link planted at the temporary name, or at the destination, never has the plug-in written
// into what it leads to: the temporary file is made anew and the destination becomes the file.
TEST_F(HostFolderTest, InstallNeverWritesThroughALink) {
    makeHost({"PlugIns64"});
    const fs::path victim = scratch.path() / "victim.txt";
    writeText(victim, "not to be overwritten");
    // These links must sit at the very names the install writes to first, the destination plus
    // ".yorl-new". Under another name they would never be met and the test would prove nothing.
    fs::create_symlink(victim, installedPlugIn().string() + ".yorl-new");
    fs::create_symlink(victim, HostInstall::manifestPath(host()).string() + ".yorl-new");

    ASSERT_TRUE(install().succeeded);
    EXPECT_EQ(readText(victim), "not to be overwritten");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(installedPlugIn())));
    EXPECT_EQ(readText(installedPlugIn()), "plug-in, first build");
    // symlink_status looks at the name itself and doesn't follow a link, so this also fails if a
    // link was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installedPlugIn().string() + ".yorl-new")));
    EXPECT_EQ(HostInstall::readManifest(host()).size(), 2u);

    // A link at the destination is refused, then replaced by the file when forced.
    fs::remove(installedPlugIn());
    fs::create_symlink(victim, installedPlugIn());
    // The list file from the first install is in place and unchanged, but it is skipped because
    // the plug-in was refused.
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
    // Sets rwxr-xr-x explicitly. A newly written file normally has no execute bits, so without
    // this a copy that ignored the source's permissions could still match.
    fs::permissions(plugIn(), fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    ASSERT_TRUE(install().succeeded);
    EXPECT_EQ(fs::status(installedPlugIn()).permissions(), fs::status(plugIn()).permissions());
}

}  // namespace

}  // namespace yorl
