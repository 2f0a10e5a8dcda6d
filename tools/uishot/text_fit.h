// Which texts of a rendered scene do not fit the width their component gives them:
// elided or cut to fewer lines, or a one-line text wider than its box. With another
// family put in place of the UI font first, the same list shows how that family fares.
#pragma once

#include <QQuickItem>
#include <QString>

#include <vector>

namespace uishot {

struct CutText {
  QString text;
  QString item;        // the text's objectName, else its nearest named ancestor's
  double needed = 0;   // the text's natural width, px
  double width = 0;    // the width it has, px
  bool cut = true;     // false: it fits, listed only as an elidable text's margin
};

// Gives every text drawn in `from` the family `to` instead (sizes, weights and
// spacing kept), for texts laid out afresh.
void replace_family(QQuickItem* root, const QString& from, const QString& to);

// The visible texts under `root` that are cut; with `with_fitting`, also the
// elidable texts that fit (their margin tells how close a family comes to cutting).
std::vector<CutText> cut_texts(QQuickItem* root, bool with_fitting = false);

} // namespace uishot
