// Path flattening: the one routine that turns a scene path of lines and cubic
// Beziers into a polyline within a tolerance, the ring-area rule that goes with
// flattened rings, and the document's record of one cut line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tracer/scene.h"

namespace tracer {

// Points joined by straight lines. As a ring its last point joins its first; a
// polyline from flatten_path never repeats its first point at the end.
using Polyline = std::vector<Point>;

// Flattening tolerances in use, in px.
inline constexpr double kFlattenOutline = 0.02;  // cut-line outlines, nesting outlines
inline constexpr double kFlattenContour = 0.05;  // smoothing, bleed, path-set polygons
inline constexpr double kFlattenMask = 0.1;      // cut-area mask, path lists
inline constexpr double kFlattenCutEntry = 0.25; // cut-line entries and edited sections

// The path as a polyline: lines append their end, cubics are halved until both
// control points lie within `tolerance` of the chord (at most 16 levels deep).
// A closing point within 1e-9 of the start is dropped.
Polyline flatten_path(const ScenePath& path, double tolerance);

// The pieces of `lines` a dash pattern leaves drawn, each an open line (a
// closed line runs on round its closing edge, and a dash over its start joins
// the one that ends there; a closed line the pattern never breaks stays one
// closed line). The pattern restarts on every line. A dash of no length is a
// dot, kept (as a step of 1e-4 px along the line, so a square end knows its
// way) only when `dots` asks, since butt ends draw nothing there. None when
// the pattern would make more than `max_pieces`, or has no length.
struct DashedLines {
    std::vector<Polyline> lines;
    std::vector<bool> closed;
};
std::optional<DashedLines> dash_lines(const std::vector<Polyline>& lines, const std::vector<bool>& closed,
                                      const StrokeDash& dash, bool dots, std::size_t max_pieces);

// |shoelace sum| / 2 with the last point joined to the first; 0 for fewer than
// three points.
double ring_area(const Polyline& ring);

// One generated cut line as the document keeps it for display and editing.
struct CutPathEntry {
    ScenePath path;
    Polyline polyline;  // path flattened at kFlattenCutEntry
    double area = 0.0;  // ring_area(polyline)
    std::uint8_t kind = 0; // 0 outer cut line, 1 internal (holes, enclosed gaps)

    friend bool operator==(const CutPathEntry&, const CutPathEntry&) = default;
};

inline constexpr std::uint8_t kCutOuter = 0;
inline constexpr std::uint8_t kCutInternal = 1;

// An entry for `path`: flattened at kFlattenCutEntry with its area.
CutPathEntry make_cut_path_entry(ScenePath path, std::uint8_t kind);

// The entries as the user sees them: each index with a replacement path in
// `edits` is rebuilt from that path (keeping its kind), every other entry is
// copied. Edits for indices beyond the list are ignored.
std::vector<CutPathEntry> collect_cut_path_areas(const std::vector<CutPathEntry>& entries,
                                                 const std::map<std::uint64_t, ScenePath>& edits);

} // namespace tracer
