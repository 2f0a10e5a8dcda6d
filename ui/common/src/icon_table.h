// The icon code points of the UI, each mapped once to what draws it here: a
// character of an installed font, or a small line drawing on a 16 x 16 grid.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <span>
#include <string_view>

namespace kl::ui {

struct IconEntry {
  char16_t code;          // the private-use code point the panels write
  std::string_view name;  // what the icon shows
  std::u16string_view glyph; // replacement character(s); empty when drawn
  std::string_view path;  // SVG path data on a 16 x 16 grid, stroked; empty when a glyph
};

std::span<const IconEntry> icon_entries();
std::optional<IconEntry> find_icon(char16_t code);

// QML face of the table, used by IconGlyph.
class Icons : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString glyph_font READ glyph_font CONSTANT)

public:
  using QObject::QObject;
  QString glyph_font() const;
  // The text to draw for `text`: the replacement of a known code point, else the
  // text unchanged (so a plain character such as "+" still shows).
  Q_INVOKABLE QString glyph(const QString& text) const;
  // Path data for a drawn icon, or "" when `text` is drawn as a glyph.
  Q_INVOKABLE QString path(const QString& text) const;
  Q_INVOKABLE QString name(const QString& text) const;
};

} // namespace kl::ui
