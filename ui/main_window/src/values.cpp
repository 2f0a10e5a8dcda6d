/*
 * Builds the values that window properties hold: colour texts, shared images and shared row lists.
 * The image and row factories make a new shared object on each call, so two calls with equal
 * content give handles that compare unequal. Row lists from strings or colours become one-column
 * tables, and views reach a cell through role numbers that the model hands out and later turns
 * back into columns.
 */
#include "main_window/values.h"

#include <QCoreApplication>

namespace kl {

QString Rgba::qml_text() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char text[10] = {'#'};
    // Alpha leads: r 1, g 2, b 3, a 255 gives "#FF010203".
    const std::uint8_t bytes[4] = {a, r, g, b};
    for (int i = 0; i < 4; ++i) {
        text[1 + 2 * i] = digits[bytes[i] >> 4];
        text[2 + 2 * i] = digits[bytes[i] & 15];
    }
    // The length is one '#' plus eight digits, which leaves out the closing zero.
    return QString::fromLatin1(text, 9);
}

Image Image::from(tracer::RgbaRaster raster)
{
    Image image;
    image.raster_ = std::make_shared<const tracer::RgbaRaster>(std::move(raster));
    return image;
}

RowsModel::RowsModel(QList<QByteArray> roles, QList<QVariantList> rows)
    : roles_(std::move(roles)), rows_(std::move(rows))
{
    // Short rows are filled up with invalid values and long ones cut, because the lookups check
    // the column against the roles and not against the row.
    for (auto& row : rows_)
        row.resize(roles_.size());
}

QVariant RowsModel::value(int row, const QString& role) const
{
    const int column = int(roles_.indexOf(role.toUtf8()));
    if (row < 0 || row >= count() || column < 0)
        return {};
    return rows_[row][column];
}

int RowsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant RowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    int column = role - Qt::UserRole;
    if (role == Qt::DisplayRole)
        column = 0;
    // This also catches the display role when the model has no roles at all.
    if (column < 0 || column >= roles_.size())
        return {};
    return rows_[index.row()][column];
}

QHash<int, QByteArray> RowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i)
        names.insert(Qt::UserRole + i, roles_[i]);
    return names;
}

namespace {

// Views may still hold the old model for the rest of the current event, so it is
// released through the event loop when there is one.
void release_model(RowsModel* model)
{
    if (QCoreApplication::instance() && model->thread() == QCoreApplication::instance()->thread())
        model->deleteLater();
    else
        delete model;
}

} // namespace

Rows Rows::of(QList<QByteArray> roles, QList<QVariantList> rows)
{
    Rows result;
    // make_shared cannot take a deleter, so the model is made with new.
    result.model_ = std::shared_ptr<RowsModel>(new RowsModel(std::move(roles), std::move(rows)), release_model);
    return result;
}

Rows Rows::of_strings(const QStringList& texts)
{
    QList<QVariantList> rows;
    rows.reserve(texts.size());
    for (const auto& text : texts)
        rows.append(QVariantList{text});
    return of({"text"}, std::move(rows));
}

Rows Rows::of_colours(const std::vector<Rgba>& colours)
{
    QList<QVariantList> rows;
    rows.reserve(qsizetype(colours.size()));
    for (const auto& colour : colours)
        rows.append(QVariantList{colour.qml_text()});
    return of({"colour"}, std::move(rows));
}

} // namespace kl
