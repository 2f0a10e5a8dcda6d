/*
 * Follows the settings record through its JSON text, its loading from disk and its saving, with
 * real files in temporary folders. load_bytes stores a case's bytes as settings.json and loads
 * them with a fixed clock and no waiting; the parameterised cases then compare the kind of
 * outcome, the keys that fell back or were repeated, and the values. The later tests go from load
 * to save in one folder, because what a load finds decides what a save may do: a file that could
 * not be read, or was damaged and could not be backed up, is not overwritten.
 */
#include "app/settings.h"

#include "../support/temp_folder.h"
#include "case_names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace {

using kl::Settings;
using kl::SettingsLoadOutcome;
using kl::test::names_in;
using kl::test::read_bytes;
using kl::test::TempFolder;
using kl::test::write_bytes;
using Outcome = SettingsLoadOutcome::Kind;

// HOME is the only variable set, so the defaults do not depend on the machine that runs the tests.
const platform::FixedEnvironment home_env{{"HOME", "/home/a"}};

Settings defaults() { return kl::default_settings(home_env); }

// The exact bytes of a file holding the defaults: fixed key order, two spaces of indent, null for
// an absent optional value and no newline at the end. A setting that is added, renamed or moved
// changes this text, and array_of below has to keep to the same order.
const char* const default_text =
    "{\n"
    "  \"wizard_mode\": true,\n"
    "  \"output_dir\": \"/home/a/Pictures/Kestraline\",\n"
    "  \"backdrop\": 0,\n"
    "  \"colors\": null,\n"
    "  \"smoothing\": null,\n"
    "  \"noise\": null,\n"
    "  \"corners\": 76.0,\n"
    "  \"simplify\": null,\n"
    "  \"output_style\": 0,\n"
    "  \"pixel_output\": false,\n"
    "  \"cut_offset_mm\": 0.0,\n"
    "  \"cut_corner\": 0,\n"
    "  \"cut_type\": 0,\n"
    "  \"ink_white\": false,\n"
    "  \"ink_gloss\": false,\n"
    "  \"ink_white_scope\": 0,\n"
    "  \"ink_gloss_scope\": 0,\n"
    "  \"cut_trim\": false,\n"
    "  \"cut_bleed_mm\": 0.0,\n"
    "  \"cut_mode\": 0,\n"
    "  \"cut_join_mm\": 3.0,\n"
    "  \"ghostscript\": null,\n"
    "  \"print_cut_dir\": null,\n"
    "  \"print_cut_format\": 0,\n"
    "  \"native_eps\": false,\n"
    "  \"light_theme\": false,\n"
    "  \"smart_select_ready\": true,\n"
    "  \"cut_smooth_mm\": 0.0,\n"
    "  \"cut_holes\": false,\n"
    "  \"bg_remove\": false,\n"
    "  \"ai_fill_pct\": 0.05,\n"
    "  \"ai_feather_px\": 1.0,\n"
    "  \"ai_cleanup_px\": 4.0\n"
    "}";

TEST(SettingsText, TheDefaultsRoundTripByteExactly)
{
    const auto text = kl::settings_json_text(defaults());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, default_text);
    // The second argument supplies the values for keys the text lacks. A blank record is given
    // instead of the defaults, so that a key missing from the text is less likely to go unnoticed.
    const auto read = kl::parse_settings_json(*text, Settings{});
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, defaults());
    // Writing the parsed record once more can catch a value that compares equal but prints
    // differently, such as -0.0 for 0.0.
    EXPECT_EQ(*kl::settings_json_text(*read), *text);
}

