#include "accessible_control.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <charconv>
#include <cmath>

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

// Whether none of the item shows: outside the window, or cut away by a clipping
// ancestor (a control scrolled out of a clipped list). Assistive technology and
// tests must not take such a control's place for a spot to click.
bool shown_nowhere(const QQuickItem* item, const QQuickWindow& window) {
  QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  shown &= QRectF(0, 0, window.width(), window.height());
  for (const QQuickItem* p = item->parentItem(); p && !shown.isEmpty(); p = p->parentItem())
    if (p->clip())
      shown &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  return shown.isEmpty();
}

class ControlInterface : public QAccessibleObject,
                         public QAccessibleActionInterface,
                         public QAccessibleValueInterface {
public:
  explicit ControlInterface(QQuickItem* item) : QAccessibleObject(item) {}

  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
  bool is_tab() const { return kind_of(object()) == QLatin1String("tab"); }
  bool is_check_box() const { return kind_of(object()) == QLatin1String("checkbox"); }
  // An item may report itself disabled while it stays enabled for the pointer.
  bool enabled() const {
    const QVariant own = item()->property("kl_a11y_enabled");
    return item()->isEnabled() && (!own.isValid() || own.toBool());
  }
  // The checked state: kl_a11y_checked where the item declares it, else its `checked`.
  bool checked() const {
    const QVariant own = item()->property("kl_a11y_checked");
    return own.isValid() ? own.toBool() : item()->property("checked").toBool();
  }
  bool is_slider() const { return kind_of(object()) == QLatin1String("slider"); }
  bool is_combo_box() const { return kind_of(object()) == QLatin1String("combobox"); }
  // A choice list's popup, open while its entries are shown.
  bool expanded() const {
    const auto* popup = item()->property("popup").value<QObject*>();
    return popup && popup->property("visible").toBool();
  }
  double number(const char* name) const { return item()->property(name).toDouble(); }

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
    if (t == QAccessible::Value && is_slider()) {
      // The shortest text that reads back to the same float, unrounded.
      char buffer[64];
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, float(number("value")));
      return ec == std::errc{} ? QString::fromLatin1(buffer, end - buffer) : QString();
    }
    if (t == QAccessible::Value && is_combo_box())
      return item()->property("displayText").toString();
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
    if (is_tab())
      return QAccessible::PageTab;
    if (is_check_box())
      return QAccessible::CheckBox;
    if (is_slider())
      return QAccessible::Slider;
    if (is_combo_box())
      return QAccessible::ComboBox;
    return QAccessible::Button;
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    s.disabled = !enabled();
    s.invisible = !item()->isVisible() || !item()->window() || !item()->window()->isVisible();
    s.offscreen = !s.invisible && shown_nowhere(item(), *item()->window());
    // A check box of the toolkit takes the focus by Tab; one of our own drawing does not.
    s.focusable = !is_tab() && (!is_check_box() || item()->activeFocusOnTab()) && enabled();
    if (is_tab() || is_check_box()) {
      s.checkable = true;
      s.checked = checked();
    }
    if (is_combo_box()) {
      s.expandable = true;
      s.expanded = expanded();
      s.collapsed = !s.expanded;
      s.focusable = item()->activeFocusOnTab() && enabled();
    }
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface)
      return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::ValueInterface && is_slider())
      return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override {
    if (is_slider())
      return {increaseAction(), decreaseAction()};
    if (is_check_box())
      return {toggleAction(), pressAction()};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    // The item's own functions check whether the control is enabled.
    if (is_slider()) {
      if (name == increaseAction() || name == decreaseAction())
        QMetaObject::invokeMethod(item(), "kl_a11y_step", Q_ARG(QVariant, name == increaseAction() ? 1 : -1));
      return;
    }
    if (name == pressAction() || (is_check_box() && name == toggleAction()))
      QMetaObject::invokeMethod(item(), "kl_a11y_press");
  }

  // The slider's value: a set value is a change of the user's, as a drag is.
  QVariant currentValue() const override { return number("value"); }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (ok && enabled())
      QMetaObject::invokeMethod(item(), "kl_a11y_set", Q_ARG(QVariant, v));
  }
  QVariant minimumValue() const override { return number("from"); }
  QVariant maximumValue() const override { return number("to"); }
  // The smaller of the step and a hundredth of the range.
  QVariant minimumStepSize() const override {
    return std::min(number("stepSize"), std::abs(number("to") - number("from")) / 100);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

} // namespace

QAccessibleInterface* accessible_control_factory(const QString&, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item)
    return nullptr;
  const QString kind = kind_of(item);
  if (kind != QLatin1String("button") && kind != QLatin1String("tab") && kind != QLatin1String("checkbox")
      && kind != QLatin1String("slider") && kind != QLatin1String("combobox"))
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
