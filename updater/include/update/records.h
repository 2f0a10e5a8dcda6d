// The update records and their files: the signed release ("release.json"), the
// installed payload manifest ("payload-manifest.json") and the journal of an
// update being applied ("journal.json"). The release and the journal are read
// strictly; the manifest leniently, keeping its whole document for the rewrite.
#pragma once

#include "update/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct FileEntry {
    std::string path; // relative to the install folder, either slash
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct ReleaseComponent {
    std::string id;
    std::string version;
    std::vector<FileEntry> files;

    friend bool operator==(const ReleaseComponent&, const ReleaseComponent&) = default;
};

struct Release {
    std::uint32_t schema = 0;
    std::string product;
    std::string channel;
    std::string version;
    std::string released;
    std::string notes;
    std::vector<ReleaseComponent> components;

    friend bool operator==(const Release&, const Release&) = default;
};

struct JournalFile {
    std::string path; // as the release gives it
    bool existed = false;

    friend bool operator==(const JournalFile&, const JournalFile&) = default;
};

struct UpdateJournal {
    std::string version;
    std::vector<JournalFile> files; // in replacement order

    friend bool operator==(const UpdateJournal&, const UpdateJournal&) = default;
};

struct ManifestFile {
    std::uint64_t size = 0;
    std::string sha256; // lower case

    friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct PayloadManifest {
    std::string version = "0.0.0";
    std::map<std::string, ManifestFile> files; // by path key
    JsonValue document;                        // kept whole for the rewrite
};

// Backslashes become slashes and ASCII capitals lower case: two paths that
// name one file on a case-insensitive system get one key.
[[nodiscard]] std::string path_key(std::string_view path);

// The errors are the reader's text, "<message> at line L column C".
[[nodiscard]] std::expected<Release, std::string> parse_release(std::string_view bytes);
[[nodiscard]] std::expected<UpdateJournal, std::string> parse_journal(std::string_view bytes);
[[nodiscard]] std::string render_journal(const UpdateJournal& journal);

// Reads "payload-manifest.json" of `install_folder`: nothing when it does not
// exist, else the manifest or the sentence for the user.
[[nodiscard]] std::expected<std::optional<PayloadManifest>, std::string>
read_payload_manifest(const std::filesystem::path& install_folder);
// The same rules on bytes already read.
[[nodiscard]] std::expected<PayloadManifest, std::string> parse_payload_manifest(std::string_view bytes);

// The paths of the manifest's entries that no update may install (see
// is_safe_release_path: outside the install folder, or the updater's own
// files), in the order of the document. The rewrite leaves them out.
[[nodiscard]] std::vector<std::string> unsafe_manifest_paths(const PayloadManifest& manifest);

// The new text of "payload-manifest.json" once `release` is applied: the
// release's files replace their entries, every other entry and member stays,
// apart from the entries of unsafe_manifest_paths.
[[nodiscard]] std::string render_payload_manifest(const PayloadManifest& manifest, const Release& release);

} // namespace update
