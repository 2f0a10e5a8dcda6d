/*
 * Covers the data steps between the user's clicks and the finished cut-out, without running a
 * helper. Each object carries its clicks and, once decoded, a low-resolution mask. Object indices
 * are queued, next_decode_request turns the next usable one into a JSON request, and
 * store_decode_answer puts the best returned mask back into the object. The same objects then feed
 * the undo comparison, the labels, the overlay drawing and combine_object_masks, while
 * mask_build_task makes the final cut and picture from them.
 */
#include "aipkg/smart_select_objects.h"
#include "fake_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace aipkg;
using aipkg::testing::base64_of;
using Json = nlohmann::json;

namespace {

// A low-resolution mask that is inside within the given cell rectangle.
LowResMask box_mask(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1)
{
    // Cells are stored row by row, and a positive value means inside. The upper bounds are
    // exclusive, so box_mask(0, 0, 4, 4) marks 16 cells.
    LowResMask m(kMaskCells, -10.0f);
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            m[std::size_t(y) * kMaskSide + x] = 10.0f;
    return m;
}

// Leaving out the mask models an object that has not been decoded yet.
SmartSelectObject object(std::vector<SmartSelectClick> clicks, std::optional<LowResMask> mask = std::nullopt)
{
    return {std::move(clicks), std::move(mask)};
}

} // namespace

TEST(SmartSelectUndo, KeepsTheNewestTwoHundred)
{
    std::vector<SmartSelectUndoEntry> undo;
    const std::vector<SmartSelectObject> objects = {object({{1, 2, 1}})};
    // Each entry carries its own number as the selected index. After 250 pushes the 50 oldest have
    // been dropped, so the first one left is number 50.
    for (std::size_t i = 0; i < 250; ++i)
        push_smart_select_undo(undo, objects, i);
    ASSERT_EQ(undo.size(), 200u);
    EXPECT_EQ(undo.front().selected, 50u);
    EXPECT_EQ(undo.back().selected, 249u);
}

TEST(SmartSelectUndo, ChangedObjectIndices)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<SmartSelectObject> current = {object({{1, 1, 1}}), object({{2, 2, 1}}), object({{nan, 3, 1}}),
                                                    object({{4, 4, 1}})};
    const std::vector<SmartSelectObject> restored = {
        object({{1, 1, 1}}, box_mask(0, 0, 1, 1)), // same clicks; the mask does not count
        object({{2, 2, 0}}),                      // label differs
        object({{nan, 3, 1}}),                    // NaN never compares equal
        object({{4, 4, 1}, {5, 5, 1}}),           // length differs
        object({}),                               // no current object 4
    };
    // The indices refer to the restored list, because those are the objects that need a new mask
    // after an undo.
    EXPECT_EQ(changed_object_indices(current, restored), (std::vector<std::size_t>{1, 2, 3, 4}));
    // Objects that exist only in the current list are not reported: after the restore there is
    // nothing left to decode for them.
    EXPECT_EQ(changed_object_indices(restored, {}), std::vector<std::size_t>{});
}

TEST(SmartSelectQueue, OneRequestForTheNextObjectWithClicks)
{
    std::vector<SmartSelectObject> objects = {object({}, box_mask(0, 0, 4, 4)),
                                              object({{100, 50, 1}, {std::numeric_limits<double>::infinity(), 0, 0}})};
    std::vector<std::size_t> pending;
    // An index that is already waiting is not added again, and the order of first arrival is kept.
    for (std::size_t i : {7u, 0u, 1u, 0u, 1u})
        queue_object(pending, i);
    EXPECT_EQ(pending, (std::vector<std::size_t>{7, 0, 1}));
    // The call passes over 7, which has no object, and 0, which has no clicks, then returns the
    // request for 1.
    const auto request = next_decode_request(objects, pending, 400, 200);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->first, 1u);
    // Points are scaled to a 1024-wide square: 100 / 400 × 1024 = 256 and 50 / 200 × 1024 = 256.
    // JSON has no infinity, so the library writes null for it.
    EXPECT_EQ(request->second.dump(), R"({"cmd":"decode","points":[[256.0,256.0,1],[null,0.0,0]]})");
    EXPECT_FALSE(objects[0].mask.has_value()); // emptied by undo: mask cleared, no request
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(next_decode_request(objects, pending, 400, 200).has_value());
}

TEST(SmartSelectQueue, DecodeAnswers)
{
    // The answer carries its candidate masks back to back in one array, so a candidate is found by
    // its offset in multiples of kMaskCells.
    std::vector<float> logits = box_mask(0, 0, 10, 10);
    const auto second = box_mask(100, 100, 200, 200);
    logits.insert(logits.end(), second.begin(), second.end());
    // The entry that is not a number is skipped, which leaves 0.2 for the first mask and 0.9 for
    // the second.
    const Json answer = {{"ok", true}, {"cmd", "decode"}, {"logits", base64_of(logits)}, {"iou", {0.2, "x", 0.9}}};

    std::vector<SmartSelectObject> objects = {object({{1, 1, 1}})};
    store_decode_answer(objects, 0, answer);
    ASSERT_TRUE(objects[0].mask.has_value());
    EXPECT_EQ(*objects[0].mask, second); // the better score wins

    store_decode_answer(objects, 5, answer); // the object was deleted meanwhile
    EXPECT_EQ(objects.size(), 1u);
    const Json short_answer = {{"ok", true}, {"logits", base64_of({1.0f, 2.0f})}};
    store_decode_answer(objects, 0, short_answer);
    EXPECT_EQ(*objects[0].mask, second); // no whole candidate: unchanged
}

