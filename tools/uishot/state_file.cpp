/*
 * Turns the JSON of a state file into a Scene, or into a message for the user. load_scene reads
 * the file and passes its bytes and location to parse_scene, which checks the top level and hands
 * each entry of "states" to parse_state. The first mistake ends the parse, so a caller never gets
 * a half-filled Scene. Whether component types and object names exist is not checked here; that
 * shows when rendering.
 */
#include "state_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace uishot {

namespace {

std::expected<State, QString> parse_state(const QString& name, const QJsonValue& value) {
  if (!value.isObject())
    return std::unexpected(QStringLiteral("State \"%1\" must be an object.").arg(name));
  // Unknown keys are refused so that a slip such as "focused" for "focus" is reported and does not
  // just yield a picture without focus.
  static const QSet<QString> known{"properties", "objects", "focus", "hover", "press", "clock"};
  const QJsonObject o = value.toObject();
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!known.contains(it.key()))
      return std::unexpected(
          QStringLiteral("State \"%1\" has an unknown key \"%2\".").arg(name, it.key()));
  State s;
  s.name = name;
  s.properties = o.value("properties").toObject().toVariantMap();
  s.objects = o.value("objects").toObject().toVariantMap();
  s.focus = o.value("focus").toString();
  s.hover = o.value("hover").toString();
  s.press = o.value("press").toString();
  // Presence is tested apart from the value because 0 is a valid time, while no clock at all
  // leaves the optional empty.
  if (o.contains("clock")) {
    if (!o.value("clock").isDouble())
      return std::unexpected(QStringLiteral("State \"%1\": \"clock\" must be a number.").arg(name));
    s.clock = o.value("clock").toDouble();
  }
  return s;
}

} // namespace

std::expected<Scene, QString> parse_scene(const QByteArray& json, const QUrl& base) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return std::unexpected(QStringLiteral("The state file is not valid JSON: %1 (at byte %2).")
                               .arg(error.errorString())
                               .arg(error.offset));
  if (!doc.isObject())
    return std::unexpected(QStringLiteral("The state file must hold one JSON object."));
  const QJsonObject o = doc.object();
  static const QSet<QString> known{"component", "qml", "size", "margin", "themes", "states"};
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!known.contains(it.key()))
      return std::unexpected(QStringLiteral("The state file has an unknown key \"%1\".").arg(it.key()));

  Scene scene;
  scene.component = o.value("component").toString();
  // Resolved only when given: resolving an empty address returns the base itself, which would make
  // "qml" look set.
  if (o.contains("qml"))
    scene.qml = base.resolved(QUrl(o.value("qml").toString()));
  // The two sides are equal when both are given or both are missing, the two cases to refuse.
  if (scene.component.isEmpty() == scene.qml.isEmpty())
    return std::unexpected(QStringLiteral("Give exactly one of \"component\" and \"qml\"."));
  if (o.contains("size")) {
    const QJsonArray a = o.value("size").toArray();
    // toInt gives 0 for anything but a whole number, so ["a", 60] and [200.5, 60] fail here as
    // well.
    if (a.size() != 2 || a[0].toInt() <= 0 || a[1].toInt() <= 0)
      return std::unexpected(QStringLiteral("\"size\" must be two positive whole numbers."));
    scene.size = QSize(a[0].toInt(), a[1].toInt());
  }
  scene.margin = o.value("margin").toInt(12);
  if (o.contains("themes")) {
    // The defaults are dropped first, so the listed themes replace them and are not added to them.
    scene.themes.clear();
    for (const auto& t : o.value("themes").toArray()) {
      const QString name = t.toString();
      if (name != "light" && name != "dark")
        return std::unexpected(QStringLiteral("Unknown theme \"%1\": use light or dark.").arg(name));
      scene.themes.push_back(name);
    }
  }
  const QJsonObject states = o.value("states").toObject();
  // A missing key, a value that is no object and an empty object all end here.
  if (states.isEmpty())
    return std::unexpected(QStringLiteral("The state file names no states."));
  // QJsonObject keeps its keys sorted, so states come in key order, not in the order of the file.
  for (auto it = states.begin(); it != states.end(); ++it) {
    auto state = parse_state(it.key(), it.value());
    if (!state)
      return std::unexpected(state.error());
    scene.states.push_back(std::move(*state));
  }
  return scene;
}

std::expected<Scene, QString> load_scene(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::unexpected(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
  // The base is the file, not its folder: resolving replaces the last path segment, so "Sheet.qml"
  // beside /scenes/x.json becomes /scenes/Sheet.qml.
  return parse_scene(file.readAll(), QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

} // namespace uishot
