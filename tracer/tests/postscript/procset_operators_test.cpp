// Procedure sets of Illustrator and CorelDRAW files: which set a file gets, the
// aliases and routines, their painting state, and whole synthetic files.
#include "ps_test_support.h"

#include "tracer/postscript/eps_import.h"
#include "tracer/postscript/procset.h"

#include <gtest/gtest.h>

namespace {

using namespace tracer::postscript;

// Runs a short program with one procedure set installed and hands back the interpreter, so that a
// test can look at its operand stack, graphics state and page content afterwards. The text is
// copied to the heap and owned by the Run beside the interpreter built on it; returning the Run
// moves the pointer but not the string, so the text keeps its address. The stack and painting
// tests below go through here, while the ProcSetFiles tests give whole files to interpret_eps,
// where the set is chosen from the file itself.
ps_test::Run run_with(PsProcSet set, std::string_view text)
{
    ps_test::Run r;
    r.program = std::make_unique<std::string>(text);
    r.ps = std::make_unique<PsInterpreter>(*r.program);
    // The set goes in before the program runs, so a definition the program makes itself comes
    // later and wins: in the AGM table, a program that defines its own bdf gets 9 from it.
    install_proc_set(*r.ps, set);
    // A failed run still returns its interpreter. The tables rely on this, because they compare
    // the operands left behind by a program that stopped with an error; error stays empty when the
    // run succeeds.
    if (auto result = r.ps->run(); !result)
        r.error = result.error().message;
    return r;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The AGM name decides first, even under a CorelDRAW creator. An Illustrator creator counts when a
// procedure set section is announced too; with plain drawing after the header it gives none.
// CorelDRAW has to begin the creator text, so "Made with CorelDRAW" is no match, and a name inside
// an ordinary % comment is not counted.
TEST(ProcSetChoice, FollowsTheOrderOfTheComments)
{
    const struct {
        const char* text;
        PsProcSet set;
    } cases[] = {
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n%%BeginProcSet: x\nAdobe_AGM_Core begin",
         PsProcSet::agm},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: CorelDRAW 2020\nAdobe_AGM_Core", PsProcSet::agm},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%BeginProcSet: Adobe_cshow 2.0 8\n",
         PsProcSet::illustrator},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: someone\nAdobe_Illustrator_AI5 begin\n", PsProcSet::illustrator},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(TM) 5.5\n%%BeginResource: procset Adobe_cshow 1.1 0\n",
         PsProcSet::illustrator},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: someone\nAdobe_IllustratorA_AI5 begin\n", PsProcSet::illustrator},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Photoshop\n%%BeginResource: procset x 1 0\n", PsProcSet::none},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n0 0 m\n", PsProcSet::none},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: CorelDRAW 11\n@sv\n", PsProcSet::coreldraw},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Made with CorelDRAW\n@sv\n", PsProcSet::none},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Kestraline\n% Adobe_AGM_Core Adobe_Illustrator_\n", PsProcSet::none},
        {"%!PS-Adobe-3.0 EPSF-3.0\n0 0 moveto\n", PsProcSet::none},
        // The names are found past other names of the same prefix, in any order.
        {"%!PS-Adobe-3.0 EPSF-3.0\nAdobe_cmykcolor Adobe_IllustratorA_AI5 Adobe_Illustrator_AI5 Adobe_AGM_Core\n",
         PsProcSet::agm},
        {"%!PS-Adobe-3.0 EPSF-3.0\nAdobe_Adobe_Illustrator_AI5\n", PsProcSet::illustrator},
        {"%!PS-Adobe-3.0 EPSF-3.0\nAdobe_Illustrator Adobe_IllustratorA Adobe_AGM_Cor\n", PsProcSet::none},
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%BeginData: 1\n%%BeginResource: font\n"
         "%%BeginProcSet: x\n",
         PsProcSet::illustrator},
    };
    // The same text is passed twice, once for the search in the body and once as the parsed header
    // that supplies the creator.
    for (const auto& c : cases)
        EXPECT_EQ(detect_proc_set(c.text, read_eps_header(c.text)), c.set) << c.text;
}

