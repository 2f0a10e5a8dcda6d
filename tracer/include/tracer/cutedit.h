// Hand edits of the generated cut lines: the record of removed lines and
// replacement paths with its undo history, tied to one set of generated lines
// by a signature; picking the cut line nearest a click; and the geometry of
// straightening a section of a cut line between two picked points.
//
// Edits never change the generated lines. The document keeps its CutPathEntry
// list as generated and a CutEditState beside it; the lines as the user sees
// them are collect_cut_path_areas(entries, state.edits) without the removed
// indices. Indices are positions in the entry list. Lengths are scene px.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tracer/flatten.h"
#include "tracer/scene.h"

namespace tracer {

// ---- edit state ----

struct CutEditSnapshot {
    std::set<std::uint64_t> removed;
    std::map<std::uint64_t, ScenePath> edits;
    friend bool operator==(const CutEditSnapshot&, const CutEditSnapshot&) = default;
};

struct CutEditState {
    std::optional<std::uint64_t> signature; // of the entry list the edits belong to
    std::vector<CutEditSnapshot> undo;      // newest last
    std::vector<CutEditSnapshot> redo;      // newest last
    std::set<std::uint64_t> removed;        // lines that are not cut
    std::map<std::uint64_t, ScenePath> edits; // replacement path per line
    std::set<std::uint64_t> selected;       // not part of a snapshot
    friend bool operator==(const CutEditState&, const CutEditState&) = default;
};

// 64-bit FNV-1a over each entry's kind and the start and segment end points
// rounded to 0.01 px: lists that agree at that rounding share a signature.
std::uint64_t cut_lines_signature(const std::vector<CutPathEntry>& entries);

// Keeps everything when `signature` is the stored one (returns 0); otherwise
// discards all edits, the selection and both histories, stores the signature
// and returns how many removals and replacements were discarded.
std::uint64_t reset_cut_edits(CutEditState& state, std::uint64_t signature);

// The smallest distance from the point to the entry's polyline as a closed
// ring; infinity for an empty polyline.
double distance_to_ring(const CutPathEntry& entry, Point point);

// The line within `radius` of the point, not removed. Of two lines whose
// distances are within 0.5 px of each other the one of smaller area wins, so a
// click between nested lines picks the inner one.
std::optional<std::uint64_t> find_nearest_cut_point(const std::vector<CutPathEntry>& entries,
                                                    const std::set<std::uint64_t>& removed, Point point,
                                                    double radius);

// A hit toggles it (additive) or becomes the only selection; a miss clears the
// selection unless additive.
void select_cut_line(CutEditState& state, std::optional<std::uint64_t> hit, bool additive);

// Records the current removals and replacements for undo and empties redo.
void push_cut_edit_undo(CutEditState& state);

// Removes the selected lines; false, with nothing changed, when that removes nothing new.
bool delete_selected_cut_section(CutEditState& state);

// Removes every internal line (kind 1); returns how many were newly removed.
std::uint64_t remove_internal_cut_lines(CutEditState& state, const std::vector<CutPathEntry>& entries);

// Steps back (or forward) one edit, emptying the selection; false when there is
// nothing to undo (redo).
bool undo_cut_edit(CutEditState& state);
bool redo_cut_edit(CutEditState& state);

// ---- straightening a section ----

// A place on a path: segment i starts at the end of segment i - 1 (the path's
// start for i = 0) and t runs 0..1 along it. Cut lines are closed: walking
// forward past the last segment continues with segment 0.
struct PathPosition {
    Point point;
    std::uint64_t segment = 0;
    double t = 0.0;
    friend bool operator==(const PathPosition&, const PathPosition&) = default;
};

// The point at t on the segment (which must exist).
Point point_on_segment(const ScenePath& path, std::uint64_t segment, double t);

// The segment from t0 to t1, its start implied by what precedes it.
PathSegment sub_segment(const ScenePath& path, std::uint64_t segment, double t0, double t1);

// The segments leading forward from (from_segment, from_t) to (to_segment,
// to_t). From a position to itself, or to an earlier place on the same
// segment, it runs once round the whole path. Empty for an empty path or a
// segment index beyond it.
PathSegments path_between(const ScenePath& path, std::uint64_t from_segment, double from_t,
                                      std::uint64_t to_segment, double to_t);

struct NearestPathPosition {
    PathPosition position;
    double distance = 0.0; // infinity for a path without segments
    friend bool operator==(const NearestPathPosition&, const NearestPathPosition&) = default;
};

// The place on the path nearest the point: exact on lines, sampled and refined
// on cubics; the earlier segment wins ties.
NearestPathPosition nearest_path_position(const ScenePath& path, Point point);

// The way round from a forward to b (from_a) or from b forward to a, flattened
// at kFlattenCutEntry, ending exactly at its end position's point. Empty when a
// position lies beyond the path.
Polyline section_polyline(const CutPathEntry& entry, const PathPosition& a, const PathPosition& b, bool from_a);

struct SectionLengths {
    double a_to_b = 0.0;
    double b_to_a = 0.0;
    friend bool operator==(const SectionLengths&, const SectionLengths&) = default;
};

// The lengths of both ways round, along their section polylines.
SectionLengths section_lengths(const CutPathEntry& entry, const PathPosition& a, const PathPosition& b);

// Where the path crosses the horizontal line y = value (horizontal) or the
// vertical line x = value, nearest to `near`; none when it never crosses.
std::optional<PathPosition> snap_to_axis_crossing(const ScenePath& path, bool horizontal, double value, Point near);

// The cut line with the way from a forward to b (replace_from_a) or from b
// forward to a replaced by one straight line. None when the points are within
// 1e-6 px, the path is empty or a position lies beyond it.
std::optional<ScenePath> straighten_section(const CutPathEntry& entry, const PathPosition& a, const PathPosition& b,
                                            bool replace_from_a);

} // namespace tracer
