// What an update leaves for the next start. A journal still in the
// installation folder means kestraline-updater was interrupted: the
// installation is handed back to it in recovery mode, once per journal, and
// the program ends at once. A result record means an update finished since
// the last run: it is read once, deleted, and its message shown shortly after
// the window opens.
#pragma once

#include "app/app_state.h"
#include "tracer/error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kl {

struct RecoverySetup {
    std::optional<std::filesystem::path> program_file;
    std::filesystem::path updates_folder; // "updates" in the local application-data folder
    long process_id = 0;
    // Starts a program detached in a folder; the error is the system's text.
    std::function<tracer::Result<void>(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& folder)>
        start;
};

// The set-up of this run: its own program file, updates folder and process id.
RecoverySetup recovery_setup();

// The journal's modification time in whole seconds since 1970, "" when it
// cannot be read or lies before 1970.
std::string journal_time_stamp(const std::filesystem::path& journal);

// Start-up step 1: true when kestraline-updater was started to recover; the
// caller then ends with success before creating its window.
bool offer_update_recovery(const RecoverySetup& setup);

struct UpdateResultMessage {
    bool ok = false;
    std::string message;
    friend bool operator==(const UpdateResultMessage&, const UpdateResultMessage&) = default;
};

// Reads and consumes "last-result.json": a record that is not JSON stays on
// disk; one that is JSON is deleted, and gives a message only with a true or
// false "ok" and a text "message".
std::optional<UpdateResultMessage> take_update_result(const std::filesystem::path& updates_folder);

// The display itself: the log always, the status line when it went well, the
// window's update problem text when it did not.
void show_update_result(const AppContext& context, const UpdateResultMessage& result);

// Start-up step 8: takes the record and shows it 1.2 s later.
void schedule_update_result(const AppContext& context, const std::filesystem::path& updates_folder);

} // namespace kl
