/*
 * Checks verify_release from the signature to the content of the release, and the small predicates
 * for paths, digests and component names. The Verification fixture signs a text with a TestSigner
 * and hands text, signature and key to verify_release, so a test can break either the signature or
 * the content while the other stays good. ReleaseText supplies a release that is accepted as it
 * stands, and ContentChecks runs edited copies of it through the same path. Signature failures
 * give one and the same error, while content failures are told apart by their text.
 */
#include "update/release_verification.h"

#include "test_signing.h"

#include <gtest/gtest.h>

#include <string>

using namespace update;
using update::testing::TestSigner;

namespace {

const std::string digest(64, 'a');

// The path goes into the JSON unescaped, so a backslash has to arrive already doubled. The default
// digest is the shortest way to an entry that passes.
std::string file_entry(std::string_view path, std::string_view sha = digest)
{
    return R"({"path":")" + std::string(path) + R"(","size":1,"sha256":")" + std::string(sha) + R"("})";
}

// The members start with values that pass, so a case that edits one of them is refused for that
// reason alone. schema and components are raw JSON; the others are put between quotes.
struct ReleaseText {
    std::string schema = "2";
    std::string product = "Tessaval";
    std::string channel = "production";
    std::string version = "1.4.0";
    std::string components = R"([{"id":"app","version":"1.4.0","files":[)" + file_entry("kestraline") + "]}]";

    [[nodiscard]] std::string text() const
    {
        return R"({"schema":)" + schema + R"(,"product":")" + product + R"(","channel":")" + channel +
               R"(","version":")" + version + R"(","released":"2026-12-21","notes":"","components":)" + components + "}";
    }
};

std::string component(std::string_view id, const std::vector<std::string>& files)
{
    std::string list;
    for (const auto& f : files)
        list += (list.empty() ? "" : ",") + f;
    return R"({"id":")" + std::string(id) + R"(","version":"1","files":[)" + list + "]}";
}

class Verification : public ::testing::Test {
protected:
    // Signs exactly the bytes it verifies, so a refusal from here comes from the content or the
    // channel and not from the signature.
    UpdateResult<Release> verify(const std::string& bytes, UpdateChannel channel = UpdateChannel::Production) const
    {
        return verify_release(bytes, signer.sign(bytes), signer.key(), channel);
    }

    // gtest builds a new fixture for each test, so the signer lives for one test. Within a test
    // the same signer must supply both signature and key.
    TestSigner signer;
};

TEST_F(Verification, AcceptsASignedReleaseAndHandsItOn)
{
    const std::string bytes = ReleaseText{}.text();
    auto r = verify(bytes);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // The release handed on has to equal what parse_release gives for the same bytes, so
    // verification changes nothing in it.
    EXPECT_EQ(*r, *parse_release(bytes));

    ReleaseText dev;
    dev.channel = "development";
    EXPECT_TRUE(verify(dev.text(), UpdateChannel::Development).has_value());
}

TEST_F(Verification, SignatureTextForms)
{
    const std::string bytes = ReleaseText{}.text();
    const std::string sig = signer.sign(bytes);
    struct Case {
        const char* name;
        std::string text;
        bool verifies;
    };
    // The 64 bytes of a signature encode to 88 characters, the last two being padding, so size() -
    // 3 is index 85, the final data character.
    std::string flipped_bits = sig; // the last data character before "==" carries 4 unused bits
    flipped_bits[sig.size() - 3] = static_cast<char>(flipped_bits[sig.size() - 3] == 'A' ? 'B' : 'A');
    // Whitespace is tolerated around the signature, including the Unicode spaces U+00A0 and
    // U+2003, but not inside it. The encoding itself is strict about padding and alphabet. The
    // 63-byte case is well-formed base64, 84 characters without padding, and fails by its length
    // alone. The last case is a real signature of a text that is one byte longer.
    const Case cases[] = {
        {"plain", sig, true},
        {"trailing_line_feed", sig + "\n", true},
        {"surrounded_by_spaces", " \t" + sig + "\r\n ", true},
        {"unicode_space_around", "\xC2\xA0" + sig + "\xE2\x80\x83", true},
        {"inner_line_break", sig.substr(0, 40) + "\n" + sig.substr(40), false},
        {"missing_padding", sig.substr(0, sig.size() - 2), false},
        {"nonzero_trailing_bits", flipped_bits, false},
        {"url_alphabet", [&] {
             // Signs the same bytes again and compares with sig further down, which relies on
             // Ed25519 giving the same signature for the same key and message.
             std::string s = TestSigner::base64(signer.raw_signature(bytes));
             for (char& c : s)
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             return s == sig ? std::string("-") : s; // a signature without + or / still proves nothing here
         }(), false},
        {"empty", "", false},
        {"too_short", TestSigner::base64(std::array<unsigned char, 63>{}), false},
        {"other_message", signer.sign(bytes + "\n"), false},
    };
    for (const auto& c : cases) {
        auto r = verify_release(bytes, c.text, signer.key(), UpdateChannel::Production);
        if (c.verifies) {
            EXPECT_TRUE(r.has_value()) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            // No case gets a message of its own: wrong encoding, wrong length and wrong message
            // all end in the same error.
            EXPECT_EQ(r.error(), UpdateError::signature()) << c.name;
        }
    }
}

