/*
 * Looks up icon code points in a fixed, sorted table and hands QML either a replacement text or
 * path data to draw. Each QML lookup takes a whole text, and only a single UTF-16 unit found by
 * binary search counts as an icon. An entry fills either its glyph or its path, so for a known
 * icon one of the two lookups returns an empty string.
 */
#include "icon_table.h"

#include <algorithm>
#include <array>

namespace kl::ui {

namespace {

// Sorted by code point. Glyphs come from DejaVu Sans (fonts-dejavu-core); icons
// it lacks are line drawings.
constexpr std::array kIcons{
    IconEntry{0xE706, "sun", u"\u2600", ""},
    IconEntry{0xE708, "moon", u"\u263E", ""},
    IconEntry{0xE70D, "chevron down", u"", "M3 6 L8 11 L13 6"},
    IconEntry{0xE70E, "chevron up", u"", "M3 10 L8 5 L13 10"},
    IconEntry{0xE70F, "pencil", u"\u270E", ""},
    IconEntry{0xE710, "add", u"", "M8 2.5 V13.5 M2.5 8 H13.5"},
    IconEntry{0xE711, "cross", u"\u2715", ""},
    IconEntry{0xE713, "gear", u"\u2699", ""},
    IconEntry{0xE71F, "zoom out", u"",
              "M11.5 7 A4.5 4.5 0 1 1 2.5 7 A4.5 4.5 0 1 1 11.5 7 M10.3 10.3 L14 14 M4.8 7 H9.2"},
    IconEntry{0xE72B, "back arrow", u"\u2190", ""},
    IconEntry{0xE72C, "refresh", u"\u21BB", ""},
    IconEntry{0xE738, "remove", u"\u2212", ""},
    IconEntry{0xE73E, "check mark", u"\u2713", ""},
    IconEntry{0xE749, "printer", u"",
              "M4.5 6 V2 H11.5 V6 M4.5 12 H2 V6 H14 V12 H11.5 M4.5 9.5 H11.5 V14 H4.5 Z"},
    IconEntry{0xE74E, "save", u"",
              "M2 2 H11 L14 5 V14 H2 Z M5 2 V5.5 H10 V2 M4.5 14 V9.5 H11.5 V14"},
    IconEntry{0xE783, "error", u"",
              "M14 8 A6 6 0 1 1 2 8 A6 6 0 1 1 14 8 M8 4.5 V9 M8 10.8 V11.8"},
    IconEntry{0xE7BA, "warning", u"\u26A0", ""},
    IconEntry{0xE838, "open folder", u"",
              "M1.5 13 V3 H6 L7.5 4.5 H12.5 V7 M1.5 13 L4 7 H15 L12.5 13 Z"},
    IconEntry{0xE895, "sync", u"\u27F3", ""},
    IconEntry{0xE898, "upload", u"", "M8 11 V2.5 M4.5 6 L8 2.5 L11.5 6 M2.5 13.5 H13.5"},
    IconEntry{0xE8A3, "zoom in", u"",
              "M11.5 7 A4.5 4.5 0 1 1 2.5 7 A4.5 4.5 0 1 1 11.5 7 M10.3 10.3 L14 14 M4.8 7 H9.2 "
              "M7 4.8 V9.2"},
    IconEntry{0xE8A7, "open in new window", u"", "M9 2 H14 V7 M14 2 L7.5 8.5 M12 10 V14 H2 V4 H6"},
    IconEntry{0xE8C6, "scissors", u"\u2702", ""},
    IconEntry{0xE91B, "photo", u"",
              "M1.5 3 H14.5 V13 H1.5 Z M1.5 11 L5.5 7 L9 10.5 L11 8.5 L14.5 12 M10 5.5 H11"},
    IconEntry{0xE945, "lightning", u"\u26A1", ""},
    IconEntry{0xE9A6, "fit", u"", "M2 6 V2 H6 M10 2 H14 V6 M14 10 V14 H10 M6 14 H2 V10"},
    IconEntry{0xEE71, "image export", u"",
              "M8 3 H1.5 V13 H14.5 V9 M1.5 11 L5.5 7 L9 10.5 M11 2 H15 V6 M15 2 L10.5 6.5"},
};

// The binary search in find_icon relies on this order, so an entry added out of place fails to
// compile. Equal codes would pass, and the search would return the first.
static_assert(std::ranges::is_sorted(kIcons, {}, &IconEntry::code));

// The icon that a text of one private-use character names.
std::optional<IconEntry> icon_of(const QString& text) {
  // size() counts UTF-16 units, so an empty text, a longer one or a surrogate pair is no icon.
  if (text.size() != 1)
    return std::nullopt;
  return find_icon(text.at(0).unicode());
}

QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

} // namespace

// The span views an array of static storage, so it stays valid for the whole run.
std::span<const IconEntry> icon_entries() { return kIcons; }

std::optional<IconEntry> find_icon(char16_t code) {
  const auto it = std::ranges::lower_bound(kIcons, code, {}, &IconEntry::code);
  // lower_bound yields the first code not below the wanted one: 0xE707 lands on 0xE708, so
  // equality must still be checked.
  if (it == kIcons.end() || it->code != code)
    return std::nullopt;
  return *it;
}

QString Icons::glyph_font() const { return QStringLiteral("DejaVu Sans"); }

QString Icons::glyph(const QString& text) const {
  const auto entry = icon_of(text);
  if (!entry)
    return text;
  // A drawn icon has an empty glyph, so the result is empty and the private-use character is not
  // shown.
  return QString::fromUtf16(entry->glyph.data(), qsizetype(entry->glyph.size()));
}

QString Icons::path(const QString& text) const {
  const auto entry = icon_of(text);
  // Empty for an unknown text too, so an empty path alone does not prove that the table has a
  // glyph.
  return entry ? latin1(entry->path) : QString();
}

QString Icons::name(const QString& text) const {
  const auto entry = icon_of(text);
  return entry ? latin1(entry->name) : QString();
}

} // namespace kl::ui
