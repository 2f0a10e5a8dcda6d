// Where installed Smart Select components live and what is recorded there: the
// per-user AI package folder, a component's folder in it, each installed
// component's record ("component.json"), and whether a component counts as installed, not installed or damaged.
#pragma once

#include "aipkg/catalogue.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aipkg {

// "LOCALAPPDATA"/Tessaval/AI Package, or the temporary folder in place of
// "LOCALAPPDATA" when it is not set. It may not exist.
std::filesystem::path ai_package_dir();
// "AI Package" beside the running program; never written.
std::optional<std::filesystem::path> program_package_dir();

std::filesystem::path component_dir(std::string_view id);
std::filesystem::path component_dir(const AiModelEntry& model);
std::filesystem::path component_dir(const AiRuntimePackage& runtime);

struct Marker {
    std::string id;
    std::vector<std::pair<std::string, std::uint64_t>> files;

    friend bool operator==(const Marker&, const Marker&) = default;
};

std::string install_marker_to_json(const Marker& marker);
std::optional<Marker> install_marker_from_json(std::string_view text);

struct InstallState {
    enum class Kind { NotInstalled, Installed, Damaged } kind = Kind::NotInstalled;
    std::string message; // for Damaged

    bool installed() const { return kind == Kind::Installed; }
    bool damaged() const { return kind == Kind::Damaged; }
};

InstallState load_install_marker(ComponentRef component);
inline InstallState load_install_marker(const AiModelEntry& m) { return load_install_marker(component_ref(m)); }
inline InstallState load_install_marker(const AiRuntimePackage& r) { return load_install_marker(component_ref(r)); }

// Checks the digests of the component's installed plain files.
std::expected<void, std::string> verify_component_files(ComponentRef component);

// Deletes the per-user AI package folder; nothing to do when it does not exist.
std::expected<void, std::string> remove_ai_package();

// Writes `text` to a sibling temporary file, flushes it to disk and renames it
// over `target`, so a reader sees the old or the new record, never half of one.
std::expected<void, std::string> write_record_atomically(const std::filesystem::path& target, std::string_view text);

} // namespace aipkg
