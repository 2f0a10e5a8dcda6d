// The Wizard page's rules that decide texts, enabled states, which children exist
// and how the canvas gestures move zoom and pan. Plain functions, so tests read as
// tables; WizardRules exposes them to QML.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::wizard {

// Steps compare in floating point, equal within 0.000001.
bool same_step(double step, double value);

QString heading_text(double step);
QString subtitle_text(double step);
QString caption_text(double step, bool subject_selection_active);
// Empty on the Import step: the drop zone itself invites the file.
QString hint_text(double step);
QString next_text(double step);

// 0 current, 1 done, 2 upcoming.
int pill_state(int index, double step);
QString pill_text(int index, const QString& label);

struct NextInputs {
    double step = 0;
    bool working = false;
    bool subject_selection_active = false;
    bool document_ready = false;
    int job_type = -1;
    bool job_ready = false;
};
bool next_enabled(const NextInputs& in);
bool back_enabled(double step, bool working, bool subject_selection_active);

// Which conditional children of the step column and footer exist.
struct ChildInputs {
    double step = 0;
    bool subject_selection_active = false;
    bool busy = false;
    bool smart_select_busy = false;
    QString cut_line_note;
    bool cut_line_note_flagged = false;
    double bleed_mm = 0;
    int job_type = -1;
    QString alert_text;
};
struct Children {
    bool import_drop_zone = false;
    bool job_choice_panel = false;
    bool smart_select_step = false;
    bool prepare_step = false;
    bool preview_step = false;
    bool export_step = false;
    bool note_row1 = false;
    bool note_row2 = false;
    bool note_row3 = false;
    bool busy_panel = false;
    bool note_row4 = false;
    bool next_button = false;
    bool prepare_another_button = false;
    bool operator==(const Children&) const = default;
};
Children children(const ChildInputs& in);

bool canvas_picking(double step, bool subject_selection_active, bool bg_remove);
bool canvas_image_visible(double step, bool preview_ready, bool has_artwork);
// The image comes from renderer "c" (the prepared preview) past the job choice,
// outside subject selection; otherwise from renderer "a" (the original).
bool render_from_preview(double step, bool subject_selection_active);

struct ViewState {
    double zoom = 1;
    double pan_x = 0;
    double pan_y = 0;
    bool operator==(const ViewState&) const = default;
};
// One wheel step of delta d with the pointer at (mx, my) in a w x h canvas: the
// point under the pointer stays in place.
ViewState wheel_zoom(const ViewState& now, double delta, double mx, double my, double w, double h);
// Pan while dragging: the pan at the press plus the pointer's travel.
ViewState drag_pan(const ViewState& at_press, double press_x, double press_y, double x, double y);
// A release counts as a click only when it stays under 4 px from the press on both axes.
bool is_click(double press_x, double press_y, double x, double y);

struct ClickRequest {
    double x = 0, y = 0, width = 0, height = 0, scale = 1;
    bool control = false, shift = false;
    bool operator==(const ClickRequest&) const = default;
};
ClickRequest click_request(double x, double y, double w, double h, double scale, bool control,
                           bool shift);

class WizardRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static bool same_step(double step, double value) { return wizard::same_step(step, value); }
    Q_INVOKABLE static QString heading(double step) { return heading_text(step); }
    Q_INVOKABLE static QString subtitle(double step) { return subtitle_text(step); }
    Q_INVOKABLE static QString caption(double step, bool subject) { return caption_text(step, subject); }
    Q_INVOKABLE static QString hint(double step) { return hint_text(step); }
    Q_INVOKABLE static QString next_label(double step) { return next_text(step); }
    Q_INVOKABLE static int pill_state(int index, double step) { return wizard::pill_state(index, step); }
    Q_INVOKABLE static QString pill_text(int index, const QString& label) { return wizard::pill_text(index, label); }
    Q_INVOKABLE static bool next_enabled(double step, bool working, bool subject, bool document_ready,
                                         int job_type, bool job_ready);
    Q_INVOKABLE static bool back_enabled(double step, bool working, bool subject)
    {
        return wizard::back_enabled(step, working, subject);
    }
    // The children table as a map of names to booleans.
    Q_INVOKABLE static QVariantMap children(double step, bool subject, bool busy, bool smart_select_busy,
                                            const QString& cut_line_note, bool cut_line_note_flagged,
                                            double bleed_mm, int job_type, const QString& alert_text);
    Q_INVOKABLE static bool canvas_picking(double step, bool subject, bool bg_remove)
    {
        return wizard::canvas_picking(step, subject, bg_remove);
    }
    Q_INVOKABLE static bool canvas_image_visible(double step, bool preview_ready, bool has_artwork)
    {
        return wizard::canvas_image_visible(step, preview_ready, has_artwork);
    }
    Q_INVOKABLE static bool render_from_preview(double step, bool subject)
    {
        return wizard::render_from_preview(step, subject);
    }
    // {zoom, pan_x, pan_y} after one wheel step.
    Q_INVOKABLE static QVariantMap wheel_zoom(double zoom, double pan_x, double pan_y, double delta,
                                              double mx, double my, double w, double h);
    Q_INVOKABLE static QVariantMap drag_pan(double pan_x, double pan_y, double press_x,
                                            double press_y, double x, double y);
    // {x, y, width, height, scale, control, shift} of a canvas click.
    Q_INVOKABLE static QVariantMap click_request(double x, double y, double w, double h,
                                                 double scale, bool control, bool shift);
    Q_INVOKABLE static bool is_click(double press_x, double press_y, double x, double y)
    {
        return wizard::is_click(press_x, press_y, x, y);
    }
};

} // namespace kl::ui::wizard
