/*
 * Decides what the wizard page shows and allows from the step number and a few flags, and computes
 * the zoom and pan that wheel and drag gestures lead to. The free functions keep no state, so a
 * result depends on the arguments alone. The WizardRules methods pass their arguments on to the
 * free function of the same name and turn struct results into maps for QML. Steps are doubles:
 * equality goes through same_step(), and several range checks are paired with it so that a value a
 * hair off a whole number still counts as that step.
 */
#include "wizard_rules.h"

#include <algorithm>
#include <cmath>

namespace kl::ui::wizard {

namespace {
constexpr double step_tolerance = 0.000001;
constexpr double min_zoom = 0.1;
constexpr double max_zoom = 64.0;
// Zoom factor for one unit of delta, raised to the delta: 120 gives about 1.35 and -120 its
// inverse, about 0.74, so equal turns in and out cancel unless a zoom limit cuts in.
constexpr double zoom_per_delta = 1.0025;
constexpr double click_slop = 4.0;
} // namespace

bool same_step(double step, double value) { return std::fabs(step - value) < step_tolerance; }

QString heading_text(double step)
{
    if (same_step(step, 0))
        return QStringLiteral("Let\u2019s prepare your artwork.");
    if (same_step(step, 1))
        return QStringLiteral("What would you like to do?");
    if (same_step(step, 2))
        return QStringLiteral("Make it yours.");
    if (same_step(step, 3))
        return QStringLiteral("Check your finished artwork.");
    // Step 4 ends here, and so does a value that matches no step above, such as 1.5.
    return QStringLiteral("Ready to save.");
}

QString subtitle_text(double step)
{
    if (same_step(step, 0))
        return QStringLiteral("Start with an image or an existing design.");
    if (same_step(step, 1))
        return QStringLiteral("Choose the result you need. We\u2019ll set up the layers for you.");
    if (same_step(step, 2))
        return QStringLiteral("A few simple adjustments, with a live preview.");
    if (same_step(step, 3))
        return QStringLiteral("Inspect each layer. These switches only change what you see.");
    return QStringLiteral("Save a production file or send it to your print-and-cut folder.");
}

QString caption_text(double step, bool subject_selection_active)
{
    // Tested first, because on step 2 the next condition holds as well and would give the live
    // preview caption.
    if (subject_selection_active)
        return QStringLiteral("CLICK YOUR SUBJECT");
    if (step > 1)
        return QStringLiteral("LIVE PREVIEW");
    return QStringLiteral("YOUR ORIGINAL ARTWORK");
}

QString hint_text(double step)
{
    if (same_step(step, 0))
        return QString();
    if (same_step(step, 1))
        return QStringLiteral("Pick what you want to make. You can come back and change it at any time.");
    return QStringLiteral("Scroll to zoom \u00b7 Drag to move \u00b7 Double-click to fit");
}

QString next_text(double step)
{
    if (same_step(step, 2))
        return QStringLiteral("Preview artwork");
    if (same_step(step, 3))
        return QStringLiteral("Continue to export");
    // Step 4 would get this label too, but children() gives that step no next button.
    return QStringLiteral("Next");
}

int pill_state(int index, double step)
{
    // The tolerant test comes before the comparison, so a step of 2.0000001 makes index 2 current
    // rather than done. With step 2, index 1 gives 1 and index 3 gives 2.
    if (same_step(step, index))
        return 0;
    return step > index ? 1 : 2;
}

QString pill_text(int index, const QString& label)
{
    return QString::number(index + 1) + QStringLiteral("  ") + label;
}

bool next_enabled(const NextInputs& in)
{
    if (in.working || in.subject_selection_active)
        return false;
    if (same_step(in.step, 0))
        return in.document_ready;
    // The default job_type of -1 keeps the button off until a type of 0 or more is set.
    if (same_step(in.step, 1))
        return in.job_type >= 0 && in.document_ready;
    return in.job_ready;
}

bool back_enabled(double step, bool working, bool subject_selection_active)
{
    return (step >= 1 || same_step(step, 1)) && !working && !subject_selection_active;
}

Children children(const ChildInputs& in)
{
    const double s = in.step;
    Children c;
    c.import_drop_zone = same_step(s, 0);
    c.job_choice_panel = same_step(s, 1);
    // Step 2 has two faces, and the subject selection flag picks exactly one of them.
    c.smart_select_step = same_step(s, 2) && in.subject_selection_active;
    c.prepare_step = same_step(s, 2) && !in.subject_selection_active;
    c.preview_step = same_step(s, 3);
    c.export_step = same_step(s, 4);
    const bool from_prepare = s >= 2 || same_step(s, 2);
    // This row drops out on step 4, while the two rows below can stay there.
    c.note_row1 = from_prepare && !same_step(s, 4);
    c.note_row2 = from_prepare && !in.cut_line_note.isEmpty() && in.cut_line_note_flagged;
    c.note_row3 = from_prepare && in.bleed_mm > 0 && in.job_type != 0;
    c.busy_panel = (in.busy || in.smart_select_busy) && !in.subject_selection_active;
    c.note_row4 = !in.alert_text.isEmpty();
    // A value just under 4 still passes s < 4, so same_step() removes it; the next button and the
    // prepare-another button therefore never exist together.
    c.next_button = s < 4 && !same_step(s, 4);
    c.prepare_another_button = same_step(s, 4);
    return c;
}

bool canvas_picking(double step, bool subject_selection_active, bool bg_remove)
{
    return same_step(step, 2) && (subject_selection_active || bg_remove);
}

bool canvas_image_visible(double step, bool preview_ready, bool has_artwork)
{
    return (step >= 2 || same_step(step, 2)) ? preview_ready : has_artwork;
}

bool render_from_preview(double step, bool subject_selection_active)
{
    // A step of 1.0000001 is greater than 1 but still means the job choice, hence the second test.
    return step > 1 && !same_step(step, 1) && !subject_selection_active;
}

ViewState wheel_zoom(const ViewState& now, double delta, double mx, double my, double w, double h)
{
    double next = std::pow(zoom_per_delta, delta) * now.zoom;
    // The limits apply before the pan is computed: at a limit next equals the current zoom, the
    // formula below gives back the old pan, and further scrolling does not shift the image.
    next = std::min(next, max_zoom);
    next = std::max(next, min_zoom);
    // The pointer is measured from the canvas centre, the origin the pan formula works from.
    const double ax = mx - w * 0.5;
    const double ay = my - h * 0.5;
    // A zoom of 0 (never set by the view, but a stored value could hold it) would
    // divide by zero: keep the pan then rather than writing NaN back.
    if (now.zoom == 0)
        return {next, now.pan_x, now.pan_y};
    // (ax - pan_x) / zoom is the image point under the pointer, and the new pan puts it back at
    // ax. From zoom 1, pan 0 and ax 100, a next of 2 gives pan 100 - 2 * 100 = -100, and the point
    // lands at 2 * 100 - 100 = 100 again.
    return {next, ax - next * (ax - now.pan_x) / now.zoom, ay - next * (ay - now.pan_y) / now.zoom};
}

ViewState drag_pan(const ViewState& at_press, double press_x, double press_y, double x, double y)
{
    return {at_press.zoom, at_press.pan_x + (x - press_x), at_press.pan_y + (y - press_y)};
}

bool is_click(double press_x, double press_y, double x, double y)
{
    // Each axis is tested alone and strictly: a travel of (3, 3) is a click although it is over 4
    // px long, and (4, 0) is not.
    return std::fabs(x - press_x) < click_slop && std::fabs(y - press_y) < click_slop;
}

ClickRequest click_request(double x, double y, double w, double h, double scale, bool control,
                           bool shift)
{
    return {x * scale, y * scale, w * scale, h * scale, scale, control, shift};
}

bool WizardRules::next_enabled(double step, bool working, bool subject, bool document_ready,
                               int job_type, bool job_ready)
{
    // The braces fill NextInputs by position, so the order must follow the struct; two swapped
    // bools would still compile.
    return wizard::next_enabled({step, working, subject, document_ready, job_type, job_ready});
}

QVariantMap WizardRules::children(double step, bool subject, bool busy, bool smart_select_busy,
                                  const QString& cut_line_note, bool cut_line_note_flagged,
                                  double bleed_mm, int job_type, const QString& alert_text)
{
    const Children c = wizard::children({step, subject, busy, smart_select_busy, cut_line_note,
                                         cut_line_note_flagged, bleed_mm, job_type, alert_text});
    // Entries are written out by hand, so a field added to Children reaches QML only with its own
    // line here.
    return {{QStringLiteral("import_drop_zone"), c.import_drop_zone},
            {QStringLiteral("job_choice_panel"), c.job_choice_panel},
            {QStringLiteral("smart_select_step"), c.smart_select_step},
            {QStringLiteral("prepare_step"), c.prepare_step},
            {QStringLiteral("preview_step"), c.preview_step},
            {QStringLiteral("export_step"), c.export_step},
            {QStringLiteral("note_row1"), c.note_row1},
            {QStringLiteral("note_row2"), c.note_row2},
            {QStringLiteral("note_row3"), c.note_row3},
            {QStringLiteral("busy_panel"), c.busy_panel},
            {QStringLiteral("note_row4"), c.note_row4},
            {QStringLiteral("next_button"), c.next_button},
            {QStringLiteral("prepare_another_button"), c.prepare_another_button}};
}

QVariantMap WizardRules::wheel_zoom(double zoom, double pan_x, double pan_y, double delta,
                                    double mx, double my, double w, double h)
{
    const ViewState v = wizard::wheel_zoom({zoom, pan_x, pan_y}, delta, mx, my, w, h);
    return {{QStringLiteral("zoom"), v.zoom}, {QStringLiteral("pan_x"), v.pan_x},
            {QStringLiteral("pan_y"), v.pan_y}};
}

QVariantMap WizardRules::drag_pan(double pan_x, double pan_y, double press_x, double press_y,
                                  double x, double y)
{
    // drag_pan() hands the zoom through unchanged and the map leaves it out, so the 1 is only a
    // filler.
    const ViewState v = wizard::drag_pan({1, pan_x, pan_y}, press_x, press_y, x, y);
    return {{QStringLiteral("pan_x"), v.pan_x}, {QStringLiteral("pan_y"), v.pan_y}};
}

QVariantMap WizardRules::click_request(double x, double y, double w, double h, double scale,
                                       bool control, bool shift)
{
    const ClickRequest r = wizard::click_request(x, y, w, h, scale, control, shift);
    return {{QStringLiteral("x"), r.x},         {QStringLiteral("y"), r.y},
            {QStringLiteral("width"), r.width}, {QStringLiteral("height"), r.height},
            {QStringLiteral("scale"), r.scale}, {QStringLiteral("control"), r.control},
            {QStringLiteral("shift"), r.shift}};
}

} // namespace kl::ui::wizard
