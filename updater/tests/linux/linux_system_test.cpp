/*
 * Runs LinuxUpdaterSystem against the real operating system: child processes, shell scripts, files
 * and environment variables. Elevation is tested by pointing PATH at a folder that holds a script
 * named pkexec, whose body decides how the attempt ends. The tests change the environment of the
 * whole process, so they can't share a process with threads that read it.
 */
#include "linux_system.h"

#include "update_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace update;
using namespace update::testing;

namespace {

pid_t child_sleeping(std::chrono::milliseconds d)
{
    pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the exit handlers of the test program nor
    // flushes output buffers copied from the parent.
    if (pid == 0) {
        std::this_thread::sleep_for(d);
        ::_exit(0);
    }
    return pid;
}

TEST(LinuxSystem, WaitsForAProcessToEnd)
{
    LinuxUpdaterSystem sys;
    pid_t quick = child_sleeping(std::chrono::milliseconds(50));
    // The child is reaped only afterwards, so its end has to be noticed while its process entry
    // may still exist.
    EXPECT_TRUE(sys.wait_for_process_exit(static_cast<std::uint32_t>(quick), std::chrono::milliseconds(10000)));
    ::waitpid(quick, nullptr, 0);

    pid_t slow = child_sleeping(std::chrono::milliseconds(2000));
    EXPECT_FALSE(sys.wait_for_process_exit(static_cast<std::uint32_t>(slow), std::chrono::milliseconds(20)));
    ::kill(slow, SIGKILL);
    ::waitpid(slow, nullptr, 0);

    // A process id that no longer exists is not waited for.
    EXPECT_TRUE(sys.wait_for_process_exit(static_cast<std::uint32_t>(slow), std::chrono::milliseconds(10000)));
}

class Elevation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes PATH.
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (box.root / "bin").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

    // A stand-in for pkexec with the given shell body.
    void fake_pkexec(std::string_view body) const { write_file(box.root / "bin" / "pkexec", "#!/bin/sh\n" + std::string(body) + "\n", 0755); }

    Sandbox box;
    std::string old_path;
    LinuxUpdaterSystem sys;
};

TEST_F(Elevation, ExitCodeOfTheElevatedInstance)
{
    // Runs the program with its arguments, as pkexec does once the user agreed.
    fake_pkexec("exec \"$@\"");
    // The fifth argument holds a space and quotes. The script exits with 3 only if it arrives as
    // one unchanged word, and with 9 otherwise.
    write_file(box.root / "updater", "#!/bin/sh\n[ \"$1\" = --apply ] && [ \"$5\" = '/a b/\"c\"' ] && exit 3\nexit 9\n", 0755);
    auto r = sys.relaunch_elevated(box.root / "updater", {"--apply", "--channel", "production", "--staging", "/a b/\"c\""});
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(r));
    EXPECT_EQ(std::get<std::uint32_t>(r), 3u);
}

TEST_F(Elevation, DeclinedAndFailed)
{
    // pkexec's own codes are kept apart: 126 means the user declined, 127 that nothing was
    // started.
    fake_pkexec("exit 126");
    EXPECT_TRUE(std::holds_alternative<ElevationDeclined>(sys.relaunch_elevated("/bin/true", {})));
    fake_pkexec("exit 127");
    auto refused = sys.relaunch_elevated("/bin/true", {});
    ASSERT_TRUE(std::holds_alternative<ElevationFailed>(refused));
    EXPECT_EQ(std::get<ElevationFailed>(refused).text, "Windows didn't start the updater");
    // The shell kills itself, so there is no exit code to pass on, and 1 is reported instead.
    fake_pkexec("kill -9 $$");
    EXPECT_EQ(std::get<std::uint32_t>(sys.relaunch_elevated("/bin/true", {})), 1u);

    std::filesystem::remove(box.root / "bin" / "pkexec");
    auto missing = sys.relaunch_elevated("/bin/true", {});
    ASSERT_TRUE(std::holds_alternative<ElevationFailed>(missing));
    EXPECT_EQ(std::get<ElevationFailed>(missing).text, "No such file or directory (os error 2)");
}

TEST(LinuxSystem, StartsDetachedInTheGivenFolder)
{
    Sandbox box;
    write_file(box.install / "Kestraline.exe", "#!/bin/sh\npwd > started-here\n", 0755);
    LinuxUpdaterSystem sys;
    sys.start_detached(box.install / "Kestraline.exe", box.install);
    // Polls for at most 200 times 10 ms, about two seconds. It waits for content, not for the
    // file, since the shell creates the file before pwd writes to it.
    for (int i = 0; i < 200 && read_file(box.install / "started-here").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(box.install / "started-here"), box.install.string() + "\n");
    sys.start_detached(box.install / "absent", box.install); // a failure is ignored
}

TEST(LinuxSystem, PerUserFolders)
{
    LinuxUpdaterSystem sys;
    ::setenv("LOCALAPPDATA", "/local", 1);
    EXPECT_EQ(sys.updates_folder(), "/local/Tessaval/updates");
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(sys.updates_folder(), "/data/Tessaval/updates");
    ::unsetenv("XDG_DATA_HOME");

    const char* tmpdir = std::getenv("TMPDIR");
    // Copied before unsetenv, which may invalidate the pointer; tmpdir itself is later used only
    // to tell whether the variable was set.
    const std::string saved = tmpdir ? tmpdir : "";
    ::unsetenv("TMPDIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(sys.temporary_folder(), "/run/user/1000");
    if (tmpdir)
        ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    // Holds only while the test program is built under the name updater_linux.
    EXPECT_EQ(std::get<std::filesystem::path>(sys.own_program_path()).filename(), "updater_linux");
}

} // namespace
