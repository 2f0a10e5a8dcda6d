/*
 * Checks the folder rules with fixed sets of variables, so the real environment plays no part in
 * the lookups. A table covers app_data_root for both variable names, and single tests cover the
 * profile and temporary folders.
 */
#include "platform/folders.h"
#include "case_names.h"

#include <gtest/gtest.h>

namespace {

using platform::FixedEnvironment;

// One row: the variables that are set, the name asked for and the path expected. The name also
// labels the case in failure output.
struct FolderCase {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    const char* variable;
    const char* expected;
};

class AppDataRoot : public ::testing::TestWithParam<FolderCase> {};

TEST_P(AppDataRoot, FollowsTheWindowsVariableThenXdgThenHome)
{
    const auto& c = GetParam();
    EXPECT_EQ(platform::app_data_root(FixedEnvironment::of(c.variables), c.variable), c.expected) << c.name;
}

// Rows that set several variables check precedence, as the first does with APPDATA over
// XDG_CONFIG_HOME and HOME. The "rel" and empty values must be passed over as if unset, ending at
// /home/a/.config.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataRoot,
    ::testing::Values(
        FolderCase{"APPDATA set", {{"APPDATA", "/w/Roaming"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "APPDATA",
                   "/w/Roaming"},
        FolderCase{"roaming from XDG", {{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/h"}}, "APPDATA", "/x/config"},
        FolderCase{"roaming default", {{"HOME", "/home/a"}}, "APPDATA", "/home/a/.config"},
        FolderCase{"relative XDG value ignored", {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/a"}}, "APPDATA",
                   "/home/a/.config"},
        FolderCase{"empty APPDATA ignored", {{"APPDATA", ""}, {"HOME", "/home/a"}}, "APPDATA", "/home/a/.config"},
        FolderCase{"LOCALAPPDATA set", {{"LOCALAPPDATA", "/w/Local"}, {"HOME", "/h"}}, "LOCALAPPDATA", "/w/Local"},
        FolderCase{"local from XDG", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "LOCALAPPDATA", "/x/data"},
        FolderCase{"local default", {{"HOME", "/home/a"}}, "LOCALAPPDATA", "/home/a/.local/share"}),
    tracer::testing::CaseName{});

TEST(Folders, NeverUseTheSharedTemporaryFolderForUserState)
{
    // With HOME, APPDATA and the XDG variables all missing, the lookup goes on to the password
    // database, so the exact result depends on the user running the test.
    FixedEnvironment env{{"TMPDIR", "/tmp/shared"}};
    const auto roaming = platform::app_data_root(env, "APPDATA");
    // rfind with position 0 can match only at the start, so a result of 0 would mean that the path
    // begins with /tmp.
    EXPECT_NE(roaming.string().rfind("/tmp", 0), 0u) << roaming;
    EXPECT_FALSE(roaming.empty());
}

TEST(Folders, ProfileAndTemporaryFolders)
{
    // Both variables are set to different paths, so this proves that USERPROFILE wins over HOME.
    EXPECT_EQ(platform::user_profile_dir(FixedEnvironment{{"USERPROFILE", "/p"}, {"HOME", "/h"}}), "/p");
    EXPECT_EQ(platform::user_profile_dir(FixedEnvironment{{"HOME", "/h"}}), "/h");
    EXPECT_EQ(platform::temp_dir(FixedEnvironment{{"TMPDIR", "/var/tmp"}}), "/var/tmp");
    EXPECT_EQ(platform::temp_dir(FixedEnvironment()), "/tmp");
}

} // namespace
