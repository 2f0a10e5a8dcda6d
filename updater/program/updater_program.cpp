/*
 * Carries an install or a recovery from the command line through to the restart of the main
 * program. When the install folder is not writable, updater_main runs in two processes: the first
 * waits for the main program, probes the folder, starts the program again with --apply or
 * --recover-apply and turns its exit code into a message, while the second does the file work and
 * returns that code. With a writable folder one process does both. The outcome is recorded before
 * the staged release is deleted and before the main program starts.
 */
#include "updater_program.h"

#include "update/journaled_apply.h"
#include "update/result_log.h"
#include "update/update_run.h"
#include "updater_texts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace update {

namespace {

constexpr std::string_view title = "Kestraline update";

// One updater at a time works on an install folder: a second one waits here
// until the first has finished. The lock goes with the process.
class InstallLock {
public:
    // An empty folder means the current directory, which is also where paths joined to it lead.
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock after this process had ended.
    explicit InstallLock(const std::filesystem::path& folder)
        : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // flock blocks until the other holder lets go. A signal can end the wait early with EINTR,
        // so only that error is tried again.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~InstallLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice and give up the lock while the other object
    // still relied on it.
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    int fd_;
};

// The value after the first occurrence of `option`, if any.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view option)
{
    // The next argument is taken as it stands, even when it looks like an option: in "--pid
    // --no-ui" the value of --pid is "--no-ui". An option in last place has no value.
    auto it = std::find(args.begin(), args.end(), option);
    if (it == args.end() || std::next(it) == args.end())
        return std::nullopt;
    return *std::next(it);
}

// Bytes that are no UTF-8 become U+FFFD, one for each byte that starts no character.
std::string lossy_utf8(const std::string& bytes)
{
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length. 0x80 to 0xC1 and 0xF5 upwards can start no character and
        // get 0, which makes them invalid at once.
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                     : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool valid = len > 0 && i + len <= bytes.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; valid && k < len; ++k) {
            auto cc = static_cast<unsigned char>(bytes[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Well-formed bytes can still be no character: E0 80 80 decodes to 0, an overlong form, ED
        // A0 80 to the surrogate D800, and F4 90 80 80 to 110000, past the last code point.
        valid = valid && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken one survives: E2 82 41
            // gives two U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

// Finds out by writing, since permission bits alone do not tell about a read-only mount or a full
// disk. A false result sends updater_main down the elevated path.
bool write_probe(const std::filesystem::path& install_folder)
{
    const auto probe = install_folder / ".kestraline-write-test";
    // O_NOFOLLOW makes the open fail when the probe's name is a symbolic link, so no file
    // elsewhere is truncated through it.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, "x", 1) == 1;
    // close stands first so that it runs even after a failed write; it can itself report a delayed
    // write error.
    ok = ::close(fd) == 0 && ok;
    (void)::unlink(probe.c_str());
    return ok;
}

// The same code reads differently by action: Installed after a recovery means that the old version
// is back. Codes outside UpdateOutcome, such as those of an elevated instance that ended
// abnormally, reach the default case.
std::string outcome_message(int code, bool recovery, const std::string& version)
{
    switch (code) {
    case Installed:
        return recovery ? "The interrupted update was undone; your previous version is restored."
                        : "Kestraline was updated to version " + version + ".";
    case RolledBack:
        return "The update couldn't be installed, so your previous version was restored. Nothing else was changed.";
    case NotRestored:
        return "The update failed and the previous version couldn't be fully restored. Please run the complete "
               "Kestraline installer; your settings and documents are safe.";
    case Refused:
        return "The downloaded update didn't pass its signature or integrity check, so nothing was installed.";
    default:
        return "The updater stopped unexpectedly (code " + std::to_string(code) + "). Nothing was installed.";
    }
}

bool is_blob_name(std::string_view name)
{
    // The suffix goes before the length is checked, so 64 lowercase hex digits match with or
    // without ".part". Uppercase digits do not match.
    if (name.ends_with(".part"))
        name.remove_suffix(5);
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::optional<std::uint32_t> parse_process_id(std::string_view text)
{
    // from_chars accepts no "+", so one is removed here. "+42" gives 42, while "++42" fails the
    // digit check below.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t pid = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Digits that do not fit 32 bits are refused, not wrapped: 4294967296 gives no value.
    if (ec != std::errc{} || ptr != text.data() + text.size())
        return std::nullopt;
    return pid;
}

UpdateOutcome install_staged_update(const std::filesystem::path& install_folder,
                                    const std::filesystem::path& staging_folder, const VerifyingKey& key,
                                    UpdateChannel channel)
{
    InstallLock lock(install_folder);
    auto result = run_update(install_folder, staging_folder, key, channel);
    if (result)
        return Installed;
    // Read while the lock is still held, so the journal seen is the one this run left. Its
    // presence outweighs the kind of error: a Damaged error with a journal is NotRestored, without
    // one Refused. Other errors without a journal count as RolledBack.
    const bool journal = journal_exists(install_folder);
    const auto kind = result.error().kind;
    if (!journal &&
        (kind == UpdateErrorKind::Signature || kind == UpdateErrorKind::Rejected || kind == UpdateErrorKind::Damaged))
        return Refused;
    return journal ? NotRestored : RolledBack;
}

UpdateOutcome recover_interrupted_update(const std::filesystem::path& install_folder)
{
    InstallLock lock(install_folder);
    if (!restore_from_journal(install_folder))
        return NotRestored;
    // Reached only after a successful restore; a failed one returns above and leaves the work
    // folder alone.
    clear_stale_work_folder(install_folder);
    return Installed;
}

void delete_staging_folder(const std::filesystem::path& staging_folder, const std::filesystem::path& updates_folder)
{
    std::error_code ec;
    // Both paths are made absolute and free of links and ".." before the comparison, so
    // "updates/1.4.0/../../other" does not pass as a child of the updates folder. A folder two
    // levels down fails as well, because the direct parent must match.
    const auto staging = std::filesystem::weakly_canonical(std::filesystem::absolute(staging_folder, ec), ec);
    const auto updates = std::filesystem::weakly_canonical(std::filesystem::absolute(updates_folder, ec), ec);
    if (ec || updates.empty() || staging.parent_path() != updates || staging.filename().empty())
        return;
    // The canonical form resolved links; the folder itself must not be one.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(staging_folder, ec)))
        return;
    const auto blobs = staging / "blobs";
    if (std::filesystem::is_directory(std::filesystem::symlink_status(blobs, ec))) {
        // The names are collected first, because whether a running directory iteration notices
        // deletions is unspecified. Anything without a blob name stays, and rmdir then fails and
        // keeps the folder.
        std::vector<std::filesystem::path> known;
        for (const auto& entry : std::filesystem::directory_iterator(blobs, ec))
            if (is_blob_name(entry.path().filename().string()) && !entry.is_directory(ec))
                known.push_back(entry.path());
        for (const auto& path : known)
            (void)::unlink(path.c_str());
        (void)::rmdir(blobs.c_str());
    }
    for (const char* name : {"release.json", "release.json.sig"})
        (void)::unlink((staging / name).c_str());
    (void)::rmdir(staging.c_str()); // stays when it holds anything else
}

int updater_main(const std::vector<std::string>& args, UpdaterSystem& system, const VerifyingKey& key)
{
    UpdateChannel channel = update_channel_from_env();
    // The option overrides the environment only when it parses: with "dev" in the environment and
    // "--channel beta", the channel remains Development.
    if (auto value = option_value(args, "--channel"))
        if (auto parsed = parse_update_channel(*value))
            channel = *parsed;
    const bool no_ui = std::find(args.begin(), args.end(), "--no-ui") != args.end();
    const std::string action = args.empty() ? std::string() : args.front();

    std::filesystem::path install_folder;
    if (auto own = system.own_program_path(); std::holds_alternative<std::filesystem::path>(own))
        install_folder = std::get<std::filesystem::path>(own).parent_path();

    // The elevated half: it returns the bare outcome as its exit code and leaves the log, the
    // messages and the restart to the instance that waits for it.
    if (action == "--apply") {
        auto staging = option_value(args, "--staging");
        if (!staging)
            return Refused;
        return install_staged_update(install_folder, *staging, key, channel);
    }
    if (action == "--recover-apply")
        return recover_interrupted_update(install_folder);
    if (action != "--run" && action != "--recover") {
        system.show_update_message(title,
                                   "This program installs Kestraline updates and is started by Kestraline. There is "
                                   "nothing to do.",
                                   false);
        return 0;
    }
    const bool recovery = action == "--recover";

    // 5. Where the record goes: beside the staged release, where the main program looks.
    const auto staging_text = option_value(args, "--staging");
    const std::optional<std::filesystem::path> staging =
        staging_text ? std::optional<std::filesystem::path>(*staging_text) : std::nullopt;
    // For "/data/updates/1.4.0" the record goes to "/data/updates", so it outlives the deletion of
    // the staged folder. A bare "1.4.0" has no parent and uses the temporary folder.
    const std::filesystem::path log_folder = staging && staging->has_parent_path()
                                                 ? staging->parent_path()
                                                 : system.temporary_folder() / "Kestraline update";

    // 6. The main program must have closed before anything is touched.
    if (auto pid_text = option_value(args, "--pid")) {
        if (auto pid = parse_process_id(*pid_text); pid && !system.wait_for_process_exit(*pid, std::chrono::milliseconds(60000))) {
            const std::string message = "Kestraline didn't close, so the update was not installed. Nothing was changed.";
            append_update_log(log_folder, message);
            write_last_result(log_folder, false, "", message);
            if (!no_ui)
                system.show_update_message(title, message, true);
            // No restart here, since the main program is still running.
            return 0;
        }
    }
    if (!recovery && !staging)
        return 0;
    // What the new manifest will leave out of the installed one, for the log once
    // the update is in (read now: the run replaces the file, perhaps elevated).
    std::vector<std::string> left_out;
    if (!recovery)
        if (auto installed = read_payload_manifest(install_folder); installed && *installed)
            left_out = unsafe_manifest_paths(**installed);

    // 8-11.
    const std::string version =
        staging && staging->has_filename() ? lossy_utf8(staging->filename().string()) : std::string();
    const std::string elevated_action = recovery ? "--recover-apply" : "--apply";
    bool ok = false;
    std::string message;
    // Holds a value only when the work ran and gave an outcome. Without one, the branch that
    // failed has set the message itself.
    std::optional<int> code;
    if (write_probe(install_folder)) {
        code = recovery ? recover_interrupted_update(install_folder)
                        : install_staged_update(install_folder, *staging, key, channel);
    } else {
        auto own = system.own_program_path();
        if (const auto* error = std::get_if<std::string>(&own)) {
            message = *error;
        } else {
            // An argument vector, so that no path can change what the elevated instance is asked.
            std::vector<std::string> elevated_args{elevated_action, "--channel", std::string(channel_name(channel))};
            if (!recovery) {
                elevated_args.push_back("--staging");
                elevated_args.push_back(staging->string());
            }
            append_update_log(log_folder, std::string(texts::requesting_permission) + elevated_action);
            // This process must not hold the install lock here: the elevated instance takes it,
            // and each would wait for the other.
            auto result = system.relaunch_elevated(std::get<std::filesystem::path>(own), elevated_args);
            // 0xFFFFFFFF becomes -1, which matches no outcome and is reported as an unexpected
            // stop.
            if (const auto* exit_code = std::get_if<std::uint32_t>(&result))
                code = static_cast<int>(*exit_code); // a code with the top bit set reads negative
            else if (std::holds_alternative<ElevationDeclined>(result))
                message = std::string(texts::permission_not_given);
            else
                message = "the updater couldn't start with administrator permission (" +
                          std::get<ElevationFailed>(result).text + "). Your current version is unchanged.";
        }
    }
    if (code) {
        ok = *code == Installed;
        message = outcome_message(*code, recovery, version);
    }

    // 13-15.
    if (ok)
        for (const auto& path : left_out)
            append_update_log(log_folder, "payload-manifest.json listed " + path +
                                              ", which is outside the install folder or one of the updater's own "
                                              "files; the new manifest leaves it out");
    append_update_log(log_folder, action + ": " + message);
    write_last_result(log_folder, ok, version, message);
    if (ok) {
        if (staging)
            delete_staging_folder(*staging, system.updates_folder());
        if (no_ui)
            return 0;
    } else {
        if (no_ui)
            return 0;
        system.show_update_message(title, message, true);
        // An empty code equals no outcome, so after a declined or failed elevation the unchanged
        // version is still started.
        if (code == NotRestored)
            return 0; // the installation may be incomplete: not started again
    }
    // 16.
    system.start_detached(install_folder / std::string(texts::main_program), install_folder);
    return 0;
}

} // namespace update