TEST(SettingsText, NumbersAndStringsTakeTheirFixedForms)
{
    Settings s = defaults();
    s.cut_offset_mm = -1.5;
    // Very large and very small numbers take an exponent without plus sign or padding, 1e16 and
    // 1e-7, while 0.00001 below is still written out.
    s.cut_bleed_mm = 1e16;
    s.ai_fill_pct = 1e-7;
    s.ai_feather_px = 0.00001;
    // A float has to be printed as a float: widened to double first, 0.1f would come out as
    // 0.10000000149011612.
    s.corners = 0.1f;
    s.colors = 4294967295u;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so a plain
    // -2147483648 would be an expression of a wider type.
    s.backdrop = -2147483647 - 1;
    s.smoothing = 2.0;
    // Quotes, the backslash and the tab need escapes in JSON; the ü is written as it is, in UTF-8.
    s.print_cut_dir = std::filesystem::path("/srv/\"hot\"\\folder\tü");
    const auto text = kl::settings_json_text(s);
    ASSERT_TRUE(text);
    // The comma belongs to each search text: without it, 0.10000000149 would pass as a match for
    // 0.1.
    for (const char* line : {"\"cut_offset_mm\": -1.5,", "\"cut_bleed_mm\": 1e16,", "\"ai_fill_pct\": 1e-7,",
                             "\"ai_feather_px\": 0.00001,", "\"corners\": 0.1,",
                             "\"colors\": 4294967295,", "\"backdrop\": -2147483648,", "\"smoothing\": 2.0,",
                             "\"print_cut_dir\": \"/srv/\\\"hot\\\"\\\\folder\\tü\","})
        EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
    const auto back = kl::parse_settings_json(*text, Settings{});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->corners, 0.1f);
    EXPECT_EQ(back->print_cut_dir, s.print_cut_dir);
}

TEST(SettingsText, ANumberThatIsNotFiniteIsWrittenAsNull)
{
    Settings s = defaults();
    // JSON has no spelling for infinity or NaN, so null keeps the file parseable, both for a
    // setting that normally holds a number and for one that may be absent.
    s.cut_smooth_mm = std::numeric_limits<double>::infinity();
    s.simplify = std::numeric_limits<double>::quiet_NaN();
    const auto text = kl::settings_json_text(s);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"cut_smooth_mm\": null,"), std::string::npos);
    EXPECT_NE(text->find("\"simplify\": null,"), std::string::npos);
}

TEST(SettingsText, APathThatIsNotUnicodeCannotBeWritten)
{
    Settings s = defaults();
    // E9 opens a three-byte sequence that never continues. Putting a replacement character in its
    // place would save the name of a different folder, so the write is refused instead.
    s.output_dir = std::filesystem::path("/srv/caf\xe9");
    const auto text = kl::settings_json_text(s);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

// Compiles a German locale into a private folder, so the C library's half of the
// test needs only the locale sources; null when they are not on this machine.
std::optional<std::filesystem::path> decimal_comma_locale(const std::filesystem::path& folder)
{
    // The last part of the path doubles as the locale name that setlocale is given later.
    const auto target = folder / "de_DE.UTF-8";
    const std::string command = "localedef -i de_DE -f UTF-8 '" + target.string() + "' >/dev/null 2>&1";
    // A nonzero status covers both a missing localedef and missing locale sources; the result must
    // also really be there.
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(target))
        return std::nullopt;
    // Returns the enclosing folder, because LOCPATH names folders that contain locales, not a
    // locale itself.
    return folder;
}

// A decimal comma and a point between thousands, as a German desktop would set.
struct CommaPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Each byte is a group size by its numeric value, so "\3" means groups of three digits and
    // would turn 12000 into 12.000.
    std::string do_grouping() const override { return "\3"; }
};