TEST(SmartSelectObjects, TestHookAndRows)
{
    // Bars separate objects, semicolons clicks, commas the fields. Labels are cut towards zero, so
    // 0.9 becomes 0 and -1.7 becomes -1, and an unreadable label becomes 0. "5,5" lacks a field
    // and is dropped, yet its object stays, so later objects keep their numbers.
    const auto objects = parse_test_objects("10,20,1; 30 , 40 ,0.9|5,5|1,2,x;-3,4,-1.7");
    ASSERT_EQ(objects.size(), 3u);
    ASSERT_EQ(objects[0].clicks.size(), 2u);
    EXPECT_EQ(objects[0].clicks[1].x, 30.0);
    EXPECT_EQ(objects[0].clicks[1].label, 0);
    EXPECT_TRUE(objects[1].clicks.empty());
    ASSERT_EQ(objects[2].clicks.size(), 2u);
    EXPECT_EQ(objects[2].clicks[0].label, 0);
    EXPECT_EQ(objects[2].clicks[1].label, -1);
    // Positive labels count as plus and all others as minus, so the labels 0 and -1 of the third
    // object give −2.
    EXPECT_EQ(format_smart_select_object_labels(objects),
              (std::vector<std::string>{"Object 1 · +1 −1", "Object 2", "Object 3 · +0 −2"}));
}

TEST(SmartSelectLists, ObjectLabels)
{
    EXPECT_TRUE(format_smart_select_object_labels({}).empty());
    const std::vector<SmartSelectObject> objects = {object({}), object({{0, 0, 0}}),
                                                    object({{1, 1, 1}, {2, 2, 0}, {3, 3, 1}})};
    // An object without clicks gets its bare number, not zero counts.
    EXPECT_EQ(format_smart_select_object_labels(objects),
              (std::vector<std::string>{"Object 1", "Object 2 · +0 −1", "Object 3 · +2 −1"}));
}

