// The state file of uishot: which component to render, at what size, and a set
// of named states, each a small map of property values.
//
// {
//   "component": "PushButton",            a type of Kestraline.Common, or
//   "qml": "scene.qml",                   a QML file, relative to the state file
//   "size": [200, 60],                    optional; else the item's own size + margin
//   "margin": 12,                         optional, space around the item (rings show)
//   "themes": ["light", "dark"],          optional, the default
//   "states": {
//     "default": { "properties": { "label": "Open log file" } },
//     "focused": { "properties": {...}, "focus": "focus_scope",
//                  "hover": "objectName", "press": "objectName", "clock": 850,
//                  "objects": { "objectName": { "property": value } } }
//   }
// }
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <expected>
#include <optional>
#include <vector>

namespace uishot {

struct State {
  QString name;
  QVariantMap properties;
  QVariantMap objects; // objectName -> map of property values
  QString focus;       // objectName of the item that gets Tab focus
  QString hover;       // objectName of the item the pointer rests on
  QString press;       // objectName of the item the pointer holds down
  std::optional<double> clock; // ms on the shared UI clock
};

struct Scene {
  QString component;
  QUrl qml;
  std::optional<QSize> size;
  int margin = 12;
  QStringList themes{"light", "dark"};
  std::vector<State> states;
};

// Reads a state file; `base` resolves a relative "qml" path.
std::expected<Scene, QString> parse_scene(const QByteArray& json, const QUrl& base);
std::expected<Scene, QString> load_scene(const QString& path);

} // namespace uishot
