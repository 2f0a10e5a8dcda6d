/*
 * Builds the fixed tables of model files and runtime packages, picks a model to suit the graphics
 * adapters and checks a file's bytes against its table entry. The tables are local statics, built
 * on first use and handed out as const, so references and pointers into them stay valid while the
 * program runs. Each file entry carries its digest kind: model() marks its files as SHA-256 in
 * hex, package() marks archives as SHA-512 in Base64, and verify_file_digest chooses the hash and
 * the text form by that mark.
 */
#include "aipkg/catalogue.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <tuple>

namespace aipkg {

namespace {

constexpr std::string_view kModelLicence =
    "SAM 2.1 by Meta: Apache-2.0. Converted to ONNX by Harlowen Ltd; weights unchanged.";
constexpr std::string_view kModelOrigin = "huggingface.co";
constexpr std::string_view kNugetHost = "nuget.org";
constexpr std::string_view kNpmHost = "npmjs.com";

// The published digests cannot be looked up from this build; an empty digest
// never matches, so such a file is refused rather than installed unchecked.
AiModelEntry model(std::string key, std::string id, std::string name, std::string label, std::uint64_t min_mb,
                   std::string repo, std::array<std::uint64_t, 4> sizes)
{
    // The order here is tied to the `sizes` argument: position i in both describes the same file.
    // For the tiny model, 245409 belongs to vision_encoder.onnx and 134084864 to
    // vision_encoder.onnx_data, so reordering one list without the other gives files the wrong
    // size.
    static constexpr std::array<std::string_view, 4> names = {
        "vision_encoder.onnx", "vision_encoder.onnx_data", "prompt_encoder_mask_decoder.onnx",
        "prompt_encoder_mask_decoder.onnx_data"};
    AiModelEntry m;
    m.key = std::move(key);
    m.id = std::move(id);
    m.name = std::move(name);
    m.label = std::move(label);
    m.min_dedicated_mb = min_mb;
    m.licence = kModelLicence;
    m.provenance = std::string(kModelOrigin) + repo + ", exported by Harlowen Ltd";
    for (std::size_t i = 0; i < names.size(); ++i) {
        AiPackageFile f;
        f.digest_kind = DigestKind::Sha256Hex;
        f.file_name = names[i];
        // The model's id is a folder name in the download address, so changing an id also changes
        // where its four files are fetched from.
        f.url = std::string(kModelServerBase) + "/models/" + m.id + "/" + f.file_name;
        f.size = sizes[i];
        m.files.push_back(std::move(f));
    }
    return m;
}

AiPackageFile package(std::string file_name, std::uint64_t size, std::string url, std::string digest,
                      std::vector<AiPackageMember> members)
{
    AiPackageFile f;
    f.digest_kind = DigestKind::Sha512Base64;
    f.digest = std::move(digest);
    f.url = std::move(url);
    f.file_name = std::move(file_name);
    f.members = std::move(members);
    f.size = size;
    return f;
}

// Hashes from the file's current position to its end; it neither rewinds nor closes the file, so
// the caller must hand it over positioned at the start. The libsodium functions come in as
// template arguments, which lets one loop serve both digests. The error is the system's text for a
// failed read.
template <typename State, auto Init, auto Update, auto Final, std::size_t Bytes>
std::expected<std::array<unsigned char, Bytes>, std::string> hash_stream(std::FILE* file)
{
    State state;
    Init(&state);
    std::vector<unsigned char> buffer(1'048'576);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        // Runs before the short read is examined, so that the last partial block, and bytes read
        // just before an interruption, still enter the digest.
        if (got > 0)
            Update(&state, buffer.data(), got);
        if (got < buffer.size()) {
            if (std::ferror(file)) {
                // A signal interrupted the read, which is no real failure. The error flag must be
                // cleared first, or the next short read would be taken for an error again.
                if (errno == EINTR) {
                    std::clearerr(file);
                    continue;
                }
                return std::unexpected(std::string(std::strerror(errno)));
            }
            if (std::feof(file))
                break;
        }
    }
    std::array<unsigned char, Bytes> out{};
    Final(&state, out.data());
    return out;
}

} // namespace

