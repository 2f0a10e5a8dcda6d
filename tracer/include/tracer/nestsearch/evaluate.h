// Places the units of one candidate order, one after the other, each at its
// lowest position, and scores the layout; a layout that beats the shared
// bound lowers it and is sent on the result channel.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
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

// The plain baseline a search must never lose to: designs by decreasing area,
// every copy bottom-left on a skyline of 1 mm columns at the turn and column
// whose top ends lowest (then lowest, then leftmost), each column reserving the
// footprint within it widened by half the spacing and a little more. Spacing
// and margins hold by construction. Its cost grows with the copies, never with
// their square. None when a design fits the roll in no allowed turn, or when
// `stopped` says so (asked once a copy).
std::optional<NestLayout> skyline_baseline(const std::vector<NestDesign>& designs, const NestMedia& media,
                                           const std::function<bool()>& stopped = {});

// The baseline as a candidate of the variant whose units are all single copies:
// scored and sent as `evaluate_candidate` does, with each copy's unit and form
// as placements (none when the variant holds no such unit or form).
CandidateResult baseline_candidate(NestSearchContext& context, std::uint64_t variant);

} // namespace tracer
