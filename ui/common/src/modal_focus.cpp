#include "modal_focus.h"

#include <QKeyEvent>
#include <QList>
#include <QQuickWindow>

namespace kl::ui {

namespace {

// The dialogs open on one window, oldest first. It lives as a child of the window and
// sees every key before the window delivers it.
class ModalStack : public QObject {
public:
  explicit ModalStack(QQuickWindow& window) : QObject(&window), window_(window) {
    setObjectName(QStringLiteral("kl_modal_stack"));
    window.installEventFilter(this);
    // Pulled back once the window has finished moving the focus: moving it again from
    // inside the window's own change (an item leaving it) breaks the window's state.
    connect(&window, &QQuickWindow::activeFocusItemChanged, this, &ModalStack::focus_moved,
            Qt::QueuedConnection);
  }

  static ModalStack& of(QQuickWindow& window) {
    if (auto* found = window.findChild<ModalStack*>(QStringLiteral("kl_modal_stack"), Qt::FindDirectChildrenOnly))
      return *found;
    return *new ModalStack(window);
  }

  void push(ModalFocus* dialog) {
    dialogs_.removeAll(dialog);
    dialogs_.push_back(dialog);
    dialog->take_focus();
  }
  void remove(ModalFocus* dialog) {
    dialogs_.removeAll(dialog);
    QMetaObject::invokeMethod(this, &ModalStack::focus_moved, Qt::QueuedConnection);
  }

  ModalFocus* top() const {
    for (auto it = dialogs_.crbegin(); it != dialogs_.crend(); ++it)
      if (*it && (*it)->showing())
        return *it;
    return nullptr;
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || event->type() != QEvent::KeyPress)
      return false;
    ModalFocus* dialog = top();
    if (!dialog)
      return false;
    QQuickItem* focused = window_.activeFocusItem();
    if (!focused || !dialog->holds(focused))
      dialog->take_focus();
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
      return false;
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
      return false;
    // A popped-up list handles its own keys.
    if (in_popup(window_.activeFocusItem()))
      return false;
    dialog->step(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
    return true;
  }

private:
  void focus_moved() {
    if (moving_)
      return;
    ModalFocus* dialog = top();
    QQuickItem* focused = window_.activeFocusItem();
    if (!dialog)
      return;
    if (focused && dialog->holds(focused)) {
      dialog->remember(focused);
      return;
    }
    moving_ = true;
    dialog->take_focus();
    moving_ = false;
  }

public:
  static bool in_popup(const QQuickItem* item) {
    for (const QQuickItem* up = item; up; up = up->parentItem())
      if (up->inherits("QQuickPopupItem"))
        return true;
    return false;
  }

private:
  QQuickWindow& window_;
  QList<QPointer<ModalFocus>> dialogs_;
  bool moving_ = false;
};

} // namespace

ModalFocus::ModalFocus(QObject* parent) : QObject(parent) {}

ModalFocus::~ModalFocus() { leave_window(); }

void ModalFocus::set_scope(QQuickItem* scope) {
  if (scope == scope_)
    return;
  leave_window();
  if (scope_)
    disconnect(scope_, nullptr, this, nullptr);
  scope_ = scope;
  if (scope_) {
    connect(scope_, &QQuickItem::windowChanged, this, [this] {
      leave_window();
      join_window();
    });
    // A dialog that comes into view takes the focus; one that hides hands it on.
    connect(scope_, &QQuickItem::visibleChanged, this, [this] {
      leave_window();
      join_window();
    });
    join_window();
  }
  emit scope_changed();
}

void ModalFocus::join_window() {
  if (!scope_ || !scope_->window())
    return;
  window_ = scope_->window();
  if (scope_->isVisible())
    ModalStack::of(*window_).push(this);
}

void ModalFocus::leave_window() {
  if (window_)
    ModalStack::of(*window_).remove(this);
  window_ = nullptr;
}

bool ModalFocus::holds(const QQuickItem* item) const {
  if (!scope_ || !item)
    return false;
  return item == scope_ || scope_->isAncestorOf(item) || ModalStack::in_popup(item);
}

void ModalFocus::remember(QQuickItem* item) {
  if (item != scope_ && !ModalStack::in_popup(item))
    last_ = item;
}

bool ModalFocus::showing() const {
  // A dialog being torn down has left the window before its controls go.
  return scope_ && scope_->window() && scope_->isVisible();
}

void ModalFocus::take_focus() {
  if (!showing())
    return;
  // Back where the user was in this dialog (a dialog over it took the focus away).
  if (last_ && last_->isVisible() && last_->isEnabled() && scope_->isAncestorOf(last_))
    last_->forceActiveFocus(Qt::OtherFocusReason);
  else
    scope_->forceActiveFocus(Qt::OtherFocusReason);
}

void ModalFocus::step(bool forward) {
  if (!scope_ || !window_)
    return;
  QQuickItem* from = window_->activeFocusItem();
  if (!holds(from))
    from = scope_;
  // The window's focus chain runs through every control; take the next one inside.
  // The chain comes round: a walk that meets its first step again found none.
  QQuickItem* next = from;
  QQuickItem* first = nullptr;
  for (int guard = 0; guard < 100000; ++guard) {
    next = next->nextItemInFocusChain(forward);
    if (!next || next == from || next == first)
      return;
    if (!first)
      first = next;
    if (next != scope_ && scope_->isAncestorOf(next)) {
      next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

} // namespace kl::ui