TEST(SettingsText, NumbersDoNotFollowADecimalCommaLocale)
{
    TempFolder dir;
    // The C++ locale always; the C library's too where a German locale can be built.
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
    const auto locales = decimal_comma_locale(dir.path());
    if (locales) {
        ::setenv("LOCPATH", locales->c_str(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // Records how each library prints 0.5 while the locales are in force. The results are judged
    // only after the locales have been put back.
    std::ostringstream stream_check;
    stream_check << 0.5;
    char c_check[16];
    std::snprintf(c_check, sizeof c_check, "%.1f", 0.5);
    const std::string printed = c_check;

    Settings s = defaults();
    s.cut_offset_mm = -1.25;
    s.ai_fill_pct = 0.05;
    s.smoothing = 2.5;
    // Large enough to have a thousands group, so grouping would show up as well as the decimal
    // comma.
    s.colors = 12000;
    const auto text = kl::settings_json_text(s);
    // Parsing also has to run under the changed locale, since a reader that follows it could stop
    // at the point in 2.5. If there is no text, an error takes the place of the parsed record, so
    // an empty result is not dereferenced.
    const auto back = text ? kl::parse_settings_json(*text, Settings{}) : std::unexpected(std::string("no text"));

    // Restored before the first ASSERT, which leaves the test on failure and would otherwise pass
    // the German locale on to later tests.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");

    EXPECT_EQ(stream_check.str(), "0,5") << "the C++ locale must really use a decimal comma";
    if (locales) {
        EXPECT_EQ(printed, "0,5") << "the C locale must really use a decimal comma";
    }
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"cut_offset_mm\": -1.25,"), std::string::npos);
    EXPECT_NE(text->find("\"ai_fill_pct\": 0.05,"), std::string::npos);
    EXPECT_NE(text->find("\"colors\": 12000,"), std::string::npos);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// One file's text and what loading it should give. repeated comes last with a default so that rows
// can leave it out, and check may stay empty when the outcome alone matters.
struct ReadCase {
    const char* name;
    std::string text;
    Outcome outcome;
    std::vector<std::string> fallen_back;
    std::function<void(const Settings&)> check;
    std::vector<std::string> repeated = {};
};

class SettingsLoad : public ::testing::TestWithParam<ReadCase> {};

// Loads the case's bytes as the settings file of a fresh app-data folder.
kl::LoadedSettings load_bytes(const TempFolder& dir, const std::string& bytes, std::tm when = {})
{
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}, {"HOME", "/home/a"}};
    std::filesystem::create_directories(dir / "Tessaval");
    write_bytes(dir / "Tessaval/settings.json", bytes);
    kl::SettingsPlace place;
    // The place keeps only a pointer, so env has to live until load_settings returns.
    place.env = &env;
    // Retries do not wait, and the clock returns the given time, which makes the time stamp in a
    // backup's name predictable.
    place.sleep = [](auto) {};
    place.local_time = [when] { return when; };
    return kl::load_settings(place);
}

TEST_P(SettingsLoad, ReadsWhatItCanAndKeepsTheRestAtTheDefaults)
{
    const auto& c = GetParam();
    TempFolder dir;
    const auto loaded = load_bytes(dir, c.text);
    EXPECT_EQ(loaded.outcome.kind, c.outcome) << c.name;
    // Comparing vectors fixes the order of the reported keys as well as their names.
    EXPECT_EQ(loaded.outcome.fallen_back, c.fallen_back) << c.name;
    EXPECT_EQ(loaded.outcome.repeated, c.repeated) << c.name;
    // Calling an empty std::function throws, and some rows have no check.
    if (c.check)
        c.check(loaded.settings);
}

// The UTF-8 byte-order mark. One case puts two of them in front of the text and still expects a
// clean load.
const std::string bom = "\xEF\xBB\xBF";

// Builds a JSON array from the first count values, which follow the key order of default_text:
// array_of(3) gives [false, "/o", 1]. There are 33 values for the settings and one more to make an
// array that is too long; a count above 34 makes at() throw.
std::string array_of(std::size_t count)
{
    static const std::vector<std::string> values = {
        "false", "\"/o\"", "1", "8", "1.5", "3", "70", "0.5", "1", "true", "2.0", "1", "2", "true", "true", "1", "1",
        "true", "1.0", "1", "4.0", "\"/gs\"", "\"/hot\"", "1", "true", "true", "false", "1.0", "true", "true", "1.0",
        "2.0", "3.0", "0"};
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ", " : "") + values.at(i);
    return text + "]";
}

