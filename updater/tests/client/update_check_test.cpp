// The signed single-file update information: signature first, then content,
// then the version comparison.
#include "client_fixture.h"
#include "loopback_server.h"
#include "update/update_check.h"

#include <gtest/gtest.h>

using namespace update;
using namespace update::testing;

namespace {

const TestSigner signer;

// Signs the text correctly, so a failure can come only from the content checks. The text is
// rendered once for checking and once for signing, which works only if render gives the same bytes
// both times.
UpdateResult<UpdateManifest> verify(const ManifestText& m) { return verify_update_manifest(m.render(), signer.sign(m.render()), signer.key()); }

TEST(VerifyUpdateManifest, SignatureIsCheckedOverTheExactBytes)
{
    const std::string bytes = ManifestText{}.render();
    const std::string sig = signer.sign(bytes);
    // White space around the signature text is accepted: a line feed, leading blanks or a Windows
    // line end. The signed bytes get no such tolerance, as the cases below show.
    EXPECT_TRUE(verify_update_manifest(bytes, sig + "\n", signer.key()).has_value());
    EXPECT_TRUE(verify_update_manifest(bytes, "  " + sig + "\r\n", signer.key()).has_value());

    const UpdateError unsigned_error = UpdateError::signature();
    std::string changed = bytes;
    // Changes one byte and keeps the length.
    changed.back() = ' ';
    EXPECT_EQ(verify_update_manifest(changed, sig, signer.key()).error(), unsigned_error);
    // Even one added line feed at the end of the manifest breaks the signature.
    EXPECT_EQ(verify_update_manifest(bytes + "\n", sig, signer.key()).error(), unsigned_error);
    EXPECT_EQ(verify_update_manifest(bytes, sig.substr(0, sig.size() - 2), signer.key()).error(), unsigned_error);
    EXPECT_EQ(verify_update_manifest(bytes, "", signer.key()).error(), unsigned_error);
    // A valid Base64 text of the wrong length.
    EXPECT_EQ(verify_update_manifest(bytes, "AAAA", signer.key()).error(), unsigned_error);
    // Unsigned content is never read: garbage signed badly is still only Unsigned.
    EXPECT_EQ(verify_update_manifest("not json", sig, signer.key()).error(), unsigned_error);
    EXPECT_EQ(update_error_text(unsigned_error), "the update information isn't signed by Kestraline, so it was ignored");
}

// One row of the content table. The name becomes part of the test's name, where GoogleTest accepts
// only letters, digits and underscores.
struct ContentCase {
    const char* name;
    ManifestText manifest;
    std::optional<std::string> error; // nothing: accepted
};

class ManifestContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ManifestContent, IsCheckedAfterTheSignature)
{
    const auto& c = GetParam();
    auto result = verify(c.manifest);
    if (!c.error) {
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
        return;
    }
    ASSERT_FALSE(result.has_value());
    // Content errors have the kind Invalid, which keeps them apart from the signature error that
    // is checked first.
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Invalid);
    EXPECT_EQ(result.error().text, *c.error);
}

// Starts from a default manifest and applies one change, so each row differs from an accepted
// manifest only in what its lambda sets.
ManifestText with(auto change)
{
    ManifestText m;
    change(m);
    return m;
}