// The parameter pairs a set with a table row, so one test body serves the three tables below, each
// of them instantiated with a single set.
class ProcSetCases : public ::testing::TestWithParam<std::tuple<PsProcSet, ps_test::Case>> {};

// Error and stack are both checked on every row. A row without a third field expects the run to
// succeed, and a failing row also fixes which operands have been consumed by the time of the
// error.
TEST_P(ProcSetCases, LeaveTheStackAndErrorOfTheTable)
{
    const auto& [set, c] = GetParam();
    const auto r = run_with(set, c.program);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_EQ(r.stack(), c.stack) << c.program;
}

// The rows pin operand order as much as results: bdf takes the key before the value, xdf the value
// before the key. ndf defines a key only if it has no meaning yet, so 5 survives "/newkey 6 ndf".
// Names of the set count as defined, which is why mo is still an operator after "/mo 1 ndf".
const ps_test::Case kAgmCases[] = {
    {"/a 1 bdf a", "1"},
    {"2 /b xdf b", "2"},
    {"/a 1 def /c /a ldf c", "1"},
    {"/d 1 dict def d /k 3 ddf d /k get", "3"},
    {"/d 1 dict def 4 d /k xddf d /k get", "4"},
    {"/d 1 dict def d 5 /k xpt d /k get", "5"},
    {"/d 1 dict def d /p {7} put d /p gx", "7"},
    {"/d 1 dict def d /p gx", "", "get of the missing key 'p'"},
    {"/newkey 5 ndf newkey", "5"},
    {"/newkey 5 def /newkey 6 ndf newkey", "5"},
    {"/mo 1 ndf /mo load type", "operatortype"},
    {"[] 1 ndf", "", "bad key for ndf"},
    {"1 path_rez", ""},
    {"[] 1 add_csa", "", "bad colour space key"},
    {"5 /Helvetica /X nfnt", "", "nfnt needs an encoding array"},
    {"mo", "", "stack underflow"},
    {"1 2 mo 3 4 li currentpoint", "3.0 4.0"},
    {"/bdf { pop pop 9 } def /x 1 bdf", "9"},
};
INSTANTIATE_TEST_SUITE_P(Agm, ProcSetCases,
                         ::testing::Combine(::testing::Values(PsProcSet::agm), ::testing::ValuesIn(kAgmCases)));

// Names whose effect is not drawn must still take their operands, or leftovers would reach the
// next operator: O and XW leave an empty stack here. The v and y errors differ because v needs the
// current point as a control point before it can build the curve, while y has all its points and
// fails at the curveto itself.
const ps_test::Case kIllustratorCases[] = {
    {"1 2 3 O", ""},
    {"1 (a) /b XW", ""},
    {"1 i 2", "2"},
    {"/m { pop pop 8 } def 1 2 m", "8"},
    {"1 1 2 2 v", "", "no current point"},
    {"1 1 2 2 y", "", "curveto without a current point"},
    {"1 (x) 1 x", "", "stack underflow"},
    {"0 0 0 0 /name 1 x", "0 0 0 0", "custom colour needs a name"},
    {"(a) XR", "", "expected an integer, found stringtype"},
    {"0 0 m 5 5 L 10 10 C", "", "stack underflow"},
};
INSTANTIATE_TEST_SUITE_P(Illustrator, ProcSetCases,
                         ::testing::Combine(::testing::Values(PsProcSet::illustrator),
                                            ::testing::ValuesIn(kIllustratorCases)));

// A bare @rs with no @sv before it passes without an error. The last row shows that sets do not
// mix: m belongs to the Illustrator names, so here it is unsupported and its two operands stay on
// the stack.
const ps_test::Case kCorelCases[] = {
    {"1 2 3 4 @E 5", "5"},
    {"1 2 3 @E", "", "stack underflow"},
    {"@sm @rax spg @cc @EndSysCorelDict @rs 1", "1"},
    {"@BMP", "", "unsupported CorelDRAW bitmap format"},
    {"0 0 m", "0 0", "unsupported PostScript 'm'"},
};
INSTANTIATE_TEST_SUITE_P(Corel, ProcSetCases,
                         ::testing::Combine(::testing::Values(PsProcSet::coreldraw), ::testing::ValuesIn(kCorelCases)));

