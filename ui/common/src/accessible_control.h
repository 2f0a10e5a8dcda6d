// Accessibility of our own buttons and tabs. The toolkit's Quick accessibility
// (6.4) reports no disabled state for plain items, and assistive technology must
// hear that a disabled button is disabled; so items that declare
//   property string kl_a11y: "button" | "tab" | "checkbox" | "slider" | "combobox"
// get this interface: role, name (kl_a11y_name), enabled state from the item
// (and kl_a11y_enabled where the item declares it), checked (kl_a11y_checked, or a
// check box's own `checked`), offscreen while none of it shows (outside the
// window, or cut away by a clipping ancestor), and one action, the default one (a
// button's Press, a check box's Toggle, a drop-down's Expand), that calls the item's
// kl_a11y_press() function; focused follows kl_a11y_focused where the item declares
// it (a segmented choice's chosen tab while the choice's box has the keyboard). A slider reports its
// value, `from`, `to` and a step of min(stepSize, range / 100); its increment and
// decrement call kl_a11y_step(±1) and a set value calls kl_a11y_set(value). A choice
// list (a toolkit ComboBox) reports its chosen entry's text as its value and whether its
// list is open; its default action (kl_a11y_press) opens the list.
//
// The toolkit's text fields, spin boxes, drop-downs and check boxes get this interface without
// declaring anything, named by their Accessible.name: a field reports its text (as
// value and through the text interface), its placeholder as description, read-only and
// disabled, and takes edits from assistive technology as the user's (textEdited); a
// spin box reports its count with range and step and takes increments and set values
// as the user's (valueModified); a drop-down's entries are its children while its list
// is open. Every accessible text (and an item declaring kl_a11y "text") is reported as
// a text that takes no focus and offers no action.
#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QString;
class QAccessibleInterface;

namespace kl::ui {

// Installed once, before the first window is shown (common_module does it).
void install_accessible_controls();

QAccessibleInterface* accessible_control_factory(const QString& class_name, QObject* object);

// Tells assistive technology that the keyboard is now heard on `item`: an element that
// speaks for a focus area with no element of its own (a segmented choice's box).
class AccessibleFocus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  Q_INVOKABLE void announce(QQuickItem* item) const;
};

} // namespace kl::ui
