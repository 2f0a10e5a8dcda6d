/*
 * Builds a complete palette for the dark or light scheme and hands it to the application and to
 * its Quick windows. apply() covers the windows that exist at the time; after its first call,
 * eventFilter() covers each Quick window as it is shown. Both go through apply_to_window(), which
 * sets the colours by property name for each colour group.
 */
#include "toolkit_palette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <utility>

namespace kl::ui {

QPalette toolkit_palette(bool dark) {
  // Values from the theme's palette, so the widgets sit well beside our own parts.
  const QColor window = dark ? QColor(0x15, 0x17, 0x1C) : QColor(0xFF, 0xFF, 0xFF);
  const QColor base = dark ? QColor(0x1B, 0x1E, 0x24) : QColor(0xF6, 0xF7, 0xF9);
  const QColor alternate = dark ? QColor(0x22, 0x25, 0x2D) : QColor(0xEC, 0xEE, 0xF2);
  const QColor text = dark ? QColor(0xEC, 0xEE, 0xF3) : QColor(0x15, 0x17, 0x1C);
  const QColor muted = dark ? QColor(0x6D, 0x73, 0x83) : QColor(0x7A, 0x80, 0x91);
  const QColor button = dark ? QColor(0x22, 0x25, 0x2D) : QColor(0xEC, 0xEE, 0xF2);
  const QColor mid = dark ? QColor(0x34, 0x39, 0x44) : QColor(0xC5, 0xCA, 0xD4);
  const QColor highlight = dark ? QColor(0x80, 0x91, 0xFF) : QColor(0x54, 0x66, 0xEE);

  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // The disabled group differs only in its window, field and button text, which take the muted
    // colour; the other roles are equal in all three groups.
    const bool off = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, off ? muted : text);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, alternate);
    p.setColor(group, QPalette::Text, off ? muted : text);
    p.setColor(group, QPalette::Button, button);
    p.setColor(group, QPalette::ButtonText, off ? muted : text);
    p.setColor(group, QPalette::BrightText, dark ? QColor(0xFF, 0xFF, 0xFF) : QColor(0, 0, 0));
    p.setColor(group, QPalette::PlaceholderText, muted);
    p.setColor(group, QPalette::ToolTipBase, window);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::Light, dark ? QColor(0x2B, 0x2F, 0x39) : QColor(0xFF, 0xFF, 0xFF));
    p.setColor(group, QPalette::Midlight, alternate);
    p.setColor(group, QPalette::Mid, mid);
    // The widgets draw a slider's filled part and a pressed scroll bar in Dark: it
    // must stand out from the page (0x0B0C0F in the dark scheme) and from the groove
    // (Midlight), as the light scheme's does.
    p.setColor(group, QPalette::Dark, dark ? QColor(0x6D, 0x73, 0x83) : QColor(0xA0, 0xA6, 0xB4));
    p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(group, QPalette::Highlight, highlight);
    p.setColor(group, QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    p.setColor(group, QPalette::Link, highlight);
    p.setColor(group, QPalette::LinkVisited, highlight);
  }
  return p;
}

namespace {

// The role names of a Quick window's palette, with the matching roles.
constexpr std::pair<const char*, QPalette::ColorRole> kRoles[] = {
    {"window", QPalette::Window},
    {"windowText", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternateBase", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"buttonText", QPalette::ButtonText},
    {"brightText", QPalette::BrightText},
    {"placeholderText", QPalette::PlaceholderText},
    {"toolTipBase", QPalette::ToolTipBase},
    {"toolTipText", QPalette::ToolTipText},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
    {"highlight", QPalette::Highlight},
    {"highlightedText", QPalette::HighlightedText},
    {"link", QPalette::Link},
    {"linkVisited", QPalette::LinkVisited},
};

// Quick windows resolve their controls' palette once; set it on each window too.
void apply_to_window(QQuickWindow* window, const QPalette& p) {
  // The palette is reached through the property system as a plain QObject; a window that yields
  // none is left as it is.
  auto* palette = window->property("palette").value<QObject*>();
  if (!palette)
    return;
  const std::pair<const char*, QPalette::ColorGroup> groups[] = {
      {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
  for (const auto& [group_name, group] : groups) {
    auto* target = palette->property(group_name).value<QObject*>();
    if (!target)
      continue;
    // The names in kRoles must match the palette's properties exactly: setProperty() on an unknown
    // name merely adds a dynamic property, and the colour would not show. In the dark scheme,
    // windowText of the disabled group becomes 0x6D7383.
    for (const auto& [name, role] : kRoles)
      target->setProperty(name, p.color(group, role));
  }
}

} // namespace

ToolkitPalette::ToolkitPalette(QObject* parent) : QObject(parent) {
  // A filter on the application object sees the events of other objects in its thread, so windows
  // need no registration. Without an application at construction no filter is installed.
  if (QCoreApplication::instance())
    QCoreApplication::instance()->installEventFilter(this);
}

bool ToolkitPalette::eventFilter(QObject* watched, QEvent* event) {
  // Until apply() has run, dark_ holds just its default, so windows keep the palette they came
  // with. The event type is tested before the cast because this runs for a great many events.
  if (applied_ && event->type() == QEvent::Show)
    if (auto* quick = qobject_cast<QQuickWindow*>(watched))
      apply_to_window(quick, toolkit_palette(dark_));
  // The base class returns false, so the show event still reaches the window.
  return QObject::eventFilter(watched, event);
}

double ToolkitPalette::logical_dpi() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, 96 dpi is assumed.
  return screen ? screen->logicalDotsPerInchY() : 96.0;
}

void ToolkitPalette::apply(bool dark) {
  const QPalette p = toolkit_palette(dark);
  // Set even when the scheme equals the default: a first apply(true) emits no dark_changed(), as
  // dark_ starts true, yet windows shown later must still get the palette.
  applied_ = true;
  QGuiApplication::setPalette(p);
  for (QWindow* window : QGuiApplication::allWindows())
    if (auto* quick = qobject_cast<QQuickWindow*>(window))
      apply_to_window(quick, p);
  // The signal comes last, so its handlers find the application and the existing windows already
  // updated.
  if (dark != dark_) {
    dark_ = dark;
    emit dark_changed();
  }
}

} // namespace kl::ui