TEST(ProcSetNames, AreNotThereWithoutASet)
{
    // Six numbers are pushed before each name so that the error can only come from the name being
    // unknown, not from too few operands.
    for (const char* name : {"m", "F", "pgsv", "@sv", "*u", "Xa"})
        EXPECT_EQ(ps_test::run(std::string("1 2 3 4 5 6 ") + name).error,
                  std::string("unsupported PostScript '") + name + "'");
}

// Lower-case f closes the path before filling and F fills it open, which shows in the page content
// as an h ahead of the painting operator. Every one of these names, n included, has to leave the
// path empty, or the next shape would be added to the old one.
TEST(IllustratorPainting, CloseFillAndStrokeFlags)
{
    const auto open_fill = run_with(PsProcSet::illustrator, "0 0 m 10 0 l 0 10 l F");
    ASSERT_EQ(open_fill.error, "");
    EXPECT_TRUE(has(open_fill.ps->page_content, "f\n"));
    EXPECT_FALSE(has(open_fill.ps->page_content, "h\n"));
    EXPECT_TRUE(open_fill.ps->graphics.path.empty());

    const auto closed_fill = run_with(PsProcSet::illustrator, "0 0 m 10 0 l 0 10 l f");
    EXPECT_TRUE(has(closed_fill.ps->page_content, "h\nf\n"));

    const auto both = run_with(PsProcSet::illustrator, "0 0 m 10 0 l 0 10 l b");
    // b fills and strokes the same path, and the two count as separate paintings.
    EXPECT_EQ(both.ps->paintings, 2u);
    EXPECT_TRUE(has(both.ps->page_content, "S\n"));

    const auto nothing = run_with(PsProcSet::illustrator, "0 0 m 10 0 l 0 10 l n");
    EXPECT_EQ(nothing.ps->paintings, 0u);
    EXPECT_TRUE(nothing.ps->graphics.path.empty());
}

// W only marks a clip as wanted; the path becomes the clip when the next painting name runs, even
// one such as n or N that paints nothing.
TEST(IllustratorPainting, PendingClipAppliesAtTheNextPaintingName)
{
    const auto r = run_with(PsProcSet::illustrator,
                            "q 0 0 m 50 0 l 50 50 l 0 50 l W n Q 10 10 m 20 10 l 20 20 l F");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->paintings, 1u);
    // The clip set by n lived inside q ... Q; W itself is not part of the graphics state.
    EXPECT_TRUE(r.ps->graphics.clips.empty());

    // The same clip without q and Q around it: nothing takes it away, so it is still in force when
    // the second triangle is filled.
    const auto kept = run_with(PsProcSet::illustrator, "0 0 m 50 0 l 50 50 l W n 10 10 m 20 10 l 20 20 l F");
    ASSERT_EQ(kept.ps->graphics.clips.size(), 1u);
    EXPECT_TRUE(has(kept.ps->page_content, "W n\n"));

    // A W before q is still pending after Q.
    const auto pending = run_with(PsProcSet::illustrator, "W q Q 0 0 m 5 0 l 5 5 l N");
    EXPECT_EQ(pending.ps->graphics.clips.size(), 1u);
}

