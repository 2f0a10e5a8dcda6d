// VM, resource and miscellaneous operators.
#include "ps_test_support.h"

#include <gtest/gtest.h>

namespace {

using ps_test::Case;

// Two tables feed this fixture: one for save, resource and page operators, one for the requests
// made to a printer.
class MiscOperators : public ::testing::TestWithParam<Case> {};

TEST_P(MiscOperators, LeaveTheStackAndErrorOfTheTable)
{
    const Case& c = GetParam();
    const auto r = ps_test::run(c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// showpage ends the whole run without an error: what follows it is not run, a loop or repeat
// around it does not go on, and stopped pushes no boolean. The failing resource cases show the
// order of the checks: /G 5 /Font defineresource has taken the category and the value but left the
// key.
const Case kMiscCases[] = {
    {"languagelevel version dup length", "3 (3010) 4"},
    {"1 restore", "", "restore needs a save"},
    {"restore", "", "stack underflow"},
    {"/P 1 dict /ProcSet defineresource /P /ProcSet findresource eq", "true"},
    {"/Q /ProcSet findresource", "", "unknown ProcSet resource Q"},
    {"/k 1 /font defineresource pop /k /font findresource", "1"},
    {"/F 1 dict /Font defineresource type /F /Font findresource type", "fonttype fonttype"},
    {"/F 1 dict (Font) defineresource type", "fonttype"},
    {"/G 5 /Font defineresource", "/G", "expected a font, found integertype"},
    {"/k 7 /Cat add_res count /k /Cat get_res", "0 7"},
    {"/k 7 /Font add_res /k /Font get_res", "7"},
    {"/k /Font get_res", "", "unknown Font resource k"},
    {"1.5 1 /C defineresource", "", "bad resource key"},
    {"/k 1 2.5 defineresource", "/k 1", "bad resource category"},
    {"/k [] findresource", "/k", "bad resource category"},
    {"1 showpage 2", "1"},
    {"{ showpage } stopped 3", ""},
    {"{ showpage } loop 3", ""},
    {"3 { 1 showpage } repeat", "1"},
};
INSTANTIATE_TEST_SUITE_P(Misc, MiscOperators, ::testing::ValuesIn(kMiscCases));

// What spooler and converter prologs ask of the printer before they draw.
const Case kPrinterCases[] = {
    {"statusdict /manualfeed true put statusdict /manualfeed get statusdict /product known", "true false"},
    {"errordict /handleerror {} put $error /newerror known", "false"},
    {"(x) print 1 = 2 == flush", ""},
    {"1 quit 2", "1"},
    {"/F /Font resourcestatus /F 1 dict /Font defineresource pop /F /Font resourcestatus", "false 0 0 true"},
    {"/P 1 /ProcSet defineresource pop /P /ProcSet resourcestatus /Q /ProcSet resourcestatus", "0 0 true false"},
    {"currenttransfer settransfer currentblackgeneration setblackgeneration 1 2 {} setscreen currentscreen",
     "60.0 0.0 {}"},
    {"currentcolortransfer setcolortransfer currenthalftone sethalftone count", "0"},
    {"1 2 3 4 5 6 setcachedevice 7 8 setcharwidth count", "0"},
    {"1 2 setscreen", "", "stack underflow"},
    // The page device is the page: asking for a size keeps what is drawn where it was.
    {"currentpagedevice /PageSize get << /PageSize [1 2] >> setpagedevice count", "[0.0 0.0] 1"},
    {"currentpagedevice dup /PageSize known exch /.HWMargins known", "true false"},
    {"1 setpagedevice", "", "expected a dictionary, found integertype"},
};
// Settings such as the halftone screen are taken and dropped, so currentscreen answers 60.0 0.0 {}
// even after 1 2 {} setscreen. resourcestatus leaves a lone false for an unknown resource, and two
// numbers with true for a known one.
INSTANTIATE_TEST_SUITE_P(Printer, MiscOperators, ::testing::ValuesIn(kPrinterCases));

// Continues a run with more program text, as a later part of the same file.
void continue_with(ps_test::Run& r, std::string_view more)
{
    *r.program = std::string(more);
    r.ps->program = *r.program;
    // The position still stands where the last part ended, so without this the new text would not
    // be read from its start. Definitions, operands, saves and graphics state carry over because
    // the interpreter is the same object.
    r.ps->position = 0;
    auto result = r.ps->run();
    r.error = result ? "" : result.error().message;
}

TEST(SaveRestore, RestoreBringsBackTheStateCurrentAtSave)
{
    // The save is made while the line width is still the default 1. The width of 7 set next is
    // what the two inner saves record, and 3 is current at the restore, so the final width tells
    // which state was brought back.
    auto r = ps_test::run("/s save def");
    ASSERT_EQ(r.error, "");
    r.ps->graphics.line_width = 7;
    continue_with(r, "save pop save pop");
    // Popping a save value does not undo the save: all three are still open here.
    EXPECT_EQ(r.ps->graphics_stack.size(), 3u);
    EXPECT_EQ(r.ps->save_list.size(), 3u);
    r.ps->graphics.line_width = 3;

    continue_with(r, "s restore");
    // Restoring the outermost save must also discard the two made after it, in both lists.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics_stack.size(), 0u);
    EXPECT_TRUE(r.ps->save_list.empty());
    EXPECT_EQ(r.ps->graphics.line_width, 1);

    // A stale save value restores again without error and changes nothing.
    r.ps->graphics.line_width = 5;
    continue_with(r, "s restore");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics.line_width, 5);
    EXPECT_EQ(r.stack(), "");
}

TEST(SaveRestore, InnerRestoreKeepsOuterSaves)
{
    auto r = ps_test::run("save pop /inner save def inner restore");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics_stack.size(), 1u);
    // Saves are numbered from 0 in the order they are made, so the inner one was 1 and the outer 0
    // is what stays.
    EXPECT_EQ(r.ps->save_list, (std::vector<std::int64_t>{0}));
}

TEST(Resources, FontCategoryGoesToTheFontDirectoryNotTheStore)
{
    // The key F and the FontName Real differ on purpose: the directory must be keyed by the
    // resource key, while the font takes its name from the dictionary.
    const auto r = ps_test::run("/F << /FontName /Real >> /Font defineresource pop");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.ps->resources.empty());
    // Has to stop the test on failure, since at() below would throw for a missing key.
    ASSERT_TRUE(r.ps->font_directory.contains("F"));
    EXPECT_EQ(r.ps->arena.font(r.ps->font_directory.at("F")).name, "Real");
}

} // namespace