// The outcomes form a scale: loaded when the text is taken without loss, salvaged when single keys
// fall back or repeat while the rest is kept, and damaged when the text is unusable as a whole and
// the defaults apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        ReadCase{"empty object", "{}", Outcome::loaded, {}, [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        ReadCase{"byte-order marks", bom + bom + "{}", Outcome::loaded, {},
                 [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        ReadCase{"null colour count", R"({"colors": null, "noise": 4})", Outcome::loaded, {},
                 [](const Settings& s) {
                     // null is a proper value for an optional setting, so the key is not reported
                     // as fallen back.
                     EXPECT_FALSE(s.colors);
                     EXPECT_EQ(s.noise, 4u);
                 }},
        ReadCase{"wrongly typed keys fall back alone",
                 R"({"colors": -1, "noise": 2.5, "backdrop": 1.0, "cut_type": 2, "wizard_mode": false})",
                 Outcome::salvaged, {"backdrop", "colors", "noise"},
                 [](const Settings& s) {
                     // A count cannot be -1 or 2.5, and 1.0 is refused for an integer because of
                     // its form, though its value is whole. The well-typed keys beside them keep
                     // their values.
                     EXPECT_FALSE(s.colors);
                     EXPECT_EQ(s.backdrop, 0);
                     EXPECT_EQ(s.cut_type, 2);
                     EXPECT_FALSE(s.wizard_mode);
                 }},
        ReadCase{"whole numbers where numbers are asked", R"({"cut_join_mm": 4, "corners": 80})", Outcome::loaded,
                 {},
                 [](const Settings& s) {
                     // The rule works one way only: a whole number is accepted where a decimal is
                     // asked for, but not the reverse.
                     EXPECT_EQ(s.cut_join_mm, 4.0);
                     EXPECT_EQ(s.corners, 80.0f);
                 }},
        ReadCase{"values are kept unclamped", R"({"backdrop": 7, "cut_offset_mm": 80})", Outcome::loaded, {},
                 [](const Settings& s) {
                     // Loading checks the type and not the range, so code that uses these values
                     // cannot rely on the load to limit them.
                     EXPECT_EQ(s.backdrop, 7);
                     EXPECT_EQ(s.cut_offset_mm, 80.0);
                 }},
        ReadCase{"unknown keys are skipped", R"({"zoom": [1, {"a": null}], "ink_white": true})", Outcome::loaded,
                 {}, [](const Settings& s) { EXPECT_TRUE(s.ink_white); }},
        ReadCase{"a repeated key keeps its last value", R"({"backdrop": 1, "backdrop": 2})", Outcome::salvaged, {},
                 [](const Settings& s) { EXPECT_EQ(s.backdrop, 2); }, {"backdrop"}},
        ReadCase{"a text past the limit falls back alone",
                 R"({"output_dir": ")" + std::string(kl::max_settings_text_bytes + 1, 'a') +
                     R"(", "ghostscript": ")" + std::string(kl::max_settings_text_bytes, 'g') + R"(", "backdrop": 1})",
                 Outcome::salvaged, {"output_dir"},
                 [](const Settings& s) {
                     EXPECT_NE(s.output_dir.native().size(), kl::max_settings_text_bytes + 1);
                     // The limit is inclusive: a text of exactly max_settings_text_bytes is kept,
                     // and one byte more falls back.
                     EXPECT_EQ(s.ghostscript->native().size(), kl::max_settings_text_bytes);
                     EXPECT_EQ(s.backdrop, 1);
                 }},
        ReadCase{"array of 33", array_of(33), Outcome::loaded, {},
                 [](const Settings& s) {
                     // Looks at the first and last items as well as some between, so a key order
                     // shifted by one place would show.
                     EXPECT_FALSE(s.wizard_mode);
                     EXPECT_EQ(s.colors, 8u);
                     EXPECT_EQ(s.print_cut_dir, std::filesystem::path("/hot"));
                     EXPECT_EQ(s.ai_cleanup_px, 3.0);
                 }},
        ReadCase{"array of 10", array_of(10), Outcome::loaded, {},
                 [](const Settings& s) {
                     // pixel_output is the tenth key and the last one supplied. The eleventh,
                     // cut_offset_mm, already has its default, so a short array is no damage.
                     EXPECT_TRUE(s.pixel_output);
                     EXPECT_EQ(s.cut_offset_mm, 0.0);
                     EXPECT_EQ(s.ai_cleanup_px, 4.0);
                 }},
        ReadCase{"array of 34", array_of(34), Outcome::damaged, {},
                 [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        ReadCase{"empty file", "", Outcome::damaged, {}, [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        ReadCase{"not JSON", "wizard_mode = true", Outcome::damaged, {}, {}},
        ReadCase{"trailing text", "{} x", Outcome::damaged, {}, {}},
        ReadCase{"integer out of range", R"({"cut_type": 2147483648, "cut_mode": 1})", Outcome::salvaged,
                 {"cut_type"}, [](const Settings& s) { EXPECT_EQ(s.cut_mode, 1); }},
        // A number no double holds is one wrong value, not a file that cannot be read:
        // the other keys keep theirs.
        ReadCase{"number out of range", R"({"cut_join_mm": 1e999, "cut_mode": 1})", Outcome::salvaged,
                 {"cut_join_mm"},
                 [](const Settings& s) {
                     EXPECT_EQ(s.cut_mode, 1);
                     EXPECT_EQ(s.cut_join_mm, 3.0);
                 }}),
    tracer::testing::CaseName{});

TEST(SettingsLoad, TextThatIsNotUtf8IsSalvagedAndFlagged)
{
    TempFolder dir;
    // E9 expects continuation bytes and the quote after it is none, so only E9 is replaced. The
    // quote still closes the string, and the rest of the object stays readable.
    const auto loaded = load_bytes(dir, "{\"output_dir\": \"/srv/caf\xe9\", \"backdrop\": 2}");
    EXPECT_EQ(loaded.outcome.kind, Outcome::salvaged);
    EXPECT_TRUE(loaded.outcome.invalid_utf8);
    EXPECT_EQ(loaded.settings.output_dir, std::filesystem::path("/srv/caf\xEF\xBF\xBD"));
    EXPECT_EQ(loaded.settings.backdrop, 2);
}

TEST(SettingsLoad, AHugeTextIsNotTakenNorWrittenBackAndTheFileIsKeptAside)
{
    TempFolder dir;
    // The text is well-formed JSON with one value far past the limit, so only that key is lost and
    // backdrop is kept.
    const std::string bytes = R"({"backdrop": 2, "print_cut_dir": ")" + std::string(10'000'000, 'x') + R"("})";
    const auto loaded = load_bytes(dir, bytes);
    ASSERT_EQ(loaded.outcome.kind, Outcome::salvaged);
    EXPECT_EQ(loaded.outcome.fallen_back, (std::vector<std::string>{"print_cut_dir"}));
    EXPECT_FALSE(loaded.settings.print_cut_dir);
    EXPECT_EQ(loaded.settings.backdrop, 2);
    // Tested in this order because backup is optional and has to exist before kept can be read.
    ASSERT_TRUE(loaded.outcome.backup && loaded.outcome.backup->kept);
    EXPECT_EQ(read_bytes(dir / "Tessaval" / loaded.outcome.backup->file_name), bytes);
    // The load has already rewritten settings.json by now; the bound shows that the long text was
    // not copied into it.
    EXPECT_LT(std::filesystem::file_size(dir / "Tessaval/settings.json"), 4096u);
}

TEST(SettingsLoad, AMissingFileGivesTheDefaults)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}, {"HOME", "/home/a"}};
    kl::SettingsPlace place;
    place.env = &env;
    const auto loaded = kl::load_settings(place);
    // A missing file has an outcome of its own, so a first start can be told from a damaged file
    // although both give the defaults.
    EXPECT_EQ(loaded.outcome.kind, Outcome::missing);
    EXPECT_EQ(loaded.settings, defaults());
}