// Between *u and *U a painting name records what to do and leaves the subpaths to collect; *U then
// paints them in one go. That matters for holes, which come out only when both outlines belong to
// one path. The 1 given to XR selects the even-odd rule, hence f* and not f.
TEST(IllustratorPainting, CompoundPathsPaintOnceTogether)
{
    const auto r = run_with(PsProcSet::illustrator,
                            "1 XR *u 0 0 m 10 0 l 10 10 l f 2 2 m 4 2 l 4 4 l f *U");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->paintings, 1u);
    EXPECT_TRUE(has(r.ps->page_content, "f*\n"));
    // Counts the letter itself, so it finds one moveto for each of the two subpaths and would also
    // fail if any other operator containing an m, such as cm, were written.
    EXPECT_EQ(std::count(r.ps->page_content.begin(), r.ps->page_content.end(), 'm'), 2);

    // A group that records no painting draws nothing, and the path begun before *u is discarded
    // along with it.
    const auto empty = run_with(PsProcSet::illustrator, "0 0 m 5 5 l *u *U");
    EXPECT_EQ(empty.ps->page_content, "");
    EXPECT_TRUE(empty.ps->graphics.path.empty());

    // N inside records "neither": *U still applies the pending clip.
    const auto clip = run_with(PsProcSet::illustrator, "*u 0 0 m 5 0 l 5 5 l W N *U");
    EXPECT_EQ(clip.ps->graphics.clips.size(), 1u);
    EXPECT_EQ(clip.ps->paintings, 0u);
}

// Fill and stroke colours are kept apart in the graphics state, and a painting writes the one it
// uses: S puts out 0.5 G, while the CMYK fill set by k stays in the state and never reaches the
// content.
TEST(IllustratorColours, FillAndStrokeChangeApartAndCustomColoursAreSpots)
{
    const auto r = run_with(PsProcSet::illustrator, "0.5 G 0 0 1 0 k 0 0 m 10 10 l S");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(has(r.ps->page_content, "0.5 G\n"));
    EXPECT_FALSE(has(r.ps->page_content, "k\n"));
    EXPECT_EQ(r.ps->graphics.fill_colour.type, PsColour::Type::cmyk);

    // Components outside 0 to 1 are clamped, not refused: the gray 2 becomes 1, and of the
    // stroke's -1 0.5 3 the ends become 0 and 1.
    const auto clamped = run_with(PsProcSet::illustrator, "2 g -1 0.5 3 XA");
    EXPECT_EQ(clamped.ps->graphics.fill_colour.values[0], 1.0);
    EXPECT_EQ(clamped.ps->graphics.stroke_colour.values[0], 0.0);
    EXPECT_EQ(clamped.ps->graphics.stroke_colour.values[2], 1.0);

    // The number after the name is the share taken away from full ink, so the tint written is one
    // minus it: 0 gives 1 scn and 0.25 gives 0.75 SCN. Lower-case x sets the fill and X the
    // stroke, and spots are numbered from Sp0 in the order they come into use.
    const auto spot = run_with(PsProcSet::illustrator,
                               "0 1 0 0 (PANTONE 123 C) 0 x 0 0 m 5 0 l 5 5 l f "
                               "0 0 0 0 (CutContour) 0.25 X 0 0 m 5 5 l S");
    ASSERT_EQ(spot.error, "");
    ASSERT_EQ(spot.ps->page.spot_colours.size(), 2u);
    EXPECT_EQ(spot.ps->page.spot_colours[0].name, "PANTONE 123 C");
    EXPECT_EQ(spot.ps->page.spot_colours[1].name, "CutContour");
    EXPECT_TRUE(has(spot.ps->page_content, "/Sp0 cs 1 scn\n"));
    EXPECT_TRUE(has(spot.ps->page_content, "/Sp1 CS 0.75 SCN\n"));
}

