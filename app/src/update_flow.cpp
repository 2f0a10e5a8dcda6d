#include "app/update_flow.h"

#include "app/program_folders.h"
#include "app/utf8.h"
#include "update/download.h"
#include "update/exe_replace.h"
#include "update/program_names.h"
#include "update/release_verification.h"
#include "update/staging.h"
#include "update/update_check.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kl {

namespace {

// Texts of this route that name the other system's mechanism, in one place.
constexpr std::string_view protected_installation_text =
    "This installation in {folder} is protected by Windows. Close Kestraline and run the newer complete Kestraline "
    "installer as administrator; it preserves your settings and bundled models. The portable update {file} cannot "
    "replace this installation without administrator permission.";

constexpr std::string_view updater_missing_text =
    "the Kestraline updater is missing; install the update with the complete installer";
constexpr std::string_view no_installation_record_text = "this installation has no installation record";

std::string replace_once(std::string text, std::string_view marker, std::string_view value)
{
    if (auto at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

bool is_regular_file_no_follow(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

std::string megabytes(std::uint64_t bytes)
{
    char buf[64];
    const double mib = static_cast<double>(bytes) / 1'048'576.0;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mib, std::chars_format::fixed, 1);
    (void)ec;
    return std::string(buf, end) + " MB";
}

} // namespace

UpdateTaskSetup update_task_setup()
{
    UpdateTaskSetup setup;
    std::error_code ec;
    auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        setup.program_file = own;
    setup.key = update::update_public_key();
    setup.updates_folder = app_data_dir("LOCALAPPDATA") / "updates";
    return setup;
}

std::optional<std::filesystem::path> find_installation_dir(const std::optional<std::filesystem::path>& program_file)
{
    if (!program_file || !program_file->has_parent_path())
        return std::nullopt;
    const std::filesystem::path folder = program_file->parent_path();
    if (!is_regular_file_no_follow(folder / "payload-manifest.json"))
        return std::nullopt;
    if (!is_regular_file_no_follow(folder / std::string(update::native_program_names.updater)))
        return std::nullopt;
    return folder;
}

std::string component_display_name(std::string_view id)
{
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"app", "Kestraline"},        {"updater", "updater"},     {"notices", "notices"},
        {"ai-helper", "Smart Select helper"}, {"resources", "resources"}, {"vc-runtime", "Visual C++ runtime"},
    };
    for (const auto& [key, name] : names)
        if (id == key)
            return std::string(name);
    if (id.size() >= 3 && id.starts_with("sam"))
        return "Smart Select model";
    if (id.size() > 10 && id.starts_with("onnxruntime"))
        return "Smart Select runtime";
    return std::string(id);
}

std::string format_update_summary(const UpdateOffer& offer)
{
    if (const auto* file = std::get_if<ProgramFileOffer>(&offer))
        return megabytes(file->manifest.size);
    const auto& plan = std::get<StagedReleaseOffer>(offer).plan;
    std::string text = megabytes(plan.bytes_to_write) + " · ";
    bool model_in_plan = false;
    for (std::size_t i = 0; i < plan.changed.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += component_display_name(plan.changed[i]);
        model_in_plan = model_in_plan || (plan.changed[i].size() > 2 && plan.changed[i].starts_with("sam"));
    }
    if (!model_in_plan)
        text += " (Smart Select model already installed)";
    return text;
}

UpdateCheckReport run_update_check(const UpdateTaskSetup& setup)
{
    using namespace check_report;
    if (auto installation = find_installation_dir(setup.program_file)) {
        const update::UpdateChannel channel = update::update_channel();
        const update::UpdateSource source = update::update_base_url(channel == update::UpdateChannel::Development);
        auto release_bytes = update::fetch_update_file(source, "release.json", setup.network);
        if (!release_bytes)
            return Failed{update::update_error_text(release_bytes.error())};
        if (*release_bytes) {
            auto signature = update::fetch_update_file(source, "release.json.sig", setup.network);
            if (!signature)
                return Failed{update::update_error_text(signature.error())};
            if (!*signature)
                return Failed{update::update_error_text(update::UpdateError::signature())};
            auto release = update::verify_release(**release_bytes, update::lossy_utf8(**signature), setup.key, channel);
            if (!release)
                return Failed{update::update_error_text(release.error())};
            const auto offered = update::parse_version(release->version);
            const auto running = update::parse_version(setup.version);
            if (!offered || !running || !(*offered > *running))
                return UpToDate{};
            auto manifest = update::read_payload_manifest(*installation);
            if (!manifest)
                return Failed{manifest.error()};
            if (!*manifest)
                return Failed{std::string(no_installation_record_text)};
            StagedReleaseOffer offer{update::plan_update(std::move(*release), *installation, **manifest), channel,
                                     std::move(**release_bytes), std::move(**signature)};
            return Available{UpdateOffer(std::move(offer))};
        }
    }
    auto result = update::check_for_update(update::update_base_url_or_default(), setup.key, setup.version,
                                           setup.network);
    if (!result)
        return Failed{update::update_error_text(result.error())};
    if (std::holds_alternative<update::NotPublished>(*result))
        return NothingPublished{};
    if (auto* available = std::get_if<update::Available>(&*result))
        return Available{UpdateOffer(ProgramFileOffer{std::move(available->manifest)})};
    return UpToDate{};
}

