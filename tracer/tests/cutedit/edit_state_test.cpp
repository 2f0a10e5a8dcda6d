/*
 * Checks the state kept while cut lines are edited: the signature that ties edits to a set of
 * lines, the picking and selecting of a line, and the delete, undo and redo commands. Lines are
 * known by their index in the entry list, and those indices fill the removed set, the edits map
 * and the selection. A reset with a different signature therefore discards them, since an index
 * could then mean another line. The command sequence test resets first, and its steps build on one
 * another, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tracer/cutedit.h"

namespace tracer {
namespace {

// Closes the ring with an explicit line back to the first point, so n points give n segments. The
// list must not be empty.
ScenePath ring_path(const std::vector<Point>& pts)
{
    ScenePath p{{}, pts.front()};
    for (std::size_t i = 1; i < pts.size(); ++i)
        p.segments.push_back(PathSegment::line(pts[i]));
    p.segments.push_back(PathSegment::line(pts.front()));
    return p;
}

// Segments 0, 1 and 2 end at the second, third and fourth corners and segment 3 returns to the
// start; tests that alter a segment by index rely on this order.
CutPathEntry square(double x0, double y0, double side, std::uint8_t kind = kCutOuter)
{
    return make_cut_path_entry(ring_path({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}}), kind);
}

TEST(CutEditSignature, FixedBytesGiveAKnownHash)
{
    // kind, rounded start, rounded segment ends, eight 0xFF bytes, per entry.
    CutPathEntry a;
    // Path literals give the segments first and the start last: this line runs from (1, 2) to (3,
    // 4.5), which in hundredths is 100, 200 to 300, 450.
    a.path = {{PathSegment::line({3, 4.5})}, {1, 2}};
    CutPathEntry b;
    b.kind = kCutInternal;
    // The start lies exactly between two hundredths: -12.5 becomes -13 and 12.5 becomes 13.
    b.path = {{PathSegment::cubic({50, 50}, {60, 60}, {-1.5, 10})}, {-0.125, 0.125}}; // halves away from zero
    EXPECT_EQ(cut_lines_signature({}), 0xcbf29ce484222325ull);
    EXPECT_EQ(cut_lines_signature({a}), 0x31dbe1e1479f39bbull);
    EXPECT_EQ(cut_lines_signature({a, b}), 0x5ab49517920d7963ull);
}

TEST(CutEditSignature, SameAtHundredthsChangedOtherwise)
{
    const std::vector<CutPathEntry> base{square(10, 10, 50), square(20, 20, 10, kCutInternal)};
    using Change = std::function<void(std::vector<CutPathEntry>&)>;
    struct Case {
        const char* what;
        Change change;
        bool same;
    };
    // A start of 10.004 rounds to 1000 hundredths and matches the base; 10.01 gives 1001 and does
    // not. Moved control points go unnoticed because the hash takes segment ends. Swapping must
    // count, since edits are stored by index.
    const Case cases[] = {
        {"an identical rebuild", [](auto&) {}, true},
        {"start moved below the rounding", [](auto& e) { e[0].path.start.x += 0.004; }, true},
        {"a control point moved",
         [](auto& e) { e[0].path.segments[1] = PathSegment::cubic({0, 0}, {99, 99}, e[0].path.segments[1].end()); },
         true},
        {"start moved by a hundredth", [](auto& e) { e[0].path.start.x += 0.01; }, false},
        {"an end point moved", [](auto& e) { e[1].path.segments[2] = PathSegment::line({30.02, 30}); }, false},
        {"a kind changed", [](auto& e) { e[1].kind = kCutOuter; }, false},
        {"a segment more", [](auto& e) { e[0].path.segments.push_back(PathSegment::line({10, 10})); }, false},
        {"a line more", [](auto& e) { e.push_back(square(0, 0, 1)); }, false},
        {"the lines swapped", [](auto& e) { std::swap(e[0], e[1]); }, false},
    };
    const std::uint64_t before = cut_lines_signature(base);
    for (const Case& c : cases) {
        std::vector<CutPathEntry> changed = base;
        c.change(changed);
        EXPECT_EQ(cut_lines_signature(changed) == before, c.same) << c.what;
    }
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so such
// coordinates need a defined result before they are hashed.
TEST(CutEditSignature, NotANumberCountsAsZeroAndHugeValuesSaturate)
{
    auto with_start = [](Point p) {
        CutPathEntry e;
        e.path = {{PathSegment::line({1, 1})}, p};
        return cut_lines_signature({e});
    };
    EXPECT_EQ(with_start({std::nan(""), 5}), with_start({0, 5}));
    EXPECT_EQ(with_start({1e300, 5}), with_start({std::numeric_limits<double>::infinity(), 5}));
    EXPECT_EQ(with_start({-1e300, 5}), with_start({-1e200, 5}));
    EXPECT_NE(with_start({1e300, 5}), with_start({-1e300, 5}));
}

TEST(CutEditReset, KeepsEditsForTheSameLinesAndCountsWhatItDiscards)
{
    CutEditState state;
    EXPECT_EQ(reset_cut_edits(state, 7), 0u); // first refresh: nothing to lose
    EXPECT_EQ(state.signature, 7u);

    // Two removed lines and one edited line make the 3 reported below; the selection and the
    // history add nothing to that count.
    state.removed = {1, 4};
    state.edits[2] = ScenePath{};
    state.selected = {3};
    push_cut_edit_undo(state);
    state.redo.push_back({});
    const CutEditState kept = state;
    EXPECT_EQ(reset_cut_edits(state, 7), 0u);
    EXPECT_EQ(state, kept);

    EXPECT_EQ(reset_cut_edits(state, 8), 3u);
    // Just the new signature may remain: the selection, undo and redo also refer to the old lines
    // and must go.
    CutEditState fresh;
    fresh.signature = 8;
    EXPECT_EQ(state, fresh);
}

TEST(CutEditPick, DistanceToTheClosedRing)
{
    CutPathEntry e;
    struct Case {
        const char* what;
        Polyline ring;
        Point p;
        double distance;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Without the closing edge from (0, 10) to (0, 0), the point (-3, 5) would be hypot(3, 5) =
    // 5.83 from the nearest corner instead of 3. The repeated point makes an edge of length zero,
    // where a projection must not divide by the length.
    const Case cases[] = {
        {"no points", {}, {1, 1}, inf},
        {"one point", {{0, 0}}, {3, 4}, 5},
        {"projection inside an edge", {{0, 0}, {10, 0}, {10, 10}}, {5, -2}, 2},
        {"the closing edge counts", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {-3, 5}, 3},
        {"past an edge's end: its end point", {{0, 0}, {10, 0}, {10, 10}}, {13, -4}, 5},
        {"repeated points", {{0, 0}, {0, 0}, {10, 0}}, {5, 1}, 1},
    };
    for (const Case& c : cases) {
        e.polyline = c.ring;
        EXPECT_DOUBLE_EQ(distance_to_ring(e, c.p), c.distance) << c.what;
    }
}

TEST(CutEditPick, InnerLineWinsNearTiesNearerOneOtherwise)
{
    // Nested squares; the click lies between their left sides, 2 px from the outer
    // line and 2 px plus the gap from the inner one.
    struct Case {
        double gap; // how much farther the inner line is than the outer
        std::uint64_t picked;
    };
    // The click at x = 2 is 2 px from the outer side and 2.3, 2.5 or 2.6 px from the inner one. A
    // difference of 0.5 still goes to the inner line, 0.6 does not. Both squares have the same
    // kind, so the preference comes from their geometry.
    const Case cases[] = {{0.3, 1}, {0.5, 1}, {0.6, 0}};
    for (const Case& c : cases) {
        const std::vector<CutPathEntry> entries{square(0, 0, 100), square(4 + c.gap, 20, 60)};
        EXPECT_EQ(find_nearest_cut_point(entries, {}, {2, 50}, 5.0), c.picked) << c.gap;
    }
    // With the inner line listed first the outer only takes over when clearly nearer.
    EXPECT_EQ(find_nearest_cut_point({square(4.3, 20, 60), square(0, 0, 100)}, {}, {2, 50}, 5.0), 0u);
    EXPECT_EQ(find_nearest_cut_point({square(4.6, 20, 60), square(0, 0, 100)}, {}, {2, 50}, 5.0), 1u);
}

TEST(CutEditPick, RadiusAndRemovedLinesAreRespected)
{
    const std::vector<CutPathEntry> entries{square(0, 0, 100), square(4.3, 20, 60)};
    EXPECT_EQ(find_nearest_cut_point(entries, {1}, {2, 50}, 5.0), 0u);
    EXPECT_EQ(find_nearest_cut_point(entries, {0, 1}, {2, 50}, 5.0), std::nullopt);
    EXPECT_EQ(find_nearest_cut_point(entries, {}, {50, 50}, 5.0), std::nullopt);
    EXPECT_EQ(find_nearest_cut_point(entries, {}, {-5, 50}, 5.0), 0u); // exactly at the radius
}

TEST(CutEditSelect, HitsAndMisses)
{
    struct Case {
        const char* what;
        std::set<std::uint64_t> before;
        std::optional<std::uint64_t> hit;
        bool additive;
        std::set<std::uint64_t> after;
    };
    const Case cases[] = {
        {"hit adds", {1}, 2, true, {1, 2}},
        {"hit again toggles off", {1, 2}, 2, true, {1}},
        {"plain hit replaces", {1, 2}, 3, false, {3}},
        {"plain miss clears", {1, 2}, std::nullopt, false, {}},
        {"additive miss keeps", {1, 2}, std::nullopt, true, {1, 2}},
    };
    for (const Case& c : cases) {
        CutEditState state;
        state.selected = c.before;
        select_cut_line(state, c.hit, c.additive);
        EXPECT_EQ(state.selected, c.after) << c.what;
    }
}

// A command sequence and the state after each step.
TEST(CutEditHistory, CommandsUndoAndRedo)
{
    const std::vector<CutPathEntry> entries{square(0, 0, 100), square(10, 10, 10, kCutInternal),
                                            square(50, 50, 10, kCutInternal), square(200, 0, 50)};
    enum class Op { Select0, Select3Add, Delete, RemoveInternal, Undo, Redo, Edit3 };
    struct Step {
        Op op;
        bool changed; // what the command reports
        std::set<std::uint64_t> removed;
        std::size_t undo, redo;
        std::set<std::uint64_t> selected;
    };
    const Step steps[] = {
        {Op::Delete, false, {}, 0, 0, {}},             // nothing selected: no snapshot
        {Op::Select0, true, {}, 0, 0, {0}},
        {Op::Delete, true, {0}, 1, 0, {}},
        {Op::RemoveInternal, true, {0, 1, 2}, 2, 0, {}},
        {Op::RemoveInternal, false, {0, 1, 2}, 2, 0, {}}, // second time: nothing new, no snapshot
        {Op::Select0, true, {0, 1, 2}, 2, 0, {0}},
        {Op::Delete, false, {0, 1, 2}, 2, 0, {0}},    // already removed: the selection stays
        {Op::Undo, true, {0}, 1, 1, {}},
        {Op::Undo, true, {}, 0, 2, {}},
        {Op::Undo, false, {}, 0, 2, {}},
        {Op::Redo, true, {0}, 1, 1, {}},
        {Op::Select3Add, true, {0}, 1, 1, {3}},
        {Op::Delete, true, {0, 3}, 2, 0, {}},          // a new edit empties redo
        {Op::Redo, false, {0, 3}, 2, 0, {}},
        {Op::Edit3, true, {0, 3}, 3, 0, {}},
        {Op::Undo, true, {0, 3}, 2, 1, {}},
        {Op::Undo, true, {0}, 1, 2, {}},
    };
    CutEditState state;
    reset_cut_edits(state, cut_lines_signature(entries));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        // Stays true for the selections and the manual edit, which report nothing.
        bool changed = true;
        switch (s.op) {
        case Op::Select0: select_cut_line(state, 0, false); break;
        case Op::Select3Add: select_cut_line(state, 3, true); break;
        case Op::Delete: changed = delete_selected_cut_section(state); break;
        case Op::RemoveInternal: changed = remove_internal_cut_lines(state, entries) > 0; break;
        case Op::Undo: changed = undo_cut_edit(state); break;
        case Op::Redo: changed = redo_cut_edit(state); break;
        case Op::Edit3:
            // The snapshot must come before the edit; taken afterwards, it would hold the edited
            // path and undo would change nothing.
            push_cut_edit_undo(state);
            state.edits[3] = entries[3].path;
            break;
        }
        EXPECT_EQ(changed, s.changed) << "step " << i;
        EXPECT_EQ(state.removed, s.removed) << "step " << i;
        EXPECT_EQ(state.undo.size(), s.undo) << "step " << i;
        EXPECT_EQ(state.redo.size(), s.redo) << "step " << i;
        EXPECT_EQ(state.selected, s.selected) << "step " << i;
    }
    // The straightened line came back with the first undo's redo and left with the second undo.
    EXPECT_TRUE(state.edits.empty());
    ASSERT_TRUE(redo_cut_edit(state));
    ASSERT_TRUE(redo_cut_edit(state));
    EXPECT_EQ(state.edits.count(3), 1u);
}

TEST(CutEditHistory, RemoveInternalCountsOnlyNewlyRemovedLines)
{
    const std::vector<CutPathEntry> entries{square(0, 0, 100), square(10, 10, 10, kCutInternal),
                                            square(50, 50, 10, kCutInternal)};
    CutEditState state;
    state.removed = {2};
    state.selected = {0};
    EXPECT_EQ(remove_internal_cut_lines(state, entries), 1u);
    EXPECT_EQ(state.removed, (std::set<std::uint64_t>{1, 2}));
    EXPECT_TRUE(state.selected.empty());
    ASSERT_EQ(state.undo.size(), 1u);
    EXPECT_EQ(state.undo[0].removed, (std::set<std::uint64_t>{2}));
}

} // namespace
} // namespace tracer
