// Texts of the panel parts that the program, not QML, formats: the count of
// shapes picked for an ink, the line editor's Delete button and the Smart Select
// mask options' values.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// "No shapes picked", "1 shape", otherwise the plain decimal count and " shapes".
QString shape_count_text(int count);

// "Delete" for no or one selected cut line, else "Delete " and the plain count.
QString delete_cut_lines_text(int selected);

// "Off" up to 0.001 %, else "≤ ", the percentage rounded to two decimals in its
// shortest form, and "% of subject".
QString fill_holes_text(double percent);

// The value rounded to a whole number (halves away from zero) and " px".
QString whole_px_text(double px);

class PanelRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  Q_INVOKABLE QString shape_count_text(int count) const { return kl::ui::shape_count_text(count); }
  Q_INVOKABLE QString delete_cut_lines_text(int selected) const {
    return kl::ui::delete_cut_lines_text(selected);
  }
  Q_INVOKABLE QString fill_holes_text(double percent) const { return kl::ui::fill_holes_text(percent); }
  Q_INVOKABLE QString whole_px_text(double px) const { return kl::ui::whole_px_text(px); }
};

} // namespace kl::ui
