#include "common_module.h"

#include "accessible_control.h"

#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>
#include <QQmlEngine>

#include <memory>

// Every user of the module calls add_common_import_path, so this unit is always
// linked and the static plugin is registered once.
Q_IMPORT_QML_PLUGIN(Kestraline_CommonPlugin)

namespace kl::ui {

void add_common_import_path(QQmlEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  install_accessible_controls();
}

QObject* common_singleton(QQmlEngine& engine, const QString& name) {
  // Singletons written in QML are registered only once an import resolves them,
  // so ask the engine through a one-line component.
  QQmlComponent component(&engine);
  component.setData(QStringLiteral("import QtQml\nimport Kestraline.Common\n"
                                   "QtObject { readonly property QtObject value: %1 }\n")
                        .arg(name)
                        .toUtf8(),
                    QUrl(QStringLiteral("qrc:/kl/singleton.qml")));
  std::unique_ptr<QObject> probe(component.create());
  if (!probe)
    qWarning("Kestraline.Common singleton %s: %s", qPrintable(name), qPrintable(component.errorString()));
  return probe ? probe->property("value").value<QObject*>() : nullptr;
}

} // namespace kl::ui