const std::vector<AiModelEntry>& ai_models()
{
    // Keep the entries in ascending order of min_dedicated_mb (0, 2048, 4096, 8192):
    // recommend_model searches from the back for the largest model that fits and falls back to the
    // first entry.
    static const std::vector<AiModelEntry> models = {
        model("tiny", "sam2.1-hiera-tiny-de431c4-e1", "SAM 2.1 Tiny", "Tiny", 0,
              "/facebook/sam2.1-hiera-tiny @ de431c4", {245409, 134084864, 181330, 25147392}),
        model("small", "sam2.1-hiera-small-ee5bba1-e1", "SAM 2.1 Small", "Small", 2048,
              "/facebook/sam2.1-hiera-small @ ee5bba1", {322738, 162476288, 181331, 25147392}),
        model("base-plus", "sam2.1-hiera-base-plus-b732075-e1", "SAM 2.1 Base+", "Base+", 4096,
              "/facebook/sam2.1-hiera-base-plus @ b732075", {486529, 305746496, 181335, 25147392}),
        model("large", "sam2.1-hiera-large-665f8e2-e1", "SAM 2.1 Large", "Large", 8192,
              "/facebook/sam2.1-hiera-large @ 665f8e2", {925815, 888587456, 181331, 25147392}),
    };
    return models;
}

// Exact, case-sensitive match on the key, not on the id or label. The pointer refers into the
// static table and must not be freed; an unknown key gives nullptr.
const AiModelEntry* find_ai_model(std::string_view key)
{
    for (const auto& m : ai_models())
        if (m.key == key)
            return &m;
    return nullptr;
}

// Each member pairs a path inside the archive with a plain file name. Both licence files are
// renamed per component, since "LICENSE" and "LICENSE.txt" alone would not tell which library they
// belong to.
const AiRuntimePackage& windows_runtime_package()
{
    static const AiRuntimePackage runtime = [] {
        AiRuntimePackage r;
        r.id = "onnxruntime-directml-1.24.4";
        r.name = "ONNX Runtime 1.24.4 (DirectML + CPU)";
        r.licence = "ONNX Runtime: MIT. DirectML: Microsoft DirectML licence (redistributable).";
        r.provenance =
            std::string(kNugetHost) + ": Microsoft.ML.OnnxRuntime.DirectML 1.24.4, Microsoft.AI.DirectML 1.15.4";
        const std::string feed(kNugetFeedBase);
        r.packages.push_back(package(
            "microsoft.ml.onnxruntime.directml.1.24.4.nupkg", 12458649,
            feed + "/v3-flatcontainer/microsoft.ml.onnxruntime.directml/1.24.4/"
                   "microsoft.ml.onnxruntime.directml.1.24.4.nupkg",
            "",
            {{"runtimes/win-x64/native/onnxruntime.dll", "onnxruntime.dll"},
             {"runtimes/win-x64/native/onnxruntime_providers_shared.dll", "onnxruntime_providers_shared.dll"},
             {"LICENSE", "LICENSE-onnxruntime.txt"},
             {"ThirdPartyNotices.txt", "ThirdPartyNotices-onnxruntime.txt"}}));
        r.packages.push_back(package("microsoft.ai.directml.1.15.4.nupkg", 202292617,
                                     feed + "/v3-flatcontainer/microsoft.ai.directml/1.15.4/"
                                            "microsoft.ai.directml.1.15.4.nupkg",
                                     "",
                                     {{"bin/x64-win/DirectML.dll", "DirectML.dll"},
                                      {"LICENSE.txt", "LICENSE-DirectML.txt"}}));
        return r;
    }();
    return runtime;
}

// Compiled on every platform, like the Windows table; only ai_runtime_package chooses between
// them.
const AiRuntimePackage& linux_runtime_package()
{
    static const AiRuntimePackage runtime = [] {
        AiRuntimePackage r;
        r.id = "onnxruntime-linux-x64-1.30.0";
        r.name = "ONNX Runtime 1.30.0 (CPU)";
        r.licence = "ONNX Runtime: MIT.";
        r.provenance = std::string(kNpmHost) + ": onnxruntime-node 1.30.0";
        r.packages.push_back(package(
            "onnxruntime-node-1.30.0.tgz", 113507888,
            std::string(kNpmRegistryBase) + "/onnxruntime-node/-/onnxruntime-node-1.30.0.tgz",
            "twhs1C2C/BFkz1yc5OY0KIU2GUq6DURO7hD4bx5Q2Qy3nAMJwRXW8xU3NVczE29VA9lolLOYepoD8fjTGOfIqw==",
            {{"linux/x64/libonnxruntime.so.1", "libonnxruntime.so.1"}, {"package/LICENSE", "LICENSE-onnxruntime.txt"}}));
        return r;
    }();
    return runtime;
}