TEST(SettingsLoad, ADamagedFileIsMovedAsideUnderAFreeNameAndRewritten)
{
    TempFolder dir;
    std::tm when{};
    // tm counts years from 1900 and months from 0, which is why 126 appears as 2026 and 11 as
    // month 12 in the expected name.
    when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 21, when.tm_hour = 6, when.tm_min = 5, when.tm_sec = 9;
    // The clock stands still, so each round asks for the same backup name. The first round gets
    // it, and the next two find it taken and receive -2 and -3.
    for (int round = 1; round <= 3; ++round) {
        const auto loaded = load_bytes(dir, "not json " + std::to_string(round), when);
        ASSERT_EQ(loaded.outcome.kind, Outcome::damaged);
        ASSERT_TRUE(loaded.outcome.backup && loaded.outcome.backup->kept);
        const std::string expected = round == 1 ? "settings.unreadable-20261221-060509.json"
                                                : "settings.unreadable-20261221-060509-" + std::to_string(round) + ".json";
        EXPECT_EQ(loaded.outcome.backup->file_name, expected);
        EXPECT_EQ(loaded.outcome.backup->folder, dir / "Tessaval");
        EXPECT_EQ(read_bytes(dir / "Tessaval" / expected), "not json " + std::to_string(round));
    }
    auto rewritten = read_bytes(dir / "Tessaval/settings.json");
    EXPECT_TRUE(rewritten.starts_with("{\n  \"wizard_mode\": true,\n")) << rewritten;
    // Three backups and the rewritten settings.json.
    EXPECT_EQ(names_in(dir / "Tessaval").size(), 4u);
}

