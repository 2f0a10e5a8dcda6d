/*
 * Puts the finished design into a folder watched by another program, so that a job name appears
 * there only with its full content. The bytes are first written and flushed under a temporary
 * name, then published by a hard link or, where that fails, by a second copy moved with a rename
 * that won't replace; taken names lead to the next number. All writing goes through
 * HotFolderSystem, implemented here with POSIX calls. Sending settles format, folder and first
 * name in the caller, queues the rest as export work and reports in its landing.
 */
#include "document/hot_folder.h"

#include "app/log_status.h"
#include "app/utf8.h"
#include "document/export.h"
#include "document/save_design.h"
#include "document/settings_status.h"
#include "document/texts.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kl {

namespace {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Has to be called right after the failing call, before another one can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Holds no data, so one instance can serve all senders.
class PosixHotFolderSystem final : public HotFolderSystem {
public:
    std::expected<int, std::error_code> create_new(const std::filesystem::path& path) override
    {
        // O_EXCL makes the call fail if the name exists, even as a symbolic link, instead of
        // opening what is there. That failure is how a taken name is noticed.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return std::unexpected(last_error());
        return fd;
    }
    std::error_code write_all(int fd, std::span<const std::byte> bytes) override
    {
        // One write may take only part of the bytes, so the loop goes on with the rest. An
        // interrupted call is simply repeated.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            bytes = bytes.subspan(std::size_t(n));
        }
        return {};
    }
    std::error_code flush(int fd) override { return ::fsync(fd) == 0 ? std::error_code() : last_error(); }
    std::error_code close(int fd) override { return ::close(fd) == 0 ? std::error_code() : last_error(); }
    std::error_code link(const std::filesystem::path& existing, const std::filesystem::path& target) override
    {
        return ::link(existing.c_str(), target.c_str()) == 0 ? std::error_code() : last_error();
    }
    std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // The kernel checks and moves in one step, so a target that appears at the last moment
        // gives an error and isn't overwritten. File systems that don't support the flag give an
        // error as well.
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? std::error_code()
                                                                                                : last_error();
    }
    // lstat also sees a symbolic link that leads nowhere. Errors other than "not found" count as
    // existing, so in doubt the name is treated as taken.
    bool exists(const std::filesystem::path& path) override
    {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    }
    // The result is ignored: a file that can't be removed doesn't change the outcome of the send.
    void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }
    long process_id() const override { return long(::getpid()); }
    // Serves only to tell temporary names apart; a clock set before 1970 gives 0.
    std::uint64_t now_ns() const override
    {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        return ns > 0 ? std::uint64_t(ns) : 0;
    }
};

HotFolderError system_error(std::error_code code)
{
    return {code, code.message(), file_error_category(code)};
}

// Writes the bytes to a new file and flushes them to the disk; on any failure the
// file is removed again.
std::error_code write_new_file(HotFolderSystem& system, const std::filesystem::path& path,
                               std::span<const std::byte> bytes)
{
    // A failed create returns without removing anything, since the file of that name may belong to
    // another sender.
    const auto fd = system.create_new(path);
    if (!fd)
        return fd.error();
    std::error_code ec = system.write_all(*fd, bytes);
    if (!ec)
        ec = system.flush(*fd);
    // Closed even after an error, so the descriptor isn't lost. A close error counts too, but an
    // earlier one is kept as the cause.
    const std::error_code closed = system.close(*fd);
    if (!ec)
        ec = closed;
    if (ec)
        system.remove(path);
    return ec;
}

// Tries one job name: the published path, "taken" (move on), or the error that
// ends the publish.
enum class Attempt { published, taken, failed };

Attempt try_name(HotFolderSystem& system, const std::filesystem::path& temporary, const std::filesystem::path& target,
                 std::span<const std::byte> bytes, HotFolderError& error)
{
    // A link gives the finished, flushed file its second name in one step, so a watching program
    // can't see it half written.
    std::error_code ec = system.link(temporary, target);
    if (!ec)
        return Attempt::published;
    if (ec == std::errc::file_exists)
        return Attempt::taken;
    // No hard link here (a drive without them, for one): a flushed copy moved into
    // place by a rename that refuses to replace.
    if (system.exists(target))
        return Attempt::taken;
    // The extension ".part" becomes ".part2", so the copy sits beside the temporary file in the
    // same folder, and the move stays within one drive.
    std::filesystem::path copy = temporary;
    copy.replace_extension(".part2");
    ec = write_new_file(system, copy, bytes);
    if (!ec) {
        // Writing the copy takes time in which the name may have been taken. This check catches
        // most of that; the move still has the last word.
        if (system.exists(target)) {
            system.remove(copy);
            return Attempt::taken;
        }
        ec = system.move_no_replace(copy, target);
        if (!ec)
            return Attempt::published;
        system.remove(copy);
    }
    error = system_error(ec);
    // A name taken at the last moment isn't a failure: the caller goes on to the next number.
    return error.category == FileErrorCategory::already_exists ? Attempt::taken : Attempt::failed;
}

