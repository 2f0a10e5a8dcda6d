// Texts of the shared panel parts that the program, not QML, formats: the count
// of shapes picked for an ink.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// "No shapes picked", "1 shape", otherwise the plain decimal count and " shapes".
QString shape_count_text(int count);

class PanelRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  Q_INVOKABLE QString shape_count_text(int count) const { return kl::ui::shape_count_text(count); }
};

} // namespace kl::ui