UpdateInstallReport run_update_install(const UpdateOffer& offer, const UpdateTaskSetup& setup,
                                       const std::shared_ptr<std::atomic<std::uint64_t>>& progress)
{
    using namespace install_report;
    const update::DownloadProgress count = [progress](std::uint64_t n) {
        if (progress)
            progress->store(n, std::memory_order_relaxed);
    };
    if (const auto* file = std::get_if<ProgramFileOffer>(&offer)) {
        if (!setup.program_file)
            return Failed{"the program's own file can't be found"};
        const std::filesystem::path& program = *setup.program_file;
        if (!update::exe_folder_writable(program)) {
            const std::string folder = program.has_parent_path() ? utf8_lossy(program.parent_path().native()) : "";
            return Failed{replace_once(replace_once(std::string(protected_installation_text), "{folder}", folder),
                                       "{file}", file->manifest.file)};
        }
        const std::filesystem::path target = update::program_sibling(program, ".update");
        auto downloaded = update::download_and_verify_update(update::update_base_url_or_default(), file->manifest,
                                                             target, count, setup.network);
        if (!downloaded)
            return Failed{update::update_error_text(downloaded.error())};
        if (auto swapped = update::replace_running_exe(target, program); !swapped)
            return Failed{update::update_error_text(swapped.error())};
        return Installed{program};
    }
    const auto& staged = std::get<StagedReleaseOffer>(offer);
    if (!find_installation_dir(setup.program_file))
        return Failed{std::string(updater_missing_text)};
    const std::filesystem::path staging =
        setup.updates_folder / update::release_folder_name(staged.plan.release.version);
    const bool development = staged.channel == update::UpdateChannel::Development;
    auto result = update::stage_release(update::update_base_url(development), staged.plan, staged.release_bytes,
                                        staged.signature_bytes, staging, count, setup.network);
    if (!result)
        return Failed{update::update_error_text(result.error())};
    return Staged{staging, development};
}

void update_check_task(UpdateTaskSetup setup, tracer::Sender<UpdateCheckReport> sender)
{
    try {
        sender.send(run_update_check(setup));
    } catch (const std::exception& e) {
        sender.send(check_report::Failed{e.what()});
    } catch (...) {
        sender.send(check_report::Failed{"the update check stopped unexpectedly"});
    }
}

void update_install_task(UpdateOffer offer, UpdateTaskSetup setup, tracer::Sender<UpdateInstallReport> sender,
                         std::shared_ptr<std::atomic<std::uint64_t>> progress)
{
    try {
        sender.send(run_update_install(offer, setup, progress));
    } catch (const std::exception& e) {
        sender.send(install_report::Failed{e.what()});
    } catch (...) {
        sender.send(install_report::Failed{"the update stopped unexpectedly"});
    }
}

void cleanup_after_update_task(std::filesystem::path program_file)
{
    try {
        update::remove_update_leftovers(program_file);
    } catch (...) {
        // Leftovers are tried again at the next start.
    }
}

std::uint64_t offer_total_bytes(const UpdateOffer& offer)
{
    if (const auto* file = std::get_if<ProgramFileOffer>(&offer))
        return file->manifest.size;
    return std::get<StagedReleaseOffer>(offer).plan.bytes_to_write;
}

float update_progress_fraction(std::uint64_t done, std::uint64_t total)
{
    const double fraction = static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1));
    return static_cast<float>(std::min(fraction, 1.0));
}

std::vector<std::string> updater_run_arguments(const std::filesystem::path& staging_folder, long process_id,
                                               bool development)
{
    char pid[24];
    auto [end, ec] = std::to_chars(pid, pid + sizeof pid, process_id);
    (void)ec;
    return {"--run",  "--staging", staging_folder.string(), "--pid", std::string(pid, end), "--channel",
            development ? "development" : "production"};
}

tracer::Result<void> start_detached_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const std::filesystem::path& folder)
{
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> items{program.string()};
    items.insert(items.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& item : items)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const std::string program_text = program.string();
    const std::string folder_text = folder.string();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return tracer::fail(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return tracer::fail(std::strerror(err));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // The grandchild runs the program, so that it is nobody's zombie.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int err = errno;
                (void)!::write(report[1], &err, sizeof err);
            }
            ::_exit(0);
        }
        if (!folder_text.empty() && ::chdir(folder_text.c_str()) != 0) {
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execv(program_text.c_str(), argv.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err))
        return tracer::fail(std::strerror(err));
    return {};
}

} // namespace kl
