// How the nest search builds and changes candidates: clearance outlines per
// (design, angle), interlocking pairs of two copies or of two designs, unit shapes
// turned into rotated forms, pairing variants and the random moves of the local search.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include "tracer/nest/design.h"
#include "tracer/nestsearch/model.h"

namespace tracer {

// A pair is kept when its box takes less than this share of what its copies take apart.
inline constexpr double kPairShare = 0.92;

// Clearance outlines of one job, keyed by design and thousandths of a degree. Never shared between threads.
struct OutlineCache {
    const std::vector<NestDesign>& designs;
    const NestMedia& media;
    std::map<std::pair<std::uint64_t, std::int64_t>, std::optional<Outline>> entries;
};

// The footprint turned by the angle and grown by the allowance; none when the turned footprint is wider than the usable width.
std::optional<Outline> cached_clearance_outline(OutlineCache& cache, std::uint64_t design, double angle);

// The tightest non-overlapping pair of two copies in quarter turns, kept only when its box saves more than 8 %.
// Stops with what it has at the deadline or once `cancelled` (when given) is set.
std::optional<NestUnit> find_best_pair(OutlineCache& cache, std::uint64_t design, NestClockPoint deadline,
                                       const std::atomic<bool>* cancelled = nullptr);

// The share of the box of a unit's clearance outlines, its items where they stand,
// that their footprints fill.
double unit_box_fill(OutlineCache& cache, const std::vector<NestInstance>& items);

// How much of its own unit's box a design's footprint fills: its pair's when it
// has one and that fills more, else its single copy's.
double own_box_fill(OutlineCache& cache, std::uint64_t design, const std::optional<NestUnit>& pair);

// The non-overlapping pair of one copy of `a` and one of `b` in quarter turns whose box
// is the smallest found, kept only when the two footprints fill more of it than either
// design fills its own unit (fill_a, fill_b) and it takes under 92 % of what the two
// take in their own units. Stops with what it has at the deadline or once `cancelled`
// (when given) is set.
std::optional<NestUnit> find_mixed_pair(OutlineCache& cache, std::uint64_t a, std::uint64_t b, double fill_a,
                                        double fill_b, NestClockPoint deadline,
                                        const std::atomic<bool>* cancelled = nullptr);

std::optional<RotatedForm> rotate_unit(OutlineCache& cache, const std::vector<NestInstance>& items, double angle);

// The units of a variant in which the designs of `paired` use their pair (pairs[i] for design i).
// Each unit of `mixed` (one copy each of two designs) is taken as often as both designs
// have copies left, before the designs' own pairs and single copies.
PairingVariant build_pairing_variant(const std::vector<NestDesign>& designs,
                                     const std::vector<std::optional<NestUnit>>& pairs,
                                     const std::set<std::uint64_t>& paired,
                                     const std::vector<NestUnit>& mixed = {});

// One xorshift draw.
std::uint64_t search_draw(std::uint64_t& state);

// Moves one unit, swaps two or reverses a run of 2..7; three draws. Orders of fewer than 2 units stay as they are.
void apply_random_move(std::vector<std::uint64_t>& order, std::uint64_t& state);

} // namespace tracer
