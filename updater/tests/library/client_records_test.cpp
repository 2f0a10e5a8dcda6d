/*
 * Checks how an update manifest is read from JSON and how update errors are worded for the user.
 * Reading accepts an object or a plain array and otherwise reports what was wrong and where; the
 * error texts depend on the kind, with or without the stored detail.
 */
#include "update/update_error.h"
#include "update/update_manifest.h"

#include <gtest/gtest.h>

#include <string>

using namespace update;

namespace {

// 64 characters, the length of a SHA-256 digest in hex.
const std::string digest(64, 'b');

TEST(UpdateManifestReading, ObjectInAnyOrderOrArray)
{
    const UpdateManifest expected{1, "Tessaval", "1.5.0", "2026-12-01", "Kestraline-1.5.0.exe", 0, digest, "notes"};
    // Keys come in reverse order, and the unknown `url` with its nested value has to be skipped
    // without an error.
    const std::string reversed = R"({"notes":"notes","sha256":")" + digest +
                                 R"(","size":0,"file":"Kestraline-1.5.0.exe","released":"2026-12-01",)"
                                 R"("version":"1.5.0","product":"Tessaval","schema":1,"url":{"ignored":[1]}})";
    // Without keys, position decides, so the values must follow the field order of UpdateManifest.
    const std::string array = R"([1,"Tessaval","1.5.0","2026-12-01","Kestraline-1.5.0.exe",0,")" + digest + R"(","notes"])";
    for (const auto& text : {reversed, array, reversed + "\n"}) {
        auto m = read_update_manifest(text);
        ASSERT_TRUE(m.has_value()) << m.error();
        EXPECT_EQ(*m, expected);
    }
}

TEST(UpdateManifestReading, Refusals)
{
    // Schema and size are inserted as raw text, so numbers can be given that the fields' types
    // couldn't hold.
    auto body = [](std::string_view schema, std::string_view size, bool notes = true) {
        return R"({"schema":)" + std::string(schema) + R"(,"product":"p","version":"v","released":"r","file":"f","size":)" +
               std::string(size) + R"(,"sha256":"s")" + (notes ? R"(,"notes":"n"})" : "}");
    };
    // The largest 32-bit value still fits. The one-letter digest passes too: reading checks kinds
    // and ranges, not the digest's length.
    EXPECT_TRUE(read_update_manifest(body("4294967295", "0")).has_value());
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns point to where reading stopped. The text before the schema number has 10 characters
    // and 4294967296 has 10 digits, hence column 20. A complete body with one-digit numbers has
    // 100 characters, so a second one starts at column 101.
    const Case cases[] = {
        {body("4294967296", "0"), "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {body("1", "-1"), "invalid value: integer `-1`, expected u64 at line 1 column 75"},
        {body("1", "0", false), "missing field `notes` at line 1 column 88"},
        {body("1", "0") + body("1", "0"), "trailing characters at line 1 column 101"},
        {R"([1,"p"])", "invalid length 2, expected struct Manifest with 8 elements at line 1 column 7"},
        {R"("latest")", "invalid type: string \"latest\", expected struct Manifest at line 1 column 8"},
        {R"({"schema":1,"schema":1})", "duplicate field `schema` at line 1 column 20"},
    };
    for (const auto& c : cases) {
        auto m = read_update_manifest(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
}

TEST(UpdateErrorText, OneSentencePerKind)
{
    const std::string unsigned_text = "the update information isn't signed by Kestraline, so it was ignored";
    EXPECT_EQ(update_error_text(UpdateError::signature()), unsigned_text);
    // The detail of an Unsigned error is dropped; the user sees the same sentence whatever the
    // cause.
    EXPECT_EQ(update_error_text(UpdateError{UpdateErrorKind::Unsigned, "whatever made it fail"}), unsigned_text);
    EXPECT_EQ(update_error_text(UpdateError::damaged("SHA-256 mismatch")),
              "the download was damaged (SHA-256 mismatch); nothing was changed");
    EXPECT_EQ(update_error_text(UpdateError::unreachable("the server answered 503")),
              "couldn't reach the update server (the server answered 503)");
    // Rejected and failed errors show their text unchanged, so it must already read well alone.
    EXPECT_EQ(update_error_text(UpdateError::rejected("This update is for another program.")),
              "This update is for another program.");
    EXPECT_EQ(update_error_text(UpdateError::failed("Permission denied")), "Permission denied");
}

} // namespace