TEST(SmartSelectLists, DecodePointsInTheEncoderFrame)
{
    struct Case {
        const char* what;
        std::vector<SmartSelectClick> clicks;
        std::uint32_t width, height;
        const char* points;
    };
    // Each axis is scaled by its own size, so the aspect ratio is not kept: 256 of 512 rows
    // becomes 512. A width of zero makes 5 / 0 infinite, which is written as null instead of
    // failing.
    const std::vector<Case> cases = {
        {"none", {}, 1024, 512, "[]"},
        {"scaled to 1024 x 1024", {{512, 256, 1}, {0, 512, 0}}, 1024, 512, "[[512.0,512.0,1],[0.0,1024.0,0]]"},
        {"label kept as written", {{10, 10, -3}}, 20, 20, "[[512.0,512.0,-3]]"},
        {"zero size gives null", {{5, 5, 1}}, 0, 10, "[[null,512.0,1]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_decode_points(c.clicks, c.width, c.height).dump(), c.points) << c.what;
}

TEST(SmartSelectObjects, CombineMasksFillsSmallHolesOutsideTheSelection)
{
    // A ring: a box with a small hole in the middle.
    LowResMask ring = box_mask(64, 64, 192, 192);
    // Opens a hole of 8 × 8 cells, 64 against the 16,384 of the box, or about 0.4%.
    for (std::uint32_t y = 124; y < 132; ++y)
        for (std::uint32_t x = 124; x < 132; ++x)
            ring[std::size_t(y) * kMaskSide + x] = -10.0f;
    const std::vector<SmartSelectObject> objects = {object({{1, 1, 1}}, ring),
                                                    object({}, box_mask(0, 0, 256, 256)), // no clicks: ignored
                                                    object({{2, 2, 1}}, box_mask(0, 0, 16, 16))};
    // A limit of 0 fills nothing, so this result shows the raw union for comparison.
    const auto plain = combine_object_masks(objects, 0, 256, 256, 0.0);
    EXPECT_EQ(plain.holes, 0u);
    EXPECT_EQ(plain.union_mask[128 * 256 + 128], 0);
    // This cell lies inside the full-size mask only, so 0 here proves that an object without
    // clicks adds nothing.
    EXPECT_EQ(plain.union_mask[250 * 256 + 250], 0);
    // The cell belongs to the third object, and the selection covers object 0 alone.
    EXPECT_EQ(plain.selection[5 * 256 + 5], 0);
    EXPECT_EQ(plain.selection[100 * 256 + 100], 1);

    // The limit is a percentage, and the hole's 0.4% is well below 5.
    const auto filled = combine_object_masks(objects, 0, 256, 256, 5.0);
    EXPECT_EQ(filled.holes, 1u);
    EXPECT_EQ(filled.union_mask[128 * 256 + 128], 255);
    // The hole is closed in the union but stays open in the selection, which keeps the object's
    // own shape.
    EXPECT_EQ(filled.selection[128 * 256 + 128], 0);
}

TEST(SmartSelectOverlay, MarkersAndTint)
{
    // Nothing to draw gives empty strings, not an error or an empty svg element.
    auto overlay = draw_overlay({object({})}, 0, 300, 200, 0.05);
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->body, "");
    EXPECT_EQ(overlay->document, "");

    const std::vector<SmartSelectObject> objects = {object({{10, 20, 1}}), object({{30.25, 40, 0}}, box_mask(0, 0, 128, 128))};
    overlay = draw_overlay(objects, 0, 3000, 2000, 0.05);
    ASSERT_TRUE(overlay.has_value());
    EXPECT_TRUE(overlay->body.starts_with(
        R"(<image x="0" y="0" width="3000" height="2000" preserveAspectRatio="none" href="data:image/png;base64,)"));
    // The markers follow the tint image so that they are painted over it. Green marks label 1 and
    // red label 0, and objects other than the selected one are faded to 0.45. The coordinate 30.25
    // is an exact tie and is printed as 30.2.
    EXPECT_TRUE(overlay->body.ends_with(
        R"(<circle cx="10.0" cy="20.0" r="27.3" fill="#2fd27a" stroke="#ffffff" stroke-width="9.5" opacity="1"/>)"
        R"(<circle cx="30.2" cy="40.0" r="27.3" fill="#ff4d6a" stroke="#ffffff" stroke-width="9.5" opacity="0.45"/>)"));
    EXPECT_TRUE(overlay->document.starts_with(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3000 2000" width="3000" height="2000">)"));

    // Scaling the radius of 27.3 from a width of 3000 down to 200 would give about 1.8, so the 3.0
    // and the stroke of 1.0 show a lower bound that keeps markers visible. Without a mask no image
    // element is written.
    overlay = draw_overlay({object({{1, 1, 1}})}, 0, 200, 100, 0.05);
    EXPECT_EQ(overlay->body,
              R"(<circle cx="1.0" cy="1.0" r="3.0" fill="#2fd27a" stroke="#ffffff" stroke-width="1.0" opacity="1"/>)");
}

TEST(SmartSelectApply, BuildsTheCutAndTheCutOut)
{
    const std::uint32_t w = 2600, h = 1300;
    tracer::RgbaRaster photo{w, h, tracer::FreshBytes(std::size_t(w) * h * 4, 255)};
    // Cells 64 to 192 of 256 are the middle half of each side, which is a quarter of the area, as
    // checked below.
    const std::vector<SmartSelectObject> objects = {object({{1300, 650, 1}}, box_mask(64, 64, 192, 192))};
    const auto subject = mask_build_task(objects, photo, 0.05, 2.4, 3);
    ASSERT_TRUE(subject.has_value()) << subject.error();
    EXPECT_FALSE(subject->cut.outers.empty());
    // The longer side is limited to 2048, so 2600 × 1300 becomes 2048 × 1024. scale_x leads back
    // from cut-out pixels to photo pixels.
    EXPECT_EQ(subject->cutout->image.width, 2048u);
    EXPECT_EQ(subject->cutout->image.height, 1024u);
    EXPECT_DOUBLE_EQ(subject->cutout->scale_x, 2600.0 / 2048.0);
    EXPECT_TRUE(subject->cutout->data_uri.starts_with("data:image/png;base64,"));
    // The tolerance leaves room for the cleanup, which may move the outline slightly.
    EXPECT_NEAR(subject->area, 0.25, 0.01);
    // Outside the mask the cut-out is transparent, inside opaque.
    const auto& img = subject->cutout->image;
    EXPECT_EQ(img.data[3], 0);
    // Row 512, column 1024 is the centre of the picture; the offset 3 picks the alpha byte.
    EXPECT_EQ(img.data[(std::size_t(512) * 2048 + 1024) * 4 + 3], 255);
    // The hole limit of 0.05 is printed with one decimal and so appears as 0.1%.
    EXPECT_EQ(applied_summary(*subject),
              "Smart Select mask: 1 object(s), 25% of the image; 0 small hole(s) filled (≤ 0.1% of the subject); "
              "feather 3 px, cleanup 2.4 px. Prints the original pixels with Use original pixels, otherwise the traced "
              "shapes inside the mask.");

    tracer::RgbaRaster small{64, 32, tracer::FreshBytes(64 * 32 * 4, 255)};
    // Every cell is negative, so no outline can be built. That is reported as an error, so the
    // caller never receives an empty cut.
    const auto empty = mask_build_task({object({{1, 1, 1}}, LowResMask(kMaskCells, -1.0f))}, small, 0.05, 2, 0);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "the mask is empty after cleanup");
}
