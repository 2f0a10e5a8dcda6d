#include "update/update_manifest.h"

#include "json_reader.h"

#include <limits>

namespace update {

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view bytes)
{
    using json::Parsed;
    using json::Reader;
    UpdateManifest m;
    auto text = [](std::string& target) {
        return [&target](Reader& r) -> Parsed<void> {
            auto s = json::read_string(r);
            if (!s)
                return std::unexpected(s.error());
            target = std::move(*s);
            return {};
        };
    };
    auto number = [](auto& target, std::uint64_t max, std::string_view expected) {
        return [&target, max, expected](Reader& r) -> Parsed<void> {
            auto n = json::read_unsigned(r, max, expected);
            if (!n)
                return std::unexpected(n.error());
            target = static_cast<std::remove_reference_t<decltype(target)>>(*n);
            return {};
        };
    };
    const json::Field fields[] = {
        {"schema", number(m.schema, std::numeric_limits<std::uint32_t>::max(), "u32")},
        {"product", text(m.product)},
        {"version", text(m.version)},
        {"released", text(m.released)},
        {"file", text(m.file)},
        {"size", number(m.size, std::numeric_limits<std::uint64_t>::max(), "u64")},
        {"sha256", text(m.sha256)},
        {"notes", text(m.notes)},
    };
    auto status = json::read_document(bytes, [&](Reader& r) {
        return json::read_record(r, {"struct Manifest", "struct Manifest with 8 elements"}, fields);
    });
    if (!status)
        return std::unexpected(status.error());
    return m;
}

} // namespace update
