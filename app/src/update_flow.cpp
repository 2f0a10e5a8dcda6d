#include "app/update_flow.h"

#include "app/log_status.h"
#include "app/program_folders.h"
#include "app/utf8.h"
#include "update/download.h"
#include "update/exe_replace.h"
#include "update/program_names.h"
#include "update/release_verification.h"
#include "update/staging.h"
#include "update/update_check.h"

#include <QObject>
#include <QString>
#include <QTimer>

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
constexpr std::chrono::milliseconds poll_interval(100);
constexpr std::chrono::seconds checked_state_time(8);

std::string replace_once(std::string text, std::string_view marker, std::string_view value)
{
    if (auto at = text.find(marker); at != std::string::npos)
        text.replace(at, marker.size(), value);
    return text;
}

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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

const std::string& offer_version(const UpdateOffer& offer)
{
    if (const auto* staged = std::get_if<StagedReleaseOffer>(&offer))
        return staged->plan.release.version;
    return std::get<ProgramFileOffer>(offer).manifest.version;
}

const std::string& offer_notes(const UpdateOffer& offer)
{
    if (const auto* staged = std::get_if<StagedReleaseOffer>(&offer))
        return staged->plan.release.notes;
    return std::get<ProgramFileOffer>(offer).manifest.notes;
}

void log_update(const AppContext& context, std::string text) { append_log_owned(context, "[update] " + std::move(text)); }

