/*
 * Reads an update manifest from JSON bytes into an UpdateManifest, or returns the reader's error
 * text.
 */
#include "update/update_manifest.h"

#include "json_reader.h"

#include <limits>

namespace update {

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view bytes)
{
    using json::Reader;
    using json::string_into;
    using json::unsigned_into;
    UpdateManifest m;
    // The table ties JSON names to members of m, which the reader fills in place, so m has to
    // exist before it. A new field also changes the count in the "8 elements" text below.
    const json::Field fields[] = {
        {"schema", unsigned_into(m.schema, std::numeric_limits<std::uint32_t>::max(), "u32")},
        {"product", string_into(m.product)},
        {"version", string_into(m.version)},
        {"released", string_into(m.released)},
        {"file", string_into(m.file)},
        {"size", unsigned_into(m.size, std::numeric_limits<std::uint64_t>::max(), "u64")},
        {"sha256", string_into(m.sha256)},
        {"notes", string_into(m.notes)},
    };
    auto status = json::read_document(bytes, [&](Reader& r) {
        return json::read_record(r, {"struct Manifest", "struct Manifest with 8 elements"}, fields);
    });
    if (!status)
        return std::unexpected(status.error());
    return m;
}

} // namespace update