// Both names give four numbers for a curve that needs six. v repeats the current point as the
// first control point, here 1 2; y repeats the end point as the second, here 5 6. Swapping the two
// would still draw a curve, only a wrong one, so all six coordinates are compared.
TEST(IllustratorCurves, VAndYTakeTheirMissingControlPoint)
{
    const auto v = run_with(PsProcSet::illustrator, "1 2 m 3 4 5 6 v");
    ASSERT_EQ(v.error, "");
    const auto& cv = v.ps->graphics.path.back();
    EXPECT_EQ(cv.type, PsPathElement::Type::curve);
    EXPECT_EQ((std::array{cv.x1, cv.y1, cv.x2, cv.y2, cv.x3, cv.y3}), (std::array{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
    const auto y = run_with(PsProcSet::illustrator, "1 2 m 3 4 5 6 y");
    const auto& cy = y.ps->graphics.path.back();
    EXPECT_EQ((std::array{cy.x1, cy.y1, cy.x2, cy.y2, cy.x3, cy.y3}), (std::array{3.0, 4.0, 5.0, 6.0, 5.0, 6.0}));
}

TEST(AgmState, PageSaveAndRestore)
{
    // pgrs goes back to the state pgsv kept, past the gsave made in between: the width is 5 again,
    // not 9 or 7, and no saved state is left on the graphics stack.
    const auto r = run_with(PsProcSet::agm, "5 lw pgsv 9 lw gsave 7 lw pgrs");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics.line_width, 5);
    EXPECT_TRUE(r.ps->graphics_stack.empty());
    EXPECT_EQ(r.ps->save_list.size(), 1u); // not shortened by pgrs

    // With no pgsv before it, pgrs has nothing to go back to and must leave the program's own
    // gsave alone.
    const auto before = run_with(PsProcSet::agm, "3 lw gsave pgrs");
    EXPECT_EQ(before.ps->graphics_stack.size(), 1u);

    // A program's own Adobe_AGM_Core that is no dictionary: the gsave stands.
    const auto odd = run_with(PsProcSet::agm, "/Adobe_AGM_Core 5 def 4 lw pgsv 6 lw pgrs");
    EXPECT_EQ(odd.ps->graphics.line_width, 6);
    EXPECT_EQ(odd.ps->graphics_stack.size(), 1u);
}

TEST(AgmState, ClipRoutinesAndReencoding)
{
    // Each clip is added to those already in force, so two are held, and eclp records the even-odd
    // rule for its own. Both routines also use up the path.
    const auto r = run_with(PsProcSet::agm, "0 0 mo 10 0 li 10 10 li clp 0 0 mo 5 5 li eclp");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.ps->graphics.clips.size(), 2u);
    EXPECT_EQ(r.ps->graphics.clips[1]->rule, PsFillRule::even_odd);
    EXPECT_TRUE(r.ps->graphics.path.empty());

    // The encoding array is changed at code 65 from A to B and then taken by nfnt together with
    // the base font and the new name. add_csa consumes its key and array, which leaves the font
    // found before it on top of the stack for the lookup below.
    const auto enc = run_with(PsProcSet::agm, "StandardEncoding dup 65 /B put /Helvetica /Helv-Re nfnt "
                                              "/Helv-Re findfont /cs [/DeviceRGB] add_csa");
    ASSERT_EQ(enc.error, "");
    const PsFont& font = enc.ps->arena.font(enc.ps->operands.back().handle);
    // The encoding is optional, so this has to stop the test before the next line dereferences it.
    ASSERT_TRUE(font.encoding.has_value());
    EXPECT_EQ((*font.encoding)[65], "B");
    EXPECT_TRUE(enc.ps->resources.contains({"CSA", "cs"}));
}

// @rs undoes everything since @sv, including a @gs left open: the width returns to the initial 1,
// where stepping back only to the @gs would give 5. @gs and @gr pair up on their own in the same
// way.
TEST(CorelState, SaveAndRestoreTheGraphicsState)
{
    const auto r = run_with(PsProcSet::coreldraw, "@sv 5 setlinewidth @gs 6 setlinewidth @rs");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ps->graphics.line_width, 1);
    EXPECT_TRUE(r.ps->save_list.empty());
    const auto gs = run_with(PsProcSet::coreldraw, "@gs 5 setlinewidth @gr");
    EXPECT_EQ(gs.ps->graphics.line_width, 1);
}

