// Smart Select's object list through the recording window: selecting, "+ Object",
// "Reset object", "Delete object" with the queue of masks to recompute and the decode
// in flight, undo with the masks it asks again, finishing, and nothing at all while
// no session exists.
#include "../support/smart_select_bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <limits>

namespace kl {
namespace {

using testing::object_with_clicks;
using testing::SmartSelectBench;

// This and the helpers below read the live session and hand back copies, so a result taken before
// a callback does not change with it.
std::size_t object_count(SmartSelectBench& s)
{
    return s.with_session([](aipkg::SmartSelectSession& x) { return x.objects.size(); });
}
std::size_t selected(SmartSelectBench& s)
{
    return s.with_session([](aipkg::SmartSelectSession& x) { return x.selected; });
}
// Positions in the object list whose masks wait to be recomputed, in queue order. The tests
// compare the order as well.
std::vector<std::size_t> pending(SmartSelectBench& s)
{
    return s.with_session([](aipkg::SmartSelectSession& x) { return x.pending; });
}
std::size_t undo_depth(SmartSelectBench& s)
{
    return s.with_session([](aipkg::SmartSelectSession& x) { return x.undo.size(); });
}
// The first click's x of each object, -1 for an object without clicks: which object is where.
std::vector<double> first_clicks(SmartSelectBench& s)
{
    // The tests give objects different first clicks, so this list works as a set of name tags: {1,
    // -1, 4} says that the middle object was emptied and the others stayed put.
    return s.with_session([](aipkg::SmartSelectSession& x) {
        std::vector<double> out;
        for (const auto& o : x.objects)
            out.push_back(o.clicks.empty() ? -1.0 : o.clicks[0].x);
        return out;
    });
}

// Counts the property writes recorded so far; other kinds of event are left out. Clear the
// window's record first to count from a given point.
std::size_t writes(SmartSelectBench& s)
{
    std::size_t n = 0;
    for (const auto& e : s.bench.window->events())
        n += e.kind == RecordedEvent::Kind::write;
    return n;
}

TEST(SmartSelectObjects, WithoutASessionNothingHappens)
{
    SmartSelectBench s;
    s.w().invoke_on_smart_select_object_selected(0);
    s.w().invoke_on_smart_select_object_add();
    s.w().invoke_on_smart_select_object_reset();
    s.w().invoke_on_smart_select_object_remove();
    s.w().invoke_on_smart_select_undo();
    // The bench is new and its record was not cleared, so this also shows that setting it up
    // writes nothing. On failure the transcript lists what was written.
    EXPECT_EQ(writes(s), 0u) << s.bench.window->transcript().join("\n").toStdString();
    EXPECT_FALSE(s.has_session());
}

TEST(SmartSelectObjects, SelectingTakesOnlyAnIndexInsideTheList)
{
    struct Case {
        int index;
        std::size_t selected;
    };
    // Three objects with number 1 selected: 0 and 2 are taken, while -1, 3 and the smallest int
    // leave the selection at 1.
    for (const auto& c : std::vector<Case>{{2, 2}, {-1, 1}, {3, 1}, {std::numeric_limits<int>::min(), 1}, {0, 0}}) {
        SmartSelectBench s;
        s.start_session({object_with_clicks({1}), object_with_clicks({2}), object_with_clicks({3})}, 1);
        s.w().invoke_on_smart_select_object_selected(c.index);
        EXPECT_EQ(selected(s), c.selected) << c.index;
        // The list is refreshed either way.
        EXPECT_EQ(s.w().get_smart_select_object_index(), int(c.selected));
        EXPECT_EQ(s.w().get_smart_select_object_count(), 3);
    }
}

TEST(SmartSelectObjects, AddSelectsAnEmptyObjectBeforeMakingOne)
{
    SmartSelectBench s;
    // Two empty objects, at 1 and 2: the first of them is to be selected, and as nothing in the
    // list changes there is no undo entry.
    s.start_session({object_with_clicks({1}), {}, {}});
    // Starts away from 0, so the check below shows that adding switches the click mode back.
    s.w().set_smart_select_click_mode(1);
    s.w().invoke_on_smart_select_object_add();
    EXPECT_EQ(selected(s), 1u);
    EXPECT_EQ(object_count(s), 3u);
    EXPECT_EQ(undo_depth(s), 0u);
    EXPECT_EQ(s.w().get_smart_select_click_mode(), 0);
    // The text counts from one, the index from zero: index 1 is "Object 2".
    EXPECT_EQ(s.w().get_ai_status_text().toStdString(),
              "Object 2: click the next thing to keep (e.g. a cup or bag). Other objects are not changed.");

    // The selected object is itself still empty, so pressing again finds the same one and the list
    // cannot fill up with empty objects.
    s.w().invoke_on_smart_select_object_add(); // again: nothing more
    EXPECT_EQ(selected(s), 1u);
    EXPECT_EQ(object_count(s), 3u);
    EXPECT_EQ(undo_depth(s), 0u);

    // Every object has clicks: a new one is appended after an undo entry.
    SmartSelectBench t;
    t.start_session({object_with_clicks({1}), object_with_clicks({2})});
    t.w().invoke_on_smart_select_object_add();
    EXPECT_EQ(object_count(t), 3u);
    EXPECT_EQ(selected(t), 2u);
    EXPECT_EQ(undo_depth(t), 1u);
    EXPECT_EQ(t.w().get_smart_select_object_count(), 3);
    EXPECT_EQ(t.w().get_smart_select_object_index(), 2);
    EXPECT_EQ(t.w().get_ai_status_text().toStdString(),
              "Object 3: click the next thing to keep (e.g. a cup or bag). Other objects are not changed.");
}

TEST(SmartSelectObjects, ResetEmptiesTheSelectedObjectInItsPlace)
{
    SmartSelectBench s;
    s.start_session({object_with_clicks({1}), object_with_clicks({2, 3}), object_with_clicks({4})}, 1);
    // Gives the object a mask and a place in the queue, to see which of the two a reset takes
    // away.
    s.with_session([](aipkg::SmartSelectSession& x) {
        x.objects[1].mask = aipkg::LowResMask{};
        x.pending = {1, 2};
    });
    s.w().invoke_on_smart_select_object_reset();
    EXPECT_EQ(first_clicks(s), (std::vector<double>{1, -1, 4}));
    EXPECT_FALSE(s.with_session([](aipkg::SmartSelectSession& x) { return x.objects[1].mask.has_value(); }));
    EXPECT_EQ(selected(s), 1u);
    EXPECT_EQ(undo_depth(s), 1u);
    // The queue stays as it was, the emptied object included, because no object has changed its
    // position.
    EXPECT_EQ(pending(s), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(s.w().get_smart_select_object_points(), 0);
    // The total covers all objects: 1 + 0 + 1 = 2 after the reset, down from 4.
    EXPECT_EQ(s.w().get_smart_select_point_total(), 2);
}

TEST(SmartSelectObjects, DeleteMovesLaterObjectsAndTheirPendingMasksUp)
{
    struct Case {
        const char* name;
        std::vector<double> objects; // one click each, -1 for none
        std::size_t selected;
        std::vector<std::size_t> pending;
        std::vector<double> left;
        std::size_t selected_after;
        std::vector<std::size_t> pending_after;
    };
    // Pending entries are positions, so a delete drops the removed one and lowers those above it.
    // In the last case, removing 0 from {2, 0, 1} leaves {1, 0}. Deleting the last object moves
    // the selection back to 1, and deleting the only one leaves a single empty object, so the list
    // is never empty.
    const std::vector<Case> cases = {
        {"the only object", {5}, 0, {0}, {-1}, 0, {}},
        {"the middle one", {1, 2, 3}, 1, {0, 1, 2}, {1, 3}, 1, {0, 1}},
        {"the last one", {1, 2, 3}, 2, {2, 0}, {1, 2}, 1, {0}},
        {"the first one, order kept", {1, 2, 3}, 0, {2, 0, 1}, {2, 3}, 0, {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmartSelectBench s;
        std::vector<aipkg::SmartSelectObject> objects;
        for (const double x : c.objects)
            objects.push_back(x < 0 ? aipkg::SmartSelectObject{} : object_with_clicks({x}));
        s.start_session(objects, c.selected);
        // Set directly in the session, so the queue before the delete is exactly the one in the
        // table.
        s.with_session([&](aipkg::SmartSelectSession& x) { x.pending = c.pending; });
        s.w().invoke_on_smart_select_object_remove();
        EXPECT_EQ(first_clicks(s), c.left);
        EXPECT_EQ(selected(s), c.selected_after);
        EXPECT_EQ(pending(s), c.pending_after);
        EXPECT_EQ(undo_depth(s), 1u);
        EXPECT_EQ(s.w().get_smart_select_object_count(), int(c.left.size()));
    }
}

TEST(SmartSelectObjects, AMaskStillBeingDecodedFollowsItsObjectOrIsDropped)
{
    struct Case {
        std::size_t decoding;
        std::size_t removed;
        std::size_t after;
    };
    // The largest size_t can never be a position in the list, so a result that arrives for it
    // matches no object.
    const std::size_t dropped = std::numeric_limits<std::size_t>::max();
    // With a decode running for object 2, removing 0 makes it 1. Removing 2 leaves a decode for 0
    // alone, and removing the object being decoded drops it.
    for (const auto& c : std::vector<Case>{{2, 0, 1}, {0, 2, 0}, {1, 1, dropped}}) {
        SmartSelectBench s;
        s.start_session({object_with_clicks({1}), object_with_clicks({2}), object_with_clicks({3})}, c.removed);
        s.with_session([&](aipkg::SmartSelectSession& x) {
            // Puts the session in the state it has while a decode is in flight, without starting a
            // real one.
            x.state = aipkg::SmartSelectState::Decoding;
            x.decoding = c.decoding;
        });
        s.w().invoke_on_smart_select_object_remove();
        EXPECT_EQ(s.with_session([](aipkg::SmartSelectSession& x) { return x.decoding; }), c.after)
            << c.decoding << " after removing " << c.removed;
    }

    // A reset object no longer matches the clicks its mask was asked for.
    SmartSelectBench s;
    s.start_session({object_with_clicks({1}), object_with_clicks({2})}, 1);
    s.with_session([](aipkg::SmartSelectSession& x) {
        x.state = aipkg::SmartSelectState::Decoding;
        x.decoding = 1;
    });
    s.w().invoke_on_smart_select_object_reset();
    EXPECT_EQ(s.with_session([](aipkg::SmartSelectSession& x) { return x.decoding; }), dropped);
}

TEST(SmartSelectUndo, RestoresTheListAndAsksAgainForEveryChangedMask)
{
    SmartSelectBench s;
    s.start_session({object_with_clicks({1}), object_with_clicks({2, 2}), object_with_clicks({3})}, 0);
    s.w().invoke_on_smart_select_object_remove();
    EXPECT_EQ(first_clicks(s), (std::vector<double>{2, 3}));
    // Empties the queue, so what is found in it after the undo was put there by the undo alone.
    s.with_session([](aipkg::SmartSelectSession& x) { x.pending.clear(); });

    s.w().invoke_on_smart_select_undo();
    EXPECT_EQ(first_clicks(s), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(selected(s), 0u);
    EXPECT_EQ(undo_depth(s), 0u);
    // Every position that holds another object again (all three here) is recomputed.
    EXPECT_EQ(pending(s), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(s.w().get_smart_select_object_count(), 3);

    // The stack is empty now: nothing changes.
    s.bench.window->clear();
    s.w().invoke_on_smart_select_undo();
    EXPECT_EQ(first_clicks(s), (std::vector<double>{1, 2, 3}));
    // With nothing to undo, the window is not even refreshed.
    EXPECT_EQ(writes(s), 0u);
}

TEST(SmartSelectUndo, OnlyObjectsWhoseClicksDifferAreRecomputed)
{
    SmartSelectBench s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    aipkg::SmartSelectObject odd;
    // A click whose x is not a number, in an object that nothing in this test edits.
    odd.clicks.push_back({nan, 1, 1});
    s.start_session({object_with_clicks({1}), odd, object_with_clicks({3})}, 2);
    s.w().invoke_on_smart_select_object_reset(); // object 2 emptied
    // Leaves only the undo's own requests to be compared below.
    s.with_session([](aipkg::SmartSelectSession& x) { x.pending.clear(); });
    s.w().invoke_on_smart_select_undo();
    // Object 0 is the same; a not-a-number never equals itself, so object 1 counts as changed.
    EXPECT_EQ(pending(s), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(selected(s), 2u);
}

TEST(SmartSelectFinish, EndsTheSession)
{
    SmartSelectBench s;
    s.start_session({object_with_clicks({1})});
    // Set by hand, so the check below sees it change to false and not just keep a starting value.
    s.w().set_smart_select_active(true);
    s.w().invoke_on_smart_select_finish();
    EXPECT_FALSE(s.has_session());
    EXPECT_FALSE(s.w().get_smart_select_active());
    // Ending the session must leave no mask task behind either.
    EXPECT_FALSE(s.cell->borrow()->mask_task.has_value());
}

TEST(SmartSelectObjectsDeathTest, ASelectionOutsideTheListStopsTheProgram)
{
    // In this style the child starts the test program afresh and runs this test again up to the
    // death statement, instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child cannot remove the folders its bench made: they go under one this
    // process removes (the child inherits TMPDIR).
    const char* old_tmpdir = std::getenv("TMPDIR");
    // Copied before setenv below, which may invalidate the text getenv returned. After that,
    // old_tmpdir is only tested for null.
    const std::string kept = old_tmpdir ? old_tmpdir : "";
    // The child runs this line too, with TMPDIR already pointing at the parent's folder, so its
    // own folder lies inside that one and goes when the parent removes it.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("kl-death-" + std::to_string(::getpid()));
    // The folder has to exist before TMPDIR names it, because temp_directory_path reports an error
    // for a path that is not a folder.
    std::filesystem::create_directories(scratch);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    // Delete and reset both use the selected position, so each has to stop on its own when it is 4
    // in a list of one.
    for (const bool remove : {true, false}) {
        EXPECT_DEATH(
            {
                SmartSelectBench s;
                s.start_session({object_with_clicks({1})}, 4);
                if (remove)
                    s.w().invoke_on_smart_select_object_remove();
                else
                    s.w().invoke_on_smart_select_object_reset();
            },
            "outside the object list");
    }
    // An unset variable is unset again and not left empty, since later tests in this process would
    // see the difference.
    if (old_tmpdir)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // A failed cleanup is ignored, as it says nothing about the behaviour tested here.
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

} // namespace
} // namespace kl
