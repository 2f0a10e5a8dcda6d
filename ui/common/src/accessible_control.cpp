#include "accessible_control.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleObject>
#include <QAccessibleTextInterface>
#include <QAccessibleValueInterface>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace kl::ui {

namespace {

const QObject* attached_accessible(const QQuickItem* item);

// The item's kind: what it declares in kl_a11y, or for the toolkit's text fields,
// spin boxes and drop-downs, their own kind, so that each reports its disabled state;
// "text" for a text element that QML makes accessible, which the toolkit would report
// as focusable. The kind is decided when the item is first asked for, which may be
// while it is created, before its Accessible.role is set: a text counts as a text
// unless it has another role already.
QString kind_of(const QObject* object) {
  const QString own = object->property("kl_a11y").toString();
  if (!own.isEmpty())
    return own;
  if (object->inherits("QQuickText"))
    if (const QObject* attached = attached_accessible(static_cast<const QQuickItem*>(object))) {
      const int role = attached->property("role").toInt();
      if (role == QAccessible::NoRole || role == QAccessible::StaticText)
        return QStringLiteral("text");
    }
  if (object->inherits("QQuickTextField"))
    return QStringLiteral("textinput");
  if (object->inherits("QQuickSpinBox"))
    return QStringLiteral("spinbox");
  if (object->inherits("QQuickComboBox"))
    return QStringLiteral("combobox");
  if (object->inherits("QQuickCheckBox"))
    return QStringLiteral("checkbox");
  return {};
}

// The QML attached Accessible object of an item (a child of the item), or nullptr.
const QObject* attached_accessible(const QQuickItem* item) {
  for (const QObject* child : item->children())
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
      return child;
  return nullptr;
}

// Whether QML marked the item `Accessible.ignored` (its attached object is a
// child of the item).
bool ignored(const QQuickItem* item) {
  const QObject* attached = attached_accessible(item);
  return attached && attached->property("ignored").toBool();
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
                         public QAccessibleValueInterface,
                         public QAccessibleTextInterface,
                         public QAccessibleEditableTextInterface {
public:
  ControlInterface(QQuickItem* item, QString kind) : QAccessibleObject(item), kind_(std::move(kind)) {}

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
  bool is_text_input() const { return kind_of(object()) == QLatin1String("textinput"); }
  bool is_spin_box() const { return kind_of(object()) == QLatin1String("spinbox"); }
  bool is_text() const { return kind_ == QLatin1String("text"); }
  bool has_value() const { return is_slider() || is_spin_box(); }
  // kl_a11y_name where the item declares it, else its Accessible.name.
  QString name() const {
    const QVariant own = item()->property("kl_a11y_name");
    if (own.isValid())
      return own.toString();
    const QObject* attached = attached_accessible(item());
    const QString given = attached ? attached->property("name").toString() : QString();
    // A text, or the toolkit's check box, without a name of its own is heard as what
    // it shows.
    const bool shows_its_name = is_text() || (is_check_box() && !item()->property("kl_a11y").isValid());
    return given.isEmpty() && shows_its_name ? item()->property("text").toString() : given;
  }
  // Tab reaches the control, or (an editable spin box) the text inside it.
  bool takes_tab_focus() const {
    const auto* inner = item()->property("contentItem").value<QQuickItem*>();
    return item()->activeFocusOnTab() || (is_spin_box() && inner && inner->activeFocusOnTab());
  }
  QString field_text() const { return is_text() ? name() : item()->property("text").toString(); }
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
    // A field's own drawing (its text, its placeholder) is the field itself.
    if (is_text_input() || is_spin_box())
      return out;
    // A drop-down's own drawing (its shown entry) is the drop-down itself.
    if (!is_combo_box())
      collect_children(item(), out);
    // An open drop-down's entries live in the window's popup layer: they are heard
    // as the drop-down's children while its list is open.
    if (is_combo_box() && expanded())
      if (auto* list = item()->property("popup").value<QObject*>()->property("contentItem").value<QQuickItem*>())
        collect_children(list, out);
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
    if (t == QAccessible::Value && (is_combo_box() || is_spin_box()))
      return item()->property("displayText").toString();
    if (t == QAccessible::Value && is_text_input())
      return field_text();
    // A field's placeholder tells what belongs in it.
    if (t == QAccessible::Description && is_text_input())
      return item()->property("placeholderText").toString();
    if (t == QAccessible::Description) {
      const QObject* attached = attached_accessible(item());
      return attached ? attached->property("description").toString() : QString();
    }
    return t == QAccessible::Name ? name() : QString();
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
    if (is_text_input())
      return QAccessible::EditableText;
    if (is_text())
      return QAccessible::StaticText;
    if (is_spin_box())
      return QAccessible::SpinBox;
    return QAccessible::Button;
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    // Focused while the keyboard is on the control or on its own focus area inside it.
    const QQuickItem* focus = item()->window() ? item()->window()->activeFocusItem() : nullptr;
    s.focused = focus && (focus == item() || item()->isAncestorOf(focus));
    // A choice whose box holds the keyboard is heard on its chosen tab: the box
    // itself is no element of its own.
    if (const QVariant own = item()->property("kl_a11y_focused"); own.isValid())
      s.focused = own.toBool();
    if (is_text()) {
      s.focused = false;
      // As the toolkit reports a text, without the focus it never takes.
      s.readOnly = true;
      s.invisible = !item()->isVisible() || !item()->window() || !item()->window()->isVisible()
                    || qFuzzyIsNull(item()->opacity());
      return s;
    }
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
    if (is_text_input() || is_spin_box()) {
      s.focusable = takes_tab_focus() && enabled();
      s.readOnly = is_text_input() ? item()->property("readOnly").toBool() : !item()->property("editable").toBool();
      s.editable = !s.readOnly;
    }
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface)
      return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::ValueInterface && has_value())
      return static_cast<QAccessibleValueInterface*>(this);
    if (type == QAccessible::TextInterface && (is_text_input() || is_text()))
      return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface && is_text_input())
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return nullptr;
  }

  // One action each, the control's default one: a button's press, a check box's
  // toggle, a drop-down's expand; a value's increase and decrease.
  QStringList actionNames() const override {
    if (has_value())
      return {increaseAction(), decreaseAction()};
    if (is_text_input() || is_text())
      return {};
    if (is_check_box())
      return {toggleAction()};
    if (is_combo_box())
      return {expand_action()};
    return {pressAction()};
  }
  static QString expand_action() { return QStringLiteral("Expand"); }
  void doAction(const QString& name) override {
    // A text or a field has no action of ours.
    if (is_text() || is_text_input())
      return;
    // The item's own functions check whether the control is enabled.
    if (is_slider()) {
      if (name == increaseAction() || name == decreaseAction())
        QMetaObject::invokeMethod(item(), "kl_a11y_step", Q_ARG(QVariant, name == increaseAction() ? 1 : -1));
      return;
    }
    if (is_spin_box()) {
      if ((name == increaseAction() || name == decreaseAction()) && enabled())
        set_spin_value(number("value") + (name == increaseAction() ? 1 : -1) * number("stepSize"));
      return;
    }
    // Any other action is ignored.
    if (!actionNames().contains(name))
      return;
    if (is_combo_box() && !item()->property("kl_a11y").isValid()) {
      if (enabled())
        QMetaObject::invokeMethod(item()->property("popup").value<QObject*>(), "open");
      return;
    }
    // The toolkit's check box toggles as a click does: checked first, then toggled.
    if (is_check_box() && !item()->property("kl_a11y").isValid()) {
      if (enabled()) {
        QMetaObject::invokeMethod(item(), "toggle");
        QMetaObject::invokeMethod(item(), "toggled");
      }
      return;
    }
    QMetaObject::invokeMethod(item(), "kl_a11y_press");
  }

  // The slider's value: a set value is a change of the user's, as a drag is.
  QVariant currentValue() const override { return number("value"); }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !enabled())
      return;
    if (is_spin_box())
      set_spin_value(v);
    else
      QMetaObject::invokeMethod(item(), "kl_a11y_set", Q_ARG(QVariant, v));
  }
  // A spin box's new count is a change of the user's, as a typed one is. Written from
  // here, the value keeps the binding that shows the owner's count.
  void set_spin_value(double v) {
    const int clamped = int(std::lround(std::clamp(v, number("from"), number("to"))));
    if (clamped == int(number("value")))
      return;
    item()->setProperty("value", clamped);
    QMetaObject::invokeMethod(item(), "valueModified");
  }
  QVariant minimumValue() const override { return number("from"); }
  QVariant maximumValue() const override { return number("to"); }
  // A slider's: the smaller of its step and a hundredth of the range (its step is
  // `key_step` where it declares one); a spin box's: its step.
  QVariant minimumStepSize() const override {
    if (is_spin_box())
      return number("stepSize");
    const QVariant key_step = item()->property("key_step");
    const double step = key_step.isValid() ? key_step.toDouble() : number("stepSize");
    return std::min(step, std::abs(number("to") - number("from")) / 100);
  }

  // The text of a field, read as it stands; the caret and selection are the field's.
  void selection(int index, int* start, int* end) const override {
    const int from = item()->property("selectionStart").toInt();
    const int to = item()->property("selectionEnd").toInt();
    *start = *end = 0;
    if (index == 0 && from != to) {
      *start = from;
      *end = to;
    }
  }
  int selectionCount() const override {
    return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
  }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override { return field_text().mid(start, std::max(0, end - start)); }
  int characterCount() const override { return int(field_text().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // An edit asked for by assistive technology is the user's, as typing is: the field
  // changes and raises its textEdited, which its owner handles.
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    if (!enabled() || item()->property("readOnly").toBool())
      return;
    const QString old = field_text();
    start = std::clamp(start, 0, int(old.size()));
    end = std::clamp(end, start, int(old.size()));
    const QString now = old.left(start) + text + old.mid(end);
    if (now == old)
      return;
    item()->setProperty("text", now);
    QMetaObject::invokeMethod(item(), "textEdited");
  }

  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  QString kind_;
};

} // namespace

QAccessibleInterface* accessible_control_factory(const QString&, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item)
    return nullptr;
  const QString kind = kind_of(item);
  static const QStringList kinds = {QStringLiteral("button"),   QStringLiteral("tab"),
                                    QStringLiteral("checkbox"), QStringLiteral("slider"),
                                    QStringLiteral("combobox"), QStringLiteral("textinput"),
                                    QStringLiteral("spinbox"),  QStringLiteral("text")};
  if (!kinds.contains(kind))
    return nullptr;
  return new ControlInterface(item, kind);
}

void AccessibleFocus::announce(QQuickItem* item) const {
  if (!item || !QAccessible::isActive())
    return;
  QAccessibleEvent event(item, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void install_accessible_controls() {
  static const bool installed = [] {
    QAccessible::installFactory(&accessible_control_factory);
    return true;
  }();
  (void)installed;
}

} // namespace kl::ui
