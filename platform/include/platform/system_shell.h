// Opening a file or folder with the program the desktop associates with it, and
// showing a file in the file manager. Programs are started with an argument list,
// never through a command shell, and behind an interface that tests replace.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Starts programs without waiting for them. Each command is an argument list whose
// first entry is looked up on PATH.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Runs the commands one after another in the background until one exits with
    // status 0, skipping those whose program is not installed. Fails at once, with a
    // sentence, when none of the programs can be found.
    virtual std::expected<void, std::string> start(std::vector<std::vector<std::string>> commands) = 0;
};

// The launcher that really starts processes (posix_spawnp; each child is reaped).
ProcessLauncher& spawning_launcher();

class SystemShell {
public:
    virtual ~SystemShell() = default;
    // Opens the file or folder with its associated program; a folder opens in the
    // file manager. The error is the system's text ("No such file or directory").
    virtual std::expected<void, std::string> open(const std::filesystem::path& path) = 0;
    // Shows the file selected in the file manager, or opens its folder when the file
    // manager cannot select it.
    virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) = 0;
};

// The freedesktop shell: xdg-open, and the FileManager1 interface over D-Bus.
class DesktopShell final : public SystemShell {
public:
    explicit DesktopShell(ProcessLauncher& launcher = spawning_launcher()) : launcher_(launcher) {}
    std::expected<void, std::string> open(const std::filesystem::path& path) override;
    std::expected<void, std::string> reveal(const std::filesystem::path& file) override;

private:
    ProcessLauncher& launcher_;
};

// "file://" and the absolute path, percent-encoded.
std::string file_uri(const std::filesystem::path& path);

} // namespace platform
