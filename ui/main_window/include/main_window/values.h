// The value kinds of the main window's properties that Qt's core types do not cover:
// a colour as four bytes, a shared RGBA image compared by identity, and a shared
// list model of rows that the views repeat. QtCore only, so the logic can use them
// without a view.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

#include "tracer/raster.h"

namespace kl {

// A colour as red, green, blue and alpha bytes. Views read it as a "#AARRGGBB" text.
struct Rgba {
    Q_GADGET
    Q_PROPERTY(int r MEMBER r)
    Q_PROPERTY(int g MEMBER g)
    Q_PROPERTY(int b MEMBER b)
    Q_PROPERTY(int a MEMBER a)
public:
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    // "#AARRGGBB", the notation a QML colour accepts.
    QString qml_text() const;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A shared, immutable RGBA image. Two images are the same only when they are the
// same shared buffer: a property write compares identity, never pixels.
class Image {
    Q_GADGET
    Q_PROPERTY(bool empty READ empty)
    Q_PROPERTY(int width READ width)
    Q_PROPERTY(int height READ height)
public:
    Image() = default;
    static Image from(tracer::RgbaRaster raster);

    bool empty() const { return !raster_ || raster_->pixel_count() == 0; }
    int width() const { return raster_ ? int(raster_->width) : 0; }
    int height() const { return raster_ ? int(raster_->height) : 0; }
    // The pixels, or null for the empty image.
    const tracer::RgbaRaster* raster() const { return raster_.get(); }

    friend bool operator==(const Image& a, const Image& b) { return a.raster_ == b.raster_; }

private:
    std::shared_ptr<const tracer::RgbaRaster> raster_;
};

// The list model behind a rows property: fixed roles, rows set once at creation.
class RowsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count CONSTANT)
public:
    RowsModel(QList<QByteArray> roles, QList<QVariantList> rows);

    int count() const { return int(rows_.size()); }
    const QList<QByteArray>& roles() const { return roles_; }
    // The value of `role` in row `row`; an invalid QVariant outside the table.
    Q_INVOKABLE QVariant value(int row, const QString& role) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<QByteArray> roles_;
    QList<QVariantList> rows_;
};

// A shared handle of a rows model. Rows are replaced as a whole; a write compares
// identity, so publishing a newly built list always wakes the views.
class Rows {
public:
    Rows() = default;
    static Rows of(QList<QByteArray> roles, QList<QVariantList> rows);
    // One role "text" (the display role too).
    static Rows of_strings(const QStringList& texts);
    // One role "colour" holding the "#AARRGGBB" text of each entry.
    static Rows of_colours(const std::vector<Rgba>& colours);

    bool empty() const { return !model_ || model_->count() == 0; }
    int count() const { return model_ ? model_->count() : 0; }
    RowsModel* model() const { return model_.get(); }

    friend bool operator==(const Rows& a, const Rows& b) { return a.model_ == b.model_; }

private:
    std::shared_ptr<RowsModel> model_;
};

} // namespace kl

Q_DECLARE_METATYPE(kl::Rgba)
Q_DECLARE_METATYPE(kl::Image)
Q_DECLARE_METATYPE(kl::Rows)
