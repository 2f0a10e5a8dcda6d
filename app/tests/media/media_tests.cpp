/*
 * Pins down the media record: which values pass the check, how lengths are printed, and how the
 * record travels to and from its JSON file and the window's inputs. The file tests point APPDATA
 * at a fresh temporary folder, so loading and saving use Tessaval/smart-nest.json there. The
 * window test shows a record and reads it back into a copy; fields left alone must keep their
 * exact values, and a refused input must leave the copy as it was.
 */
#include "app/media.h"

#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kl::Media;
using kl::test::read_bytes;
using kl::test::TempFolder;
using kl::test::write_bytes;

// Shorthand for the rows below. The preset is the first field of Media but comes last here so that
// it can be left out; lengths are in millimetres, with inches off.
Media media(double width, double left, double right, double margin, double gap, std::uint64_t preset = 0)
{
    return Media{preset, width, left, right, margin, gap, false};
}

TEST(MediaCheck, AcceptsOnlyUsableValues)
{
    struct Row { const char* name; Media m; bool valid; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& r : {
             // What counts is the width less both side margins: 20 - 10 - 10 leaves nothing and
             // fails, while 20.01 leaves a hundredth and passes. Other rows stand on either side
             // of a limit, such as gap 500 and 500.001, or preset 4 and 5. Negative zero compares
             // equal to zero, so it is no negative margin.
             Row{"defaults", Media{}, true},
             Row{"no printable width", media(20, 10, 10, 10, 2), false},
             Row{"a hundredth more", media(20.01, 10, 10, 10, 2), true},
             Row{"gap 500", media(500, 10, 10, 10, 500), true},
             Row{"gap 500.001", media(500, 10, 10, 10, 500.001), false},
             Row{"end margin 5000", media(500, 10, 10, 5000, 2), true},
             Row{"width 5000", media(5000, 10, 10, 10, 2), true},
             Row{"width 5000.1", media(5000.1, 10, 10, 10, 2), false},
             Row{"preset 4", media(500, 10, 10, 10, 2, 4), true},
             Row{"preset 5", media(500, 10, 10, 10, 2, 5), false},
             Row{"margin -0", media(500, -0.0, 10, 10, 2), true},
             Row{"margin -0.1", media(500, -0.1, 10, 10, 2), false},
             Row{"NaN width", media(nan, 10, 10, 10, 2), false},
             Row{"infinite gap", media(500, 10, 10, 10, inf), false},
         })
        EXPECT_EQ(kl::media_values_valid(r.m), r.valid) << r.name;
}

// The last rows are exact binary values: the first two lie just above and just below
// a decimal half, the others on it, where the tie goes to the even digit.
TEST(LengthText, EightDecimalsWithoutTrailingZeros)
{
    // mm is the value held in the record, and inches asks for it divided by 25.4: 480 gives
    // 18.89763780, shown without its final zero.
    struct Row { double mm; bool inches; const char* text; };
    for (const auto& r : {Row{1370, false, "1370"}, Row{500, true, "19.68503937"}, Row{0, false, "0"},
                          Row{0.5, false, "0.5"}, Row{12.25, false, "12.25"}, Row{480, true, "18.8976378"},
                          Row{0.000000005, false, "0.00000001"}, Row{1.000000015, false, "1.00000001"},
                          Row{0.001953125, false, "0.00195312"}, Row{0.005859375, false, "0.00585938"}})
        EXPECT_EQ(kl::format_length(r.mm, r.inches), r.text) << r.mm;
    // The defaults are 500 wide with side margins of 10 each, which leaves 480.
    EXPECT_EQ(kl::usable_width_text(Media{}), "Usable width: 480 mm");
    Media in_inches;
    in_inches.inches = true;
    EXPECT_EQ(kl::usable_width_text(in_inches), "Usable width: 18.8976378 in");
}

TEST(MediaFile, WritesTheSevenKeysInOrder)
{
    Media m;
    m.preset = 4;
    m.width = 75;
    m.left = 5.5;
    // Lengths keep a decimal part even when whole, as in 75.0, while the preset is an integer and
    // prints as 4. Fields not set above show their defaults.
    EXPECT_EQ(kl::media_preferences_json(m), "{\n  \"inches\": false,\n  \"preset\": 4,\n  \"width\": 75.0,\n"
                                             "  \"left\": 5.5,\n  \"right\": 10.0,\n  \"margin\": 10.0,\n"
                                             "  \"gap\": 2.0\n}");
    EXPECT_EQ(*kl::parse_media_preferences(kl::media_preferences_json(m)), m);
}

TEST(MediaFile, ReadsObjectsAndArraysAndRefusesWrongTypes)
{
    struct Row { const char* text; bool ok; Media expected; };
    Media width_only;
    width_only.width = 762;
    // Array items fill the fields in the order of the written keys, here inches, preset and width;
    // fields past the end of the array keep their defaults.
    Media three;
    three.inches = true;
    three.preset = 1;
    three.width = 762;
    // An unknown key is skipped, but a wrong type, a repeated key, an eighth array item or text
    // after the value refuses the whole input.
    for (const auto& r : {Row{R"({"width": 762})", true, width_only},
                          Row{R"({"width": 762, "colour": "red"})", true, width_only},
                          Row{"[true, 1, 762]", true, three},
                          Row{R"({"preset": -1})", false, {}},
                          Row{R"({"preset": 1.5})", false, {}},
                          Row{R"({"width": 1, "width": 2})", false, {}},
                          Row{"[true, 1, 762, 1, 1, 1, 1, 1]", false, {}},
                          Row{R"({"inches": 1})", false, {}},
                          Row{"{} trailing", false, {}}}) {
        const auto parsed = kl::parse_media_preferences(r.text);
        EXPECT_EQ(parsed.has_value(), r.ok) << r.text;
        // EXPECT_EQ does not stop the test, so parsed may hold no value here even when the row
        // expects one.
        if (parsed && r.ok) {
            EXPECT_EQ(*parsed, r.expected) << r.text;
        }
    }
}

