// Swapping the running program file for a downloaded one, and the clean-up at
// the next start.
#include "client_fixture.h"
#include "update/exe_replace.h"
#include "update/program_names.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace update;
using namespace update::testing;

namespace {

// The mask keeps the permission bits plus set-user-ID, set-group-ID and sticky, and drops the file
// type bits. A regular file with mode 0750 therefore compares equal to plain 0750u.
mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ProgramNames, SwapFilesFollowTheProgramFile)
{
    // Both name tables are checked on whichever system the test runs, because program_sibling gets
    // its name from the path passed in and not from the native table.
    for (const ProgramNames* names : {&windows_program_names, &linux_program_names}) {
        const std::filesystem::path program = std::filesystem::path("/opt/k") / std::string(names->program);
        EXPECT_EQ(program_sibling(program, ".update").filename(), names->update);
        EXPECT_EQ(program_sibling(program, ".old").filename(), names->old);
        EXPECT_EQ(program_sibling(program, ".writetest").filename(), names->writetest);
    }
    // The tests below spell out names such as kestraline.old, so they rely on the native program
    // name having no extension.
    EXPECT_EQ(native_program_names.program, "kestraline");
    EXPECT_EQ(native_program_names.updater, "kestraline-updater");
}

TEST(ExeFolderWritable, ProbesAndLeavesNothing)
{
    ScratchFolder dir;
    const auto program = dir / "kestraline";
    put_file(program, "old");
    EXPECT_TRUE(exe_folder_writable(program));
    EXPECT_FALSE(std::filesystem::exists(dir / "kestraline.writetest"));
    // A folder that doesn't exist counts as not writable, and the probe must not create it on the
    // way.
    EXPECT_FALSE(exe_folder_writable(dir / "gone/kestraline"));
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST(ReplaceRunningExe, SwapsKeepsTheModeAndReplacesAnEarlierOld)
{
    ScratchFolder dir;
    const auto program = dir / "kestraline";
    put_file(program, "version A");
    // The two files get different modes, 0750 and 0644, so the check after the swap shows that the
    // result took its mode from the replaced program and not from the download.
    std::filesystem::permissions(program, static_cast<std::filesystem::perms>(0750));
    put_file(dir / "kestraline.old", "from an earlier update");
    put_file(dir / "kestraline.update", "version B");
    std::filesystem::permissions(dir / "kestraline.update", static_cast<std::filesystem::perms>(0644));

    ASSERT_TRUE(replace_running_exe(dir / "kestraline.update", program).has_value());
    EXPECT_EQ(file_text(program), "version B");
    EXPECT_EQ(mode_of(program), 0750u);
    EXPECT_EQ(file_text(dir / "kestraline.old"), "version A");
    EXPECT_FALSE(std::filesystem::exists(dir / "kestraline.update"));
}

// With no kestraline.update in the folder the swap can't be completed. The program must still end
// up under its own name with its old bytes, and no kestraline.old may stay behind.
TEST(ReplaceRunningExe, NewFileGoneMeanwhilePutsTheProgramBack)
{
    ScratchFolder dir;
    const auto program = dir / "kestraline";
    put_file(program, "version A");
    auto result = replace_running_exe(dir / "kestraline.update", program);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Local);
    // Only the start and end of the message are fixed. The reason between the parentheses is left
    // open.
    EXPECT_TRUE(result.error().text.starts_with("can't put the new version in place ("));
    EXPECT_TRUE(result.error().text.ends_with("); nothing was changed"));
    EXPECT_EQ(file_text(program), "version A");
    EXPECT_FALSE(std::filesystem::exists(dir / "kestraline.old"));
}

TEST(ReplaceRunningExe, MissingProgramFileChangesNothing)
{
    ScratchFolder dir;
    put_file(dir / "kestraline.update", "version B");
    auto result = replace_running_exe(dir / "kestraline.update", dir / "kestraline");
    ASSERT_FALSE(result.has_value());
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this prefix.
    EXPECT_EQ(result.error().text.rfind("can't replace " + (dir / "kestraline").string() + " (", 0), 0u);
    EXPECT_TRUE(result.error().text.ends_with("); is the folder read-only?"));
    // The download must survive the failed swap unchanged.
    EXPECT_EQ(file_text(dir / "kestraline.update"), "version B");
}

TEST(RemoveUpdateLeftovers, DeletesBothAndGivesUpAfterTenAttempts)
{
    ScratchFolder dir;
    const auto program = dir / "kestraline";
    int pauses = 0;
    // Passed in place of a real wait, this counts the calls, checks the length asked for and
    // returns at once, so ten pauses of 200 ms don't cost the test two seconds.
    auto pause = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, std::chrono::milliseconds(200));
        ++pauses;
    };
    remove_update_leftovers(program, pause); // neither present: nothing attempted
    EXPECT_EQ(pauses, 0);

    put_file(dir / "kestraline.old", "A");
    put_file(dir / "kestraline.update", "B");
    put_file(program, "current");
    remove_update_leftovers(program, pause);
    EXPECT_FALSE(std::filesystem::exists(dir / "kestraline.old"));
    EXPECT_FALSE(std::filesystem::exists(dir / "kestraline.update"));
    EXPECT_TRUE(std::filesystem::exists(program));
    // Deletions that succeed at the first attempt ask for no pause.
    EXPECT_EQ(pauses, 0);

    // A leftover that cannot be deleted (here a folder in its place) is tried ten times and left.
    std::filesystem::create_directories(dir / "kestraline.old/inside");
    remove_update_leftovers(program, pause);
    // The counter was still 0 before this call and kestraline.update is already gone, so all ten
    // pauses belong to the one folder that can't be deleted.
    EXPECT_EQ(pauses, 10);
    EXPECT_TRUE(std::filesystem::exists(dir / "kestraline.old"));
}

} // namespace
