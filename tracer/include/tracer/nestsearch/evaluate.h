// Places the units of one candidate order, one after the other, each at its
// lowest position, and scores the layout; a layout that beats the shared
// bound lowers it and is sent on the result channel.
#pragma once
#include <cstdint>
#include <vector>
#include "tracer/nestsearch/model.h"

namespace tracer {

struct CandidateResult {
    bool complete = false;
    double length = 0.0; // meaningful only when complete
    std::vector<UnitPlacement> placements; // where each unit went, when complete
};

// Whether the order names every unit of the variant exactly once.
bool is_unit_order(const PairingVariant& variant, const std::vector<std::uint64_t>& order);

// An order that is not a unit order of the variant (or no such variant) gives
// an incomplete result: such a candidate is a fault of its caller, and the
// search goes on with the layouts it has.
CandidateResult evaluate_candidate(NestSearchContext& context, std::uint64_t variant,
                                   const std::vector<std::uint64_t>& order);

// Places the units of the order bottom-left on a skyline of narrow columns: each
// unit at the form and column where its top ends lowest, everything under the
// skyline counting as taken. Far cheaper than `evaluate_candidate` and never
// overlapping by construction, so a long queue has a complete layout early, for
// the compression to start from. Sent and scored as `evaluate_candidate` does.
CandidateResult skyline_candidate(NestSearchContext& context, std::uint64_t variant,
                                  const std::vector<std::uint64_t>& order);

} // namespace tracer
