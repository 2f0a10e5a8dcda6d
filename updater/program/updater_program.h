// The kestraline-updater program: waits for the main program to close, installs
// the staged release or undoes an interrupted update (asking for administrator
// rights when the install folder is not writable), records the outcome for the
// main program's next start, tells the user about a failure and restarts it.
#pragma once

#include "update/channel.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace update {

// Also the exit code of an elevated instance.
enum UpdateOutcome : int {
    Installed = 0,   // or, for a recovery, the interrupted update undone
    RolledBack = 2,  // the install failed and the previous version was restored
    NotRestored = 3, // the previous version was not fully restored; the journal remains
    Refused = 4,     // the staged release was rejected and nothing was changed
};

struct ElevationDeclined {};
struct ElevationFailed {
    std::string text;
};
// The elevated instance's exit code, or why there was none.
using ElevationResult = std::variant<std::uint32_t, ElevationDeclined, ElevationFailed>;

// What the updater needs of the operating system.
class UpdaterSystem {
public:
    virtual ~UpdaterSystem() = default;
    // The running program's own file, or the system's error text.
    virtual std::variant<std::filesystem::path, std::string> own_program_path() = 0;
    // True when the process has ended or cannot be watched; false after the time-out.
    virtual bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) = 0;
    // Runs `program` with `arguments` with administrator rights and waits for it.
    virtual ElevationResult relaunch_elevated(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) = 0;
    // A modal message with one OK button; returns when the user closed it.
    virtual void show_update_message(std::string_view title, std::string_view text, bool warning) = 0;
    // Starts `program` without arguments in `folder` and does not wait; failures are ignored.
    virtual void start_detached(const std::filesystem::path& program, const std::filesystem::path& folder) = 0;
    // The user's own folder for temporary files.
    virtual std::filesystem::path temporary_folder() = 0;
    // The main program's per-user updates folder: staged releases live in it.
    virtual std::filesystem::path updates_folder() = 0;
};

// `arguments` are those after the program name. `key` verifies staged releases.
int updater_main(const std::vector<std::string>& arguments, UpdaterSystem& system, const VerifyingKey& key);

UpdateOutcome install_staged_update(const std::filesystem::path& install_folder,
                                    const std::filesystem::path& staging_folder, const VerifyingKey& key,
                                    UpdateChannel channel);
UpdateOutcome recover_interrupted_update(const std::filesystem::path& install_folder);

// Decimal digits with an optional leading "+", at most 4294967295.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

// Deletes a staged release folder after its install: only when it is a real
// folder directly inside `updates_folder`, and only the files a staging writes.
void delete_staging_folder(const std::filesystem::path& staging_folder, const std::filesystem::path& updates_folder);

} // namespace update
