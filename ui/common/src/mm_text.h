// Millimetre texts of the cut-line and bleed settings: a length rounded to a
// tenth (halves away from zero) and written as the shortest text that reads back
// to the same 32-bit float, with the toolkit's decimal separator. One helper for
// every view, so JavaScript's rounding and number printing never decide a text.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// round(v × 10) / 10 in double precision, halves away from zero, of v taken as a
// 32-bit float; the result brought back to a 32-bit float.
float round_tenth(double mm);

// The rounded length as text: "-1", "0.3", "2", "-12"; never "-0". `decimal_point`
// takes the full stop's place.
QString mm_number_text(double mm, const QString& decimal_point = QStringLiteral("."));

class MmText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;

  // The stored value after a slider change: at most one decimal.
  Q_INVOKABLE double round_tenth(double mm) const;
  // The number alone, with the current locale's decimal separator.
  Q_INVOKABLE QString number(double mm) const;
  // "<number> mm" (offset and bleed have no other form).
  Q_INVOKABLE QString length(double mm) const;
  // "Off" below 0.05, else "<number> mm" (the smoothing).
  Q_INVOKABLE QString smoothing(double mm) const;
};

} // namespace kl::ui
