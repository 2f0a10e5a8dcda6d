// Keeps the keyboard inside a dialog drawn over the window (Settings, the update
// prompt, the About box): while it exists, Tab and Shift+Tab go round its own
// controls only, and no key reaches a control hidden behind it. Dialogs stack: the
// one opened last holds the focus, and when it goes the one beneath gets it back.
//
//     OverlayCard { id: card; ModalFocus { scope: card } }
//
// Opening a dialog focuses its `scope` item itself, not a control, so no focus ring
// shows until the user presses Tab. A list popped up from a control inside the
// dialog (a drop-down's entries) may hold the focus while it is open.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

class ModalFocus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* scope READ scope WRITE set_scope NOTIFY scope_changed)

public:
  explicit ModalFocus(QObject* parent = nullptr);
  ~ModalFocus() override;

  QQuickItem* scope() const { return scope_; }
  void set_scope(QQuickItem* scope);

  // Whether the dialog is in its window and shown.
  bool showing() const;
  // Whether `item` lies inside this dialog, or in a popup list opened from it.
  bool holds(const QQuickItem* item) const;
  // Moves the focus to the next (or previous) control of the dialog, round its ends.
  void step(bool forward);
  // Puts the focus back on the dialog when it has strayed outside: on the control
  // that had it last, or on the dialog itself.
  void take_focus();
  void remember(QQuickItem* item);

signals:
  void scope_changed();

private:
  void join_window();
  void leave_window();

  QPointer<QQuickItem> scope_;
  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> last_;
};

} // namespace kl::ui
