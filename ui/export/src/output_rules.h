// The numbers the export panel and the output bar show or place by rule: the zoom
// readout's percentage and the colour swatch grid's cells, exposed to QML as the
// OutputRules singleton so that rounding never depends on JavaScript.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// The zoom readout: the factor times 100, rounded half away from zero, then "%".
QString zoom_percent_text(double zoom);
// Height of the swatch grid for n colours: ceil(n / 11) rows of 25 px.
int swatch_grid_height(int count);
// Top-left corner of swatch i: column i mod 11 on a 26 px pitch, row i / 11 on 25 px.
int swatch_x(int index);
int swatch_y(int index);

class OutputRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString zoom_percent(double zoom) const { return zoom_percent_text(zoom); }
    Q_INVOKABLE int swatch_grid_height(int count) const { return kl::ui::swatch_grid_height(count); }
    Q_INVOKABLE int swatch_x(int index) const { return kl::ui::swatch_x(index); }
    Q_INVOKABLE int swatch_y(int index) const { return kl::ui::swatch_y(index); }
};

} // namespace kl::ui