TEST_F(Verification, StrictEd25519)
{
    const std::string bytes = ReleaseText{}.text();
    auto sig = signer.raw_signature(bytes);

    // S + L, the group order, is the same scalar in a non-canonical encoding.
    static constexpr unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Bytes 0 to 31 of a signature are R and bytes 32 to 63 are S, least significant byte first,
    // so the addition starts at index 32 and carries upwards. For instance 0xf0 + 0x20 = 0x110
    // stores 0x10 and carries 1. S is below L, so S + L stays under 2^254 and no carry is left at
    // the end.
    auto non_canonical = sig;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = non_canonical[32 + i] + order[i] + carry;
        non_canonical[32 + i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
    EXPECT_EQ(verify_release(bytes, TestSigner::base64(non_canonical), signer.key(), UpdateChannel::Production).error(),
              UpdateError::signature());

    // With the identity as key and as R and S = 0, the lenient equation holds for any message.
    VerifyingKey identity{};
    // The identity point has y = 1 and x = 0, which encodes as a 1 followed by 31 zero bytes. S
    // times the base point and R plus a multiple of the key are then both the identity, whatever
    // the message. Refusing it takes an explicit check for points of small order.
    identity.bytes[0] = 1;
    std::array<unsigned char, 64> forged{};
    forged[0] = 1;
    EXPECT_EQ(verify_release(bytes, TestSigner::base64(forged), identity, UpdateChannel::Production).error(),
              UpdateError::signature());

    // The untouched signature still passes.
    EXPECT_TRUE(verify_release(bytes, TestSigner::base64(sig), signer.key(), UpdateChannel::Production).has_value());
}

TEST_F(Verification, ContentIsReadOnlyAfterTheSignatureVerifies)
{
    const std::string garbage = "not json at all";
    // The signature is genuine but belongs to another text. If the content were parsed first, the
    // error would be about JSON instead.
    auto unsigned_garbage = verify_release(garbage, signer.sign("something else"), signer.key(), UpdateChannel::Production);
    EXPECT_EQ(unsigned_garbage.error(), UpdateError::signature());

    auto signed_garbage = verify(garbage);
    // The n starts like null, so the reader stops at the o in column 2. Its message is passed on
    // in brackets.
    EXPECT_EQ(signed_garbage.error(),
              UpdateError::rejected("the update information can't be read (expected ident at line 1 column 2)"));

    // A signed byte-order mark verifies, and the reader still refuses it.
    auto with_mark = verify("\xEF\xBB\xBF" + ReleaseText{}.text());
    EXPECT_EQ(with_mark.error(),
              UpdateError::rejected("the update information can't be read (expected value at line 1 column 1)"));
}

struct ContentCase {
    const char* name;
    ReleaseText release;
    std::string error; // empty: accepted
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

// Takes a plain function pointer, which a lambda converts to only if it captures nothing. Each
// call edits a fresh ReleaseText, so cases can't affect one another.
ReleaseText with(void (*edit)(ReleaseText&))
{
    ReleaseText r;
    edit(r);
    return r;
}

// Combines the signing helper with parameters. WithParamInterface is used because TestWithParam
// would bring in a second ::testing::Test base beside the one from Verification.
class ContentChecks : public Verification, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentChecks, FirstFailingTestDecides)
{
    auto r = verify(GetParam().release.text());
    if (GetParam().error.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error().text;
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), UpdateError::rejected(GetParam().error));
    }
}

const std::string newer_updater = "this update needs a newer updater; download the complete installer from the website";

