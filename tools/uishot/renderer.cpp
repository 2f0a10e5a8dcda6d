/*
 * Turns one state of a scene into one picture in a fixed order: set theme and clock, compile and
 * create the component, fill in nested objects, put it in a window, then focus, pointer, settle
 * and grab. The first failing step ends the call with a message in place of the image. Component,
 * object and window are made afresh in each call, but the theme and clock singletons belong to the
 * engine and keep their values between calls.
 */
#include "renderer.h"

#include <common_module.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace uishot {

namespace {

QObject* singleton(QQmlEngine& engine, const char* name) {
  return kl::ui::common_singleton(engine, QString::fromLatin1(name));
}

QString errors_of(const QQmlComponent& component) {
  QStringList lines;
  for (const auto& e : component.errors())
    lines << e.toString();
  return lines.join('\n');
}

// The root is tested first because findChild looks only at descendants. Null means no item of that
// name; a plain QObject with the name does not count.
QQuickItem* find_item(QObject* root, const QString& name) {
  if (root->objectName() == name)
    return qobject_cast<QQuickItem*>(root);
  return root->findChild<QQuickItem*>(name);
}

// Runs after creation, in key order, and stops at the first failure. Objects changed before that
// stay changed, which does no harm because the caller then discards the whole tree.
std::expected<void, QString> apply_objects(QObject* root, const QVariantMap& objects) {
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    QObject* target = root->objectName() == it.key() ? root : root->findChild<QObject*>(it.key());
    if (!target)
      return std::unexpected(QStringLiteral("No object named \"%1\".").arg(it.key()));
    const QVariantMap props = it.value().toMap();
    // setProperty returns false for a name the object does not declare, so a misspelt property is
    // reported here.
    for (auto p = props.begin(); p != props.end(); ++p)
      if (!target->setProperty(p.key().toUtf8().constData(), p.value()))
        return std::unexpected(
            QStringLiteral("\"%1\" has no writable property \"%2\".").arg(it.key(), p.key()));
  }
  return {};
}

} // namespace

std::expected<QImage, QString> render(QQmlEngine& engine, const Scene& scene, const State& state,
                                      bool dark, const std::function<void(QQuickItem*)>& inspect) {
  QObject* theme = singleton(engine, "Theme");
  QObject* clock = singleton(engine, "UiClock");
  if (!theme || !clock)
    return std::unexpected(QStringLiteral("Kestraline.Common is not available to the engine."));
  theme->setProperty("dark", dark);
  // Written in every call, also as false, since a state with a fixed clock would otherwise leave
  // it manual for the next state.
  clock->setProperty("manual", state.clock.has_value());
  if (state.clock)
    clock->setProperty("time", *state.clock);

  QQmlComponent component(&engine);
  if (scene.qml.isEmpty())
    component.setData(QStringLiteral("import QtQuick\nimport Kestraline.Common\n%1 {}\n")
                          .arg(scene.component)
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/uishot/scene.qml")));
  else
    component.loadUrl(scene.qml);
  // Imports over the network would load asynchronously; wait for them.
  for (int waited = 0; component.isLoading() && waited < 5000; waited += 10)
    QTest::qWait(10);
  // A component that is still loading after the wait of about five seconds ends here too, like one
  // with a syntax error.
  if (!component.isReady())
    return std::unexpected(errors_of(component));

  // The state's values are set before creation completes, so Component.onCompleted handlers
  // already see them. The caller owns the created object.
  std::unique_ptr<QObject> object(component.createWithInitialProperties(state.properties));
  if (!object)
    return std::unexpected(errors_of(component));
  if (auto applied = apply_objects(object.get(), state.objects); !applied)
    return std::unexpected(applied.error());

  // A Window renders itself; an Item goes into a view painted in the surface colour.
  std::unique_ptr<QQuickView> view;
  QQuickWindow* window = qobject_cast<QQuickWindow*>(object.get());
  QQuickItem* item = qobject_cast<QQuickItem*>(object.get());
  if (!window) {
    if (!item)
      return std::unexpected(QStringLiteral("The scene's root is neither an Item nor a Window."));
    view = std::make_unique<QQuickView>(&engine, nullptr);
    // Read after "dark" was set above, so the ground matches the theme being rendered.
    view->setColor(theme->property("surface").value<QColor>());
    auto* backdrop = view->contentItem();
    // This sets only the visual parent; `object` still owns the item. The view is declared later
    // and therefore destroyed first.
    item->setParentItem(backdrop);
    item->setPosition({double(scene.margin), double(scene.margin)});
    // A size given by the component or the state wins; the implicit size only fills in when there
    // is none.
    if (item->width() <= 0)
      item->setWidth(item->implicitWidth());
    if (item->height() <= 0)
      item->setHeight(item->implicitHeight());
    // An item 87.2 wide with margin 12 gives 88 + 24 = 112. A size from the scene is the whole
    // picture, margin included.
    const QSize size = scene.size.value_or(
        QSize(int(std::ceil(item->width())) + 2 * scene.margin,
              int(std::ceil(item->height())) + 2 * scene.margin));
    view->resize(size);
    window = view.get();
  } else if (scene.size) {
    // Margins do not apply to a window scene; without a size it keeps its own.
    window->resize(*scene.size);
  }
  window->show();
  if (!QTest::qWaitForWindowExposed(window))
    return std::unexpected(QStringLiteral("The offscreen window was never shown."));
  window->requestActivate();

  // For a window scene the name searches start at its content item, so the window's own objectName
  // is not found.
  QObject* root = item ? static_cast<QObject*>(item) : window->contentItem();
  if (!state.focus.isEmpty()) {
    QQuickItem* target = find_item(root, state.focus);
    if (!target)
      return std::unexpected(QStringLiteral("No item named \"%1\" to focus.").arg(state.focus));
    // The Tab reason lets controls that tell keyboard focus from mouse focus draw their focus
    // ring.
    target->forceActiveFocus(Qt::TabFocusReason);
  }
  for (const QString& name : {state.hover, state.press}) {
    if (name.isEmpty())
      continue;
    QQuickItem* target = find_item(root, name);
    if (!target)
      return std::unexpected(QStringLiteral("No item named \"%1\" for the pointer.").arg(name));
    const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // From a corner first: a move to where the pointer already rests (the same
    // spot in the previous theme's window) would not be delivered as a hover.
    QTest::mouseMove(window, QPoint(window->width() - 1, window->height() - 1));
    QTest::mouseMove(window, at);
    if (name == state.press)
      QTest::mousePress(window, Qt::LeftButton, {}, at);
  }
  // Let colour animations (90 and 120 ms) settle before the picture is taken.
  QTest::qWait(300);
  // Called before the grab, so whatever it changes in the scene shows in the picture.
  if (inspect)
    inspect(item ? item : window->contentItem());
  QImage image = window->grabWindow();
  // Released only after the grab, which needs the pressed look, and before the null check, so that
  // a failed grab does not leave the button down.
  if (!state.press.isEmpty())
    QTest::mouseRelease(window, Qt::LeftButton);
  if (image.isNull())
    return std::unexpected(QStringLiteral("The window could not be grabbed."));
  return image;
}

} // namespace uishot