// An Illustrator file: a prolog and setup that our interpreter could not run, an
// embedded font in the setup, the page in the short names with custom colours,
// and a trailer that tidies the prolog's state.
const std::string kIllustratorEps = std::string(R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Adobe Illustrator(R) 8.0
%%BoundingBox: 0 0 100 80
%%EndComments
%%BeginProlog
%%BeginProcSet: Adobe_Illustrator_AI5 1.3 0
/Adobe_Illustrator_AI5 200 dict dup begin /m { currentfile 80 string readline } bind def end
%%EndProcSet
%%EndProlog
%%BeginSetup
Adobe_Illustrator_AI5 /initialize get exec
%%BeginResource: font MyriadPro-Regular
12 dict begin /FontName /MyriadPro-Regular def /FontMatrix [0.001 0 0 0.001 0 0] def
currentdict end currentfile eexec
%%BeginBinary: 8
)ps") + std::string("\x8f\x9a\x00\x01\xff\x10%%", 8) + R"ps(
%%EndBinary
0000000000000000
cleartomark
%%EndResource
%%EndSetup
%%Page: 1 1
u
0 0 1 0 k 10 10 m 90 10 l 90 70 l 10 70 l f
0.1 0.2 0.3 0.4 (Varnish) 0 x
1 XR *u 20 20 m 40 20 l 40 40 l f 50 20 m 70 20 l 70 40 l f *U
0 0 0 0 (CutContour) 0 X 1 w 5 5 m 95 5 l 95 75 l 5 75 l s
U
0 To 1 0 0 1 15 50 0 Tp TP 0 Tr /MyriadPro-Regular findfont 12 scalefont setfont 15 50 moveto (Aa) show
%%PageTrailer
%%Trailer
Adobe_Illustrator_AI5 /terminate get exec
%%EOF
)ps";

TEST(ProcSetFiles, SyntheticIllustratorFileComesThroughWithItsSpotsAndNotes)
{
    // Works on a copy because the unchanged text is needed again at the end for the refusal.
    std::string eps = kIllustratorEps;
    // Text objects of the page use names outside the set: without them the file reads.
    const auto text_line = eps.find("0 To ");
    // The cut stops just short of moveto, so the operator stays and the inserted text has to end
    // with its operands, 15 50.
    eps.erase(text_line, eps.find("moveto", text_line) - text_line);
    eps.insert(text_line, "/MyriadPro-Regular findfont 12 scalefont setfont 15 50 ");
    const auto page = interpret_eps(eps);
    // Success depends on the prolog and setup being left out: the prolog gives m another meaning,
    // and the setup asks for an initialize procedure that nothing defines.
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->proc_set, PsProcSet::illustrator);
    EXPECT_EQ(page->spot_colours, (std::vector<std::string>{"Varnish", "CutContour"}));
    // The font sits inside the setup section, so it must be picked up even though the code around
    // it is dropped.
    EXPECT_TRUE(page->embedded_fonts.contains("MyriadPro-Regular"));
    ASSERT_FALSE(page->notes.empty());
    EXPECT_EQ(page->notes.front(), "The file's Illustrator procedures were replaced by built-in ones.");
    // Searches the whole list for the beginning of the note, since its position and the rest of
    // its wording are not fixed by this test.
    EXPECT_TRUE(std::any_of(page->notes.begin(), page->notes.end(),
                            [](const std::string& n) { return n.starts_with("Text in MyriadPro-Regular was drawn"); }));
    // And with the text objects the refusal names what is missing.
    const auto refused = interpret_eps(kIllustratorEps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "unsupported PostScript 'To'");
}

