// The built-in catalogue of Smart Select components: the segmentation models and
// the runtime package, each file with its download address, exact size and
// published digest. The records are declared here; the catalogue data, the model
// recommendation and the digest check come with the package manager.
#pragma once

#include "aipkg/survey.h"

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aipkg {

enum class DigestKind { Sha256Hex = 0, Sha512Base64 = 1 };

struct AiPackageMember {
    std::string archive_path; // "/" separated, inside the archive
    std::string target_name;  // the file name in the installed component
};

struct AiPackageFile {
    DigestKind digest_kind = DigestKind::Sha256Hex;
    std::string digest;
    std::string url;
    std::string file_name;
    std::vector<AiPackageMember> members; // empty for a plain file
    std::uint64_t size = 0;
};

struct AiModelEntry {
    std::string id; // also the component's folder name
    std::string name;
    std::vector<AiPackageFile> files;
    std::string licence;
    std::string provenance;
    std::string key; // "tiny", "small", "base-plus", "large"
    std::string label;
    std::uint64_t min_dedicated_mb = 0;
};

struct AiRuntimePackage {
    std::string id;
    std::string name;
    std::vector<AiPackageFile> packages;
    std::string licence;
    std::string provenance;
};

// Where the catalogue's files are fetched from, and the server's name as users see it.
inline constexpr std::string_view kModelServerBase = "https://models.harlowen.example";
inline constexpr std::string_view kModelServerName = "Harlowen";
inline constexpr std::string_view kNugetFeedBase = "https://api.nuget.org";
inline constexpr std::string_view kNpmRegistryBase = "https://registry.npmjs.org";

// The four models in catalogue order: tiny, small, base-plus, large.
const std::vector<AiModelEntry>& ai_models();
// Exact key match; null for any other text.
const AiModelEntry* find_ai_model(std::string_view key);

// The Windows runtime (DirectML + CPU) and the Linux runtime (CPU), kept as data.
const AiRuntimePackage& windows_runtime_package();
const AiRuntimePackage& linux_runtime_package();
// The runtime package of the platform the program runs on.
const AiRuntimePackage& ai_runtime_package();

// A component as the installer and the install checks see it.
struct ComponentRef {
    std::string_view id;
    std::span<const AiPackageFile> files;
};
inline ComponentRef component_ref(const AiModelEntry& m) { return {m.id, m.files}; }
inline ComponentRef component_ref(const AiRuntimePackage& r) { return {r.id, r.packages}; }
std::uint64_t total_size(ComponentRef component);

// The model recommended for the machine's adapters; always one of the four.
const AiModelEntry& recommend_model(std::span<const GraphicsAdapter> adapters);

// Reads `file` to its end and compares its digest with the published one; the
// read error's text when reading fails.
std::expected<bool, std::string> verify_file_digest(std::FILE* file, const AiPackageFile& expected);

} // namespace aipkg
