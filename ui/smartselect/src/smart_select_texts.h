// The computed texts of the Wizard's Smart Select step: the settings summary with
// the cut-line smoothing to a tenth of a millimetre and the hole filling to a
// hundredth of a percent, both halves away from zero and written in their shortest
// form with the toolkit's decimal separator. One helper, so JavaScript's rounding
// and number printing never decide a text.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// round(value × scale) / scale in double precision, halves away from zero, written
// as the shortest text that reads back to the same 32-bit float (no exponent, no
// trailing zeros, never "-0"); `decimal_point` takes the full stop's place.
QString rounded_number_text(double value, double scale, const QString& decimal_point = QStringLiteral("."));

// "Cut line smoothing: 1.3 mm · Fill small holes: 0.13% of subject".
QString settings_summary_text(double cut_smooth_mm, double fill_pct,
                              const QString& decimal_point = QStringLiteral("."));

class SmartSelectTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;

  // The summary with the current locale's decimal separator.
  Q_INVOKABLE QString settings_summary(double cut_smooth_mm, double fill_pct) const;
};

} // namespace kl::ui