// The shape of an Illustrator 5 file: its sets announced as resources, a custom
// colour, the Level-2 emulation's `version cvx exec` in the prolog, object notes
// and the page trailer's annotation.
TEST(ProcSetFiles, Illustrator5FileOpensWithItsCustomColour)
{
    const std::string eps = R"ps(%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Adobe Illustrator(TM) 5.5
%%BoundingBox: 0 0 100 80
%%DocumentCustomColors: (PANTONE 185 CV)
%%CMYKCustomColor: 0 0.91 0.76 0 (PANTONE 185 CV)
%%EndComments
%%BeginProlog
%%BeginResource: procset Adobe_level2_AI5 1.0 0
/Adobe_level2_AI5 14 dict dup begin /level2 version cvx exec 2010 ge def end def
%%EndResource
%%BeginResource: procset Adobe_IllustratorA_AI5 1.0 0
/Adobe_IllustratorA_AI5 61 dict dup begin /m { currentfile 80 string readline } bind def end def
%%EndResource
%%EndProlog
%%BeginSetup
Adobe_IllustratorA_AI5 /initialize get exec
%%EndSetup
%AI5_BeginLayer
1 1 1 1 0 0 0 79 128 255 Lb
(Layer 1) Ln
0 A
u
(N) *
0 0.91 0.76 0 (PANTONE 185 CV) 0 x
800 Ar 0 J 0 j 1 w 4 M []0 d 0 D
10 10 m 90 10 L 90 70 L 10 70 L f
U
LB
%AI5_EndLayer--
%%PageTrailer
gsave annotatepage grestore showpage
%%Trailer
Adobe_IllustratorA_AI5 /terminate get exec
%%EOF
)ps";
    const auto page = interpret_eps(eps);
    // The dictionary in the prolog holds no initialize or terminate, so this passes only if the
    // setup and trailer are not run. The layer and note names around the artwork must be accepted
    // too, each taking its operands.
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->proc_set, PsProcSet::illustrator);
    // The colour is named in two header comments and again where it is used, yet it is listed
    // once.
    EXPECT_EQ(page->spot_colours, (std::vector<std::string>{"PANTONE 185 CV"}));
}

TEST(ProcSetFiles, SyntheticAgmFileUsesTheAgmNames)
{
    // The prolog replaces pgsv with a procedure calling an unknown name, and the setup, page setup
    // and trailer fetch keys that were never put in the dictionary, which gx reports as an error.
    // The page therefore reads only if all four are left out and the built-in names are used.
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n%%BoundingBox: 0 0 60 60\n"
                            "%%BeginProlog\n%%BeginResource: procset Adobe_AGM_Core 2.0 0\n"
                            "/Adobe_AGM_Core 100 dict def Adobe_AGM_Core begin /pgsv { odd } def end\n"
                            "%%EndResource\n%%EndProlog\n%%BeginSetup\nAdobe_AGM_Core/ds gx\n%%EndSetup\n"
                            "%%Page: 1 1\n%%BeginPageSetup\nAdobe_AGM_Core/ps gx\n%%EndPageSetup\n"
                            "pgsv 2 lw 1 0 0 rgb 5 5 mo 55 5 li 55 55 li cp f 0 0 1 rgb 5 5 mo 55 55 li s pgrs\n"
                            "%%Trailer\nAdobe_AGM_Core/pt gx\n";
    const auto page = interpret_eps(eps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->proc_set, PsProcSet::agm);
}

TEST(ProcSetFiles, PrologSectionsAreLeftOutAndDataSectionsKept)
{
    // Fonts are kept even inside a dropped setup section, so F and G survive while e, g and k go.
    // The %%Trailer within the data section is data and must not end the page; the later one does,
    // which removes j. The \r\n after h checks that line endings are carried over unchanged.
    const std::string text = "a\n%%BeginProlog\nb\n%%EndProlog\nc\n%%BeginProcSet: x\nd\n%%EndProcSet\n"
                             "%%BeginSetup\ne\n%%BeginFont: F\nf\n%%EndFont\ng\n%%EndSetup\n"
                             "%%BeginData: 1 Binary Bytes\n%%Trailer\n%%EndData\nh\r\n%%BeginPageSetup\nk\n%%BeginFont: G\nl\n"
                             "%%EndFont\n%%EndPageSetup\ni\n%%Trailer\nj\n";
    const auto out = strip_prolog_sections(text);
    EXPECT_EQ(out.text, "a\nc\n%%BeginFont: F\nf\n%%EndFont\n%%BeginData: 1 Binary Bytes\n%%Trailer\n%%EndData\n"
                        "h\r\n%%BeginFont: G\nl\n%%EndFont\ni\n");
    // Prolog, procedure set, setup and page setup make four; the fonts, the data and the trailer
    // are not counted.
    EXPECT_EQ(out.skipped_sections, 4u);
}

