// The update client as the program uses it, below the window. Two routes: an
// installed program (its folder holds "payload-manifest.json" and the updater)
// stages the signed release's changed files for kestraline-updater; a lone
// program file downloads its replacement and swaps it in. The check and the
// install run on background threads and each send one report; the handlers'
// polls show the reports and start the updater or the new program.
#pragma once

#include "app/app_state.h"
#include "app/update_offer.h"
#include "tracer/channel.h"
#include "update/channel.h"
#include "update/records.h"
#include "update/update_manifest.h"
#include "update/update_run.h"
#include "update/update_source.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kl {

namespace check_report {
struct Available {
    UpdateOffer offer;
};
struct UpToDate {};
struct NothingPublished {};
struct Failed {
    std::string text;
};
} // namespace check_report
using UpdateCheckReport = std::variant<check_report::Available, check_report::UpToDate,
                                       check_report::NothingPublished, check_report::Failed>;

namespace install_report {
struct Installed {
    std::filesystem::path program;
};
struct Staged {
    std::filesystem::path staging_folder;
    bool development = false;
};
struct Failed {
    std::string text;
};
} // namespace install_report
using UpdateInstallReport = std::variant<install_report::Installed, install_report::Staged, install_report::Failed>;

// What the two tasks need of the world, so that tests can give them their own.
struct UpdateTaskSetup {
    std::optional<std::filesystem::path> program_file; // the running program's file
    std::string version = std::string(program_version);
    update::VerifyingKey key;
    std::filesystem::path updates_folder; // "updates" in the local application-data folder
    update::UpdateNetwork network;
};

// The set-up of this run: the program's own file, the built-in key, the updates folder.
UpdateTaskSetup update_task_setup();

// The program's folder when it holds both installation files as regular files.
std::optional<std::filesystem::path> find_installation_dir(const std::optional<std::filesystem::path>& program_file);

std::string component_display_name(std::string_view id);
std::string format_update_summary(const UpdateOffer& offer);

// The check and the install themselves; the tasks below run them on their thread.
UpdateCheckReport run_update_check(const UpdateTaskSetup& setup);
UpdateInstallReport run_update_install(const UpdateOffer& offer, const UpdateTaskSetup& setup,
                                       const std::shared_ptr<std::atomic<std::uint64_t>>& progress);

void update_check_task(UpdateTaskSetup setup, tracer::Sender<UpdateCheckReport> sender);
void update_install_task(UpdateOffer offer, UpdateTaskSetup setup, tracer::Sender<UpdateInstallReport> sender,
                         std::shared_ptr<std::atomic<std::uint64_t>> progress);
void cleanup_after_update_task(std::filesystem::path program_file);

// The bytes to download of an offer (the divisor of the progress bar).
std::uint64_t offer_total_bytes(const UpdateOffer& offer);
// min(done / max(total, 1), 1).
float update_progress_fraction(std::uint64_t done, std::uint64_t total);

// The arguments kestraline-updater is started with to apply a staged release.
std::vector<std::string> updater_run_arguments(const std::filesystem::path& staging_folder, long process_id,
                                               bool development);


// Starts `program` with `args` in `folder`, in a session of its own, without
// waiting for it; the error is the system's text.
tracer::Result<void> start_detached_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const std::filesystem::path& folder);

} // namespace kl