TEST(MediaFile, StartUpFallsBackToAllDefaultsOnAnyProblem)
{
    TempFolder dir;
    const platform::FixedEnvironment env{{"APPDATA", dir.path().string()}};
    EXPECT_EQ(kl::load_media_preferences(env), Media{}) << "no file";
    std::filesystem::create_directories(dir / "Tessaval");
    // This text parses, but preset 5 fails the value check, and the good width is dropped with it:
    // loading takes the whole record or nothing.
    write_bytes(dir / "Tessaval/smart-nest.json", R"({"width": 1370, "preset": 5})");
    EXPECT_EQ(kl::load_media_preferences(env), Media{}) << "fails the check";
    write_bytes(dir / "Tessaval/smart-nest.json", R"({"width": 1370, "preset": 2})");
    // The same width with an allowed preset does load, which ties the fallback above to the
    // preset.
    EXPECT_EQ(kl::load_media_preferences(env).width, 1370);
    write_bytes(dir / "Tessaval/smart-nest.json", "{oops");
    EXPECT_EQ(kl::load_media_preferences(env), Media{}) << "does not parse";
    std::filesystem::remove(dir / "Tessaval/smart-nest.json");
    std::filesystem::create_directory(dir / "Tessaval/smart-nest.json");
    EXPECT_EQ(kl::load_media_preferences(env), Media{}) << "a folder in the file's place";
}

TEST(MediaFile, SaveCreatesTheFolderAndWritesAtomically)
{
    TempFolder dir;
    // Roaming does not exist yet, so saving has to create it as well as the folder inside it.
    const platform::FixedEnvironment env{{"APPDATA", (dir / "Roaming").string()}};
    Media m;
    m.gap = 1;
    ASSERT_TRUE(kl::save_media_preferences(m, env));
    EXPECT_EQ(read_bytes(dir / "Roaming/Tessaval/smart-nest.json"), kl::media_preferences_json(m));
    EXPECT_EQ(kl::load_media_preferences(env), m);
    // No temporary may stay behind beside the saved file.
    EXPECT_EQ(kl::test::names_in(dir / "Roaming/Tessaval"), (std::vector<std::string>{"smart-nest.json"}));
}

TEST(MediaInputs, AnUntouchedInputKeepsItsExactValue)
{
    // The second argument is the current value in millimetres. Converting 19.68503937 would give
    // about 499.999999998, so text equal to the current value's own display returns that value
    // untouched; 50 differs and becomes 50 * 25.4 = 1270.
    EXPECT_EQ(*kl::parse_length_input("19.68503937", 500, true), 500.0);
    EXPECT_EQ(*kl::parse_length_input("50", 500, true), 1270.0);
    EXPECT_EQ(*kl::parse_length_input("+2.5e1", 0, false), 25.0);
    // Infinity gets through the parser; media_values_valid is what refuses it.
    EXPECT_TRUE(std::isinf(*kl::parse_length_input("inf", 0, false)));
    EXPECT_EQ(kl::parse_length_input("12 mm", 0, false).error(), "Enter valid media dimensions.");
    EXPECT_EQ(kl::parse_length_input("", 0, false).error(), "Enter valid media dimensions.");
}

TEST(MediaInputs, ShowThenReadBackLeavesTheRecordUnchanged)
{
    kl::MainWindow window;
    Media m;
    m.inches = true;
    m.width = 1625;
    m.preset = 3;
    kl::show_media_preferences(m, window);
    EXPECT_EQ(window.get_nest_units(), 1);
    EXPECT_EQ(window.get_nest_media_preset(), 3);
    EXPECT_EQ(window.get_nest_width_text(), u"63.97637795");
    EXPECT_EQ(window.get_nest_usable_width_text(), u"Usable width: 63.18897638 in");
    // The record passed in supplies the current values and also receives the result, so it has to
    // start as what the window shows.
    Media read = m;
    ASSERT_TRUE(kl::read_media_inputs(read, window));
    EXPECT_EQ(read, m);

    // The window is still in inches, so margins of 40 + 40 exceed the width of about 63.98. The
    // numbers themselves parse, spaces included, and it is the value check that refuses them.
    window.set_nest_left_margin_text(QStringLiteral("  40 "));
    window.set_nest_right_margin_text(QStringLiteral("40"));
    EXPECT_EQ(kl::read_media_inputs(read, window).error(), "Check width, left/right margins, end margins and spacing.");
    EXPECT_EQ(read, m) << "a refused input changes nothing";
    window.set_nest_spacing_text(QStringLiteral("two"));
    // The margins are still too wide, yet the unreadable spacing is what gets reported: parsing
    // comes before the value check.
    EXPECT_EQ(kl::read_media_inputs(read, window).error(), "Enter valid media dimensions.");
    window.set_nest_left_margin_text(QStringLiteral("1"));
    window.set_nest_right_margin_text(QStringLiteral("1"));
    window.set_nest_spacing_text(QStringLiteral("0.1"));
    ASSERT_TRUE(kl::read_media_inputs(read, window));
    // 1 in is 25.4 mm and 0.1 in is 2.54 mm; the comparison allows for rounding in the last bits.
    EXPECT_DOUBLE_EQ(read.left, 25.4);
    EXPECT_DOUBLE_EQ(read.gap, 2.54);
}

} // namespace
