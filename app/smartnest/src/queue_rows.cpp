/*
 * Converts the queue state into labels and plain rows, and those into the row models that the
 * window shows. Both models take their cells from row_values, so the order of values there must
 * match the column names given to each model.
 */
#include "smartnest/queue_rows.h"

namespace kl {

NestQueue nest_queue(const SmartNestState& state)
{
    return NestQueue{state.designs, state.design_sources, state.editing_index};
}

std::vector<std::string> nest_queue_labels(const NestQueue& queue)
{
    std::vector<std::string> labels;
    labels.reserve(queue.designs.size());
    for (const tracer::NestDesign& design : queue.designs)
        labels.push_back(std::to_string(design.copies) + " \u00d7 " + design.name);
    return labels;
}

std::vector<NestQueueRow> nest_queue_rows(const NestQueue& queue)
{
    std::vector<NestQueueRow> rows;
    rows.reserve(queue.designs.size());
    for (std::size_t i = 0; i < queue.designs.size(); ++i) {
        const tracer::NestDesign& design = queue.designs[i];
        // A design beyond the end of saved_states counts as having no saved state. With no editing
        // index the comparison is false for each row.
        rows.push_back(NestQueueRow{
            .name = design.name,
            .copies = static_cast<std::int32_t>(static_cast<std::uint32_t>(design.copies)),
            .has_saved_state = i < queue.saved_states.size() && queue.saved_states[i] != nullptr,
            .editing = queue.editing_index == i,
        });
    }
    return rows;
}

namespace {

// The order is name, copies, editable, editing; a saved state is what makes a row editable.
QVariantList row_values(const NestQueueRow& row)
{
    return {QString::fromStdString(row.name), row.copies, row.has_saved_state, row.editing};
}

} // namespace

Rows queue_rows_model(const std::vector<NestQueueRow>& rows)
{
    QList<QVariantList> values;
    values.reserve(qsizetype(rows.size()));
    for (const NestQueueRow& row : rows)
        values.push_back(row_values(row));
    return Rows::of({"name", "copies", "editable", "editing"}, std::move(values));
}

// Each label yields a row of five cells, with or without a matching queue row.
Rows queue_labels_model(const std::vector<std::string>& labels, const std::vector<NestQueueRow>& rows)
{
    QList<QVariantList> values;
    values.reserve(qsizetype(labels.size()));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        QVariantList row{QString::fromStdString(labels[i])};
        // Appending a list to a QVariantList adds its elements one by one, so the four cells
        // follow the label instead of nesting under it. A label without a row gets blank cells,
        // which keeps the columns aligned.
        if (i < rows.size())
            row.append(row_values(rows[i]));
        else
            row.append(QVariantList{QString(), 0, false, false});
        values.push_back(std::move(row));
    }
    return Rows::of({"text", "name", "copies", "editable", "editing"}, std::move(values));
}

} // namespace kl
