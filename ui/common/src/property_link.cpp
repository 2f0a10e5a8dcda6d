/*
 * Writes a property by name through QQmlProperty; a null target gives false silently, a missing or
 * read-only property gives false with a warning.
 */
#include "property_link.h"

#include <QQmlProperty>

namespace kl::ui {

bool PropertyLink::write(QObject* target, const QString& name, const QVariant& value) const {
  if (!target)
    return false;
  QQmlProperty property(target, name);
  if (!property.isValid() || !property.isWritable()) {
    qWarning("PropertyLink: %s has no writable property \"%s\"",
             target->metaObject()->className(), qPrintable(name));
    return false;
  }
  return property.write(value);
}

} // namespace kl::ui