// Each phrase completes a sentence after "because" in hot_folder_write_error, hence the small
// first letter and no closing full stop.
std::string_view write_reason(FileErrorCategory category)
{
    switch (category) {
    case FileErrorCategory::not_found:
        return "it is no longer there. It may have been moved or renamed, or the drive was disconnected";
    case FileErrorCategory::permission_denied:
        return "access to it was refused. The folder may be read-only, or another program (VersaWorks, a backup or "
               "antivirus tool) may be holding it";
    case FileErrorCategory::already_exists:
        return "every job name for this design is already taken. Clear old jobs from the folder";
    case FileErrorCategory::read_only_filesystem: return "the drive is read-only";
    case FileErrorCategory::storage_full:
    case FileErrorCategory::quota_exceeded: return "the drive is full. Free some space on it";
    case FileErrorCategory::other: break;
    }
    return "the drive reported an error";
}

// A layer without a spot name counts as a cut line. Names are compared exactly, including case.
bool is_cut_spot(const std::optional<std::string>& name)
{
    return !name || *name == "CutContour" || *name == "PerfCutContour";
}

} // namespace

// 0 and 1 both give the plain name: base "logo" with "pdf" runs "logo.pdf", "logo-2.pdf",
// "logo-3.pdf", and "logo-1.pdf" is never produced.
std::string HotFolderName::candidate(std::uint32_t n) const
{
    return n <= 1 ? base + "." + ext : base + "-" + std::to_string(n) + "." + ext;
}

HotFolderName hot_folder_name(std::string base, std::string ext) { return {std::move(base), std::move(ext), 1}; }

// Created on first use and kept until the program ends, so queued work may hold a reference to it.
HotFolderSystem& posix_hot_folder_system()
{
    static PosixHotFolderSystem system;
    return system;
}

// The process id keeps running programs apart, the time keeps sends within one program apart.
std::string hot_folder_temporary_name(long process_id, std::uint64_t time_ns)
{
    return ".kestraline-" + std::to_string(process_id) + "-" + std::to_string(time_ns) + ".part";
}

// Returns the message for the user, or nothing when the folder can be used as a target. stat
// follows symbolic links, so a link to a folder passes. Whether the folder can be written to shows
// only when publishing.
std::optional<std::string> check_hot_folder(const std::filesystem::path& folder)
{
    const std::string shown = path_text(folder);
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
        const std::error_code ec = last_error();
        if (ec == std::errc::no_such_file_or_directory)
            return "Nothing was sent: the Print & Cut folder " + shown
                   + " doesn't exist. VersaWorks may have removed or renamed that queue, or the drive isn't connected. "
                     "Check the queue's hot folder in VersaWorks, then choose it in Settings.";
        return "Nothing was sent: the Print & Cut folder " + shown + " can't be reached (" + ec.message() + ").";
    }
    if (!S_ISDIR(st.st_mode))
        return "Nothing was sent: the Print & Cut folder " + shown
               + " is a file, not a folder. Choose the folder VersaWorks watches in Settings.";
    return std::nullopt;
}

