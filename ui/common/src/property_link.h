// Writes a named property of another object from QML. The two-way links of the
// segmented choice and the check rows go through here: a computed property name
// on a `var` was not written reliably by compiled QML bindings in this Qt.
#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

class PropertyLink : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  // True when `target` has a writable property `name` that took `value`.
  Q_INVOKABLE bool write(QObject* target, const QString& name, const QVariant& value) const;
};

} // namespace kl::ui
