/*
 * Reads releases, update journals and payload manifests from JSON, and writes the latter two back.
 * Releases and journals go through strict field tables that fill a record directly, so the first
 * mismatch ends the reading with an error. Manifests are instead parsed into a generic document
 * that is kept beside an index of usable entries, which lets a new manifest be built from the old
 * one without losing members this code doesn't know. Paths are compared through path_key on both
 * the reading and the merging side.
 */
#include "update/records.h"

#include "file_io.h"
#include "json_reader.h"
#include "json_text.h"
#include "unicode_text.h"
#include "update/release_verification.h"

#include <limits>

namespace update {

using json::Field;
using json::Parsed;
using json::Reader;
using json::RecordForm;
using json::string_into;
using json::unsigned_into;

namespace {

// A field reader of a list: each element is read by `read_one` into a new entry
// of `target`, which the list replaces.
template <typename T>
auto list_into(std::vector<T>& target, Parsed<void> (*read_one)(Reader&, T&))
{
    // `target` is held by reference, so the returned reader must not outlive the record it fills.
    return [&target, read_one](Reader& r) {
        target.clear();
        return json::read_list(r, [&](Reader& rr) {
            // The entry is added first and filled in place. If reading it fails, a partly filled
            // entry stays in the list, and the parse functions then drop the whole record.
            target.emplace_back();
            return read_one(rr, target.back());
        });
    };
}

Parsed<void> read_file_entry(Reader& r, FileEntry& e)
{
    // The order of the table matters as well as the names, because a record may also arrive as a
    // plain array of values in this order.
    const Field fields[] = {
        {"path", string_into(e.path)},
        {"size", unsigned_into(e.size, std::numeric_limits<std::uint64_t>::max(), "u64")},
        {"sha256", string_into(e.sha256)},
    };
    return json::read_record(r, {"struct FileEntry", "struct FileEntry with 3 elements"}, fields);
}

Parsed<void> read_component(Reader& r, ReleaseComponent& c)
{
    const Field fields[] = {
        {"id", string_into(c.id)},
        {"version", string_into(c.version)},
        {"files", list_into(c.files, read_file_entry)},
    };
    return json::read_record(r, {"struct Component", "struct Component with 3 elements"}, fields);
}

Parsed<void> read_release(Reader& r, Release& rel)
{
    // The u32 limit is checked before the number is stored, so a schema of 4294967296 gives an
    // error and is not cut down to 0.
    const Field fields[] = {
        {"schema", unsigned_into(rel.schema, std::numeric_limits<std::uint32_t>::max(), "u32")},
        {"product", string_into(rel.product)},
        {"channel", string_into(rel.channel)},
        {"version", string_into(rel.version)},
        {"released", string_into(rel.released)},
        {"notes", string_into(rel.notes)},
        {"components", list_into(rel.components, read_component)},
    };
    return json::read_record(r, {"struct Release", "struct Release with 7 elements"}, fields);
}

// A pair is an array such as ["bin/app.exe", true]. The names "0" and "1" only fill the table, as
// the object form is turned off by the last argument below.
Parsed<void> read_journal_pair(Reader& r, JournalFile& f)
{
    const Field fields[] = {
        {"0", string_into(f.path)},
        {"1",
         [&](Reader& rr) -> Parsed<void> {
             auto b = json::read_bool(rr);
             if (!b)
                 return std::unexpected(b.error());
             f.existed = *b;
             return {};
         }},
    };
    return json::read_record(r, {"a tuple of size 2", "a tuple of size 2", false}, fields);
}

Parsed<void> read_journal(Reader& r, UpdateJournal& j)
{
    const Field fields[] = {
        {"version", string_into(j.version)},
        {"files", list_into(j.files, read_journal_pair)},
    };
    return json::read_record(r, {"struct Journal", "struct Journal with 2 elements"}, fields);
}

// Gives null both for a value that is no object and for an absent member, so callers can test
// once. The pointer refers into `v` and lasts only as long as that value does.
const JsonValue* member(const JsonValue& v, const char* name)
{
    const auto* o = v.get<JsonObject>();
    if (!o)
        return nullptr;
    auto it = o->find(name);
    return it == o->end() ? nullptr : &it->second;
}

} // namespace

// Makes spellings of one path compare equal: "Bin\App.exe" and "bin/app.exe" both become
// "bin/app.exe". The result is for lookup; manifests keep the written path in the entry itself.
std::string path_key(std::string_view path)
{
    std::string out = lower_ascii(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::expected<Release, std::string> parse_release(std::string_view bytes)
{
    Release rel;
    auto status = json::read_document(bytes, [&](Reader& r) { return read_release(r, rel); });
    if (!status)
        return std::unexpected(status.error());
    return rel;
}

std::expected<UpdateJournal, std::string> parse_journal(std::string_view bytes)
{
    UpdateJournal j;
    auto status = json::read_document(bytes, [&](Reader& r) { return read_journal(r, j); });
    if (!status)
        return std::unexpected(status.error());
    return j;
}

std::string render_journal(const UpdateJournal& journal)
{
    // "version" comes before "files" here, so this object is not written by name order.
    JsonArray pairs;
    for (const auto& f : journal.files)
    {
        // The order, path and then flag, has to match the table in read_journal_pair.
        JsonArray pair;
        pair.emplace_back(f.path);
        pair.emplace_back(f.existed);
        pairs.emplace_back(std::move(pair));
    }
    std::string out = "{\n  \"version\": ";
    append_json_string(out, journal.version);
    out += ",\n  \"files\": ";
    // Level 1 matches the hand-written two spaces before "files": the pairs are indented by four
    // spaces and the closing bracket lines up with the member name.
    append_json(out, JsonValue(std::move(pairs)), 1);
    out += "\n}";
    return out;
}

std::expected<PayloadManifest, std::string> parse_payload_manifest(std::string_view bytes)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // The byte order mark is no part of the JSON text and is dropped before parsing, so columns on
    // the first line count from the byte after it.
    if (bytes.starts_with(bom))
        bytes.remove_prefix(bom.size());
    auto document = parse_json(bytes);
    if (!document)
        return std::unexpected("payload-manifest.json is damaged (" + document.error() + "); reinstall Kestraline");

    PayloadManifest m;
    m.document = std::move(*document);
    // A version that is absent or not a string is no error; the member just keeps its default.
    if (const auto* v = member(m.document, "version"); v && v->get<std::string>())
        m.version = *v->get<std::string>();
    if (const auto* files = member(m.document, "files"); files && files->get<JsonArray>()) {
        for (const auto& item : *files->get<JsonArray>()) {
            const auto* path = member(item, "path");
            const auto* size = member(item, "size");
            const auto* sha = member(item, "sha256");
            // An incomplete entry is left out of the index only. It stays in `document`, where
            // for_each_manifest_entry still finds it if its path is a string.
            if (!path || !path->get<std::string>() || !size || !size->get<std::uint64_t>() || !sha ||
                !sha->get<std::string>())
                continue;
            // When two entries share a key, the later one wins.
            m.files.insert_or_assign(path_key(*path->get<std::string>()),
                                     ManifestFile{*size->get<std::uint64_t>(), lower_ascii(*sha->get<std::string>())});
        }
    }
    return m;
}

// Has three outcomes: a manifest, an empty optional when the file doesn't exist, and an error when
// it can't be read or parsed. Callers must check for the error before looking at the optional.
std::expected<std::optional<PayloadManifest>, std::string>
read_payload_manifest(const std::filesystem::path& install_folder)
{
    auto bytes = read_file_bytes(install_folder / "payload-manifest.json");
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory)
            return std::optional<PayloadManifest>{};
        return std::unexpected("can't read payload-manifest.json: " + describe(bytes.error()));
    }
    auto m = parse_payload_manifest(*bytes);
    if (!m)
        return std::unexpected(m.error());
    return std::optional<PayloadManifest>(std::move(*m));
}

