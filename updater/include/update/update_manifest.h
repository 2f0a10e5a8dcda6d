// The update information of a single-file update ("latest.json"): one new
// program file with its size and digest, the version it brings and its notes.
// Read only after its signature has been verified; its content is checked by
// the update check.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace update {

struct UpdateManifest {
    std::uint32_t schema = 0;
    std::string product;
    std::string version;
    std::string released;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;
    std::string notes;

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// The error is the reader's text, "<message> at line L column C".
[[nodiscard]] std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view bytes);

} // namespace update
