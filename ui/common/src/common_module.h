// Set-up of a QML engine that uses the shared components.
#pragma once

class QObject;
class QQmlEngine;
class QString;

namespace kl::ui {

// Adds the import path under which Kestraline.Common (and the other static UI
// modules) are found, and installs the accessibility of our buttons and tabs.
void add_common_import_path(QQmlEngine& engine);

// The engine's instance of a singleton of Kestraline.Common ("Theme", "UiClock"),
// for program code that sets the theme at start-up; nullptr if it cannot be made.
QObject* common_singleton(QQmlEngine& engine, const QString& name);

} // namespace kl::ui
