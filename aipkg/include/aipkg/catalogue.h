// The built-in catalogue of Smart Select components: the segmentation models and
// the runtime package, each file with its download address, exact size and
// published digest. The records are declared here; the catalogue data, the model
// recommendation and the digest check come with the package manager.
#pragma once

#include <cstdint>
#include <string>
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

// The one runtime package of the catalogue (defined with the catalogue data).
const AiRuntimePackage& ai_runtime_package();

} // namespace aipkg
