// Print & Cut: the prepared design written straight into the hot folder that the
// RIP watches. A job appears there complete or not at all, under a name that
// never replaces a file already there: the bytes go to a create-new temporary
// file that is flushed to the disk, and the job name is then made by a hard link
// (or, where the drive has none, a copy moved into place by a rename that refuses
// to replace), so two senders, or the RIP clearing old jobs, can't overwrite each
// other; a lost race moves on to the next number.
#pragma once

#include "document/document_state.h"
#include "document/save_design.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kl {

inline constexpr std::uint32_t hot_folder_name_limit = 10000;

// "{base}.{ext}" for number 1, "{base}-{n}.{ext}" after it.
struct HotFolderName {
    std::string base;
    std::string ext;
    std::uint32_t first = 1;

    std::string candidate(std::uint32_t n) const;
};

HotFolderName hot_folder_name(std::string base, std::string ext);

// The system calls a publish is made of, so tests can make any of them fail.
class HotFolderSystem {
public:
    virtual ~HotFolderSystem() = default;
    // Creates a new file for writing; fails with "exists" when the name is taken.
    virtual std::expected<int, std::error_code> create_new(const std::filesystem::path& path) = 0;
    virtual std::error_code write_all(int fd, std::span<const std::byte> bytes) = 0;
    // A flush to the disk, not only of the program's buffers.
    virtual std::error_code flush(int fd) = 0;
    virtual std::error_code close(int fd) = 0;
    // A second name for the file; fails with "exists" rather than replace.
    virtual std::error_code link(const std::filesystem::path& existing, const std::filesystem::path& target) = 0;
    // Moves the file to the target; fails with "exists" rather than replace.
    virtual std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Whether anything sits at the path (a dangling link included).
    virtual bool exists(const std::filesystem::path& path) = 0;
    virtual void remove(const std::filesystem::path& path) = 0;
    virtual long process_id() const = 0;
    // Nanoseconds since 1970-01-01 UTC; 0 for a clock before that.
    virtual std::uint64_t now_ns() const = 0;
};

// open(O_CREAT|O_EXCL), write, fsync, close, link, renameat2(RENAME_NOREPLACE).
HotFolderSystem& posix_hot_folder_system();

struct HotFolderError {
    std::error_code code;
    std::string text; // the system's words, or the program's for a full folder
    FileErrorCategory category = FileErrorCategory::other;
};

// ".kestraline-{pid}-{t}.part".
std::string hot_folder_temporary_name(long process_id, std::uint64_t time_ns);

// None when the folder can take a job, else the "Nothing was sent: …" message.
std::optional<std::string> check_hot_folder(const std::filesystem::path& folder);

// The published path; the temporary files are gone in every outcome.
std::expected<std::filesystem::path, HotFolderError>
publish_to_hot_folder(const std::filesystem::path& folder, const HotFolderName& name, std::span<const std::byte> bytes,
                      HotFolderSystem& system = posix_hot_folder_system());
std::expected<std::filesystem::path, HotFolderError>
publish_to_hot_folder(const std::filesystem::path& folder, const HotFolderName& name, std::string_view bytes,
                      HotFolderSystem& system = posix_hot_folder_system());

std::string hot_folder_write_error(const std::filesystem::path& folder, const HotFolderError& error);

// How many of the file's own cut lines a send without a cut line leaves out.
std::uint64_t file_cut_lines_left_out(const AppState& state, const DocumentState& document);

// The send command.
void send_to_hot_folder(const DocumentContext& ctx, bool cut_only,
                        HotFolderSystem& system = posix_hot_folder_system());

} // namespace kl
