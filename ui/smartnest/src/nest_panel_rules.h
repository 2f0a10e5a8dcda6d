// The Varov Azar panel's texts and view arithmetic that must not depend on
// JavaScript's number printing: the zoom steps and the zoom text, the labels of the
// move and rotate buttons, the status indicator, and the texts that fall back to a
// fixed sentence when the main window has written nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui::smartnest {

inline constexpr double kMinZoom = 1.0;
inline constexpr double kMaxZoom = 10.0;

double zoom_in(double zoom);
double zoom_out(double zoom);
// One wheel event of `delta` logical pixels (positive zooms in).
double wheel_zoom(double zoom, double delta);
// zoom x 100 rounded half away from zero, then "%".
QString zoom_text(double zoom);

// "← 1 mm", or "← .05 in" for any unit index other than 0.
QString move_left_label(double unit_index);
// "Rotation fixed" for a zero step, else "Rotate 90°".
QString rotate_label(double step);

// The status indicator: 0 optimising, 1 optimise again, 2 validated, 3 ready.
int status_state(bool optimising, bool has_layout, bool stale);
QString status_text(int state);

// The optimiser status and the latest message, one per line when both are set.
QString footer_text(const QString& optimiser_status, const QString& status_message);
// The preview card's length line and the tile's figure.
QString length_line(const QString& length_text);
QString figure_text(const QString& value);
QString subtitle_text(const QString& media_usage_text);
QString cost_note_text(const QString& layout_lengths_text);
QString edit_notice_text(const QString& design_name);
QString width_label(int unit_index);
// The name line of a queued design's card.
QString design_name_text(const QString& name, bool editing);

class NestRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static double zoom_in(double zoom) { return smartnest::zoom_in(zoom); }
    Q_INVOKABLE static double zoom_out(double zoom) { return smartnest::zoom_out(zoom); }
    Q_INVOKABLE static double wheel_zoom(double zoom, double delta) { return smartnest::wheel_zoom(zoom, delta); }
    Q_INVOKABLE static QString zoom_text(double zoom) { return smartnest::zoom_text(zoom); }
    Q_INVOKABLE static QString move_left_label(double unit) { return smartnest::move_left_label(unit); }
    Q_INVOKABLE static QString rotate_label(double step) { return smartnest::rotate_label(step); }
    Q_INVOKABLE static int status_state(bool optimising, bool has_layout, bool stale)
    {
        return smartnest::status_state(optimising, has_layout, stale);
    }
    Q_INVOKABLE static QString status_text(int state) { return smartnest::status_text(state); }
    Q_INVOKABLE static QString footer_text(const QString& a, const QString& b) { return smartnest::footer_text(a, b); }
    Q_INVOKABLE static QString length_line(const QString& t) { return smartnest::length_line(t); }
    Q_INVOKABLE static QString figure_text(const QString& t) { return smartnest::figure_text(t); }
    Q_INVOKABLE static QString subtitle_text(const QString& t) { return smartnest::subtitle_text(t); }
    Q_INVOKABLE static QString cost_note_text(const QString& t) { return smartnest::cost_note_text(t); }
    Q_INVOKABLE static QString edit_notice_text(const QString& t) { return smartnest::edit_notice_text(t); }
    Q_INVOKABLE static QString width_label(int unit) { return smartnest::width_label(unit); }
    Q_INVOKABLE static QString design_name_text(const QString& name, bool editing)
    {
        return smartnest::design_name_text(name, editing);
    }
};

} // namespace kl::ui::smartnest