namespace {

// Calls `f` with every entry of the document's "files" that has a string path.
template <typename F>
void for_each_manifest_entry(const PayloadManifest& manifest, F&& f)
{
    // Goes through the document and not the index, so entries with a bad size or hash, and
    // repeated paths, are visited too.
    if (const auto* files = member(manifest.document, "files"); files && files->get<JsonArray>())
        for (const auto& item : *files->get<JsonArray>())
            if (const auto* path = member(item, "path"); path && path->get<std::string>())
                f(*path->get<std::string>(), item);
}

} // namespace

// Returns the paths as the manifest spells them, in its order and with repeats.
std::vector<std::string> unsafe_manifest_paths(const PayloadManifest& manifest)
{
    std::vector<std::string> unsafe;
    for_each_manifest_entry(manifest, [&](const std::string& path, const JsonValue&) {
        if (!is_safe_release_path(path))
            unsafe.push_back(path);
    });
    return unsafe;
}

// Old entries go in first and the release's files then replace those with the same key, so files
// the release doesn't mention keep their entry whole, including extra members.
std::string render_payload_manifest(const PayloadManifest& manifest, const Release& release)
{
    JsonObject entries;
    // An entry no update could install (a path that leaves the install folder, or
    // the updater's own files) is never carried into the new manifest, where a
    // later run or a reader would take it for an installed file.
    for_each_manifest_entry(manifest, [&](const std::string& path, const JsonValue& item) {
        if (is_safe_release_path(path))
            entries.insert_or_assign(path_key(path), item);
    });
    for (const auto& component : release.components) {
        for (const auto& file : component.files) {
            // The entry is written with backslashes while its key uses slashes: "bin/app.exe" is
            // stored as "bin\app.exe" and still replaces an old entry under either spelling.
            std::string windows_path = file.path;
            for (char& c : windows_path)
                if (c == '/')
                    c = '\\';
            JsonObject entry;
            entry.emplace("path", std::move(windows_path));
            entry.emplace("sha256", lower_ascii(file.sha256));
            entry.emplace("size", file.size);
            entries.insert_or_assign(path_key(file.path), JsonValue(std::move(entry)));
        }
    }
    JsonObject doc;
    // Starting from a copy of the old document carries its other top-level members over; a
    // document that isn't an object contributes nothing.
    if (const auto* o = manifest.document.get<JsonObject>())
        doc = *o;
    JsonArray list;
    // The keys served only for merging and are dropped here; the list takes just the entries, in
    // key order.
    for (auto& [key, entry] : entries)
        list.push_back(std::move(entry));
    doc.insert_or_assign("version", JsonValue(release.version));
    doc.insert_or_assign("files", JsonValue(std::move(list)));
    doc.insert_or_assign("updated", JsonValue(release.released));
    return render_json(JsonValue(std::move(doc)));
}

} // namespace update