TEST(SettingsLoad, AFileThatCannotBeReadIsLeftUntouchedForTheWholeRun)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}, {"HOME", "/home/a"}};
    // A folder where the file should be: it exists, but reading it fails.
    std::filesystem::create_directories(dir / "Tessaval/settings.json");
    int sleeps = 0;
    kl::SettingsPlace place;
    place.env = &env;
    place.sleep = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d.count(), 150);
        ++sleeps;
    };
    const auto loaded = kl::load_settings(place);
    EXPECT_EQ(loaded.outcome.kind, Outcome::unreadable);
    EXPECT_EQ(loaded.outcome.error, "Is a directory");
    // Three pauses of 150 ms before the load gives up, so a file that is blocked only for a moment
    // gets further chances.
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(loaded.settings, kl::default_settings(env));
    // The refusal repeats what the load found, so the two calls share a state for this file beyond
    // the record that is returned and passed on.
    const auto saved = kl::save_settings(loaded.settings, env);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              "the settings file couldn't be read when Kestraline started, so it is left untouched. "
              "Restart Kestraline to use and save your settings");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Tessaval/settings.json"));
}

// The real files, except that the backup can be neither moved nor copied.
class NoBackupFiles final : public kl::SettingsFiles {
public:
    // Reading and exists stay real, so the damage is discovered in the usual way and only the
    // attempts to keep the old bytes fail.
    std::expected<std::string, std::error_code> read(const std::filesystem::path& p) override
    {
        return kl::real_settings_files().read(p);
    }
    bool exists(const std::filesystem::path& p) override { return kl::real_settings_files().exists(p); }
    std::error_code rename(const std::filesystem::path&, const std::filesystem::path&) override
    {
        // The code differs from the one copy gives, so the test can tell whose error ends up in
        // the outcome.
        return std::make_error_code(std::errc::permission_denied);
    }
    std::error_code copy(const std::filesystem::path&, const std::filesystem::path&) override
    {
        return std::make_error_code(std::errc::no_space_on_device);
    }
};

