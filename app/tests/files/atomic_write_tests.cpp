/*
 * Exercises the atomic file write in real temporary folders, through two AtomicWriteSystem doubles
 * that hand their calls on to the POSIX one. FailingSystem breaks one chosen step and counts
 * closes, so a failure at any step can be checked for an intact target and no leftover temporary.
 * ScriptedNames fixes the suffixes and the process id, so a test can occupy the temporary names
 * beforehand. The remaining tests cover errors from the real system and the folders and display
 * names worked out from an environment.
 */
#include "app/atomic_write.h"
#include "app/program_folders.h"

#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace {

using kl::test::names_in;
using kl::test::read_bytes;
using kl::test::TempFolder;
using kl::test::write_bytes;

// With none, no call fails, which serves the success case; the other values name the call that
// FailingSystem breaks.
enum class Step { none, create, write, flush, close, rename };

// The real calls, with one step made to fail the way a denied or full disk would.
class FailingSystem final : public kl::AtomicWriteSystem {
public:
    explicit FailingSystem(Step failing) : failing_(failing) {}
    std::expected<int, std::error_code> create(const std::filesystem::path& path) override
    {
        if (failing_ == Step::create)
            return std::unexpected(denied());
        return real().create(path);
    }
    std::error_code write_all(int fd, std::span<const std::byte> bytes) override
    {
        if (failing_ == Step::write) {
            (void)real().write_all(fd, bytes.first(bytes.size() / 2)); // a partial write, then the disk is full
            // Half the bytes have reached the file by now: of the 20 in "new contents, longer", 10
            // are written. The caller is left with a partial temporary to clean up.
            return {ENOSPC, std::generic_category()};
        }
        return real().write_all(fd, bytes);
    }
    std::error_code flush(int fd) override
    {
        // The failing case touches nothing, so the descriptor is still open and the caller still
        // has to close it.
        return failing_ == Step::flush ? std::error_code(EIO, std::generic_category()) : real().flush(fd);
    }
    std::error_code close(int fd) override
    {
        // Closes for real even when this step is to fail, so the test leaks no descriptor, and
        // counts the call in both cases.
        const auto closed = real().close(fd);
        ++closes;
        return failing_ == Step::close ? std::error_code(EIO, std::generic_category()) : closed;
    }
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // On failure both names stay as they were, so the finished temporary is still on disk for
        // the caller to remove.
        return failing_ == Step::rename ? denied() : real().rename(from, to);
    }
    void remove(const std::filesystem::path& path) override { real().remove(path); }
    // unique_suffix is not overridden here, so that part of the temporary name comes from the base
    // class.
    long process_id() const override { return 4711; }

    int closes = 0;

private:
    static kl::AtomicWriteSystem& real() { return kl::posix_atomic_write_system(); }
    static std::error_code denied() { return {EACCES, std::generic_category()}; }
    Step failing_;
};

// The parameter is the step to break. Step::none is not among the values below, because the test
// demands an error.
class FailedStep : public ::testing::TestWithParam<Step> {};

TEST_P(FailedStep, LeavesTheOldFileIntactAndNoTemporaryBehind)
{
    TempFolder dir;
    const auto target = dir / "settings.json";
    write_bytes(target, "old contents");
    FailingSystem system(GetParam());
    const auto written = kl::write_file_atomically(target, std::string_view("new contents, longer"), system);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().value(), 0);
    EXPECT_EQ(read_bytes(target), "old contents");
    // Compares the listing instead of looking up one name, since the test does not know the
    // temporary's suffix.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json"}));
    // A failed create yields no descriptor to close. A failed close must not be repeated either:
    // the number may already belong to another file.
    EXPECT_EQ(system.closes, GetParam() == Step::create ? 0 : 1) << "the descriptor is closed exactly once";
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedStep,
                         ::testing::Values(Step::create, Step::write, Step::flush, Step::close, Step::rename));

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary)
{
    TempFolder dir;
    const auto target = dir / "job.pdf";
    write_bytes(target, "old");
    FailingSystem system(Step::none);
    ASSERT_TRUE(kl::write_file_atomically(target, std::string_view("new bytes"), system));
    EXPECT_EQ(read_bytes(target), "new bytes");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"job.pdf"}));
}

TEST(AtomicWrite, TheTemporaryIsAHiddenSiblingNamedAfterTargetAndProcess)
{
    EXPECT_EQ(kl::atomic_temporary_path("/a/b/settings.json", 4711, "9f"), "/a/b/.settings.json.4711-9f.tmp");
    // The byte FF is not valid UTF-8 and appears as EF BF BD, the replacement character, so the
    // temporary's name is valid text even when the target's is not.
    EXPECT_EQ(kl::atomic_temporary_path("/a/b/x\xff.json", 7, "1"), "/a/b/.x\xEF\xBF\xBD.json.7-1.tmp");
    kl::AtomicWriteSystem& system = kl::posix_atomic_write_system();
    // Two calls in a row must differ, or a retry after a taken name would run into the same name
    // again.
    EXPECT_NE(system.unique_suffix(), system.unique_suffix());
}

// The real calls with the random part of the temporary name chosen by the test.
class ScriptedNames final : public kl::AtomicWriteSystem {
public:
    explicit ScriptedNames(std::vector<std::string> suffixes) : suffixes_(std::move(suffixes)) {}
    std::expected<int, std::error_code> create(const std::filesystem::path& path) override { return real().create(path); }
    std::error_code write_all(int fd, std::span<const std::byte> bytes) override { return real().write_all(fd, bytes); }
    std::error_code flush(int fd) override { return real().flush(fd); }
    std::error_code close(int fd) override { return real().close(fd); }
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        return real().rename(from, to);
    }
    void remove(const std::filesystem::path& path) override { real().remove(path); }
    long process_id() const override { return 4711; }
    // Hands out one suffix per call, in order. at() throws when the list is used up, so an
    // unexpected extra attempt fails the test instead of reading past the end.
    std::string unique_suffix() override { return suffixes_.at(next_++); }

