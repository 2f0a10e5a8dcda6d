/*
 * Checks which commands the desktop shell asks for, how file URIs are encoded, and how the real
 * launcher refuses missing programs. The shell tests put a recording launcher in place of the real
 * one, so no desktop program is started.
 */
#include "platform/system_shell.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Accepts every request and keeps it, so a test can count the calls and read their arguments.
class RecordingLauncher final : public platform::ProcessLauncher {
public:
    // Indexed by call, then by alternative command, then by argument.
    std::vector<std::vector<std::vector<std::string>>> starts;
    std::expected<void, std::string> start(std::vector<std::vector<std::string>> commands) override
    {
        starts.push_back(std::move(commands));
        return {};
    }
};

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        // The object's address keeps two live folders in one process apart, even under the same
        // seed.
        path = std::filesystem::temp_directory_path() /
               ("kl-shell-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// The shell over a launcher that only records what it is asked to start.
struct DesktopShell : ::testing::Test {
    TempFolder dir;
    RecordingLauncher launcher;
    // Declared after launcher, which must be constructed before the shell and outlive it, as the
    // shell calls into that same object.
    platform::DesktopShell shell{launcher};

    std::filesystem::path existing_file(const std::string& name) const
    {
        const auto file = dir.path / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(file) << "x";
        return file;
    }
};

TEST_F(DesktopShell, OpensWithXdgOpenAndAnArgumentListNotAShellLine)
{
    // A shell would split or run parts of this name; it must arrive as one unchanged argument.
    const auto file = existing_file("a b;$(x).pdf");
    ASSERT_TRUE(shell.open(file));
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0], (std::vector<std::vector<std::string>>{{"xdg-open", file.native()}}));
}

TEST_F(DesktopShell, RevealAsksTheFileManagerThenFallsBackToTheFolder)
{
    const auto file = existing_file("job #1.pdf");
    ASSERT_TRUE(shell.reveal(file));
    ASSERT_EQ(launcher.starts.size(), 1u);
    const auto& commands = launcher.starts[0];
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].front(), "dbus-send");
    // Index 7 is the eighth argument, the one that carries the URI; the "#" in the name must
    // arrive there as %23.
    EXPECT_EQ(commands[0][7], "array:string:" + platform::file_uri(file));
    EXPECT_EQ(commands[1], (std::vector<std::string>{"xdg-open", dir.path.native()}));
}

TEST_F(DesktopShell, AMissingPathFailsWithTheSystemTextAndStartsNothing)
{
    const auto opened = shell.open("/no/such/place/file.pdf");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No such file or directory");
    EXPECT_FALSE(shell.reveal("/no/such/place/file.pdf"));
    // Covers both calls above: the existence check has to come before the launcher is reached.
    EXPECT_TRUE(launcher.starts.empty());
}

TEST(FileUri, EncodeEverythingButUnreservedCharacters)
{
    // The ü is two UTF-8 bytes and becomes %C3%BC; parentheses are encoded too, while slashes
    // stay.
    EXPECT_EQ(platform::file_uri("/home/a/job #1 (ü).pdf"), "file:///home/a/job%20%231%20%28%C3%BC%29.pdf");
}

TEST(SpawningLauncher, FailsAtOnceWhenNoProgramIsInstalled)
{
    // Both programs are filtered out before any thread starts, so the error comes back directly
    // and names the first one.
    const auto started = platform::spawning_launcher().start({{"kl-no-such-program-1"}, {"kl-no-such-program-2"}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "kl-no-such-program-1 is not installed");
}

} // namespace
