/*
 * Opens files and shows them in their folder by handing desktop commands to a launcher.
 * DesktopShell checks that the path exists, then passes a list of alternative commands; the
 * spawning launcher drops those whose program is not found and tries the rest in order on a
 * background thread. A success from start therefore means that an attempt was begun, not that a
 * command worked.
 */
#include "platform/system_shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace {

bool found_on_path(const std::string& program)
{
    // A name with a slash is a path and is not searched for, the same rule posix_spawnp follows.
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto end = dirs.find(':');
        std::string dir(dirs.substr(0, end));
        if (!dir.empty() && access((dir + '/' + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string_view::npos)
            break;
        // Drops the folder and its colon: for "/usr/bin:/bin" end is 8, so 9 characters go and
        // "/bin" remains.
        dirs.remove_prefix(end + 1);
    }
    return false;
}

// Starts one command and waits for it; true when it exited with status 0.
bool run_and_wait(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    // These pointers borrow from command, which must stay alive and unchanged until the spawn
    // returns.
    for (const auto& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal handler can interrupt the wait; without the retry the child's status would not be
    // collected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SpawningLauncher final : public ProcessLauncher {
public:
    std::expected<void, std::string> start(std::vector<std::vector<std::string>> commands) override
    {
        if (commands.empty() || commands.front().empty())
            return std::unexpected(std::string("nothing to start"));
        // Copied before the filter below, which may erase the command the name comes from.
        const std::string first = commands.front().front();
        std::erase_if(commands, [](const auto& command) { return command.empty() || !found_on_path(command.front()); });
        if (commands.empty())
            return std::unexpected(first + " is not installed");
        // The desktop may take its time to answer; the UI does not wait for it.
        std::thread([commands = std::move(commands)] {
            // The commands are alternatives: the first that exits with 0 ends the run. A failure
            // here reaches no one, since start has already returned.
            for (const auto& command : commands)
                if (run_and_wait(command))
                    return;
        }).detach();
        return {};
    }
};

std::expected<void, std::string> must_exist(const std::filesystem::path& path)
{
    std::error_code error;
    // A path that is simply absent sets no error code, so the ENOENT text is supplied; other
    // failures bring their own message.
    if (!std::filesystem::exists(path, error))
        return std::unexpected(error ? error.message() : std::generic_category().message(ENOENT));
    return {};
}

} // namespace

ProcessLauncher& spawning_launcher()
{
    static SpawningLauncher launcher;
    return launcher;
}

std::string file_uri(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, so that bytes above 127 give indexes from 0 to 15: 0xC3 becomes 12 and 3, written
    // "%C3".
    for (unsigned char c : absolute.native()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::expected<void, std::string> DesktopShell::open(const std::filesystem::path& path)
{
    if (auto exists = must_exist(path); !exists)
        return exists;
    return launcher_.start({{"xdg-open", path.native()}});
}

std::expected<void, std::string> DesktopShell::reveal(const std::filesystem::path& file)
{
    if (auto exists = must_exist(file); !exists)
        return exists;
    // A bare file name has an empty parent, which xdg-open could not be given as a folder.
    auto folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    return launcher_.start({
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1", "--type=method_call",
         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
         "array:string:" + file_uri(file), "string:"},
        {"xdg-open", folder.native()},
    });
}

} // namespace platform
