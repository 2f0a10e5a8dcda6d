// Seed orders of a pairing variant: its units sorted by simple size measures,
// largest first, and each sorted list reversed.
#pragma once
#include <cstdint>
#include <vector>
#include "tracer/nest/design.h"
#include "tracer/nestsearch/model.h"

namespace tracer {

struct OrderingContext {
    const std::vector<NestUnit>& units;
    const std::vector<std::shared_ptr<const RotatedForms>>& unit_forms;
    const std::vector<NestDesign>& designs;
};

// Modes: 0 box area, 1 net footprint area, 2 longer side, 3 height, 4 width,
// 5 empty share of the box, 6 and above minus the design index.
double design_sort_key(const OrderingContext& context, std::size_t unit, std::uint64_t mode);

// Fourteen orders: modes 0..6 sorted (larger key first, lower position on ties), each followed by its reversal;
// then the net-area and the width orders with the shapes taken in turns, each where it differs from its sorted order.
std::vector<std::vector<std::uint64_t>> seed_orders(const OrderingContext& context);

} // namespace tracer
