/*
 * Finds the text items in a rendered scene, to change their font family or to list those too wide
 * for their box. Both jobs share one walk over the visible items and reach the texts through named
 * properties, as the text class is private to Qt.
 */
#include "text_fit.h"

#include <QFont>

#include <cmath>
#include <functional>

namespace uishot {

namespace {

void for_each_text(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
  if (!item->isVisible())
    return;
  if (item->inherits("QQuickText"))
    visit(item);
  for (QQuickItem* child : item->childItems())
    for_each_text(child, visit);
}

// Climbs the QObject parents, not the visual ones, to the nearest name; without one the class name
// stands in.
QString name_of(QQuickItem* item) {
  for (QObject* at = item; at; at = at->parent())
    if (!at->objectName().isEmpty())
      return at->objectName();
  return QString::fromLatin1(item->metaObject()->className());
}

} // namespace

void replace_family(QQuickItem* root, const QString& from, const QString& to) {
  for_each_text(root, [&](QQuickItem* text) {
    QFont font = text->property("font").value<QFont>();
    if (font.family() != from)
      return;
    // Size and weight stay as they were.
    font.setFamily(to);
    text->setProperty("font", font);
  });
}

std::vector<CutText> cut_texts(QQuickItem* root, bool with_fitting) {
  std::vector<CutText> cut;
  for_each_text(root, [&](QQuickItem* text) {
    const QString shown = text->property("text").toString();
    if (shown.trimmed().isEmpty() || text->width() <= 0)
      return;
    const bool truncated = text->property("truncated").toBool();
    // A one-line text without eliding spills over its box instead.
    const bool one_line = text->property("wrapMode").toInt() == 0;
    // Half a pixel of slack absorbs rounding: 80.4 in a box of 80 fits, 80.6 spills.
    const bool spills = one_line && text->implicitWidth() > text->width() + 0.5;
    const bool elidable = text->property("elide").toInt() != 0;
    if (truncated || spills || (with_fitting && elidable && one_line))
      cut.push_back({shown, name_of(text), std::ceil(text->implicitWidth()), text->width(), truncated || spills});
  });
  return cut;
}

} // namespace uishot