TEST(ProcSetFiles, PlacedFilesKeepTheirOwnPrologAndTrailer)
{
    // A placed file (nested once more) inside the page: its sections are its
    // page's, so they pass; the outer file's sections after it are still left
    // out. A placed file written with a procedure set loses its sections as
    // the outer one does, and its trailer does not end the outer page.
    const struct {
        // In the first case b, c and d stay because they belong to placed files, while e and g of
        // the outer file go. In the second, the placed file's creator and procedure set cause p, q
        // and s to be dropped, but its %%EndDocument must remain and t after it still belongs to
        // the page.
        const char* text;
        const char* kept;
    } cases[] = {
        {"a\n%%BeginDocument: x.eps\n%%BeginProlog\nb\n%%EndProlog\n%%BeginDocument: y.eps\n"
         "%%BeginSetup\nc\n%%EndSetup\n%%EndDocument\n%%Trailer\nd\n%%EndDocument\n"
         "%%BeginSetup\ne\n%%EndSetup\nf\n%%Trailer\ng\n",
         "a\n%%BeginDocument: x.eps\n%%BeginProlog\nb\n%%EndProlog\n%%BeginDocument: y.eps\n"
         "%%BeginSetup\nc\n%%EndSetup\n%%EndDocument\n%%Trailer\nd\n%%EndDocument\nf\n"},
        {"a\n%%BeginDocument: z.ai\n%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%EndComments\n"
         "%%BeginProlog\n%%BeginProcSet: Adobe_Illustrator_AI5 1.0 0\np\n%%EndProcSet\n%%EndProlog\n"
         "%%BeginSetup\nq\n%%EndSetup\nr\n%%Trailer\ns\n%%EndDocument\nt\n",
         "a\n%%BeginDocument: z.ai\n%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%EndComments\n"
         "r\n%%EndDocument\nt\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_prolog_sections(c.text).text, c.kept) << c.text;

    // A logo placed in an Illustrator page draws with the procedure its prolog defines.
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n%%BoundingBox: 0 0 60 60\n"
                            "%%BeginProlog\n%%BeginProcSet: Adobe_Illustrator_AI5 1.0 0\n/F {odd} def\n%%EndProcSet\n"
                            "%%EndProlog\nuserdict /AI_save save put userdict begin /showpage {} def\n"
                            "%%BeginDocument: logo.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                            "%%BeginProlog\n/logo {0 0 10 10 rectfill} def\n%%EndProlog\nlogo showpage\n%%Trailer\n"
                            "%%EOF\n%%EndDocument\nend AI_save restore\n0 0 0 1 k 20 20 m 50 20 l 50 50 l F\n"
                            "%%Trailer\n%%EOF\n";
    // This reads only if the two prologs are treated differently: the outer one would turn F into
    // a call of an unknown name, whereas the logo's must run because it defines the procedure the
    // logo draws with.
    const auto page = interpret_eps(eps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->proc_set, PsProcSet::illustrator);
}

TEST(ProcSetFiles, CorelFileWithItsSaveNames)
{
    // The prolog gives @sv a body that calls an unknown name, so the page can be read only with
    // that prolog dropped and the built-in @sv in its place. The drawing between @sv and @rs is
    // ordinary PostScript, which has to keep working beside the set.
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: CorelDRAW 2021\n%%BoundingBox: 0 0 50 50\n"
                            "%%BeginProlog\n/wCorel20Dict 300 dict def wCorel20Dict begin /@sv { weird } def end\n"
                            "%%EndProlog\n@sv 0 0 1 setrgbcolor 0 0 50 50 rectfill @rs showpage\n";
    const auto page = interpret_eps(eps);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->proc_set, PsProcSet::coreldraw);
}

} // namespace