// Returns the path that was really used, which may carry a higher number than the first candidate.
// The temporary file is removed on success and on failure alike.
std::expected<std::filesystem::path, HotFolderError>
publish_to_hot_folder(const std::filesystem::path& folder, const HotFolderName& name, std::span<const std::byte> bytes,
                      HotFolderSystem& system)
{
    // A temporary name another sender of this process took in the same
    // nanosecond is not a failure: take the next one.
    std::filesystem::path temporary;
    std::error_code ec;
    const std::uint64_t time = system.now_ns();
    // Each try adds one to the time, so 1000 is followed by 1001, for at most 64 names. Success
    // and errors other than a taken name end the loop at once.
    for (std::uint64_t step = 0; step < 64; ++step) {
        temporary = folder / hot_folder_temporary_name(system.process_id(), time + step);
        ec = write_new_file(system, temporary, bytes);
        if (ec != std::errc::file_exists)
            break;
    }
    if (ec)
        return std::unexpected(system_error(ec));

    std::optional<std::filesystem::path> published;
    std::optional<HotFolderError> failure;
    // Only a taken name moves on to the next number; another error ends the search and is
    // reported.
    for (std::uint32_t i = 0; i < hot_folder_name_limit; ++i) {
        const std::filesystem::path target = folder / name.candidate(name.first + i);
        HotFolderError error;
        const Attempt attempt = try_name(system, temporary, target, bytes, error);
        if (attempt == Attempt::published) {
            published = target;
            break;
        }
        if (attempt == Attempt::failed) {
            failure = std::move(error);
            break;
        }
    }
    // After a link the published name still leads to the same data, so removing this one loses
    // nothing.
    system.remove(temporary);
    if (published)
        return *published;
    if (failure)
        return std::unexpected(*failure);
    // Reached when each name up to the limit was taken.
    return std::unexpected(HotFolderError{std::make_error_code(std::errc::file_exists),
                                          "no free file name in the Print & Cut folder",
                                          FileErrorCategory::already_exists});
}

std::expected<std::filesystem::path, HotFolderError> publish_to_hot_folder(const std::filesystem::path& folder,
                                                                           const HotFolderName& name,
                                                                           std::string_view bytes,
                                                                           HotFolderSystem& system)
{
    return publish_to_hot_folder(folder, name, std::as_bytes(std::span(bytes.data(), bytes.size())), system);
}

std::string hot_folder_write_error(const std::filesystem::path& folder, const HotFolderError& error)
{
    return "Nothing was sent: Kestraline couldn't write to the Print & Cut folder " + path_text(folder) + " because "
           + std::string(write_reason(error.category))
           + ". Your artwork is still open; send again when the folder is ready.";
}

// Gives 0 unless the file's own lines are unused, the output scene has no cuts and there is
// artwork to look in. It counts paths, not layers: two cut layers with 3 and 2 paths give 5.
std::uint64_t file_cut_lines_left_out(const AppState& state, const DocumentState& document)
{
    if (!document.output_scene || state.prepared_uses_file_cut_lines || !document.output_scene->scene.cut_layers.empty()
        || !document.artwork)
        return 0;
    static const std::vector<std::uint8_t> none;
    const auto& mask = document.prepared ? document.prepared->removal_mask : none;
    std::uint64_t count = 0;
    for (const auto& layer : tracer::import::extract_file_cut_lines(*document.artwork, mask))
        if (is_cut_spot(layer.spot_name))
            count += layer.paths.size();
    return count;
}