private:
    static kl::AtomicWriteSystem& real() { return kl::posix_atomic_write_system(); }
    std::vector<std::string> suffixes_;
    std::size_t next_ = 0;
};

TEST(AtomicWrite, APlantedLinkOrFileAtTheTemporaryNameIsNeverWrittenThrough)
{
    TempFolder dir;
    const auto target = dir / "settings.json";
    write_bytes(dir / "victim", "the user's own file");
    write_bytes(dir / "other", "someone's leftover");
    // Occupies the first two names the writer will try: suffix a is a link to the victim, suffix b
    // an ordinary file. Creation has to refuse both, and the write goes through under c.
    std::filesystem::create_symlink(dir / "victim", dir / ".settings.json.4711-a.tmp");
    std::filesystem::rename(dir / "other", dir / ".settings.json.4711-b.tmp");
    ScriptedNames names({"a", "b", "c"});
    ASSERT_TRUE(kl::write_file_atomically(target, std::string_view("{\"mode\": 1}"), names));
    EXPECT_EQ(read_bytes(target), "{\"mode\": 1}");
    // Renaming moves a link itself, not what it points to, so a link accepted as the temporary
    // would have ended up as the target.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(read_bytes(dir / "victim"), "the user's own file");
    EXPECT_EQ(read_bytes(dir / ".settings.json.4711-b.tmp"), "someone's leftover");
    // A refused name belongs to someone else, so cleaning up must leave it in place.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".settings.json.4711-a.tmp"));

    // The same through the real names: the process's old fixed name is a trap no more.
    std::filesystem::create_symlink(dir / "victim", dir / (".job.pdf." + std::to_string(::getpid()) + ".tmp"));
    ASSERT_TRUE(kl::write_file_atomically(dir / "job.pdf", std::string_view("%PDF-")));
    EXPECT_EQ(read_bytes(dir / "job.pdf"), "%PDF-");
    EXPECT_EQ(read_bytes(dir / "victim"), "the user's own file");
}

TEST(AtomicWrite, RealFailuresReportTheSystemError)
{
    TempFolder dir;
    // A folder that does not exist: the temporary cannot be created.
    const auto missing = kl::write_file_atomically(dir / "no-folder/file.json", std::string_view("x"));
    ASSERT_FALSE(missing);
    // Comparing with std::errc goes through the portable error condition, so no raw error number
    // is needed here.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // A target that is a non-empty folder: the rename fails, the folder stays.
    std::filesystem::create_directories(dir / "target/inside");
    const auto over_folder = kl::write_file_atomically(dir / "target", std::string_view("x"));
    ASSERT_FALSE(over_folder);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target/inside"));
    // The listing also shows that the temporary, already written when the rename failed, was
    // removed.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"target"}));
}

struct FolderCase {
    const char* name;
    platform::FixedEnvironment::Variables variables;
    std::filesystem::path app_data;
    std::filesystem::path output;
};

TEST(ProgramFolders, AppDataAndDefaultOutputFolders)
{
    for (const auto& c : {
             // With both Windows variables set, app data follows APPDATA and the pictures follow
             // USERPROFILE; with HOME alone, app data goes under .config.
             FolderCase{"APPDATA set", {{"APPDATA", "/w/Roaming"}, {"USERPROFILE", "/w/A"}},
                        "/w/Roaming/Tessaval", "/w/A/Pictures/Kestraline"},
             FolderCase{"Linux defaults", {{"HOME", "/home/a"}}, "/home/a/.config/Tessaval",
                        "/home/a/Pictures/Kestraline"},
         }) {
        const auto env = platform::FixedEnvironment::of(c.variables);
        EXPECT_EQ(kl::app_data_dir("APPDATA", env), c.app_data) << c.name;
        EXPECT_EQ(kl::default_output_dir(env), c.output) << c.name;
    }
    // The first argument names the variable to look up, so the same function serves the local
    // folder too.
    EXPECT_EQ(kl::app_data_dir("LOCALAPPDATA", platform::FixedEnvironment{{"LOCALAPPDATA", "/w/Local"}}),
              "/w/Local/Tessaval");
    // With no home folder known, the result is a bare relative name.
    EXPECT_EQ(kl::default_output_dir(platform::FixedEnvironment{}), "Kestraline");
}

TEST(ProgramFolders, DisplayNames)
{
    // No folder gives an empty name. A trailing slash must not count, though path::filename() is
    // empty there, and the root, which has no filename, is shown as itself. The lone byte E9 is
    // shown as the replacement character.
    EXPECT_EQ(kl::folder_display_name(std::nullopt), "");
    EXPECT_EQ(kl::folder_display_name(std::filesystem::path("/srv/Print/Hot folder")), "Hot folder");
    EXPECT_EQ(kl::folder_display_name(std::filesystem::path("/srv/Print/Hot folder/")), "Hot folder");
    EXPECT_EQ(kl::folder_display_name(std::filesystem::path("/")), "/");
    EXPECT_EQ(kl::folder_display_name(std::filesystem::path("/srv/caf\xe9")), "caf\xEF\xBF\xBD");
}

} // namespace
