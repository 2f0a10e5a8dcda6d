/*
 * Checks the sentences shown as hints about cut lines, bleed and special inks. A test fills in a
 * small set of facts, hands it to one text function and compares the wording, along with the
 * warning flag where the hint has one. Most comparisons take the whole text, so spacing, plurals,
 * rounding and the order of the clauses are part of what is fixed here. The table tests build
 * separate facts for each case, while the test of the notes changes the same facts step by step,
 * so the order of its lines matters.
 */
#include "document/view_hints.h"
#include "document/texts.h"

#include <gtest/gtest.h>

#include <functional>

namespace kl {
namespace {

// One row of the summary table: set changes the basic facts, and text and warning are the full
// hint expected for them.
struct SummaryCase {
    const char* name;
    std::function<void(CutSummaryFacts&)> set;
    const char* text;
    bool warning;
};

TEST(CutSummaryHint, EverySentenceOfTheNewCutSummary)
{
    // The sign of the offset picks the word and its size is printed: 1.5 gives "+1.5 mm outside"
    // and -2 gives "2.0 mm inside". Zero is worded as "on the artwork edge".
    const SummaryCase cases[] = {
        {"one line on the edge", [](auto&) {}, "1 cut line on the artwork edge (CutContour).", false},
        {"outside offset", [](auto& f) { f.offset_mm = 1.5; }, "1 cut line +1.5 mm outside (CutContour).", false},
        {"inside offset", [](auto& f) { f.offset_mm = -2; }, "1 cut line 2.0 mm inside (CutContour).", false},
        {"two lines, holes counted",
         [](auto& f) {
             // Holes are mentioned because holes_on is set; the next case has the same three holes
             // without it and says nothing about them.
             f.outer_count = 2;
             f.hole_count = 3;
             f.holes_on = true;
         },
         "2 cut lines on the artwork edge (CutContour), 3 hole(s).", false},
        {"holes exist but are off", [](auto& f) { f.hole_count = 3; }, "1 cut line on the artwork edge (CutContour).", false},
        {"silhouette, one group",
         [](auto& f) {
             // One outer line means that everything was joined, so no remark about separate groups
             // follows.
             f.silhouette = true;
             f.join_mm = 3;
         },
         "Outer silhouette, join 3.0 mm: 1 cut line on the artwork edge (CutContour).", false},
        {"silhouette, groups apart",
         [](auto& f) {
             // Two outer lines in silhouette mode mean that groups stayed apart, which adds the
             // remark in brackets. The plural follows the same count.
             f.silhouette = true;
             f.outer_count = 2;
             f.join_mm = 2.5;
             f.spot = "PerfCutContour";
         },
         "Outer silhouette, join 2.5 mm: 2 cut lines on the artwork edge (PerfCutContour) (groups further apart than "
         "the join distance stay separate).",
         false},
        {"silhouette empty",
         [](auto& f) {
             // Replaces the whole sentence: neither a count nor the name of the cut line appears.
             f.silhouette = true;
             f.silhouette_empty = true;
             f.outer_count = 0;
         },
         "Outer silhouette: no cut line could be made from this artwork. Use Individual shapes or check the background.",
         true},
        {"page edge, trace",
         [](auto& f) {
             // The page edge goes before the silhouette and the enlarged page, and neither leaves
             // a trace in the text. Offset messages are still added at the end.
             f.page_edge = true;
             f.silhouette = true;
             f.page_enlarged = true;
             f.offset_messages = {"Too many points."};
         },
         "Nothing is removed, so the cut line is the canvas rectangle. Turn on Remove background to cut around the "
         "artwork. Too many points.",
         true},
        {"page edge, artwork",
         [](auto& f) {
             // The cut is again the page edge, but for vector artwork the explanation and the
             // advice differ.
             f.page_edge = true;
             f.vector_artwork = true;
         },
         "No separate background shape was found, so the cut line is the page edge. Click the background shape with "
         "Remove background on to mark it.",
         true},
        {"single shape on the page edge",
         [](auto& f) {
             // A single shape that fills the page goes before page_edge: the cut there is
             // intended, so the normal count returns and there is no warning. The enlarged page
             // isn't mentioned either.
             f.single_shape_page = true;
             f.page_edge = true;
             f.offset_mm = 1;
             f.page_enlarged = true;
         },
         "The artwork is one shape that fills the page, so the cut line follows it (the page edge): 1 cut line +1.0 mm "
         "outside (CutContour).",
         false},
        {"page enlarged, messages, one other line",
         [](auto& f) {
             // Sizes are given to one decimal, so 105.04 becomes 105.0. The page size comes first,
             // then the messages in their order, then the file's other lines. The next case shows
             // that other lines alone raise no warning.
             f.page_enlarged = true;
             f.page_width_mm = 105.04;
             f.page_height_mm = 50;
             f.offset_messages = {"A.", "B."};
             f.other_names = {"Crease"};
         },
         "1 cut line on the artwork edge (CutContour). Page enlarged to 105.0 × 50.0 mm to fit the cut. A. B. The "
         "file's Crease lines are left out: the new CutContour will be used for cutting, and the Crease isn't printed.",
         true},
        {"two other lines",
         [](auto& f) { f.other_names = {"Crease", "Fold"}; },
         "1 cut line on the artwork edge (CutContour). The file's Crease, Fold lines are left out: the new CutContour "
         "will be used for cutting, and they aren't printed.",
         false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so a flag set by one can't reach the next. The base is one
        // outer line, which set may overwrite, even with zero.
        CutSummaryFacts facts;
        facts.outer_count = 1;
        facts.spot = "CutContour";
        c.set(facts);
        const HintText hint = cut_summary_hint(facts);
        EXPECT_EQ(hint.text, c.text) << c.name;
        EXPECT_EQ(hint.warning, c.warning) << c.name;
    }
}

TEST(OwnLinesHint, CountsNamesAndTails)
{
    struct Case {
        OwnLinesFacts facts;
        const char* text;
    };
    // The total is the sum of the named counts: 2 and 1 give "3 cut lines". A bleed of 3 adds the
    // sentence about no bleed, while 0.04 adds none, as it would print as 0.0.
    const Case cases[] = {
        {{{{"CutContour", 1}}, {"Crease"}, false, 0},
         "Using the file's own 1 cut line as drawn (1 CutContour). Untick Use the file's own cut lines to make a new "
         "one. The file's Crease lines stay as drawn and are not cut."},
        {{{{"CutContour", 2}, {"PerfCutContour", 1}}, {}, true, 3},
         "Using the file's own 3 cut lines as drawn (2 CutContour, 1 PerfCutContour). Untick Use the file's own cut "
         "lines to make a new one. A dashed cut line is written solid in Cut Only files. No bleed is added to the "
         "file's own cut lines."},
        {{{{"CutContour", 1}}, {}, false, 0.04},
         "Using the file's own 1 cut line as drawn (1 CutContour). Untick Use the file's own cut lines to make a new one."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(own_lines_hint(c.facts), c.text);
}

TEST(HintNotes, NotesInOrderAndOnlyInTheirMode)
{
    HintNoteFacts cut_off;
    cut_off.ink_covers_everything = true;
    cut_off.print_page_edge = true;
    cut_off.ink_white = true;
    // A note begins with a space, so it can be joined straight on to the sentence before it.
    EXPECT_EQ(hint_notes(cut_off), (HintText{" Special inks cover the whole canvas because nothing is removed.", true}));

    cut_off.has_clip = true;
    // The clip alone silences the note; the flags that called for it are still set.
    EXPECT_EQ(hint_notes(cut_off), HintText{});

    HintNoteFacts kept;
    kept.background_kept = true;
    kept.file_ink_state = 1;
    EXPECT_EQ(hint_notes(kept).text, "") << "ink placement and kept background are new-cut notes only";
    kept.new_cut = true;
    // Nothing but new_cut was switched on since the last check, and both notes appear, the ink one
    // first.
    EXPECT_EQ(hint_notes(kept).text, " Only white or gloss ink prints here, so the cut line follows that plate. "
                                     "Background kept: the whole page prints; cut lines follow the objects.");
    kept.has_clip = true;
    kept.file_ink_state = 0;
    // With the clip the kept background is described as staying inside each sticker and no longer
    // as the whole page. The ink sentence changes with the file's ink state.
    EXPECT_EQ(hint_notes(kept).text,
              " The file's white or gloss plate prints past the cut line, which follows the printed artwork. The plate "
              "prints exactly as in the file; click it in the preview to cut around it instead. Background kept "
              "inside each sticker (artwork trimmed to the cut lines).");
    kept.cut_page_edge = true;
    kept.file_ink_state = 2;
    // With the cut on the page edge and ink state 2 no note is left, although background_kept,
    // has_clip and new_cut are still set.
    EXPECT_EQ(hint_notes(kept).text, "");

    HintNoteFacts inks;
    inks.file_has_white = inks.file_has_gloss = inks.ink_white = inks.ink_gloss = true;
    EXPECT_EQ(hint_notes(inks).text,
              " This file already has white ink (RUR_White): it prints as it is and White underprint adds none. Remove "
              "the file's white shapes to replace it. This file already has gloss (RUR_Gloss): it prints as it is and "
              "Gloss adds none. Remove the file's gloss shapes to replace it.");
    inks.ink_white = false;
    // The file still has white ink, but the note also needs White to be switched on in the
    // program.
    EXPECT_EQ(hint_notes(inks).text.find("white ink"), std::string::npos);
}

TEST(PdfBleedNote, ThreeEndings)
{
    // The part that shows is the difference: 3.0 minus 1.5 leaves 1.5 mm more. The last argument
    // is put into the closing sentence as it is.
    EXPECT_EQ(pdf_bleed_note(1.5, true, 3, true, "Set Bleed to Off"),
              "This file has its own bleed: its artwork runs 1.5 mm past the cut line and prints as designed. "
              "Kestraline's 3.0 mm bleed goes under it and shows only past 1.5 mm: 1.5 mm more in the edge colour, and "
              "the page is enlarged for it. Set Bleed to Off to print the file's own bleed only.");
    // 2.04 against 2 differs by 0.04 mm, which would print as 0.0, so the bleed is described as
    // not showing.
    EXPECT_EQ(pdf_bleed_note(2, true, 2.04, false, "Set Extra colour beyond the cut to 0"),
              "This file has its own bleed: its artwork runs 2.0 mm past the cut line and prints as designed. "
              "Kestraline's 2.0 mm bleed goes under it and doesn't show, because the file's own bleed is wider. Set "
              "Extra colour beyond the cut to 0 to print the file's own bleed only.");
    // With false as the second argument the text stops after the short ending: the width, the page
    // flag and the advice passed in are not used.
    EXPECT_EQ(pdf_bleed_note(1.5, false, 3, true, "Set Bleed to Off"),
              "This file has its own bleed: its artwork runs 1.5 mm past the cut line and prints as designed. "
              "Kestraline adds no bleed of its own.");
}

// Lengths become shares of the first one, the whole cut edge. 996 of 1000 is 99.6% and prints as
// 100%, while 4 of 1000 is 0.4% and gets no clause.
TEST(BleedNote, SharesAndWarning)
{
    EXPECT_EQ(bleed_note(2, {100, 100, 0, 0, 0}), (HintText{"Bleed 2.0 mm: 100% of the cut edge continues the artwork's own colours.", false}));
    // Of an edge of 200, 150 is 75%, 20 is 10%, 30 is 15.0% and 10 is 5%. The 3.0 mm is twice the
    // bleed of 1.5, the gap at which two neighbours' bleeds just touch.
    EXPECT_EQ(bleed_note(1.5, {200, 150, 20, 30, 10}),
              (HintText{"Bleed 1.5 mm: 75% of the cut edge continues the artwork's own colours; 10% runs through blank "
                        "space (nothing to extend); 15.0% has a gradient, pattern, image or transparency at the edge "
                        "and gets NO bleed (not supported yet); shortened along 5% where cuts are closer than 3.0 mm, "
                        "so neighbours meet half-way.",
                        true}));
    // Shares under half a percent are not worth a clause; nothing is divided by a zero edge.
    EXPECT_EQ(bleed_note(1, {1000, 996, 4, 0, 4}).text, "Bleed 1.0 mm: 100% of the cut edge continues the artwork's own colours.");
    EXPECT_EQ(bleed_note(1, {}).text, "Bleed 1.0 mm: 0% of the cut edge continues the artwork's own colours.");
}

TEST(CutEditorTexts, StagesAndEdits)
{
    EXPECT_EQ(cut_editor_hint(StraightenStage::idle), "Click the first point on a cut line (zoom in for precision).");
    EXPECT_EQ(cut_editor_hint(StraightenStage::first_point),
              "Click the second point on the same cut line. Shift or H/V lock keeps the line horizontal/vertical. Esc cancels.");
    EXPECT_EQ(cut_editor_hint(StraightenStage::section_chosen),
              "Yellow is the section to replace. Enter or Apply straightens it; Tab or Other side uses the other way "
              "round; Esc cancels.");
    EXPECT_EQ(cut_edits_text(0, 0), "");
    // The first number counts deleted lines and the second straightened ones; only the start of
    // the text is compared.
    EXPECT_TRUE(cut_edits_text(2, 1).starts_with("Hand edits: 2 cut line(s) deleted, 1 straightened (artwork, mask and inks unchanged)."));
    EXPECT_EQ(signed_mm_text(1.5), "+1.5");
    EXPECT_EQ(signed_mm_text(-2), "-2.0");
    // Zero takes a plus sign as well.
    EXPECT_EQ(signed_mm_text(0), "+0.0");
    EXPECT_EQ(size_text(1023), "1023 B");
    // The unit changes exactly at 1024: 1023 is still given in bytes without a decimal, and
    // 1048576 is 1024 times 1024.
    EXPECT_EQ(size_text(1024), "1.0 KB");
    EXPECT_EQ(size_text(1048576), "1.0 MB");
}

} // namespace
} // namespace kl
