#include "app/update_recovery.h"

#include "app/atomic_write.h"
#include "app/json_text.h"
#include "app/log_status.h"
#include "app/update_flow.h"
#include "update/program_names.h"

#include <QString>
#include <QTimer>

#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kl {

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

bool is_regular_file_no_follow(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// True while a kestraline-updater holds the installation folder's lock, that
// is while it applies or undoes an update right now.
bool updater_is_working(const std::filesystem::path& installation)
{
    const int fd = ::open(installation.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also releases the lock when we got it
    return locked;
}

const json::Value* member(const json::Value& object, std::string_view key)
{
    const json::Value* found = nullptr;
    for (const auto& m : object.members)
        if (m.key == key)
            found = &m.value;
    return found;
}

} // namespace

RecoverySetup recovery_setup()
{
    const UpdateTaskSetup tasks = update_task_setup();
    return RecoverySetup{tasks.program_file, tasks.updates_folder, static_cast<long>(::getpid()),
                         &start_detached_program};
}

std::string journal_time_stamp(const std::filesystem::path& journal)
{
    struct stat st{};
    if (::stat(journal.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0)
        return {};
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(st.st_mtim.tv_sec));
    (void)ec;
    return std::string(buf, end);
}

bool offer_update_recovery(const RecoverySetup& setup)
{
    if (!setup.program_file || !setup.program_file->has_parent_path())
        return false;
    const std::filesystem::path installation = setup.program_file->parent_path();
    const std::filesystem::path updater = installation / std::string(update::native_program_names.updater);
    if (!is_regular_file_no_follow(installation / "payload-manifest.json") || !is_regular_file_no_follow(updater))
        return false;
    const std::filesystem::path journal = installation / ".kestraline-update" / "journal.json";
    struct stat st{};
    if (::stat(journal.c_str(), &st) != 0)
        return false;
    // An updater at work keeps its journal until it is done; it is not interrupted.
    if (updater_is_working(installation))
        return false;
    const std::string stamp = journal_time_stamp(journal);
    const std::filesystem::path marker = setup.updates_folder / "recovery-offered";
    if (auto offered = read_whole(marker); offered && *offered == stamp)
        return false;
    std::error_code ec;
    std::filesystem::create_directories(setup.updates_folder, ec);
    (void)write_file_atomically(marker, std::string_view(stamp));

    char pid[24];
    auto [end, to_ec] = std::to_chars(pid, pid + sizeof pid, setup.process_id);
    (void)to_ec;
    const std::vector<std::string> args{"--recover", "--staging", (setup.updates_folder / "recovery").string(), "--pid",
                                        std::string(pid, end)};
    return setup.start && setup.start(updater, args, installation).has_value();
}

std::optional<UpdateResultMessage> take_update_result(const std::filesystem::path& updates_folder)
{
    const std::filesystem::path record = updates_folder / "last-result.json";
    auto bytes = read_whole(record);
    if (!bytes)
        return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value)
        return std::nullopt; // left for the next start
    std::error_code ec;
    std::filesystem::remove(record, ec);
    if (value->kind != json::Value::Kind::object)
        return std::nullopt;
    const json::Value* ok = member(*value, "ok");
    const json::Value* message = member(*value, "message");
    if (!ok || ok->kind != json::Value::Kind::boolean || !message || message->kind != json::Value::Kind::string)
        return std::nullopt;
    return UpdateResultMessage{ok->boolean, message->text};
}

void show_update_result(const AppContext& context, const UpdateResultMessage& result)
{
    append_log(context, "[update] " + result.message);
    if (result.ok) {
        show_status(context, result.message);
        return;
    }
    if (auto window = context.window_here())
        window->set_update_problem_text(QString::fromStdString(result.message));
}

void schedule_update_result(const AppContext& context, const std::filesystem::path& updates_folder)
{
    auto result = take_update_result(updates_folder);
    if (!result)
        return;
    QTimer::singleShot(std::chrono::milliseconds(1200), [context, result = *result] { show_update_result(context, result); });
}

} // namespace kl
