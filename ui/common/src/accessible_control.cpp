#include "accessible_control.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace kl::ui {

namespace {

QString kind_of(const QObject* object) { return object->property("kl_a11y").toString(); }

// Whether QML marked the item `Accessible.ignored` (its attached object is a
// child of the item).
bool ignored(const QQuickItem* item) {
  for (const QObject* child : item->children())
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
      return child->property("ignored").toBool();
  return false;
}

// The accessible descendants of `item` that stand directly under it: children
// without an interface of their own, or ignored ones, are looked through.
void collect_children(QQuickItem* item, QList<QAccessibleInterface*>& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible())
      continue;
    QAccessibleInterface* iface = ignored(child) ? nullptr : QAccessible::queryAccessibleInterface(child);
    if (iface)
      out.push_back(iface);
    else
      collect_children(child, out);
  }
}

class ControlInterface : public QAccessibleObject, public QAccessibleActionInterface {
public:
  explicit ControlInterface(QQuickItem* item) : QAccessibleObject(item) {}

  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
  bool is_tab() const { return kind_of(object()) == QLatin1String("tab"); }
  bool is_checkbox() const { return kind_of(object()) == QLatin1String("checkbox"); }
  // An item may report itself disabled while it stays enabled for the pointer.
  bool enabled() const {
    const QVariant own = item()->property("kl_a11y_enabled");
    return item()->isEnabled() && (!own.isValid() || own.toBool());
  }

  QWindow* window() const override { return item()->window(); }

  QAccessibleInterface* parent() const override {
    for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem())
      if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(up))
        return iface;
    return item()->window() ? QAccessible::queryAccessibleInterface(item()->window()) : nullptr;
  }
  QList<QAccessibleInterface*> children() const {
    QList<QAccessibleInterface*> out;
    collect_children(item(), out);
    return out;
  }
  QAccessibleInterface* child(int index) const override {
    const auto all = children();
    return index >= 0 && index < all.size() ? all[index] : nullptr;
  }
  int childCount() const override { return int(children().size()); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return int(children().indexOf(const_cast<QAccessibleInterface*>(child)));
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (QAccessibleInterface* c : children())
      if (c->rect().contains(x, y))
        return c;
    return nullptr;
  }

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? item()->property("kl_a11y_name").toString() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!item()->window())
      return {};
    const QPointF top_left = item()->mapToGlobal(QPointF(0, 0));
    return QRect(top_left.toPoint(), QSize(int(item()->width()), int(item()->height())));
  }

  QAccessible::Role role() const override {
    return is_tab() ? QAccessible::PageTab : is_checkbox() ? QAccessible::CheckBox : QAccessible::Button;
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    s.disabled = !enabled();
    s.invisible = !item()->isVisible() || !item()->window() || !item()->window()->isVisible();
    s.focusable = !is_tab() && !is_checkbox() && enabled();
    if (is_tab() || is_checkbox()) {
      s.checkable = true;
      s.checked = item()->property("kl_a11y_checked").toBool();
    }
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // The item's own function checks whether the control is enabled.
    if (name == pressAction())
      QMetaObject::invokeMethod(item(), "kl_a11y_press");
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

} // namespace

QAccessibleInterface* accessible_control_factory(const QString&, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item)
    return nullptr;
  const QString kind = kind_of(item);
  if (kind != QLatin1String("button") && kind != QLatin1String("tab") &&
      kind != QLatin1String("checkbox"))
    return nullptr;
  return new ControlInterface(item);
}

void install_accessible_controls() {
  static const bool installed = [] {
    QAccessible::installFactory(&accessible_control_factory);
    return true;
  }();
  (void)installed;
}

} // namespace kl::ui