// The fields hold raw JSON text, not decoded values. The product written as Oth\"er in the JSON
// decodes to Oth"er, and the message escapes the quote again. The column in the "unreadable" row
// counts characters of the rendered text, so changing a default or the field order ahead of the
// size in ManifestText would move it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestContent,
    ::testing::Values(
        ContentCase{"ordinary", ManifestText{}, std::nullopt},
        ContentCase{"upper_case_digest", with([](ManifestText& m) { m.sha256 = std::string(64, 'F'); }), std::nullopt},
        ContentCase{"unreadable", with([](ManifestText& m) { m.size = "-1"; }),
                    "the update information can't be read (invalid value: integer `-1`, expected u64 at line 1 "
                    "column 104)"},
        ContentCase{"newer_schema_before_product", with([](ManifestText& m) {
                        // Schema and product are both unacceptable here. The message about the
                        // newer updater shows that the schema is judged first.
                        m.schema = "2";
                        m.product = "Other";
                    }),
                    "this update needs a newer updater; download it from the website instead"},
        ContentCase{"other_product_quoted", with([](ManifestText& m) { m.product = "Oth\\\"er"; }),
                    "the update is for \"Oth\\\"er\", not Kestraline"},
        ContentCase{"empty_version_part", with([](ManifestText& m) { m.version = "1..2"; }),
                    "\"1..2\" is not a version number"},
        ContentCase{"version_ending_in_a_dot", with([](ManifestText& m) { m.version = "1.2."; }),
                    "\"1.2.\" is not a version number"},
        ContentCase{"windows_program_name", with([](ManifestText& m) { m.file = "kestraline.exe"; }),
                    "unexpected update file name \"kestraline.exe\""},
        ContentCase{"other_name", with([](ManifestText& m) { m.file = "kestraline-2"; }),
                    "unexpected update file name \"kestraline-2\""},
        ContentCase{"hidden_name", with([](ManifestText& m) { m.file = ".kestraline"; }),
                    "unexpected update file name \".kestraline\""},
        ContentCase{"path", with([](ManifestText& m) { m.file = "bin/kestraline"; }),
                    "unexpected update file name \"bin/kestraline\""},
        ContentCase{"name_with_a_tab", with([](ManifestText& m) { m.file = "kestra\\tline"; }),
                    "unexpected update file name \"kestra\\tline\""},
        ContentCase{"short_digest", with([](ManifestText& m) { m.sha256 = std::string(63, 'a'); }),
                    "the update has no valid SHA-256"},
        ContentCase{"digest_with_g", with([](ManifestText& m) { m.sha256 = std::string(63, 'a') + "g"; }),
                    "the update has no valid SHA-256"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateFileName, FollowsTheProgramNamesOfThisSystem)
{
    EXPECT_TRUE(is_update_file_name("kestraline"));
    // The whole name must match exactly, including its case, and a trailing blank isn't trimmed.
    EXPECT_FALSE(is_update_file_name("Kestraline"));
    EXPECT_FALSE(is_update_file_name("kestraline "));
    EXPECT_FALSE(is_update_file_name(""));
}

TEST(QuotedText, EscapesLikeTheMessagesShowValues)
{
    EXPECT_EQ(quoted_text("plain"), "\"plain\"");
    EXPECT_EQ(quoted_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted_text("l\nt\tr\r"), "\"l\\nt\\tr\\r\"");
    EXPECT_EQ(quoted_text(std::string("\x01\x7f", 2)), "\"\\u{1}\\u{7f}\"");
    // The accented letter is printable and stays as it is. The last three bytes encode U+200B, a
    // zero-width space, which would be invisible in a message and is therefore written as an
    // escape.
    EXPECT_EQ(quoted_text("caf\xc3\xa9 \xe2\x80\x8b"), "\"caf\xc3\xa9 \\u{200b}\"");
    // A lone 0xff is not valid UTF-8, so U+FFFD, the replacement character, takes its place.
    EXPECT_EQ(quoted_text("\xff"), "\"\xef\xbf\xbd\"");
}

// A server holding "latest.json" and its signature as given (absent when nothing).
struct ManifestServer {
    std::optional<std::string> manifest;
    std::optional<std::string> signature;
    // Declared after the two texts because the handler reads them through this. They exist before
    // the server starts and outlive it.
    LoopbackServer server{[this](const HttpRequestSeen& r) -> HttpReply {
        // The nullopt branch makes the whole expression a temporary optional, a copy of the chosen
        // text. Binding it to a const reference keeps it alive until the handler returns.
        const auto& content = r.path() == "/latest.json" ? manifest : r.path() == "/latest.json.sig" ? signature : std::nullopt;
        if (!content)
            return {404, "", {}, std::nullopt};
        return {200, *content, {}, std::nullopt};
    }};
    UpdateSource source() const { return UrlSource{server.base()}; }
};

TEST(CheckForUpdate, WhatTheServerHolds)
{
    const std::string bytes = ManifestText{}.render();
    {
        // A missing manifest is a normal answer, not an error, even when a signature is there.
        ManifestServer s{std::nullopt, signer.sign(bytes)};
        auto r = check_for_update(s.source(), signer.key(), "1.1.1");
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(std::holds_alternative<NotPublished>(*r));
    }
    {
        // A manifest without its signature file gives the same error as one with a bad signature,
        // so an absent signature can't pass as a mere gap.
        ManifestServer s{bytes, std::nullopt};
        EXPECT_EQ(check_for_update(s.source(), signer.key(), "1.1.1").error(), UpdateError::signature());
    }
    {
        // Signed by someone else.
        std::string tampered = signer.sign(bytes);
        // Picking 'B' when the character is already 'A' guarantees a real change, and both letters
        // are valid Base64, so the text still decodes.
        tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
        ManifestServer s{bytes, tampered};
        EXPECT_EQ(check_for_update(s.source(), signer.key(), "1.1.1").error(), UpdateError::signature());
    }
    {
        ManifestServer s{bytes, signer.sign(bytes) + "\n"};
        auto r = check_for_update(s.source(), signer.key(), "1.1.1");
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(std::holds_alternative<Available>(*r));
        EXPECT_EQ(std::get<Available>(*r).manifest.notes, "Faster tracing.");
    }
}

// When available is false the expected answer is UpToDate, not an error.
struct VersionCase {
    const char* offered;
    const char* running;
    bool available;
};

class VersionComparison : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionComparison, NumbersNotText)
{
    const auto& c = GetParam();
    // These cases read from a folder, so the comparison is tested without a server and the folder
    // source goes through the same signature check.
    ScratchFolder dir;
    ManifestText m;
    m.version = c.offered;
    put_file(dir / "latest.json", m.render());
    put_file(dir / "latest.json.sig", signer.sign(m.render()));
    auto r = check_for_update(FolderSource{dir.path()}, signer.key(), c.running);
    // GoogleTest evaluates the text after << only when the assertion fails, so r.error() isn't
    // touched on a good result.
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(std::holds_alternative<Available>(*r), c.available) << c.offered << " against " << c.running;
    if (!c.available) {
        EXPECT_TRUE(std::holds_alternative<UpToDate>(*r));
    }
}

// Parts are compared as numbers: 1.10.0 is newer than 1.1.1 because 10 is greater than 1. A
// leading v is ignored, and v1.2 wins at its second part. The suffix in 1.1.1-beta doesn't make it
// newer than 1.1.1. If the running version can't be read as a version, no update is offered, even
// for 2.0.0.
INSTANTIATE_TEST_SUITE_P(Cases, VersionComparison,
                         ::testing::Values(VersionCase{"v1.2", "1.1.1", true}, VersionCase{"1.1.1", "1.1.1", false},
                                           VersionCase{"1.1.1-beta", "1.1.1", false},
                                           VersionCase{"1.1.0", "1.1.1", false}, VersionCase{"1.10.0", "1.1.1", true},
                                           VersionCase{"2.0.0", "not a version", false}));

} // namespace