// Several cases carry two faults to fix the order of the checks: schema before product, product
// before channel, component name before path, path before digest. Reordering the checks would
// change the message a user sees.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentChecks,
    ::testing::Values(
        ContentCase{"schema_1", with([](ReleaseText& r) { r.schema = "1"; }), newer_updater},
        ContentCase{"schema_3_before_product", with([](ReleaseText& r) { r.schema = "3"; r.product = "Other"; }), newer_updater},
        ContentCase{"other_product", with([](ReleaseText& r) { r.product = "Other"; r.channel = "x"; }),
                    "the update is for Other, not Kestraline"},
        ContentCase{"channel_case", with([](ReleaseText& r) { r.channel = "Production"; }),
                    "the update is for the Production channel, not production"},
        ContentCase{"development_on_production", with([](ReleaseText& r) { r.channel = "development"; }),
                    "the update is for the development channel, not production"},
        ContentCase{"version_with_v_and_suffix", with([](ReleaseText& r) { r.version = "V1.4.0-beta"; }), ""},
        ContentCase{"version_empty_middle", with([](ReleaseText& r) { r.version = "1..2"; }), "1..2 is not a version number"},
        ContentCase{"empty_component_without_files", with([](ReleaseText& r) {
                        // A component's name is looked at only when it lists files, so this
                        // nameless one passes; the next case gives it a file and is refused.
                        r.components = "[" + component("", {}) + "," + component("app", {file_entry("kestraline")}) + "]";
                    }), ""},
        ContentCase{"empty_component_with_a_file", with([](ReleaseText& r) {
                        r.components = "[" + component("", {file_entry("kestraline")}) + "]";
                    }), "unexpected component name "},
        ContentCase{"component_before_path", with([](ReleaseText& r) {
                        r.components = "[" + component("a b", {file_entry("../x", "bad")}) + "]";
                    }), "unexpected component name a b"},
        ContentCase{"path_before_digest", with([](ReleaseText& r) {
                        r.components = "[" + component("app", {file_entry("../x", "bad")}) + "]";
                    }), "unsafe file path ../x in the update"},
        ContentCase{"digest_63", with([](ReleaseText& r) {
                        r.components = "[" + component("app", {file_entry("kestraline", std::string(63, 'a'))}) + "]";
                    }), "kestraline has no valid SHA-256"},
        ContentCase{"digest_upper_case", with([](ReleaseText& r) {
                        r.components = "[" + component("app", {file_entry("kestraline", std::string(64, 'F'))}) + "]";
                    }), ""},
        ContentCase{"listed_twice_by_case_across_components", with([](ReleaseText& r) {
                        // Duplicates are sought across the whole release, not per component, and
                        // the message quotes the later spelling.
                        r.components = "[" + component("app", {file_entry("kestraline")}) + "," +
                                       component("ai", {file_entry("KESTRALINE")}) + "]";
                    }), "KESTRALINE is listed twice"},
        ContentCase{"listed_twice_by_slash", with([](ReleaseText& r) {
                        // The doubled backslash is a JSON escape for one, so the path read is
                        // lib\a.dll, which has the same key as lib/a.dll.
                        r.components = "[" + component("app", {file_entry("kestraline"), file_entry("lib/a.dll"),
                                                                 file_entry(R"(lib\\a.dll)")}) + "]";
                    }), "lib\\a.dll is listed twice"},
        ContentCase{"main_program_only_in_a_sub_folder", with([](ReleaseText& r) {
                        // The main program has to be at the top of the install folder; the same
                        // file name further down doesn't count, though its case is free, as the
                        // following case shows.
                        r.components = "[" + component("app", {file_entry("bin/kestraline")}) + "]";
                    }), "the update doesn't contain kestraline"},
        ContentCase{"main_program_in_other_case", with([](ReleaseText& r) {
                        r.components = "[" + component("app", {file_entry("Kestraline")}) + "]";
                    }), ""},
        ContentCase{"no_components", with([](ReleaseText& r) { r.components = "[]"; }),
                    "the update doesn't contain kestraline"}));

TEST(ReleasePaths, SafeAndUnsafe)
{
    const std::string longest(240, 'a');
    const std::string too_long(241, 'a');
    // Every part of a path is judged, with either slash as separator. Parts ending in a dot or
    // space are refused, as Windows drops those characters and would open another name. Device
    // names count with any extension, so con.txt and a/nul.dat fail, and comx shows that the
    // character after com need not be a digit.
    for (const std::string& p : {std::string(""), too_long, std::string("C:/x"), std::string("/a"), std::string("\\a"),
                                 std::string("a//b"), std::string("a/"), std::string("./a"), std::string("a/../b"),
                                 std::string("a./b"), std::string("a /b"), std::string("con.txt"), std::string("Aux"),
                                 std::string("lpt1.dll"), std::string("COM9"), std::string("comx"), std::string("a/nul.dat"),
                                 std::string("a*b"), std::string("a~b"), std::string("caf\xC3\xA9"), std::string("a\x01"),
                                 std::string(".kestraline-update/journal.json"), std::string(".kestraline-updater.txt"),
                                 std::string("x.kestraline-new"), std::string("Payload-Manifest.json"),
                                 std::string("a\\..\\b"), std::string("..")})
        EXPECT_FALSE(is_safe_release_path(p)) << p;
    // These lie just inside the limits: console.log merely begins like a device name, com10 has
    // one character too many, the manifest's name is reserved only at the top level, and 240
    // characters is the greatest length accepted.
    for (const std::string& p : {std::string("a b/c(1)+d-e_f.g"), std::string("console.log"), std::string("com10.dll"),
                                 std::string("sub/payload-manifest.json"), std::string("kestraline"),
                                 std::string("lib\\x.dll"), std::string(".hidden"), longest})
        EXPECT_TRUE(is_safe_release_path(p)) << p;
}

TEST(ValueForms, DigestAndComponentId)
{
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
    // The first part has 22 characters, and 42 zeros bring it to 64. Mixed case is accepted.
    EXPECT_TRUE(is_sha256_hex("0123456789abcdefABCDEF" + std::string(42, '0')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));

    EXPECT_TRUE(is_valid_component_id("ai-runtime_2.x"));
    EXPECT_FALSE(is_valid_component_id(""));
    EXPECT_FALSE(is_valid_component_id("a/b"));
    EXPECT_FALSE(is_valid_component_id("caf\xC3\xA9"));
}

} // namespace
