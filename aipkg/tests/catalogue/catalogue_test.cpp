/*
 * Pins down the model catalogue, the rule that recommends a model for a set of adapters, and the
 * digest check for package files. The tests are table-driven where limits matter, and each row
 * carries a label that is printed when it fails. Digest cases run on real temporary streams, with
 * expected values computed by the helpers from digests.h.
 */
#include "aipkg/catalogue.h"
#include "digests.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <string>

using namespace aipkg;
using aipkg::testing::sha256_hex;
using aipkg::testing::sha512_b64;

namespace {

// The defaults describe a card with its own memory and Direct3D 12, so a case names only the
// property that departs from this.
GraphicsAdapter gpu(std::uint64_t mb, bool uma = false, bool d3d12 = true, bool software = false)
{
    GraphicsAdapter a;
    a.name = "card";
    a.dedicated_mb = mb;
    a.uma = uma;
    a.d3d12 = d3d12;
    a.software = software;
    return a;
}

struct RecommendCase {
    const char* what;
    std::vector<GraphicsAdapter> adapters;
    const char* key;
};

// The rewind is needed because writing leaves the position at the end, where a reader would see an
// empty file. Closing the stream also deletes the temporary file.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_with(std::string_view bytes)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::tmpfile(), &std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    std::rewind(f.get());
    return f;
}

} // namespace

TEST(Catalogue, ModelsAndRuntimeCarryThePublishedTotals)
{
    const std::array<std::pair<const char*, std::uint64_t>, 4> totals = {
        {{"tiny", 159'658'995}, {"small", 188'127'749}, {"base-plus", 331'561'752}, {"large", 914'841'994}}};
    // Asserted before the loop, since a shorter list would be indexed past its end.
    ASSERT_EQ(ai_models().size(), 4u);
    for (std::size_t i = 0; i < totals.size(); ++i) {
        const auto& m = ai_models()[i];
        EXPECT_EQ(m.key, totals[i].first);
        EXPECT_EQ(total_size(component_ref(m)), totals[i].second) << m.key;
        ASSERT_EQ(m.files.size(), 4u);
        EXPECT_EQ(m.files[1].url, std::string(kModelServerBase) + "/models/" + m.id + "/vision_encoder.onnx_data");
    }
    EXPECT_EQ(total_size(component_ref(windows_runtime_package())), 214'751'266u);
    // Compares addresses: the lookup must return the catalogue's own entry, not a copy. The two
    // lookups after it show that case and a trailing space both count.
    EXPECT_EQ(find_ai_model("base-plus"), &ai_models()[2]);
    EXPECT_EQ(find_ai_model("Tiny"), nullptr);
    EXPECT_EQ(find_ai_model("tiny "), nullptr);
    const auto& linux_runtime = linux_runtime_package();
    ASSERT_EQ(linux_runtime.packages.size(), 1u);
    // 88 characters is a padded Base64 SHA-512: 64 bytes make 22 groups of four.
    EXPECT_EQ(linux_runtime.packages[0].digest.size(), 88u);
    EXPECT_EQ(linux_runtime.packages[0].members[0].target_name, "libonnxruntime.so.1");
}

// Memory limits are inclusive: 8192 gives large while 8191 gives base-plus. Qualifying comes
// before size, so 3000 of dedicated memory beats 9000 of unified memory, whichever is listed
// first.
TEST(Catalogue, RecommendModelFollowsTheBestQualifyingAdapter)
{
    const std::vector<RecommendCase> cases = {
        {"no adapters", {}, "tiny"},
        {"software only", {gpu(16384, false, true, true)}, "tiny"},
        {"no Direct3D 12", {gpu(16384, false, false)}, "tiny"},
        {"unified memory", {gpu(16384, true)}, "tiny"},
        {"exactly 8192", {gpu(8192)}, "large"},
        {"8191", {gpu(8191)}, "base-plus"},
        {"4096", {gpu(4096)}, "base-plus"},
        {"2048", {gpu(2048)}, "small"},
        {"2047", {gpu(2047)}, "tiny"},
        {"1023 does not qualify", {gpu(1023)}, "tiny"},
        {"qualifying beats bigger unified", {gpu(3000), gpu(9000, true)}, "small"},
        {"qualifying beats bigger unified, other order", {gpu(9000, true), gpu(3000)}, "small"},
        {"the larger of two", {gpu(2048), gpu(8192)}, "large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recommend_model(c.adapters).key, c.key) << c.what;
}

TEST(Catalogue, VerifyFileDigestComparesExactly)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    const std::string content = "model bytes\n";
    const std::string big(3 * 1'048'576 + 17, 'x'); // several buffer fills
    struct Case {
        const char* what;
        std::string bytes;
        DigestKind kind;
        std::string digest;
        bool match;
    };
    std::string upper = sha256_hex(content);
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string b64 = sha512_b64(content);
    // The digest text must match to the character: upper-case hex, a Base64 text cut to 87
    // characters and one padded to 89 are all refused.
    const std::vector<Case> cases = {
        {"sha256 match", content, DigestKind::Sha256Hex, sha256_hex(content), true},
        {"sha256 upper case", content, DigestKind::Sha256Hex, upper, false},
        {"sha256 of other bytes", content + "!", DigestKind::Sha256Hex, sha256_hex(content), false},
        {"sha256 across buffers", big, DigestKind::Sha256Hex, sha256_hex(big), true},
        {"empty file", "", DigestKind::Sha256Hex, sha256_hex(""), true},
        {"sha512 match", content, DigestKind::Sha512Base64, b64, true},
        {"sha512 87 chars", content, DigestKind::Sha512Base64, b64.substr(0, 87), false},
        {"sha512 89 chars", content, DigestKind::Sha512Base64, b64 + "=", false},
        {"sha512 of other bytes", "other", DigestKind::Sha512Base64, b64, false},
        {"empty digest never matches", content, DigestKind::Sha256Hex, "", false},
    };
    for (const auto& c : cases) {
        AiPackageFile f;
        f.digest_kind = c.kind;
        f.digest = c.digest;
        auto file = file_with(c.bytes);
        const auto r = verify_file_digest(file.get(), f);
        // A mismatch is a normal false result; the error side is kept for files that cannot be
        // read.
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(*r, c.match) << c.what;
    }
}

TEST(Catalogue, VerifyFileDigestReportsAReadError)
{
    // A file opened for writing only cannot be read.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen("/dev/null", "wb"), &std::fclose);
    ASSERT_TRUE(f);
    AiPackageFile file;
    const auto r = verify_file_digest(f.get(), file);
    // A failed read must not pass for the end of an empty file, which would yield a digest result
    // instead of an error.
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
}
