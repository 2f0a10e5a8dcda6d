// Placement primitives shared by the nesting run, gap compaction, the box
// layouts and the nest search: the copies to place and their orders, a design
// prepared in one rotation, placed copies as obstacles, the overlap test of a
// moving outline against them, vertical contact candidates, contour
// decimation, transforms, the layout constructor and candidate normalisation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/layout.h"
#include "tracer/nest/outline.h"

namespace tracer {

// Clearance of placement and search: spacing / 2 + 0.15 + 0.03.
inline constexpr double kPlacementGrowth = 0.18;

struct DesignRotation {
    Outline clearance_outline;
    std::vector<Polyline> sample_contours;
    double rotation = 0.0;
    // Bounds of the rotated footprint before growing.
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

struct PlacedOutline {
    Outline outline;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    std::vector<Polyline> sample_contours;
};

// The rotation's clearance outline moved to (x, y), with its bounds and samples.
PlacedOutline place_rotation(const DesignRotation& rotation, double x, double y);

// One design index per copy, designs in order; refuses bad media and counts
// outside 1..150 (or a design with no copies).
Result<std::vector<std::uint64_t>> expand_nest_copies(const std::vector<NestDesign>& designs, const NestMedia& media);

// Kinds: 0 box area, 1 net area, 2 longer side, 3 height, 4 width, 5 empty
// share of the box, 6 minus the design index.
std::vector<double> design_order_key(const std::vector<NestDesign>& designs, std::uint64_t kind);

// K orders of the copies: order k sorted by kind k mod 7, largest first
// (stable, lower design first on ties); from k = 7 on, reversed.
std::vector<std::vector<std::uint64_t>> build_design_orders(const std::vector<std::uint64_t>& copies,
                                                            const std::vector<NestDesign>& designs, std::size_t k);

// The rotations of every design that fit the usable width: 24 steps of 15
// degrees with free angles, 4 of 90 with rotation, else 1.
std::vector<std::vector<DesignRotation>> prepare_design_rotations(const std::vector<NestDesign>& designs,
                                                                  const NestMedia& media, bool bounds_only);
std::optional<DesignRotation> rotation_for_step(const NestDesign& design, const NestMedia& media, std::uint64_t step,
                                                bool bounds_only);
std::optional<DesignRotation> rotation_for_angle(const NestDesign& design, const NestMedia& media, double degrees,
                                                 bool bounds_only = false);

// Every point (x, y) becomes (a x + b y + e, c x + d y + f).
Outline transform_outline(const Outline& outline, double a, double b, double c, double d, double e, double f);

// The design's footprint turned and moved as the instance says.
Outline place_footprint(const NestDesign& design, const NestInstance& instance);

// Every contour thinned to at most n points (every k-th, k = ceil(size / n)); one flat list.
std::vector<Polyline> decimate_rings(const Outline& outline, std::size_t n);

bool collides_with_any(const Outline& moving, const std::vector<PlacedOutline>& obstacles);

enum class EdgeContact { None, Overlap, Undecided };

// The moving outline displaced by `offset` against an obstacle, near `box`.
EdgeContact classify_edge_contact(const Outline& moving, const std::vector<EdgeEntry>& moving_edges,
                                  const OutlineBox& moving_bounds, Point offset, const Outline& obstacle,
                                  const std::vector<EdgeEntry>& obstacle_edges, const OutlineBox& box);

std::vector<const EdgeEntry*> filter_edges_in_box(const std::vector<EdgeEntry>& edges, const OutlineBox& box);
// The same into a list the caller keeps, so a hot loop allocates nothing.
void filter_edges_in_box(const std::vector<EdgeEntry>& edges, const OutlineBox& box,
                         std::vector<const EdgeEntry*>& out);

// Appends the y offsets at which the moving contours (shifted by dx) touch
// the obstacle contours, each 0.003 further along the roll.
void collect_edge_crossings(const std::vector<Polyline>& moving, const std::vector<Polyline>& obstacle, double dx,
                            std::vector<double>& out);

// A layout of the instances: no stages, length bottom + end margin, no baseline.
NestLayout new_nest_layout(const std::vector<NestDesign>& designs, const NestMedia& media,
                           std::vector<NestInstance> instances, double bottom);

// Values within lo - 1e-7 .. hi + 1e-7, sorted, closer than 0.001 merged.
std::vector<double> normalise_candidates(std::vector<double> values, double lo, double hi);
// The same without a range.
std::vector<double> normalise_candidates(std::vector<double> values);

} // namespace tracer
