/*
 * Checks the functions that turn outside text and bytes into a version, a channel, a folder name
 * or a verifying key. The parsers return an empty optional for input they refuse, while the
 * environment lookup falls back to production and the folder name is made harmless instead of
 * refused. Most tests run a table of inputs through one function and name the failing input in the
 * message.
 */
#include "update/channel.h"

#include "test_signing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace update;

namespace {

TEST(Versions, ReadAndCompare)
{
    struct Case {
        const char* text;
        std::optional<VersionNumber> expected;
    };
    // The largest 64-bit value, 18446744073709551615. The table accepts it and refuses the number
    // one higher, so overflow may not wrap round to 0.
    constexpr std::uint64_t max = ~std::uint64_t{0};
    // Missing parts count as 0, and a suffix after - or + is dropped. Text after a third dot is
    // ignored, so 1.2.3.x passes, but an empty or non-numeric part among the first three is
    // refused, as in 1..3 or 1.2.3a.
    const Case cases[] = {
        {"v1.2.3", VersionNumber{1, 2, 3}},
        {"V1.2.3", VersionNumber{1, 2, 3}},
        {"vv2", VersionNumber{2, 0, 0}},
        {"1.4", VersionNumber{1, 4, 0}},
        {" 1.2.3\n", VersionNumber{1, 2, 3}},
        {"1.2.3-beta.1", VersionNumber{1, 2, 3}},
        {"1.2.3+build.7", VersionNumber{1, 2, 3}},
        {"1.2.3.4", VersionNumber{1, 2, 3}},
        {"1.2.3.x", VersionNumber{1, 2, 3}},
        {"18446744073709551615", VersionNumber{max, 0, 0}},
        {"1..3", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1.x", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"1.2.3a", std::nullopt},
        {"1. 2", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';

    // Parts compare as numbers; as text, 1.10.0 would sort before 1.9.9.
    EXPECT_GT(*parse_version("1.10.0"), *parse_version("1.9.9"));
    EXPECT_GT(*parse_version("2.0.0"), *parse_version("1.99.99"));
    EXPECT_EQ(*parse_version("1.4"), *parse_version("v1.4.0"));
}

TEST(Channels, ParseAndEnvironment)
{
    struct Case {
        const char* text;
        std::optional<UpdateChannel> parsed;
    };
    // Case and surrounding white space don't matter, including a Unicode space outside ASCII.
    // Development has a short form, production has none.
    const Case cases[] = {
        {"Dev", UpdateChannel::Development},
        {"DEVELOPMENT", UpdateChannel::Development},
        {"  development  ", UpdateChannel::Development},
        {"development\n", UpdateChannel::Development},
        {"\xE3\x80\x80" "dev", UpdateChannel::Development},
        {"Production", UpdateChannel::Production},
        {"prod", std::nullopt},
        {"beta", std::nullopt},
        {"", std::nullopt},
        {"d e v", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_update_channel(c.text), c.parsed) << '"' << c.text << '"';
        ASSERT_EQ(::setenv("TESSAVAL_UPDATE_CHANNEL", c.text, 1), 0);
        // An unknown name must not stop the updater or select development; it counts as
        // production.
        EXPECT_EQ(update_channel_from_env(), c.parsed.value_or(UpdateChannel::Production)) << '"' << c.text << '"';
    }
    ASSERT_EQ(::setenv("TESSAVAL_UPDATE_CHANNEL", "dev\xFF", 1), 0); // not valid Unicode
    EXPECT_EQ(update_channel_from_env(), UpdateChannel::Production);
    // Covers the variable being absent and also keeps the last value from reaching later tests in
    // this process.
    ASSERT_EQ(::unsetenv("TESSAVAL_UPDATE_CHANNEL"), 0);
    EXPECT_EQ(update_channel_from_env(), UpdateChannel::Production);

    EXPECT_EQ(channel_name(UpdateChannel::Production), "production");
    EXPECT_EQ(channel_name(UpdateChannel::Development), "development");
}

TEST(ReleaseFolderName, NeverLeavesItsParent)
{
    const std::filesystem::path updates = "/home/u/.local/share/Tessaval/updates";
    EXPECT_EQ(release_folder_name("1.4.0"), "1.4.0");
    EXPECT_EQ(release_folder_name("V1.4.0-beta+7"), "V1.4.0-beta+7");
    // Joining an absolute path such as /abs with operator/ would discard the parent entirely.
    for (const char* version : {"..", ".", "", "../x", "1.0.0-/../../evil", "a\\b", "/abs", "1.0.0-x/..", "...",
                                "caf\xC3\xA9", "a\nb", "C:x"}) {
        const std::string name = release_folder_name(version);
        const std::filesystem::path folder = updates / name;
        EXPECT_EQ(folder.parent_path(), updates) << version;
        EXPECT_EQ(folder.filename(), name) << version;
        EXPECT_NE(name, ".") << version;
        EXPECT_NE(name, "..") << version;
        EXPECT_FALSE(name.empty()) << version;
        // The checks above work on the path as written. Normalising resolves dots: updates/..
        // still has updates as its written parent, but its normal form lies one level higher.
        EXPECT_EQ(folder.lexically_normal().parent_path(), updates) << version;
    }
}

TEST(VerifyingKey, BuiltInKeyIsValidAndNeverTheTestKey)
{
    update::testing::TestSigner signer;
    // The build refuses to carry this key; keep that guard naming the key the tests sign with.
    EXPECT_EQ(signer.public_hex(), KL_UPDATE_TEST_PUBLIC_KEY_HEX);
    const VerifyingKey built_in = update_verifying_key();
    // A release signed with the tests' key must not pass as a real one.
    EXPECT_NE(built_in, signer.key());
    EXPECT_EQ(decode_verifying_key(built_in.bytes), built_in);
}

TEST(VerifyingKey, RefusesPointsThatAreNoKey)
{
    // This encodes a point that is on the curve, so checking the curve equation alone would let it
    // through.
    std::array<unsigned char, 32> identity{};
    identity[0] = 1; // small order
    EXPECT_FALSE(decode_verifying_key(identity).has_value());
    std::array<unsigned char, 32> not_on_curve{};
    not_on_curve.fill(0xff); // y above the field prime: no canonical encoding
    EXPECT_FALSE(decode_verifying_key(not_on_curve).has_value());
    // Shows that the two refusals don't come from a decoder that refuses everything.
    EXPECT_TRUE(decode_verifying_key(update::testing::TestSigner().key().bytes).has_value());
}

} // namespace
