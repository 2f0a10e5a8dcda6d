// The Wizard page's rules as tables: texts per step, pill states, the children
// table, Next's and Back's enabled rules and the canvas gestures.
#include <wizard_rules.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kl::ui::wizard {
namespace {

// One row of the text table. The step is a double, so rows can sit just beside a whole number. The
// texts are narrow literals compared with toStdString(), which yields UTF-8, so the curly
// apostrophe matches only when the compiler also encodes such literals as UTF-8.
struct StepTexts {
    double step;
    const char* heading;
    const char* subtitle;
    const char* next;
};

// Step 4's texts double as the fallback: 7, -1 and 2.00001 all get them. The two rows beside step
// 2 bracket the tolerance: an offset of 0.0000005 still counts as step 2, an offset of 0.00001 no
// longer does and drops to the fallback, not to the nearest step.
TEST(WizardRulesTest, HeadingSubtitleAndNextTextFollowTheStep)
{
    const StepTexts cases[] = {
        {0, "Let\u2019s prepare your artwork.", "Start with an image or an existing design.", "Next"},
        {1, "What would you like to do?",
         "Choose the result you need. We\u2019ll set up the layers for you.", "Next"},
        {2, "Make it yours.", "A few simple adjustments, with a live preview.", "Preview artwork"},
        {3, "Check your finished artwork.",
         "Inspect each layer. These switches only change what you see.", "Continue to export"},
        {4, "Ready to save.", "Save a production file or send it to your print-and-cut folder.", "Next"},
        // Outside 0..4 the last texts hold; within the tolerance a step counts as equal.
        {7, "Ready to save.", "Save a production file or send it to your print-and-cut folder.", "Next"},
        {-1, "Ready to save.", "Save a production file or send it to your print-and-cut folder.", "Next"},
        {2.0000005, "Make it yours.", "A few simple adjustments, with a live preview.", "Preview artwork"},
        {2.00001, "Ready to save.", "Save a production file or send it to your print-and-cut folder.", "Next"},
    };
    for (const auto& c : cases) {
        // Tags a failure of the three checks below with its step, as the loop alone would not tell
        // which row broke.
        SCOPED_TRACE(c.step);
        EXPECT_EQ(heading_text(c.step).toStdString(), c.heading);
        EXPECT_EQ(subtitle_text(c.step).toStdString(), c.subtitle);
        EXPECT_EQ(next_text(c.step).toStdString(), c.next);
    }
}

// Subject selection beats the step in the caption, even on step 0, where the caption would
// otherwise be the original artwork. The hint takes no subject flag and follows the step alone, so
// step 0 stays empty in both of its rows.
TEST(WizardRulesTest, CaptionAndHintUnderTheCanvas)
{
    struct Case { double step; bool subject; const char* caption; const char* hint; };
    const Case cases[] = {
        {0, false, "YOUR ORIGINAL ARTWORK", ""},
        {1, false, "YOUR ORIGINAL ARTWORK", "Pick what you want to make. You can come back and change it at any time."},
        {2, false, "LIVE PREVIEW", "Scroll to zoom \u00b7 Drag to move \u00b7 Double-click to fit"},
        {2, true, "CLICK YOUR SUBJECT", "Scroll to zoom \u00b7 Drag to move \u00b7 Double-click to fit"},
        {0, true, "CLICK YOUR SUBJECT", ""},
        {4, false, "LIVE PREVIEW", "Scroll to zoom \u00b7 Drag to move \u00b7 Double-click to fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(caption_text(c.step, c.subject).toStdString(), c.caption);
        EXPECT_EQ(hint_text(c.step).toStdString(), c.hint);
    }
}

// A pill before the step is done, one equal to it is current and one after it is upcoming.
// Equality has to be judged with the tolerance before "less than": at 2.0000001 pill 2 is smaller
// than the step and would otherwise turn done. At 2.5 no pill is current, and pills 0 to 2 are
// done.
TEST(WizardRulesTest, PillStatesAndTexts)
{
    // state per pill 0..4 for each step: 0 current, 1 done, 2 upcoming
    struct Case { double step; int states[5]; };
    const Case cases[] = {
        {0, {0, 2, 2, 2, 2}},
        {1, {1, 0, 2, 2, 2}},
        {4, {1, 1, 1, 1, 0}},
        {2.0000001, {1, 1, 0, 2, 2}},
        {2.5, {1, 1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(pill_state(i, c.step), c.states[i]) << "step " << c.step << " pill " << i;
    }
    // The shown number is the index plus one, followed by two spaces, so index 0 reads "1
    // Import".
    EXPECT_EQ(pill_text(0, QStringLiteral("Import")), QStringLiteral("1  Import"));
    EXPECT_EQ(pill_text(4, QStringLiteral("Export")), QStringLiteral("5  Export"));
}

// Working and an active subject selection each block Next whatever else holds. After that the step
// picks the condition: step 0 asks for a document, step 1 for a document and a chosen job (0 or
// more, with -1 for none), and steps 2 and 3 for job readiness alone. That is why the step 2 row
// without a document or job is still enabled.
TEST(WizardRulesTest, NextEnabledRule)
{
    // The inputs are filled by position: step, working, subject selection, document ready, job
    // type, job ready. Four of them are bools, so a change in the order of NextInputs would still
    // compile and quietly give these rows another meaning.
    struct Case { NextInputs in; bool enabled; };
    const Case cases[] = {
        {{0, false, false, false, -1, false}, false}, // nothing open
        {{0, false, false, true, -1, false}, true},
        {{0, true, false, true, -1, true}, false},    // working wins
        {{1, false, false, true, -1, true}, false},   // no job yet
        {{1, false, false, true, 0, false}, true},
        {{1, false, false, false, 2, true}, false},   // a job but no document
        {{2, false, false, false, -1, true}, true},   // from Prepare on: job readiness alone
        {{2, false, false, true, 1, false}, false},
        {{3, false, false, false, 0, true}, true},
        {{3, false, true, true, 0, true}, false},     // subject selection wins
        {{2, true, false, true, 0, true}, false},
    };
    for (const auto& c : cases) {
        // The message prints each input, since this loop has no trace and a bare true/false
        // mismatch would not identify the row.
        EXPECT_EQ(next_enabled(c.in), c.enabled)
            << "step " << c.in.step << " working " << c.in.working << " subject "
            << c.in.subject_selection_active << " doc " << c.in.document_ready << " job "
            << c.in.job_type << " ready " << c.in.job_ready;
    }
}

// Back needs a step other than 0, no work in progress and no subject selection. The row at
// 0.9999995 shows that a value just under 1 is not cut down to step 0, where Back would be off.
TEST(WizardRulesTest, BackEnabledRule)
{
    struct Case { double step; bool working; bool subject; bool enabled; };
    const Case cases[] = {
        {0, false, false, false}, {1, false, false, true}, {4, false, false, true},
        {3, true, false, false},  {2, false, true, false}, {0.9999995, false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(back_enabled(c.step, c.working, c.subject), c.enabled) << c.step;
}

// Each step has one main panel, and the flags add rows around it. The busy panel appears for
// either busy flag but stays away in subject selection, even with both set. The flagged cut note
// needs a flag, a text and a late enough step. The bleed row needs bleed above 0 and a job other
// than 0, and is absent on step 1.
TEST(WizardRulesTest, ChildrenTableByStepAndFlags)
{
    using C = Children;
    const QString some = QStringLiteral("text");
    struct Case { const char* name; ChildInputs in; Children out; };
    // The defaults describe a quiet page: no job, no bleed, no notes, nothing busy. A row
    // therefore spells out just what differs from that, up to the last argument it needs.
    auto in = [](double step, bool subject = false, bool busy = false,
                 const QString& cut_note = {}, bool cut_note_flagged = false, double bleed = 0,
                 int job = -1, const QString& alert = {}, bool ai_busy = false) {
        // ai_busy is the last argument of the lambda but the fourth field of ChildInputs, so the
        // order changes here. Passing the arguments straight through would put the texts and flags
        // in the wrong fields.
        return ChildInputs{step, subject, busy, ai_busy, cut_note, cut_note_flagged, bleed, job, alert};
    };
    // Builds an expected result from pointers to members. A member that a row does not name keeps
    // the default of Children, so each row also checks the children that should be absent.
    auto kids = [](std::initializer_list<bool C::*> on) {
        Children c;
        for (auto m : on)
            c.*m = true;
        return c;
    };
    const Case cases[] = {
        {"import", in(0), kids({&C::import_drop_zone, &C::next_button})},
        {"choose job", in(1), kids({&C::job_choice_panel, &C::next_button})},
        {"prepare", in(2), kids({&C::prepare_step, &C::note_row1, &C::next_button})},
        {"smart select", in(2, true), kids({&C::smart_select_step, &C::note_row1, &C::next_button})},
        {"preview", in(3), kids({&C::preview_step, &C::note_row1, &C::next_button})},
        {"export", in(4), kids({&C::export_step, &C::prepare_another_button})},
        {"busy on import", in(0, false, true),
         kids({&C::import_drop_zone, &C::busy_panel, &C::next_button})},
        {"AI helper busy on prepare", in(2, false, false, {}, false, 0, -1, {}, true),
         kids({&C::prepare_step, &C::note_row1, &C::busy_panel, &C::next_button})},
        {"busy in subject selection", in(2, true, true, {}, false, 0, -1, {}, true),
         kids({&C::smart_select_step, &C::note_row1, &C::next_button})},
        {"alert on any step", in(1, false, false, QString(), false, 0, -1, some),
         kids({&C::job_choice_panel, &C::note_row4, &C::next_button})},
        {"cut note flagged", in(3, false, false, some, true),
         kids({&C::preview_step, &C::note_row1, &C::note_row2, &C::next_button})},
        {"cut note not flagged", in(3, false, false, some, false),
         kids({&C::preview_step, &C::note_row1, &C::next_button})},
        {"flagged but empty", in(3, false, false, QString(), true),
         kids({&C::preview_step, &C::note_row1, &C::next_button})},
        {"cut note before prepare", in(1, false, false, some, true),
         kids({&C::job_choice_panel, &C::next_button})},
        {"bleed without a job", in(4, false, false, QString(), false, 2.0, -1),
         kids({&C::export_step, &C::note_row3, &C::prepare_another_button})},
        {"bleed for cut only", in(3, false, false, QString(), false, 2.0, 0),
         kids({&C::preview_step, &C::note_row1, &C::next_button})},
        {"no bleed", in(3, false, false, QString(), false, 0.0, 1),
         kids({&C::preview_step, &C::note_row1, &C::next_button})},
        {"bleed on choose job", in(1, false, false, QString(), false, 2.0, 1),
         kids({&C::job_choice_panel, &C::next_button})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared member by member, so that a failure names the child that differs. A member
        // added to Children needs its own line below, or the table will not check it.
        const Children got = children(c.in);
        EXPECT_EQ(got.import_drop_zone, c.out.import_drop_zone);
        EXPECT_EQ(got.job_choice_panel, c.out.job_choice_panel);
        EXPECT_EQ(got.smart_select_step, c.out.smart_select_step);
        EXPECT_EQ(got.prepare_step, c.out.prepare_step);
        EXPECT_EQ(got.preview_step, c.out.preview_step);
        EXPECT_EQ(got.export_step, c.out.export_step);
        EXPECT_EQ(got.note_row1, c.out.note_row1);
        EXPECT_EQ(got.note_row2, c.out.note_row2);
        EXPECT_EQ(got.note_row3, c.out.note_row3);
        EXPECT_EQ(got.busy_panel, c.out.busy_panel);
        EXPECT_EQ(got.note_row4, c.out.note_row4);
        EXPECT_EQ(got.next_button, c.out.next_button);
        EXPECT_EQ(got.prepare_another_button, c.out.prepare_another_button);
    }
}

// Picking happens on step 2 alone, for subject selection or background picking; step 3 with both
// flags stays off. The image depends on the artwork flag on steps 0 and 1 and on the ready flag
// from step 2 on, which the first two step 2 rows and the step 4 row separate. The preview
// renderer needs step 2 or later and no subject selection.
TEST(WizardRulesTest, CanvasPickingImageAndRendererChoice)
{
    // The first five fields are inputs and the last three the expected answers, one for each
    // function called in the loop.
    struct Case { double step; bool subject; bool bg; bool ready; bool art; bool picking; bool image; bool preview; };
    const Case cases[] = {
        {0, false, true, false, true, false, true, false},
        {1, false, false, true, false, false, false, false},
        {2, false, false, false, true, false, false, true},
        {2, false, true, true, true, true, true, true},
        {2, true, false, true, true, true, true, false},
        {3, true, true, true, true, false, true, false},
        {4, false, true, true, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(canvas_picking(c.step, c.subject, c.bg), c.picking);
        EXPECT_EQ(canvas_image_visible(c.step, c.ready, c.art), c.image);
        EXPECT_EQ(render_from_preview(c.step, c.subject), c.preview);
    }
}

// Zoom grows by 1.0025 to the power of the wheel delta, so 120 multiplies it by about 1.349 and
// -120 undoes that. In the first row the pointer is 200 right of the centre and 100 above it, so
// the pan must become about -69.9 and 34.9 to hold the artwork point still.
TEST(WizardRulesTest, WheelZoomKeepsThePointUnderThePointer)
{
    struct Case { ViewState now; double delta, mx, my; double zoom; };
    const Case cases[] = {
        {{1, 0, 0}, 120, 500, 100, std::pow(1.0025, 120)},
        {{2, 30, -10}, -120, 100, 350, 2 * std::pow(1.0025, -120)},
        {{60, 5, 5}, 120, 300, 200, 64},     // clamped at the top
        {{0.11, 5, 5}, -240, 300, 200, 0.1}, // clamped at the bottom
    };
    const double w = 600, h = 400;
    for (const auto& c : cases) {
        const ViewState next = wheel_zoom(c.now, c.delta, c.mx, c.my, w, h);
        EXPECT_DOUBLE_EQ(next.zoom, c.zoom);
        // The artwork point under the pointer, (p - centre - pan) / zoom, is unchanged.
        const double ax = c.mx - w / 2, ay = c.my - h / 2;
        // This holds for the clamped rows too, so the pan has to follow the clamped zoom and not
        // the raw factor. In the third row the pointer is at the centre and 60 goes to 64, so a
        // pan of 5 must become 5 * 64 / 60, about 5.33; the unclamped factor would give about
        // 6.75.
        EXPECT_NEAR((ax - next.pan_x) / next.zoom, (ax - c.now.pan_x) / c.now.zoom, 1e-9);
        EXPECT_NEAR((ay - next.pan_y) / next.zoom, (ay - c.now.pan_y) / c.now.zoom, 1e-9);
    }
    // Many steps stop at the limits.
    ViewState v;
    for (int i = 0; i < 200; ++i)
        v = wheel_zoom(v, 120, 10, 10, w, h);
    EXPECT_DOUBLE_EQ(v.zoom, 64);
    // From 64 down to 0.1 takes about 22 steps of -120, so the remaining ones press against the
    // lower limit and must leave the zoom there.
    for (int i = 0; i < 400; ++i)
        v = wheel_zoom(v, -120, 10, 10, w, h);
    EXPECT_DOUBLE_EQ(v.zoom, 0.1);
    // A stored zoom of 0 gives no NaN pan.
    const ViewState zero = wheel_zoom({0, 3, 4}, 120, 10, 10, w, h);
    EXPECT_FALSE(std::isnan(zero.pan_x));
    // Zero times any factor stays zero, so it is the lower limit that brings the view back to a
    // usable zoom.
    EXPECT_DOUBLE_EQ(zero.zoom, 0.1);
}

// The click threshold is taken per axis, not along the diagonal: (96.5, 103.5) is 3.5 px off on
// both axes, almost 5 px in a straight line, and still a click. Reaching 4 px on one axis makes it
// a drag.
TEST(WizardRulesTest, DragPanAndClickThreshold)
{
    struct Case { double px, py, x, y; bool click; double pan_x, pan_y; };
    const Case cases[] = {
        {100, 100, 100, 100, true, 10, 20},
        {100, 100, 103, 97, true, 13, 17},    // 3 px still picks, and pans
        {100, 100, 104, 100, false, 14, 20},  // 4 px is a drag
        {100, 100, 100, 95.5, false, 10, 15.5},
        {100, 100, 96.5, 103.5, true, 6.5, 23.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_click(c.px, c.py, c.x, c.y), c.click) << c.x << "," << c.y;
        // The pan is the one held at the press plus the whole distance since then: 10 + (103 -
        // 100) gives 13, and 20 + (97 - 100) gives 17. It is worked out for clicks as well, so a
        // click with a small slip also shifts the view.
        const ViewState pan = drag_pan({1, 10, 20}, c.px, c.py, c.x, c.y);
        EXPECT_DOUBLE_EQ(pan.pan_x, c.pan_x);
        EXPECT_DOUBLE_EQ(pan.pan_y, c.pan_y);
    }
}

// Position and size are both multiplied by the scale, so 100 of 600 at 1.5 becomes 150 of 900 and
// the relative place is kept. The scale goes along in the request, and the two flags come through
// unchanged. The inputs were chosen to multiply exactly in binary, which lets whole requests be
// compared with ==.
TEST(WizardRulesTest, ClickRequestIsInPhysicalPixels)
{
    struct Case { double x, y, w, h, s; ClickRequest out; };
    const Case cases[] = {
        {100, 40, 600, 400, 1.5, {150, 60, 900, 600, 1.5, true, false}},
        {100, 40, 600, 400, 1.0, {100, 40, 600, 400, 1.0, true, false}},
        {0.5, 3, 10, 20, 2.0, {1, 6, 20, 40, 2.0, true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(click_request(c.x, c.y, c.w, c.h, c.s, true, false), c.out);
}

} // namespace
} // namespace kl::ui::wizard
