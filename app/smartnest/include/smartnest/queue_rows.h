// How the production queue becomes the lists the main window shows: one label per
// entry ("3 × badge") and one row record per entry (name, copies, whether it can be
// reopened, whether it is the one being edited).
#pragma once

#include "smartnest/smartnest_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kl {

// A read-only view of the queue. The saved-state list may be shorter than the
// entries; a missing element counts as no saved state.
struct NestQueue {
    std::span<const tracer::NestDesign> designs;
    std::span<const std::shared_ptr<const QueuedDesignSource>> saved_states;
    std::optional<std::size_t> editing_index;
};

NestQueue nest_queue(const SmartNestState& state);

struct NestQueueRow {
    std::string name;
    std::int32_t copies = 0; // the low 32 bits of the copy count
    bool has_saved_state = false;
    bool editing = false;
    friend bool operator==(const NestQueueRow&, const NestQueueRow&) = default;
};
// The design-rows record of the controller is the same row.
using QueueDesignRow = NestQueueRow;

// Copies, " × ", name, per entry in queue order.
std::vector<std::string> nest_queue_labels(const NestQueue& queue);
std::vector<NestQueueRow> nest_queue_rows(const NestQueue& queue);

// The roles of a published row model: "name", "copies", "editable", "editing".
Rows queue_rows_model(const std::vector<NestQueueRow>& rows);
// The label list as a model whose rows carry the label as "text" and the record's
// roles beside it, so a view may repeat either.
Rows queue_labels_model(const std::vector<std::string>& labels, const std::vector<NestQueueRow>& rows);

} // namespace kl