// A repeating poll on the UI thread that stops itself once `tick` says so.
void start_poll(std::function<bool()> tick)
{
    auto* timer = new QTimer();
    timer->setInterval(poll_interval);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
        if (tick()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void set_state_for_a_while(const AppContext& context, const std::shared_ptr<MainWindow>& window, int state)
{
    window->set_update_state(state);
    QTimer::singleShot(checked_state_time, [context, state] {
        if (auto w = context.window_here(); w && w->get_update_state() == state)
            w->set_update_state(0);
    });
}

void end_install(const AppContext& context, const std::shared_ptr<MainWindow>& window, std::string problem)
{
    window->set_update_installing(false);
    window->set_update_problem_text(qtext(problem));
    context.state->borrow_mut()->update_install_running = false;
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

bool poll_update_check(const AppContext& context, tracer::Receiver<UpdateCheckReport>& receiver)
{
    auto window = context.window_here();
    if (!window)
        return true;
    auto received = receiver.try_recv();
    if (received.status == tracer::RecvStatus::Empty)
        return false;
    UpdateCheckReport report = received.has_value()
                                   ? std::move(*received.value)
                                   : UpdateCheckReport(check_report::Failed{"the update check stopped unexpectedly"});
    const std::string version(program_version);
    std::string status;
    if (auto* available = std::get_if<check_report::Available>(&report)) {
        const UpdateOffer& offer = available->offer;
        status = "Version " + offer_version(offer) + " is available — click to install";
        window->set_update_state(3);
        window->set_update_message(qtext(status));
        window->set_update_version_text(qtext(offer_version(offer)));
        window->set_update_release_text(qtext(offer_notes(offer)));
        window->set_update_details_text(qtext(format_update_summary(offer)));
        context.state->borrow_mut()->pending_update = offer;
        window->set_update_problem_text(QString());
        window->set_update_prompt_open(true);
    } else {
        int state = 2;
        if (std::holds_alternative<check_report::UpToDate>(report)) {
            status = "You have the latest version (v" + version + ")";
        } else if (std::holds_alternative<check_report::NothingPublished>(report)) {
            status = "No updates published yet (v" + version + ")";
        } else {
            status = "Couldn't check for updates: " + std::get<check_report::Failed>(report).text;
            state = 4;
        }
        window->set_update_message(qtext(status));
        set_state_for_a_while(context, window, state);
    }
    log_update(context, status);
    return true;
}

bool poll_update_install(const AppContext& context, tracer::Receiver<UpdateInstallReport>& receiver,
                         const std::atomic<std::uint64_t>& progress, std::uint64_t total, const UpdateOffer& offer,
                         const UpdateTaskSetup& setup, const UpdateLaunch& launch)
{
    auto window = context.window_here();
    if (!window)
        return true;
    window->set_update_progress(update_progress_fraction(progress.load(std::memory_order_relaxed), total));
    auto received = receiver.try_recv();
    if (received.status == tracer::RecvStatus::Empty)
        return false;
    UpdateInstallReport report =
        received.has_value() ? std::move(*received.value)
                             : UpdateInstallReport(install_report::Failed{"the update stopped unexpectedly"});
    const std::string& version = offer_version(offer);
    if (const auto* installed = std::get_if<install_report::Installed>(&report)) {
        log_update(context, "installed " + version + "; restarting");
        if (launch.save_settings)
            launch.save_settings();
        auto started = launch.start(installed->program, {}, installed->program.parent_path());
        if (!started) {
            end_install(context, window,
                        "Version " + version + " is installed; start Kestraline again to use it (" +
                            started.error().message + ").");
            return true;
        }
        context.state->borrow_mut()->update_install_running = false;
        if (launch.quit)
            launch.quit();
        return true;
    }
    if (const auto* staged = std::get_if<install_report::Staged>(&report)) {
        log_update(context, version + " downloaded and verified; closing to install");
        if (launch.save_settings)
            launch.save_settings();
        auto installation = find_installation_dir(setup.program_file);
        std::string reason;
        if (!installation) {
            reason = "the Kestraline updater is missing";
        } else {
            auto started = launch.start(*installation / std::string(update::native_program_names.updater),
                                        updater_run_arguments(staged->staging_folder, launch.process_id,
                                                              staged->development),
                                        *installation);
            if (!started)
                reason = "couldn't start the updater (" + started.error().message + ")";
        }
        if (!reason.empty()) {
            end_install(context, window, "The update was downloaded but " + reason + ". Nothing was changed.");
            return true;
        }
        context.state->borrow_mut()->update_install_running = false;
        if (launch.quit)
            launch.quit();
        return true;
    }
    const std::string& text = std::get<install_report::Failed>(report).text;
    log_update(context, "failed: " + text);
    end_install(context, window, text);
    return true;
}

void check_for_updates(const AppContext& context, const UpdateTaskSetup& setup)
{
    auto window = context.window_here();
    if (!window)
        return;
    if (window->get_update_state() == 3) {
        window->set_update_problem_text(QString());
        window->set_update_prompt_open(true);
        return;
    }
    window->set_update_state(1);
    window->set_update_message(qtext("Checking for updates…"));
    auto channel = tracer::make_channel<UpdateCheckReport>();
    std::thread(update_check_task, setup, std::move(channel.sender)).detach();
    auto receiver = std::make_shared<tracer::Receiver<UpdateCheckReport>>(std::move(channel.receiver));
    start_poll([context, receiver] { return poll_update_check(context, *receiver); });
}

void install_update(const AppContext& context, const UpdateTaskSetup& setup, const UpdateLaunch& launch)
{
    auto window = context.window_here();
    if (!window)
        return;
    std::optional<UpdateOffer> offer;
    {
        auto state = context.state->borrow_mut();
        // One install at a time: a second one would write over the first one's files.
        if (!state->pending_update || state->update_install_running)
            return;
        offer = state->pending_update;
        state->update_install_running = true;
    }
    window->set_update_installing(true);
    window->set_update_problem_text(QString());
    window->set_update_progress(0.0f);
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto channel = tracer::make_channel<UpdateInstallReport>();
    std::thread(update_install_task, *offer, setup, std::move(channel.sender), progress).detach();
    log_update(context, "downloading " + offer_version(*offer) + " (" + format_update_summary(*offer) + ")");
    auto receiver = std::make_shared<tracer::Receiver<UpdateInstallReport>>(std::move(channel.receiver));
    const std::uint64_t total = offer_total_bytes(*offer);
    start_poll([context, receiver, progress, total, offer = *offer, setup, launch] {
        return poll_update_install(context, *receiver, *progress, total, offer, setup, launch);
    });
}

UpdateLaunch update_launch(std::function<void()> save_settings, std::function<void()> quit)
{
    return UpdateLaunch{&start_detached_program, std::move(save_settings), std::move(quit),
                        static_cast<long>(::getpid())};
}

void start_update_cleanup(const UpdateTaskSetup& setup)
{
    if (setup.program_file)
        std::thread(cleanup_after_update_task, *setup.program_file).detach();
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
