// A sandbox with an installed program, a per-user updates folder with a staged
// release signed by the test key, and a folder that no update may touch; and
// snapshots of folder trees to compare before and after.
#pragma once

#include "test_signing.h"
#include "update/journaled_apply.h"
#include "update/records.h"
#include "update/update_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace update::testing {

// Builds throwaway folder trees for update tests and describes them so that two states can be
// compared. One list of StagedFile values feeds the installed files with their manifest, the
// release text and the staged blobs. Sizes and SHA-256 digests are computed from the same content
// that is written, so these agree unless a test changes something on purpose. A test usually
// installs, stages, takes a snapshot, runs the update and compares with a second snapshot.
inline std::string sha256_hex(std::string_view content)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return hex_lower(d);
}

inline void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the mode is set. The chmod is needed because creation is subject to the umask, and an
    // existing file keeps its old mode.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Equality covers all four fields, so a change of mode alone makes two snapshots differ. Folders
// and links keep size 0.
struct TreeEntry {
    std::string type; // "file", "dir", "link"
    std::uint64_t size = 0;
    std::string digest; // files: SHA-256; links: their target
    mode_t mode = 0;

    friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};
using Snapshot = std::map<std::string, TreeEntry>;

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The digest
// is cut to 12 characters, and std::dec restores the stream after the octal mode.
inline void PrintTo(const TreeEntry& e, std::ostream* os)
{
    *os << e.type << " " << e.size << " " << e.digest.substr(0, 12) << " " << std::oct << e.mode << std::dec;
}

inline std::ostream& operator<<(std::ostream& os, const Snapshot& s)
{
    for (const auto& [path, e] : s)
        os << "\n  " << path << " " << e.type << " " << e.size << " " << e.digest.substr(0, 12) << " " << std::oct
           << e.mode << std::dec;
    return os;
}

// Path, type, size, digest and permission bits of everything below `root`, links not followed.
inline Snapshot snapshot(const std::filesystem::path& root)
{
    Snapshot out;
    std::error_code ec;
    // A missing root gives the same empty snapshot as an empty folder.
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec)))
        return out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        TreeEntry e;
        // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, which
        // is held in `type`.
        e.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            e.type = "link";
            e.digest = std::filesystem::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            e.type = "dir";
        } else {
            e.type = "file";
            e.size = static_cast<std::uint64_t>(st.st_size);
            e.digest = sha256_hex(read_file(it->path()));
        }
        // Keys are relative to the root, so trees in different places can be compared. The root
        // itself has no entry.
        out[it->path().lexically_relative(root).string()] = e;
    }
    return out;
}

// Path and content go into the JSON texts unescaped only as far as the path is concerned, so a
// path must hold no quotes or backslashes. The component matters to release_text alone;
// install_files ignores it.
struct StagedFile {
    std::string component;
    std::string path;
    std::string content;
};

struct Sandbox {
    std::filesystem::path root, install, updates, staging, outside;

    explicit Sandbox(std::string_view version = "1.4.0")
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/kl-update-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        root = pattern;
        install = root / "install";
        updates = root / "updates";
        // The staging folder is fixed here; the version later given to stage() changes the release
        // text, not the folder.
        staging = updates / std::string(version);
        outside = root / "outside";
        std::filesystem::create_directories(install);
        std::filesystem::create_directories(staging);
        write_file(outside / "keep.txt", "not part of any update");
    }
    ~Sandbox()
    {
        // A test may have taken rights away from the root, so they are given back before removal.
        // The error code keeps the destructor from throwing.
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
    }
    // A copy would delete the same folders when destroyed.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Installs `files` with a manifest that records them at `version`.
    void install_files(std::string_view version, const std::vector<StagedFile>& files) const
    {
        std::string entries;
        for (const auto& f : files) {
            // Only the main program is made executable.
            write_file(update::join_release_path(install, f.path), f.content, f.path == "kestraline" ? 0755 : 0644);
            entries += std::string(entries.empty() ? "" : ",") + R"({"path":")" + f.path + R"(","size":)" +
                       std::to_string(f.content.size()) + R"(,"sha256":")" + sha256_hex(f.content) + R"("})";
        }
        write_file(install / "payload-manifest.json",
                   R"({"product":"Tessaval","version":")" + std::string(version) + R"(","files":[)" + entries + "]}");
    }

    // The release text for `files`, grouped by component in order of appearance.
    static std::string release_text(std::string_view version, const std::vector<StagedFile>& files,
                                    std::string_view channel = "production")
    {
        std::vector<std::string> order;
        std::map<std::string, std::string> lists;
        for (const auto& f : files) {
            // Must come before lists[] below, which creates the entry. Files of "app", "extra",
            // "app" give the order "app", "extra", with the first and third file both listed under
            // "app"; the map alone would sort by id.
            if (!lists.contains(f.component))
                order.push_back(f.component);
            auto& list = lists[f.component];
            list += std::string(list.empty() ? "" : ",") + R"({"path":")" + f.path + R"(","size":)" +
                    std::to_string(f.content.size()) + R"(,"sha256":")" + sha256_hex(f.content) + R"("})";
        }
        std::string components;
        for (const auto& id : order)
            components += std::string(components.empty() ? "" : ",") + R"({"id":")" + id + R"(","version":"1","files":[)" +
                          lists[id] + "]}";
        return R"({"schema":2,"product":"Tessaval","channel":")" + std::string(channel) + R"(","version":")" +
               std::string(version) + R"(","released":"2026-12-21","notes":"","components":[)" + components + "]}";
    }

    // Stages a signed release with a blob for every file.
    void stage(std::string_view version, const std::vector<StagedFile>& files, const TestSigner& signer) const
    {
        // Blobs are named by their content's digest, so files with equal content share one blob.
        for (const auto& f : files)
            write_file(staging / "blobs" / sha256_hex(f.content), f.content);
        // The same string is written and signed, since the signature covers its exact bytes.
        const std::string text = release_text(version, files);
        write_file(staging / "release.json", text);
        write_file(staging / "release.json.sig", signer.sign(text) + "\n");
    }
};

} // namespace update::testing
