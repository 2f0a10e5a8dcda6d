// A vertical stack of option rows, 14 px apart, that reports its height range to
// its owner. Rows that do not exist (an inactive Loader, an invisible item) take
// neither height nor spacing; rows that wrap text are measured at the column width.
#pragma once

#include "box_constraints.h"

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kl::ui {

// Per-row settings, attached to a direct child of the column as OptionRow.*.
class OptionRowAttached : public QObject {
  Q_OBJECT
  // A row of fixed height (the 32 px buttons): min = preferred = max.
  Q_PROPERTY(double fixed_height READ fixed_height WRITE set_fixed_height NOTIFY changed)
  // The row's minimum is its own height, but at least this (the 18 px check boxes).
  Q_PROPERTY(double minimum_floor READ minimum_floor WRITE set_minimum_floor NOTIFY changed)
  Q_PROPERTY(int stretch READ stretch WRITE set_stretch NOTIFY changed)

public:
  using QObject::QObject;
  double fixed_height() const { return fixed_height_; }
  void set_fixed_height(double v);
  double minimum_floor() const { return minimum_floor_; }
  void set_minimum_floor(double v);
  int stretch() const { return stretch_; }
  void set_stretch(int v);

signals:
  void changed();

private:
  double fixed_height_ = -1;
  double minimum_floor_ = 0;
  int stretch_ = 0;
};

class OptionRow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("OptionRow only provides attached settings")
  QML_ATTACHED(OptionRowAttached)

public:
  static OptionRowAttached* qmlAttachedProperties(QObject* object) {
    return new OptionRowAttached(object);
  }
};

class OptionColumn : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double spacing READ spacing WRITE set_spacing NOTIFY spacing_changed)
  Q_PROPERTY(double minimum_height READ minimum_height NOTIFY constraints_changed)
  Q_PROPERTY(double preferred_height READ preferred_height NOTIFY constraints_changed)
  // Unbounded is reported as -1 (QML has no infinity in layout attached values).
  Q_PROPERTY(double maximum_height READ maximum_height NOTIFY constraints_changed)
  Q_PROPERTY(int stretch READ stretch NOTIFY constraints_changed)
  Q_PROPERTY(int present_rows READ present_rows NOTIFY constraints_changed)

public:
  explicit OptionColumn(QQuickItem* parent = nullptr);

  double spacing() const { return spacing_; }
  void set_spacing(double v);
  double minimum_height() const { return totals_.minimum; }
  double preferred_height() const { return totals_.preferred; }
  double maximum_height() const;
  int stretch() const { return totals_.stretch; }
  int present_rows() const { return present_; }

  // Lays the rows out now instead of at the next polish (tests, owners that read
  // the result in the same update).
  Q_INVOKABLE void relayout();

signals:
  void spacing_changed();
  void constraints_changed();

protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& now, const QRectF& before) override;
  void updatePolish() override;
  void componentComplete() override;

private:
  void watch(QQuickItem* child);
  void schedule();

  double spacing_ = 14;
  Constraints totals_{0, 0, 0, 0};
  int present_ = 0;
  bool laying_out_ = false;
};

} // namespace kl::ui
