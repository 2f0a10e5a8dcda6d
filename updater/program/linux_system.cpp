/*
 * Implements the updater's system interface on Linux with plain POSIX calls, procfs and pkexec. An
 * elevated run blocks until pkexec ends and turns its exit status into a declined, failed or
 * exit-code result, while a detached start returns without waiting. Both build their argument
 * vector with the same helper. The folder lookups read the environment afresh on each call and
 * create nothing.
 */
#include "linux_system.h"

#include "updater_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace update {

namespace {

// pkexec's own exit codes: the user dismissed the dialog, or it could not authorise.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;

// An unset variable and one set to the empty string both give an empty path, so callers need only
// one empty() test before trying their next choice.
std::filesystem::path env_path(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path home() { return env_path("HOME"); }

// The pointers refer to the strings' own buffers, so `args` must outlive the result and stay
// unchanged until the spawn call has returned. The closing null pointer is how the spawn functions
// find the end of the list.
std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::string os_error_text(int error_number)
{
    // For example, 2 gives "No such file or directory (os error 2)".
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::variant<std::filesystem::path, std::string> LinuxUpdaterSystem::own_program_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return os_error_text(ec.value());
    return path;
}

bool LinuxUpdaterSystem::wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout)
{
    // A pidfd refers to this very process, so a reused process id cannot fool the wait.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0)
        return true; // gone already, or not ours to watch
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    // A pidfd becomes readable when its process ends; poll returning 0 means the time ran out
    // first, which gives false.
    return ready > 0;
}

ElevationResult LinuxUpdaterSystem::relaunch_elevated(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments)
{
    std::vector<std::string> args{"pkexec", program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto argv = argv_of(args);
    pid_t child = 0;
    // The spawn functions return the error number themselves, so errno is not consulted here.
    int rc = ::posix_spawnp(&child, "pkexec", nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return ElevationFailed{os_error_text(rc)};
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::uint32_t{1}; // the exit code cannot be read
    }
    // A child ended by a signal has no exit code; it is reported as 1, like an unreadable status.
    if (!WIFEXITED(status))
        return std::uint32_t{1};
    const int code = WEXITSTATUS(status);
    if (code == pkexec_dismissed)
        return ElevationDeclined{};
    if (code == pkexec_not_authorised)
        return ElevationFailed{std::string(texts::elevated_instance_not_started)};
    // Any other code is passed on as the elevated program's own: 0 stays 0 and 3 stays 3.
    return static_cast<std::uint32_t>(code);
}

void LinuxUpdaterSystem::show_update_message(std::string_view title, std::string_view text, bool warning)
{
    // The graphical display is optional, and when it returns false the message still reaches
    // standard error.
    if (graphical_ && graphical_(title, text, warning))
        return;
    std::string line(title);
    line += warning ? " (warning): " : ": ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void LinuxUpdaterSystem::start_detached(const std::filesystem::path& program, const std::filesystem::path& folder)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (::posix_spawnattr_init(&attr) != 0)
        return;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        ::posix_spawnattr_destroy(&attr);
        return;
    }
    // A session of its own, so that it outlives the updater and its terminal.
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // Without a folder the new program inherits the updater's current directory.
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> args{program.string()};
    auto argv = argv_of(args);
    pid_t child = 0;
    (void)::posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
}

std::filesystem::path LinuxUpdaterSystem::temporary_folder()
{
    // The user's own folders only: a folder shared with other users could hold a planted link.
    if (auto tmp = env_path("TMPDIR"); !tmp.empty())
        return tmp;
    if (auto runtime = env_path("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime;
    if (auto cache = env_path("XDG_CACHE_HOME"); !cache.empty())
        return cache;
    return home() / ".cache";
}

std::filesystem::path LinuxUpdaterSystem::updates_folder()
{
    std::filesystem::path base = env_path("LOCALAPPDATA");
    if (base.empty())
        base = env_path("XDG_DATA_HOME");
    if (base.empty())
        base = home() / ".local" / "share";
    // With only HOME=/home/u set, this gives /home/u/.local/share/Tessaval/updates.
    return base / "Tessaval" / "updates";
}

} // namespace update