const AiRuntimePackage& ai_runtime_package()
{
#ifdef _WIN32
    return windows_runtime_package();
#else
    return linux_runtime_package();
#endif
}

// Adds the sizes stated in the table and touches no file on disk. The tiny model gives 245409 +
// 134084864 + 181330 + 25147392 = 159658995 bytes; a component without files gives 0.
std::uint64_t total_size(ComponentRef component)
{
    std::uint64_t sum = 0;
    for (const auto& f : component.files)
        sum += f.size;
    return sum;
}

const AiModelEntry& recommend_model(std::span<const GraphicsAdapter> adapters)
{
    const GraphicsAdapter* best = nullptr;
    auto rank = [](const GraphicsAdapter& a) {
        // Tuples compare from the left, so an adapter with at least 1024 MB of its own memory and
        // no unified memory beats any that lacks either, whatever their sizes. A 2048 MB dedicated
        // card thus ranks above a unified one reporting 8192 MB.
        return std::make_tuple(a.dedicated_mb >= 1024 && !a.uma, a.dedicated_mb);
    };
    // Software adapters and those without Direct3D 12 are passed over. With >=, the later of two
    // equally ranked adapters wins.
    for (const auto& a : adapters)
        if (a.d3d12 && !a.software && (!best || rank(a) >= rank(*best)))
            best = &a;
    const auto& models = ai_models();
    // The first half of the rank is tested again because the best adapter may still be a unified
    // or small one; such a machine gets the first, smallest model, as does one with no usable
    // adapter.
    if (!best || !std::get<0>(rank(*best)))
        return models[0];
    // From the most demanding model down: 6144 MB fails the 8192 of "large" and meets the 4096 of
    // "base-plus", which is returned.
    for (auto it = models.rbegin(); it != models.rend(); ++it)
        if (best->dedicated_mb >= it->min_dedicated_mb)
            return *it;
    return models[0];
}

// Three outcomes: true for a match, false for a file that was read but differs, and an error text
// when no digest could be computed. Callers must keep the last two apart.
std::expected<bool, std::string> verify_file_digest(std::FILE* file, const AiPackageFile& expected)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and repeated calls are fine.
    if (sodium_init() < 0)
        return std::unexpected(std::string("the digest library could not start"));
    if (expected.digest_kind == DigestKind::Sha256Hex) {
        auto digest = hash_stream<crypto_hash_sha256_state, crypto_hash_sha256_init, crypto_hash_sha256_update,
                                  crypto_hash_sha256_final, crypto_hash_sha256_BYTES>(file);
        if (!digest)
            return std::unexpected(digest.error());
        // 32 digest bytes become 64 hex digits plus the closing NUL, which the comparison leaves
        // out. sodium_bin2hex writes lower case, so the expected digest must be lower case too.
        std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
        sodium_bin2hex(hex.data(), hex.size(), digest->data(), digest->size());
        return std::string_view(hex.data(), hex.size() - 1) == expected.digest;
    }
    auto digest = hash_stream<crypto_hash_sha512_state, crypto_hash_sha512_init, crypto_hash_sha512_update,
                              crypto_hash_sha512_final, crypto_hash_sha512_BYTES>(file);
    if (!digest)
        return std::unexpected(digest.error());
    // 64 bytes in padded Base64 take 22 groups of 4, that is 88 characters; a text of any other
    // length cannot be this digest.
    if (expected.digest.size() != 88)
        return false;
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha512_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64{};
    sodium_bin2base64(b64.data(), b64.size(), digest->data(), digest->size(), sodium_base64_VARIANT_ORIGINAL);
    return std::string_view(b64.data()) == expected.digest;
}

} // namespace aipkg
