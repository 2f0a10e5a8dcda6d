// The record of hand edits to the generated cut lines and its undo history.
// A signature of the generated lines ties the edits to them: a rebuild that
// yields the same lines (to 0.01 px) keeps the edits, any other discards them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/cutedit.h"

namespace tracer {
namespace {

// Hides cut lines by index and lets changes be taken back. The state holds the removed indices,
// the edits, the selection and two stacks of snapshots. A change pushes the old removed and edits
// first and drops the redo stack; undo and redo move the live pair onto one stack and take the top
// of the other. Removed and selected lines are known only by their index in the entries, so
// reset_cut_edits has to see the new signature before old indices meet new entries.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// Two distances no more than this far apart count as a tie, which the smaller area wins.
constexpr double kTieBand = 0.5;

struct Fnv {
    std::uint64_t hash = kFnvBasis;

    void u64(std::uint64_t v)
    {
        // Bytes are taken by shifting, lowest first, so the hash does not depend on the byte order
        // of the machine.
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (8 * i)) & 0xFF;
            hash *= kFnvPrime;
        }
    }
};

// round(v * 100), halves away from zero; not-a-number is 0, beyond the range saturates.
std::int64_t hundredths(double v)
{
    const double r = std::round(v * 100.0);
    // This test comes first because not-a-number fails both range tests below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(r))
        return 0;
    // The bound is 2^63, one above the largest int64, since that maximum has no exact double.
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

void point(Fnv& f, Point p)
{
    f.u64(static_cast<std::uint64_t>(hundredths(p.x)));
    f.u64(static_cast<std::uint64_t>(hundredths(p.y)));
}

double distance_to_segment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (len2 > 0.0)
        t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Callers check that from is not empty. The selection is cleared because it is not part of a
// snapshot and could name a line the restored state has removed.
void restore(CutEditState& state, std::vector<CutEditSnapshot>& from, std::vector<CutEditSnapshot>& to)
{
    to.push_back({std::move(state.removed), std::move(state.edits)});
    state.removed = std::move(from.back().removed);
    state.edits = std::move(from.back().edits);
    from.pop_back();
    state.selected.clear();
}

} // namespace

std::uint64_t cut_lines_signature(const std::vector<CutPathEntry>& entries)
{
    Fnv f;
    for (const CutPathEntry& e : entries) {
        f.u64(e.kind);
        point(f, e.path.start);
        for (const PathSegment& s : e.path.segments)
            point(f, s.end());
        // An end mark after each entry, so the hash also depends on where one line stops and the
        // next begins.
        f.u64(~std::uint64_t{0});
    }
    return f.hash;
}

std::uint64_t reset_cut_edits(CutEditState& state, std::uint64_t signature)
{
    if (state.signature == signature)
        return 0;
    const std::uint64_t discarded = state.removed.size() + state.edits.size();
    // A fresh state drops the selection and both stacks too, as their snapshots hold indices into
    // the old lines.
    state = CutEditState{};
    state.signature = signature;
    return discarded;
}

double distance_to_ring(const CutPathEntry& entry, Point p)
{
    const Polyline& ring = entry.polyline;
    if (ring.empty())
        return std::numeric_limits<double>::infinity();
    if (ring.size() == 1)
        return std::hypot(p.x - ring[0].x, p.y - ring[0].y);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < ring.size(); ++i)
        best = std::min(best, distance_to_segment(p, ring[i - 1], ring[i]));
    // The closing side from the last point to the first is not stored in the ring, so it is
    // measured here.
    return std::min(best, distance_to_segment(p, ring.back(), ring.front()));
}

std::optional<std::uint64_t> find_nearest_cut_point(const std::vector<CutPathEntry>& entries,
                                                    const std::set<std::uint64_t>& removed, Point point,
                                                    double radius)
{
    std::optional<std::uint64_t> best;
    double best_distance = 0.0;
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        if (removed.contains(i))
            continue;
        const double d = distance_to_ring(entries[i], point);
        if (!(d <= radius))
            continue;
        bool take = !best || d < best_distance - kTieBand;
        // With the best at distance 2.0 and area 900, a ring at 2.3 with area 100 takes over,
        // while one at 1.4 wins whatever its area.
        if (best && !take && std::fabs(d - best_distance) <= kTieBand)
            take = entries[*best].area > entries[i].area;
        if (take) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

void select_cut_line(CutEditState& state, std::optional<std::uint64_t> hit, bool additive)
{
    if (!hit) {
        if (!additive)
            state.selected.clear();
        return;
    }
    if (!additive) {
        state.selected = {*hit};
        return;
    }
    if (!state.selected.erase(*hit))
        state.selected.insert(*hit);
}

void push_cut_edit_undo(CutEditState& state)
{
    // Copies the state as it is now, so this has to run before the change is made.
    state.undo.push_back({state.removed, state.edits});
    state.redo.clear();
}

bool delete_selected_cut_section(CutEditState& state)
{
    std::set<std::uint64_t> removed = state.removed;
    removed.insert(state.selected.begin(), state.selected.end());
    // Insertion can only grow the set, so an equal size means nothing new was removed; then
    // neither stack is touched.
    if (removed.size() == state.removed.size())
        return false;
    push_cut_edit_undo(state);
    state.removed = std::move(removed);
    state.selected.clear();
    return true;
}

std::uint64_t remove_internal_cut_lines(CutEditState& state, const std::vector<CutPathEntry>& entries)
{
    std::set<std::uint64_t> removed = state.removed;
    for (std::uint64_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == kCutInternal)
            removed.insert(i);
    const std::uint64_t added = removed.size() - state.removed.size();
    if (added == 0)
        return 0;
    push_cut_edit_undo(state);
    state.removed = std::move(removed);
    state.selected.clear();
    return added;
}

bool undo_cut_edit(CutEditState& state)
{
    if (state.undo.empty())
        return false;
    restore(state, state.undo, state.redo);
    return true;
}

bool redo_cut_edit(CutEditState& state)
{
    if (state.redo.empty())
        return false;
    restore(state, state.redo, state.undo);
    return true;
}

} // namespace tracer
