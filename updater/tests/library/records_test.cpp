/*
 * Checks the reading and writing of three JSON records: a release, an update journal and a payload
 * manifest. Release and journal text is read strictly, and tables of cases pair an input with the
 * exact error, position included. The payload manifest is read leniently, so those tests look
 * mostly at what survives rather than at refusals. The rewrite tests then join the two sides: a
 * parsed manifest and a Release go into render_payload_manifest, and the resulting text is
 * compared whole or read back. Only the test on TempFolder touches the disk.
 */
#include "update/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace update;

namespace {

// Has the 64-character form of a digest, but parse_release doesn't insist on that form: entries
// whose sha256 is "x" read as well. The form is tested by is_sha256_hex and verify_release.
const std::string digest_a(64, 'a');

// A release whose one file entry stands alone on line 2, so that positions in
// errors about that entry can be counted within the entry's own text.
std::string release_with_entry(std::string_view entry)
{
    return std::string(R"({"schema":2,"product":"Tessaval","channel":"production","version":"1.2.0",)"
                       R"("released":"2026-01-01","notes":"","components":[{"id":"app","version":"1.2.0","files":[)") +
           "\n" + std::string(entry) + "\n]}]}";
}

std::string plain_release()
{
    return release_with_entry(R"({"path":"Kestraline.exe","size":3,"sha256":")" + digest_a + R"("})");
}

struct ReadCase {
    const char* name;
    std::string input;
    std::string error; // empty: reads
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ReadCase.
// Without it a failing case would be shown as a dump of the struct's bytes instead of its name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReleaseReading : public ::testing::TestWithParam<ReadCase> {};

// An empty error proves only that the text reads. The values that come out are compared in
// KeepsEveryFieldAndOrder.
TEST_P(ReleaseReading, GivesTheRecordOrTheExactMessage)
{
    const auto& c = GetParam();
    auto r = parse_release(c.input);
    if (c.error.empty()) {
        // The streamed part is evaluated only when the assertion fails, so error() isn't called on
        // a result that holds a release.
        ASSERT_TRUE(r.has_value()) << r.error();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseReading,
    ::testing::Values(
        ReadCase{"extra_member_in_entry", release_with_entry(R"({"path":"a","size":1,"sha256":"x","more":{"k":[1,{}]}})"), ""},
        ReadCase{"entry_as_array", release_with_entry(R"(["a",1,"x"])"), ""},
        ReadCase{"size_with_fraction", release_with_entry(R"({"path":"a","size":12.0,"sha256":"x"})"),
                 "invalid type: floating point `12.0`, expected u64 at line 2 column 23"},
        ReadCase{"size_with_exponent", release_with_entry(R"({"path":"a","size":1e2,"sha256":"x"})"),
                 "invalid type: floating point `100.0`, expected u64 at line 2 column 22"},
        ReadCase{"negative_size", release_with_entry(R"({"path":"a","size":-5,"sha256":"x"})"),
                 "invalid value: integer `-5`, expected u64 at line 2 column 21"},
        ReadCase{"size_beyond_u64", release_with_entry(R"({"path":"a","size":18446744073709551616,"sha256":"x"})"),
                 "invalid value: integer `18446744073709551616`, expected u64 at line 2 column 39"},
        ReadCase{"size_as_string", release_with_entry(R"({"path":"a","size":"12","sha256":"x"})"),
                 "invalid type: string \"12\", expected u64 at line 2 column 23"},
        ReadCase{"path_as_number", release_with_entry(R"({"path":1,"size":1,"sha256":"x"})"),
                 "invalid type: integer `1`, expected a string at line 2 column 9"},
        ReadCase{"entry_array_too_short", release_with_entry(R"(["a",3])"),
                 "invalid length 2, expected struct FileEntry with 3 elements at line 2 column 7"},
        ReadCase{"entry_array_too_long", release_with_entry(R"(["a",3,"x",4])"), "trailing characters at line 2 column 12"},
        ReadCase{"entry_missing_digest", release_with_entry(R"({"path":"a","size":3})"),
                 "missing field `sha256` at line 2 column 21"},
        ReadCase{"first_missing_reported", release_with_entry(R"({"sha256":"x"})"), "missing field `path` at line 2 column 14"},
        ReadCase{"entry_path_twice", release_with_entry(R"({"path":"a","path":"b","size":1,"sha256":"x"})"),
                 "duplicate field `path` at line 2 column 18"},
        ReadCase{"escaped_name_is_the_same_member", release_with_entry(R"({"path":"a","p\u0061th":"b","size":1,"sha256":"x"})"),
                 "duplicate field `path` at line 2 column 23"},
        ReadCase{"entry_is_a_string", release_with_entry(R"("str")"),
                 "invalid type: string \"str\", expected struct FileEntry at line 2 column 5"},
        ReadCase{"entry_is_null", release_with_entry("null"), "invalid type: null, expected struct FileEntry at line 2 column 4"},
        ReadCase{"schema_one_above_u32", R"({"schema":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        ReadCase{"schema_largest_u32_reads",
                 R"({"schema":4294967295,"product":"","channel":"","version":"","released":"","notes":"","components":[]})", ""},
        ReadCase{"missing_notes", R"({"schema":2,"product":"","channel":"","version":"","released":"","components":[]})",
                 "missing field `notes` at line 1 column 81"},
        ReadCase{"release_as_array", R"([2,"Tessaval","production","1.0.0","","",[]])", ""},
        ReadCase{"release_array_too_short", R"([2,"Tessaval"])",
                 "invalid length 2, expected struct Release with 7 elements at line 1 column 14"},
        ReadCase{"release_is_a_number", "7", "invalid type: integer `7`, expected struct Release at line 1 column 1"},
        ReadCase{"components_is_a_map", R"({"schema":2,"components":{}})",
                 "invalid type: map, expected a sequence at line 1 column 25"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + plain_release(), "expected value at line 1 column 1"},
        ReadCase{"final_line_feed", plain_release() + "\n", ""},
        ReadCase{"second_document", R"([2,"","","","","",[]] [])", "trailing characters at line 1 column 23"},
        ReadCase{"empty_input", "", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"truncated", R"({"schema":2,"product":"Tes)", "EOF while parsing a string at line 1 column 26"},
        ReadCase{"uppercase_member_is_not_recognised",
                 R"({"Schema":2,"schema":2,"product":"","channel":"","version":"","released":"","notes":"","components":[]})",
                 ""}));

// The plain tests can share the name ReleaseReading with the parameterised fixture because gtest
// registers the instantiated suite as Cases/ReleaseReading.
TEST(ReleaseReading, KeepsEveryFieldAndOrder)
{
    // The input mixes in what must not disturb the result: an unknown member with nested content,
    // a released value that is no date, and a component without files.
    auto r = parse_release(
        R"({"schema":2,"product":"Tessaval","channel":"development","version":"1.4.0","released":"today",)"
        R"("notes":"n\u00e9","ignored":{"deep":[null,true]},"components":[)"
        R"({"id":"app","version":"1.4.0","files":[{"path":"b","size":2,"sha256":"B"},{"path":"a","size":1,"sha256":"A"}]},)"
        R"({"id":"ai","version":"0.1","files":[]}]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    Release expected{2,
                     "Tessaval",
                     "development",
                     "1.4.0",
                     "today",
                     "n\xC3\xA9",
                     {{"app", "1.4.0", {{"b", 2, "B"}, {"a", 1, "A"}}}, {"ai", "0.1", {}}}};
    EXPECT_EQ(*r, expected);
}

TEST(ReleaseReading, NestingStopsAtLevel128)
{
    // The deep value sits in an unknown member, so this also shows that skipped content counts
    // towards the depth limit. The member comes first, which means the limit is hit before any
    // required field has been read.
    auto nested = [](int depth) {
        // The release object is level 1; the ignored member's arrays go from level 2.
        return R"({"x":)" + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') +
               R"(,"schema":2,"product":"","channel":"","version":"","released":"","notes":"","components":[]})";
    };
    // One level for the object plus 126 arrays makes 127, the deepest text that reads; one more
    // array is level 128 and is refused.
    EXPECT_TRUE(parse_release(nested(126)).has_value());
    auto too_deep = parse_release(nested(127));
    ASSERT_FALSE(too_deep.has_value());
    // The 128th bracket is the 127th of the member, at byte 6 + 126.
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 132");
}

struct JournalCase {
    const char* name;
    std::string input;
    std::string error;
};
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

// There is no accepting branch here, unlike in ReleaseReading: a case with an empty error would
// fail. Journals that read are covered by JournalText.
class JournalReading : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalReading, RefusesWithTheExactMessage)
{
    auto r = parse_journal(GetParam().input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().error);
}

// The text {"version":"1","files":[ fills 24 columns, so the first pair opens at 25 and its second
// element starts at 30. Hence "yes" ends at 34, the surplus 1 after true stands at 35, and ture
// fails at its second letter in 31, while the cut-off tr simply runs out there. An object in place
// of the pair gives 24, because its brace is not consumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalReading,
    ::testing::Values(
        JournalCase{"version_twice", R"({"version":"1","version":"2","files":[]})", "duplicate field `version` at line 1 column 24"},
        JournalCase{"empty_object", "{}", "missing field `version` at line 1 column 2"},
        JournalCase{"truncated", R"({"version":"1","files":[["a",tr)", "EOF while parsing a value at line 1 column 31"},
        JournalCase{"pair_of_one", R"({"version":"1","files":[["a"]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 29"},
        JournalCase{"pair_of_three", R"({"version":"1","files":[["a",true,1]]})", "trailing characters at line 1 column 35"},
        JournalCase{"pair_as_object", R"({"version":"1","files":[{"a":1}]})", "invalid type: map, expected a tuple of size 2 at line 1 column 24"},
        JournalCase{"existed_as_text", R"({"version":"1","files":[["a","yes"]]})", "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
        JournalCase{"journal_array_short", R"(["1"])", "invalid length 1, expected struct Journal with 2 elements at line 1 column 5"},
        JournalCase{"misspelt_literal", R"({"version":"1","files":[["a",ture]]})", "expected ident at line 1 column 31"}));

TEST(JournalText, HasTheFixedLayoutAndReadsBack)
{
    // Both values of the flag appear, and the order of the three files is neither alphabetical nor
    // by flag, so sorting them on the way out would show.
    UpdateJournal journal{"1.4.0", {{"Kestraline.exe", true}, {"sub/new.dll", false}, {"payload-manifest.json", true}}};
    // The layout is two spaces per level, with each pair spread over four lines and no line feed
    // after the last brace. The comparison is byte for byte, so a change of whitespace fails here
    // even though the JSON would mean the same.
    const std::string expected = "{\n"
                                 "  \"version\": \"1.4.0\",\n"
                                 "  \"files\": [\n"
                                 "    [\n"
                                 "      \"Kestraline.exe\",\n"
                                 "      true\n"
                                 "    ],\n"
                                 "    [\n"
                                 "      \"sub/new.dll\",\n"
                                 "      false\n"
                                 "    ],\n"
                                 "    [\n"
                                 "      \"payload-manifest.json\",\n"
                                 "      true\n"
                                 "    ]\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(render_journal(journal), expected);
    // Parses the literal rather than the rendered text, so reading is tested independently of
    // render_journal.
    auto back = parse_journal(expected);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, journal);