// Checks and choices happen in the caller; making and publishing the file are queued behind
// running exports. The landing then reports the name the file really got.
void send_to_hot_folder(const DocumentContext& ctx, bool cut_only, HotFolderSystem& system)
{
    const auto window = ctx.window_here();
    if (!window || refuse_while_updating(ctx))
        return;
    auto output = output_to_write(ctx);
    if (!output)
        return;
    const std::string& label = output->label;
    const std::string& stem = output->stem;

    std::optional<std::filesystem::path> folder;
    int requested = format_pdf;
    {
        // Copied out so that this borrow has ended before choose_output_format may borrow the app
        // state again.
        const auto state = ctx.app.state->borrow();
        folder = state->settings.print_cut_dir;
        requested = state->settings.print_cut_format == 1 ? format_eps : format_pdf;
    }
    const FormatChoice choice = choose_output_format(ctx, requested, *output, cut_only);

    if (!folder || folder->empty()) {
        show_status(ctx.app, "Set a Print & Cut folder in Settings first.");
        refresh_settings_status(ctx);
        return;
    }
    if (auto problem = check_hot_folder(*folder)) {
        append_log_owned(ctx.app, "[print & cut] " + *problem, ctx.environment());
        show_status_owned(ctx.app, std::move(*problem));
        return;
    }

    const HotFolderName name = hot_folder_name(stem + "-" + label, std::string(format_extension(choice.format)));
    // The name the writer's title and log lines use; the publish decides the real one.
    std::filesystem::path look_ahead = *folder / name.candidate(name.first);
    // Looks for the first free name and stops at the largest number instead of wrapping round to
    // 0. Another sender may still take that name before the publish, in which case the title
    // differs from the final file name.
    for (std::uint32_t n = name.first; system.exists(look_ahead) && n < UINT32_MAX;)
        look_ahead = *folder / name.candidate(++n);

    const bool has_cut = !output->scene->cut_layers.empty();
    // Counted now because the document may have changed by the time the landing runs.
    std::uint64_t own_lines = 0;
    if (!has_cut && !cut_only) {
        const auto state = ctx.app.state->borrow();
        const auto doc = ctx.document->borrow();
        own_lines = file_cut_lines_left_out(*state, *doc);
    }

    ExportTask task = export_task(ctx, choice.format, output->scene, output->scale,
                                  utf8_lossy(look_ahead.stem().native()), look_ahead, cut_only);
    // The file system is held by reference and must outlive the queued work; folder and name are
    // copies, so a change of settings doesn't redirect a job already waiting.
    run_export_work(ctx, [task = std::move(task), folder = *folder, name, choice, cut_only, has_cut, own_lines,
                          &system]() -> ExportLanding {
        const auto started = std::chrono::steady_clock::now();
        auto made = std::make_shared<ExportMade>(make_export_file(task));
        // Stays empty if no file was made, which lets the landing tell that case from a failed
        // publish.
        std::optional<std::expected<std::filesystem::path, HotFolderError>> published;
        if (made->file)
            published = publish_to_hot_folder(folder, name, made->file->bytes, system);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The bytes are in the folder: only their count goes back to the window's thread.
        const std::uint64_t size = made->file ? made->file->bytes.size() : 0;
        if (made->file)
            made->file->bytes = {};
        return [made, published, ms, size, folder, choice, cut_only, has_cut, own_lines](const DocumentContext& ctx) {
            const auto file = report_export_made(ctx, *made);
            if (!file || !published)
                return;
            // The log gets the system's own error text and category, while notice and status get
            // the sentence written for the user.
            if (!*published) {
                const HotFolderError& error = published->error();
                const std::string message = hot_folder_write_error(folder, error);
                append_log_owned(ctx.app,
                                 "[print & cut] write failed in " + path_text(folder) + ": " + error.text + " ("
                                     + std::string(file_error_category_name(error.category)) + ")",
                                 ctx.environment());
                set_notice_text(ctx.app.ui_thread, ctx.app.window, message);
                show_status_owned(ctx.app, message);
                return;
            }
            const std::filesystem::path& sent = **published;
            std::string log_note;
            if (!has_cut)
                log_note = own_lines == 0 ? " · no cut line (print only)"
                                          : " · no cut line (print only); the file's own " + std::to_string(own_lines)
                                                + " cut line(s) left out";
            const tracer::PageSize page = made->page;
            // At 96 units to the inch, a page of 960 by 480 is logged as 254.00 × 127.00 mm.
            const double mm = 25.4 / 96;
            append_log_owned(ctx.app,
                             "[print & cut] " + path_text(sent) + " · " + format_file_size(size) + " · "
                                 + fixed_text(page.width * mm, 2) + " × " + fixed_text(page.height * mm, 2) + " mm"
                                 + log_note + " · " + std::to_string(ms.count()) + " ms",
                             ctx.environment());

            std::string message = "Sent " + file_name_text(sent) + " to the Print & Cut folder.";
            if (!has_cut)
                message += " No cut line is set, so it will print only.";
            const auto window = ctx.window_here();
            // Read from the window when the landing runs, and only if the job has no cut line and
            // isn't cut-only. Without a window it stays empty.
            const std::string spots = !has_cut && !cut_only && window
                                          ? window->get_other_spot_names_text().toStdString()
                                          : std::string();
            // With own lines and spot names both present, one sentence covers both; with only one
            // of them, just that part is said.
            if (own_lines > 0)
                message += spots.empty() ? " The file's own cut lines are left out too."
                                         : " The file's own cut lines are left out too, and its " + spots
                                               + " lines aren't printed.";
            else if (!spots.empty())
                message += " The file's " + spots + " lines aren't printed.";
            if (choice.note)
                message += " " + *choice.note;
            if (file->note)
                message += " " + *file->note;
            if (const auto inks = ink_summary_text(ctx, cut_only))
                message += " " + *inks;
            show_status_owned(ctx.app, std::move(message));
            set_saved_file_text(ctx.app.ui_thread, ctx.app.window, sent);
        };
    });
}

} // namespace kl