TEST(SettingsLoad, WithoutABackupTheDamagedFileIsProtectedAndKeepsItsBytes)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}, {"HOME", "/home/a"}};
    std::filesystem::create_directories(dir / "Tessaval");
    write_bytes(dir / "Tessaval/settings.json", "{broken");
    NoBackupFiles files;
    kl::SettingsPlace place;
    place.env = &env;
    place.files = &files;
    const auto loaded = kl::load_settings(place);
    EXPECT_EQ(loaded.outcome.kind, Outcome::damaged);
    ASSERT_TRUE(loaded.outcome.backup);
    EXPECT_FALSE(loaded.outcome.backup->kept);
    // The copy's error is the one reported, not that of the rename.
    EXPECT_EQ(loaded.outcome.backup->error, std::make_error_code(std::errc::no_space_on_device).message());
    // With no backup kept, settings.json holds the only copy of these bytes, and a save would
    // destroy it.
    EXPECT_FALSE(kl::save_settings(loaded.settings, env));
    EXPECT_EQ(read_bytes(dir / "Tessaval/settings.json"), "{broken");
}

TEST(SettingsSave, CreatesTheFolderAndWritesTheExactText)
{
    TempFolder dir;
    // Neither new nor Roaming exists, so the save has to create the whole chain of folders.
    const platform::FixedEnvironment env{{"APPDATA", (dir / "new/Roaming").string()}, {"HOME", "/home/a"}};
    ASSERT_TRUE(kl::save_settings(kl::default_settings(env), env));
    // default_text fits because env has the same HOME as home_env; APPDATA decides only where the
    // file goes.
    EXPECT_EQ(read_bytes(dir / "new/Roaming/Tessaval/settings.json"), default_text);
    EXPECT_EQ(names_in(dir / "new/Roaming/Tessaval"), (std::vector<std::string>{"settings.json"}));
}

TEST(SettingsSave, ALaterSaveIsNeverUndoneByAnEarlierOneWrittenAfterIt)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}, {"HOME", "/home/a"}};
    kl::Settings older = kl::default_settings(env);
    older.wizard_mode = false;
    kl::Settings newer = older;
    // Differs from older in one field, so the two records give different files and the comparison
    // below can tell them apart.
    newer.light_theme = true;
    // The window's mode change queued for a worker; Settings saved before it ran.
    auto queued = kl::settings_save(older, env);
    // A save takes its place in the order when settings_save is called, not when the returned
    // function runs. This one is made later, so it has to win even though it is written first.
    ASSERT_TRUE(kl::save_settings(newer, env));
    const std::string written = read_bytes(dir / "Tessaval/settings.json");
    // The overtaken save still reports success while leaving the file alone: nothing failed, its
    // record is merely out of date.
    EXPECT_TRUE(queued());
    EXPECT_EQ(read_bytes(dir / "Tessaval/settings.json"), written) << "the earlier record came back";
}

TEST(SettingsSave, AFileWithEntriesThisVersionDoesNotKnowIsKeptAsideOnce)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}, {"HOME", "/home/a"}};
    const std::string newer = "{\"wizard_mode\": false, \"future_option\": [1, 2]}";
    const auto loaded = load_bytes(dir, newer);
    // Unknown entries do not lower the outcome, because loading loses nothing the program uses.
    // The loss would come with a save, which writes known keys only.
    EXPECT_EQ(loaded.outcome.kind, Outcome::loaded);
    EXPECT_FALSE(loaded.settings.wizard_mode);

    // The first save puts a copy of the file aside before future_option disappears from it.
    ASSERT_TRUE(kl::save_settings(loaded.settings, env));
    const auto names = names_in(dir / "Tessaval");
    // The size is asserted because names[0] is read next. The backup is expected first, since
    // settings.b sorts before settings.j.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("settings.backup-")) << names[0];
    EXPECT_EQ(read_bytes(dir / "Tessaval" / names[0]), newer);
    EXPECT_EQ(read_bytes(dir / "Tessaval/settings.json").find("future_option"), std::string::npos);

    // Nothing is lost by the next save, and a file of known keys only is never copied.
    ASSERT_TRUE(kl::save_settings(loaded.settings, env));
    EXPECT_EQ(names_in(dir / "Tessaval").size(), 2u);
}

} // namespace