    // An empty list is written as [] on one line, not as brackets on separate lines.
    EXPECT_EQ(render_journal(UpdateJournal{"2", {}}), "{\n  \"version\": \"2\",\n  \"files\": []\n}");
}

TEST(PathKey, FoldsAsciiCaseAndSlashesOnly)
{
    // Backslashes become forward slashes and A to Z become lower case, so two spellings of one
    // path give the same key. Manifest entries are stored under this key.
    EXPECT_EQ(path_key("Sub\\Dir/Kestraline.EXE"), "sub/dir/kestraline.exe");
    EXPECT_EQ(path_key("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // non-ASCII letters keep their case
}

TEST(PayloadManifestReading, IsLenient)
{
    // One entry per way of being unusable: a size given as text, a size with a fraction, no
    // digest, and no object at all. These are skipped without an error. The leading byte order
    // mark, which parse_release refuses, is accepted here.
    const std::string bytes = "\xEF\xBB\xBF"
                              R"({"files":[)"
                              R"({"path":"Kestraline.exe","size":10,"sha256":"ABCDEF"},)"
                              R"({"path":"skipped-size","size":"12","sha256":"x"},)"
                              R"({"path":"skipped-float","size":1.0,"sha256":"x"},)"
                              R"({"path":"skipped-digest","size":1},)"
                              R"("not an object",)"
                              R"({"path":"Sub/Lib.dll","size":1,"sha256":"old"},)"
                              R"({"path":"sub\\lib.DLL","size":2,"sha256":"new"})"
                              R"(],"other":[1,2]})";
    auto m = parse_payload_manifest(bytes);
    ASSERT_TRUE(m.has_value()) << m.error();
    // Stands in when the document has no usable version; the odd documents in the next test get
    // the same value.
    EXPECT_EQ(m->version, "0.0.0");
    // Sub/Lib.dll and sub\lib.DLL fold to the one key sub/lib.dll, and the later entry wins with
    // size 2. Digests are lowered too, ABCDEF to abcdef. The entries that were skipped leave no
    // trace in the map.
    std::map<std::string, ManifestFile> expected{{"kestraline.exe", {10, "abcdef"}}, {"sub/lib.dll", {2, "new"}}};
    EXPECT_EQ(m->files, expected);
}

TEST(PayloadManifestReading, VersionAndOddDocuments)
{
    auto m = parse_payload_manifest(R"({"version":"1.2.0","version":"1.3.0"})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, "1.3.0"); // a repeated member counts with its last value

    // A version of the wrong type, an array and a bare string are all valid JSON, so they read as
    // a manifest without version or files. Only text that isn't JSON is an error, as the damaged
    // document after this loop shows.
    for (const char* doc : {R"({"version":5})", "[1,2]", R"("text")"}) {
        auto odd = parse_payload_manifest(doc);
        ASSERT_TRUE(odd.has_value()) << doc;
        EXPECT_EQ(odd->version, "0.0.0") << doc;
        EXPECT_TRUE(odd->files.empty()) << doc;
    }

    auto damaged = parse_payload_manifest(R"({"files":[)");
    ASSERT_FALSE(damaged.has_value());
    // The reader's own message, with its position, is wrapped in a sentence that names the file.
    // The ten bytes of {"files":[ are all consumed, hence column 10.
    EXPECT_EQ(damaged.error(), "payload-manifest.json is damaged (EOF while parsing a list at line 1 column 10); reinstall Kestraline");
}

// Gives a test its own empty folder and removes it with its contents afterwards, so that tests
// running side by side don't meet in one path.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be a writable array, since mkdtemp replaces the six X characters in place; a
        // pointer to the literal wouldn't do.
        char pattern[] = "/tmp/kl-update-records-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

using PayloadManifestFile = TempFolder;

TEST_F(PayloadManifestFile, AbsentUnreadableAndPresent)
{
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // the file is there. An absent file is therefore a success holding nothing, not an error.
    auto none = read_payload_manifest(dir);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // A directory under the file's name makes reading fail whatever the user's rights. Removing
    // permissions instead would have no effect for root.
    std::filesystem::create_directory(dir / "payload-manifest.json");
    auto unreadable = read_payload_manifest(dir);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), "can't read payload-manifest.json: Is a directory");
    std::filesystem::remove(dir / "payload-manifest.json");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "payload-manifest.json") << R"({"version":"1.0.0","files":[]})";
    auto present = read_payload_manifest(dir);
    ASSERT_TRUE(present.has_value());
    ASSERT_TRUE(present->has_value());
    EXPECT_EQ((*present)->version, "1.0.0");
}

TEST(PayloadManifestRewrite, KeepsWhatItDoesNotReplace)
{
    // The entries cover the possible fates: Kestraline.exe and A\Data.bin are also in the release,
    // z-extra\tool.dll is not and has an unusable size, and the last one has no path. The product
    // member holds kinds of numbers that could change their form when written again.
    auto m = parse_payload_manifest(
        R"({"version":"1.0.0","updated":"then","product":{"name":"x","ratio":0.5,"big":1e300,"neg":-3},)"
        R"("files":[)"
        R"({"path":"Kestraline.exe","size":1,"sha256":"00","signed":true},)"
        R"({"path":"z-extra\\tool.dll","size":"odd","note":"tab\there \u0001 / \u00e9"},)"
        R"({"path":"A\\Data.bin","size":5,"sha256":"11"},)"
        R"({"nopath":1}]})");
    ASSERT_TRUE(m.has_value()) << m.error();
    // a/data.bin differs from the manifest's A\Data.bin in case and slash, so it replaces that
    // entry only if both are matched by path_key.
    Release release{2, "Tessaval", "production", "1.1.0", "2026-12-21", "",
                    {{"app", "1.1.0", {{"Kestraline.exe", 2, "ABCD"}, {"a/data.bin", 6, "ef"}}}}};
    const std::string expected = "{\n"
                                 "  \"files\": [\n"
                                 "    {\n"
                                 "      \"path\": \"a\\\\data.bin\",\n"
                                 "      \"sha256\": \"ef\",\n"
                                 "      \"size\": 6\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"path\": \"Kestraline.exe\",\n"
                                 "      \"sha256\": \"abcd\",\n"
                                 "      \"size\": 2\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"note\": \"tab\\there \\u0001 / \xC3\xA9\",\n"
                                 "      \"path\": \"z-extra\\\\tool.dll\",\n"
                                 "      \"size\": \"odd\"\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"product\": {\n"
                                 "    \"big\": 1e300,\n"
                                 "    \"name\": \"x\",\n"
                                 "    \"neg\": -3,\n"
                                 "    \"ratio\": 0.5\n"
                                 "  },\n"
                                 "  \"updated\": \"2026-12-21\",\n"
                                 "  \"version\": \"1.1.0\"\n"
                                 "}";
    EXPECT_EQ(render_payload_manifest(*m, release), expected);
}

TEST(PayloadManifestRewrite, LeavesOutEntriesNoUpdateCouldInstall)
{
    // Only lib\a.dll is a path that a release could carry. The others climb out of the folder, are
    // absolute, name a drive, lie in the updater's work folder, or are the manifest itself in
    // another case.
    auto m = parse_payload_manifest(R"({"version":"1.0.0","files":[)"
                                    R"({"path":"../outside/keep.txt","size":1,"sha256":"00"},)"
                                    R"({"path":"lib\\a.dll","size":1,"sha256":"01"},)"
                                    R"({"path":"/etc/passwd","size":1,"sha256":"02"},)"
                                    R"({"path":"C:\\Windows\\x.dll","size":1,"sha256":"03"},)"
                                    R"({"path":".kestraline-update/journal.json","size":1,"sha256":"04"},)"
                                    R"({"path":"Payload-Manifest.json","size":1,"sha256":"05"}]})");
    ASSERT_TRUE(m.has_value()) << m.error();
    // The paths are reported in document order and in their original spelling, not as folded keys.
    EXPECT_EQ(unsafe_manifest_paths(*m),
              (std::vector<std::string>{"../outside/keep.txt", "/etc/passwd", "C:\\Windows\\x.dll",
                                        ".kestraline-update/journal.json", "Payload-Manifest.json"}));
    Release release{2, "Tessaval", "production", "1.1.0", "now", "", {{"app", "1.1.0", {{"Kestraline.exe", 2, "ab"}}}}};
    const std::string text = render_payload_manifest(*m, release);
    // Reads the new text back instead of comparing it, so this test depends on which entries
    // remain and not on the layout.
    const auto rewritten = parse_payload_manifest(text);
    ASSERT_TRUE(rewritten.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, file] : rewritten->files)
        keys.push_back(key);
    // The map yields its keys sorted and folded. The release's own file joins the one old entry
    // that was kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"kestraline.exe", "lib/a.dll"})) << text;
    EXPECT_TRUE(unsafe_manifest_paths(*rewritten).empty());
}

TEST(PayloadManifestRewrite, StartsFreshFromANonObject)
{
    // An array reads without error but has no members to carry over.
    auto m = parse_payload_manifest("[]");
    ASSERT_TRUE(m.has_value());
    // A component without files adds nothing, so files is written as an empty list and not left
    // out.
    Release release{2, "Tessaval", "production", "2.0.0", "now", "", {{"app", "2.0.0", {}}}};
    EXPECT_EQ(render_payload_manifest(*m, release),
              "{\n  \"files\": [],\n  \"updated\": \"now\",\n  \"version\": \"2.0.0\"\n}");
}

} // namespace
