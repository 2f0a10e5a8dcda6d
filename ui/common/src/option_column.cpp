/*
 * Stacks the visible children from top to bottom at the column's width and publishes the height
 * range of the whole stack. A change in a row's implicit height, visibility or attached settings,
 * or in the column's width or spacing, goes to schedule(), which asks for a polish, and the polish
 * runs relayout(). The laying_out_ flag keeps the changes that relayout() itself causes from
 * asking for another one.
 */
#include "option_column.h"

#include <QQmlEngine>
#include <cmath>

namespace kl::ui {

void OptionRowAttached::set_fixed_height(double v) {
  if (v == fixed_height_)
    return;
  fixed_height_ = v;
  emit changed();
}

void OptionRowAttached::set_minimum_floor(double v) {
  if (v == minimum_floor_)
    return;
  minimum_floor_ = v;
  emit changed();
}

void OptionRowAttached::set_stretch(int v) {
  if (v == stretch_)
    return;
  stretch_ = v;
  emit changed();
}

namespace {

// Passing false avoids creating settings for a row that never used OptionRow; such a row gives
// null, and constraints_of() falls back to defaults.
OptionRowAttached* settings_of(QQuickItem* child) {
  return qobject_cast<OptionRowAttached*>(qmlAttachedPropertiesObject<OptionRow>(child, false));
}

Constraints constraints_of(QQuickItem* child) {
  const double own = child->implicitHeight();
  const auto* s = settings_of(child);
  // A negative value means not fixed, so 0 is a real fixed height: that row is 0 px high but still
  // followed by spacing.
  if (s && s->fixed_height() >= 0) {
    // A fixed row: its stretch is capped at 1 and its sizes are not negative.
    const double h = std::max(0.0, s->fixed_height());
    return {h, h, h, std::min(s->stretch(), 1)};
  }
  const double floor = s ? s->minimum_floor() : 0;
  // With an implicit height of 12 and a floor of 18, minimum and preferred are both 18; with 20
  // and 18 they are both 20.
  const double minimum = std::max(own, floor);
  return {minimum, std::max(own, minimum), kUnbounded, s ? s->stretch() : 0};
}

} // namespace

OptionColumn::OptionColumn(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents, false);
}

void OptionColumn::set_spacing(double v) {
  if (v == spacing_)
    return;
  spacing_ = v;
  emit spacing_changed();
  schedule();
}

double OptionColumn::maximum_height() const {
  return std::isinf(totals_.maximum) ? -1 : totals_.maximum;
}

void OptionColumn::watch(QQuickItem* child) {
  connect(child, &QQuickItem::implicitHeightChanged, this, &OptionColumn::schedule);
  connect(child, &QQuickItem::visibleChanged, this, &OptionColumn::schedule);
  if (auto* s = settings_of(child))
    connect(s, &OptionRowAttached::changed, this, &OptionColumn::schedule);
}

void OptionColumn::itemChange(ItemChange change, const ItemChangeData& data) {
  if (change == ItemChildAddedChange) {
    watch(data.item);
    schedule();
  } else if (change == ItemChildRemovedChange) {
    disconnect(data.item, nullptr, this, nullptr);
    schedule();
  }
  QQuickItem::itemChange(change, data);
}

void OptionColumn::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  // Relayout never reads the column's own height, so only a new width can change the rows.
  if (now.width() != before.width())
    schedule();
}

void OptionColumn::componentComplete() {
  QQuickItem::componentComplete();
  // Attached settings are created while the children are built; watch them now.
  for (auto* child : childItems())
    if (auto* s = settings_of(child))
      connect(s, &OptionRowAttached::changed, this, &OptionColumn::schedule, Qt::UniqueConnection);
  relayout();
}

void OptionColumn::schedule() {
  if (!laying_out_)
    polish();
}

void OptionColumn::updatePolish() { relayout(); }

void OptionColumn::relayout() {
  laying_out_ = true;
  std::vector<Constraints> rows;
  std::vector<QQuickItem*> present;
  // First give every present row the column width, so wrapped text is measured there.
  for (auto* child : childItems()) {
    if (!child->isVisible())
      continue;
    child->setWidth(width());
    present.push_back(child);
  }
  // A separate loop, because setting a width can change the implicit height read here.
  for (auto* child : present)
    rows.push_back(constraints_of(child));
  double y = 0;
  for (std::size_t i = 0; i < present.size(); ++i) {
    const auto& c = rows[i];
    // Raising the upper bound to the minimum keeps the bounds in order, as std::clamp requires.
    const double h = std::clamp(c.preferred, c.minimum, std::max(c.minimum, c.maximum));
    present[i]->setPosition({0, y});
    present[i]->setHeight(h);
    // Rows of 32 and 20 px with spacing 14 start at 0 and 46.
    y += h + spacing_;
  }
  const Constraints totals = stack(rows, spacing_);
  const bool changed = totals.minimum != totals_.minimum || totals.preferred != totals_.preferred ||
                       totals.maximum != totals_.maximum || totals.stretch != totals_.stretch ||
                       int(present.size()) != present_;
  totals_ = totals;
  present_ = int(present.size());
  setImplicitHeight(totals_.preferred);
  // Cleared before the signal, so that a handler's changes can schedule a new pass.
  laying_out_ = false;
  if (changed)
    emit constraints_changed();
}

} // namespace kl::ui
