/*
 * Checks the scene's value types and the functions that rescale a scene or widen its trim box. The
 * first tests cover storage shared between copies: a change must show in one copy alone, and a
 * sole holder must keep its buffer. Spot names are then made on several threads at once and read
 * back. The scaling tests run on one scene with its fields filled in, and the fitting tests on
 * small pages where the expected box can be worked out by hand.
 */
#include "tracer/layers.h"
#include "tracer/scene.h"
#include "rect_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tracer;

using tracer::testing::rect;

SceneShape cut_shape(ScenePath ring, double stroke_width)
{
    // The optional can be dereferenced unchecked because the list holds one ring; an empty list
    // would give no layer.
    SceneShape s = *new_cut_layer(kCutContour, {std::move(ring)});
    s.stroke->width = stroke_width;
    return s;
}

// A scene with something in every field, shared records included.
Scene full_scene()
{
    // The scaling tests read these values back by index and by number, so a change here must be
    // carried over to their expectations.
    Scene scene;
    scene.seam_stroke_width = 1.0;
    scene.trim_box = TrimBox{{1, 2}, {30, 40}};
    scene.page_size = {100, 50};

    SceneShape art;
    ScenePath ring = rect(0, 0, 10, 10);
    // rect gives three line segments, so this cubic is segment 3, which is where the scaling test
    // looks for it.
    ring.segments.push_back(PathSegment::cubic({1, 2}, {3, 4}, {5, 6}));
    art.rings = {ring};
    art.clip = std::vector<ScenePath>{rect(1, 1, 2, 2)};
    art.fill = SceneColour::rgb(10, 20, 30);
    art.stroke = ShapeStroke{SceneColour::cmyk(0.1f, 0.2f, 0.3f, 0.4f), 1.5, false};
    auto raster = std::make_shared<RgbaRaster>(RgbaRaster{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
    art.image = std::make_shared<ShapeImage>(
        ShapeImage{"data:image/png;base64,AA", {1, 0.5, -0.5, 2, 3, 4}, raster, 20, 10});
    art.gradient = std::make_shared<ShapeGradient>(
        ShapeGradient{{{0.0, {1, 2, 3}}, {1.0, {4, 5, 6}}}, {1, 2, 3, 4, 5, 6}, {2, 0, 0, 2, 7, 8}, true});
    art.even_odd = true;
    art.open = true;
    scene.shapes = {art};

    // The two lists end up in one shape: ring 0 is the rect at 2, ring 1 the rect at 3.
    scene.ink_layers = {*new_ink_layer({rect(2, 2, 4, 4)}, {rect(3, 3, 5, 5)}, true)};
    scene.ink_layers[0].indices = std::vector<std::uint32_t>{3, 1};
    scene.cut_layers = {cut_shape(rect(5, 5, 20, 20), 2.0)};
    SceneShape bleed;
    bleed.rings = {rect(4, 4, 21, 21)};
    bleed.fill = SceneColour::rgb(1, 1, 1);
    scene.bleed = {bleed};
    scene.bleed_sources = {9};
    scene.trim_path = std::vector<ScenePath>{rect(0, 0, 50, 25)};
    return scene;
}

// A copied scene shares its shapes until either copy changes them: the change
// then shows in that copy alone, whichever way it is made.
TEST(SceneShapes, ACopyKeepsItsShapesWhenTheOtherChanges)
{
    // The red value also picks the extras: 20 adds a stroke, 30 adds a clip, 10 adds neither. The
    // cases below depend on it, as they dereference the stroke of shape 1 and the clip of shape 2.
    const auto square = [](double x, std::uint8_t red) {
        SceneShape shape;
        ScenePath ring;
        ring.start = {x, 0};
        for (const Point& p : {Point{x + 10, 0}, Point{x + 10, 10}, Point{x, 10}})
            ring.segments.push_back(PathSegment::line(p));
        shape.rings.push_back(ring);
        shape.fill = SceneColour::rgb(red, 0, 0);
        if (red == 20)
            shape.stroke = ShapeStroke{SceneColour::spot({"Outline", {0, 1, 1, 0}, {255, 0, 0}}), 2.0, true};
        if (red == 30)
            shape.clip = std::vector<ScenePath>{ring};
        return shape;
    };
    Scene original;
    original.shapes = {square(0, 10), square(20, 20), square(40, 30)};
    // A plain vector as the reference, so the comparison does not go through the sharing list
    // under test.
    const std::vector<SceneShape> before = original.shapes;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(SceneShapes&);
        std::size_t size_after;
    };
    // The two cases that add a shape pass an element of the list itself, so the argument has to
    // stay readable while the list leaves the shared storage and grows. "A stroke put on" likewise
    // reads from the list it is changing.
    const Case cases[] = {
        {"a shape's colour", [](SceneShapes& s) { s.edit()[1].fill = SceneColour::rgb(0, 0, 255); }, 3},
        {"a ring's point", [](SceneShapes& s) { s.edit()[0].rings[0].start.x = -5; }, 3},
        {"a stroke's width", [](SceneShapes& s) { s.edit()[1].stroke->width = 0.5; }, 3},
        {"a stroke taken off", [](SceneShapes& s) { s.edit()[1].stroke.reset(); }, 3},
        {"a stroke put on", [](SceneShapes& s) { s.edit()[2].stroke = s.get()[1].stroke; }, 3},
        {"a clip's point", [](SceneShapes& s) { s.edit()[2].clip->front().start.y = 3; }, 3},
        {"a clip taken off", [](SceneShapes& s) { s.edit()[2].clip.reset(); }, 3},
        {"a shape added", [](SceneShapes& s) { s.push_back(s.front()); }, 4},
        {"a shape put in front", [](SceneShapes& s) { s.insert(s.begin(), s.back()); }, 4},
        {"a shape taken out", [](SceneShapes& s) { s.erase(s.begin() + 1); }, 2},
        {"all cleared", [](SceneShapes& s) { s.clear(); }, 0},
        {"the list replaced", [](SceneShapes& s) { s = std::vector<SceneShape>(1); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each side changed in turn: the one left alone keeps what it had.
        for (const bool change_copy : {true, false}) {
            // Both start afresh in each round; original holds the same shapes as well and must
            // come through all the cases unchanged, or later rounds would start from wrong data.
            Scene a = original;
            Scene b = a;
            EXPECT_TRUE(b.shapes.shares_with(a.shapes));
            c.change((change_copy ? b : a).shapes);
            const Scene& changed = change_copy ? b : a;
            const Scene& kept = change_copy ? a : b;
            // Even a change that leaves the size alone must have moved the changed side to storage
            // of its own.
            EXPECT_FALSE(changed.shapes.shares_with(kept.shapes));
            EXPECT_EQ(kept.shapes.get(), before);
            EXPECT_EQ(changed.shapes.size(), c.size_after);
            EXPECT_NE(changed, kept);
        }
    }
    // Handed over, a list no other copy holds keeps its storage; a shared one is copied.
    Scene alone = original;
    // Makes alone the sole holder. Without this call the storage would still be shared with
    // original, and take() would have to copy, so the address check below would fail.
    alone.shapes.edit();
    const SceneShape* storage = alone.shapes.data();
    std::vector<SceneShape> taken = std::move(alone.shapes).take();
    EXPECT_EQ(taken.data(), storage);
    Scene held = original;
    // A second holder that lives past the take(): the list must be copied out, and holder must
    // still read the old shapes from its own address.
    const Scene holder = held;
    taken = std::move(held.shapes).take();
    EXPECT_EQ(taken, before);
    EXPECT_NE(taken.data(), holder.shapes.data());
    EXPECT_EQ(holder.shapes.get(), before);
}

// A copied path holds the same segments until either copy changes them: the
// change then shows in that copy alone, as it would in a list of its own.
TEST(PathSegments, ACopyKeepsItsSegmentsWhenTheOtherChanges)
{
    using Model = std::vector<PathSegment>;
    // Two lines around a cubic, so that reversing, erasing or overwriting gives a visibly
    // different list.
    const Model start{PathSegment::line({1, 0}), PathSegment::cubic({1, 1}, {2, 2}, {3, 3}), PathSegment::line({0, 4})};
    struct Case {
        const char* what;
        void (*change)(PathSegments&);
        // The same change made on a plain vector, which serves as the model for the right result.
        void (*expected)(Model&);
    };
    // "Put in between" inserts the list's own range into itself. The model copies first, because
    // std::vector does not allow insert to take iterators into the same vector. "Reserved" has an
    // empty model step: capacity may change, the segments may not.
    const Case cases[] = {
        {"a segment written", [](PathSegments& s) { s[1] = PathSegment::line({9, 9}); },
         [](Model& m) { m[1] = PathSegment::line({9, 9}); }},
        {"the last end moved", [](PathSegments& s) { std::get<LineSegment>(s.back().value).end.x = -2; },
         [](Model& m) { std::get<LineSegment>(m.back().value).end.x = -2; }},
        {"written through iterators", [](PathSegments& s) { std::reverse(s.begin(), s.end()); },
         [](Model& m) { std::reverse(m.begin(), m.end()); }},
        {"one added", [](PathSegments& s) { s.push_back(s.front()); }, [](Model& m) { m.push_back(m.front()); }},
        {"many added, past what was reserved", [](PathSegments& s) {
             // Three segments plus 40 make 43, so the list has to grow on the way.
             for (int i = 0; i < 40; ++i)
                 s.push_back(PathSegment::line({double(i), 1}));
         }, [](Model& m) {
             for (int i = 0; i < 40; ++i)
                 m.push_back(PathSegment::line({double(i), 1}));
         }},
        {"put in between", [](PathSegments& s) { s.insert(s.begin() + 1, s.begin(), s.end()); },
         [](Model& m) { const Model copy = m; m.insert(m.begin() + 1, copy.begin(), copy.end()); }},
        {"one taken out", [](PathSegments& s) { s.erase(s.begin()); }, [](Model& m) { m.erase(m.begin()); }},
        {"the last dropped", [](PathSegments& s) { s.pop_back(); }, [](Model& m) { m.pop_back(); }},
        {"grown", [](PathSegments& s) { s.resize(5); }, [](Model& m) { m.resize(5); }},
        {"reserved", [](PathSegments& s) { s.reserve(100); }, [](Model&) {}},
        {"cleared", [](PathSegments& s) { s.clear(); }, [](Model& m) { m.clear(); }},
        {"replaced", [](PathSegments& s) { s = {PathSegment::line({7, 7})}; },
         [](Model& m) { m = {PathSegment::line({7, 7})}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool change_copy : {true, false}) {
            PathSegments a(start.begin(), start.end());
            PathSegments b = a;
            // std::as_const picks the const access, so looking at the address does not count as a
            // write that could separate the two.
            EXPECT_EQ(std::as_const(b).data(), std::as_const(a).data());
            c.change(change_copy ? b : a);
            const PathSegments& changed = change_copy ? b : a;
            const PathSegments& kept = change_copy ? a : b;
            Model expected = start;
            c.expected(expected);
            // With both ends given for both ranges, std::equal also fails on a difference in
            // length. The const references keep these reads from touching the storage.
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), start.begin(), start.end()));
            EXPECT_TRUE(std::equal(changed.begin(), changed.end(), expected.begin(), expected.end()));
            EXPECT_GE(changed.capacity(), changed.size());
        }
    }
    // A list no other copy holds is changed where it is; moved, it leaves none behind.
    PathSegments alone(start.begin(), start.end());
    // Room for 8 is made before the address is noted: the write and the push_back below reach only
    // 4 segments, so nothing forces a new block.
    alone.reserve(8);
    const PathSegment* storage = std::as_const(alone).data();
    alone[0] = PathSegment::line({5, 5});
    alone.push_back(PathSegment::line({6, 6}));
    EXPECT_EQ(std::as_const(alone).data(), storage);
    // The move hands over the block itself, hence the same address afterwards.
    PathSegments moved = std::move(alone);
    EXPECT_EQ(std::as_const(moved).data(), storage);
    EXPECT_TRUE(alone.empty()); // NOLINT(bugprone-use-after-move): a moved list is left empty
}

// A spot colour's name is held as its place in a table shared by every thread:
// it must give back every byte it was made from, and two names must be equal
// exactly when their bytes are, however many names there are and on whichever
// thread each was made.
TEST(SpotName, KeepsEveryByteAndComparesAsItsText)
{
    // The names with a zero byte need their length spelled out: built from the bare literal, both
    // would end at the zero and become the same "Cut".
    const std::vector<std::string> names = {"", "CutContour", "cutcontour", "CutContour ", std::string("Cut\0A", 5),
                                            std::string("Cut\0B", 5), "Vernis \xc3\xa9", std::string(300, 'Q')};
    for (const std::string& a : names) {
        SCOPED_TRACE(a);
        const SpotName name(a);
        EXPECT_EQ(name.str(), a);
        EXPECT_EQ(name.empty(), a.empty());
        // Every name meets every other in both orders, and also itself, made a second time from
        // the same bytes.
        for (const std::string& b : names)
            EXPECT_EQ(name == SpotName(b), a == b) << b;
        const SpotColour colour{a, {0, 1, 0, 0}, {1, 2, 3}};
        EXPECT_EQ(SceneColour::spot(colour).as_spot().name.str(), a);
    }
    // Many more names than one block of the table holds, made on several
    // threads at once, each thread also naming the others' names.
    constexpr int kThreads = 6, kEach = 2000;
    const auto text = [](int n) { return "Spot " + std::to_string(n); };
    // Sized before the threads start, and each thread appends only to its own made[t], so the
    // vectors need no lock; the name table is the only thing the threads share.
    std::vector<std::vector<SpotName>> made(kThreads);
    {
        // A jthread joins when destroyed, so the end of this block waits for all of them. The
        // reads below depend on that.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // For t = 2 and i = 3 this is (18 + 15838) % 12000 = 3856, so "Spot 3856". The
                // largest sum is 51589, well within int.
                for (int i = 0; i < kEach; ++i)
                    made[t].push_back(SpotName(text((i * kThreads + t * 7919) % (kThreads * kEach))));
            });
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            // Must stay the same formula as in the threads, since it recomputes which name each
            // slot was given.
            const std::string expected = text((i * kThreads + t * 7919) % (kThreads * kEach));
            ASSERT_EQ(made[t][i].str(), expected);
            ASSERT_TRUE(made[t][i] == SpotName(expected));
            ASSERT_FALSE(made[t][i] == SpotName(expected + "x"));
        }
}

TEST(ScaleScene, FactorOneIsAPlainCopySharingImages)
{
    const Scene scene = full_scene();
    const Scene copy = scale_scene(scene, 1.0);
    EXPECT_EQ(copy, scene);
    // Compares the pointers, so an equal but separate image record would fail.
    EXPECT_EQ(copy.shapes[0].image, scene.shapes[0].image); // same shared record
}

TEST(ScaleScene, FactorTwoScalesGeometryAndKeepsEverythingElse)
{
    const Scene scene = full_scene();
    const Scene s = scale_scene(scene, 2.0);

    EXPECT_EQ(s.seam_stroke_width, 2.0);
    EXPECT_EQ(s.trim_box, (TrimBox{{2, 4}, {60, 80}}));
    EXPECT_EQ(s.page_size, (PageSize{200, 100}));
    EXPECT_EQ(s.bleed_sources, scene.bleed_sources);

    const SceneShape& a = s.shapes[0];
    EXPECT_EQ(a.rings[0].start, (Point{0, 0}));
    EXPECT_EQ(a.rings[0].segments[1].end(), (Point{20, 20}));
    // Control points scale like end points: (1, 2) becomes (2, 4).
    const CubicSegment& c = a.rings[0].segments[3].as_cubic();
    EXPECT_EQ(c.control1, (Point{2, 4}));
    EXPECT_EQ(c.control2, (Point{6, 8}));
    EXPECT_EQ(c.end, (Point{10, 12}));
    EXPECT_EQ((*a.clip)[0].start, (Point{2, 2}));
    EXPECT_EQ(a.fill, scene.shapes[0].fill);
    // A stroke's width is a length and scales, 1.5 to 3; its colour and join do not.
    EXPECT_EQ(a.stroke->width, 3.0);
    EXPECT_EQ(a.stroke->colour, scene.shapes[0].stroke->colour);
    EXPECT_FALSE(a.stroke->round_join);
    EXPECT_TRUE(a.even_odd);
    EXPECT_TRUE(a.open);

    // All six entries double, offset included, while the image's width and height stay: the
    // transform alone carries the scale, and scaling both would enlarge the image fourfold.
    EXPECT_EQ(a.image->transform, (Affine{2, 1, -1, 4, 6, 8}));
    EXPECT_EQ(a.image->width, 20u);
    EXPECT_EQ(a.image->height, 10u);
    EXPECT_EQ(a.image->href, scene.shapes[0].image->href);
    EXPECT_EQ(a.image->pixels, scene.shapes[0].image->pixels); // raster still shared
    // The image record is shared with the input, so scaling has to make a new record instead of
    // writing into the old one.
    EXPECT_EQ(scene.shapes[0].image->transform, (Affine{1, 0.5, -0.5, 2, 3, 4})); // input untouched

    // As with the image, only the transform takes the factor; the geometry it maps stays as it
    // was.
    EXPECT_EQ(a.gradient->transform, (Affine{4, 0, 0, 4, 14, 16}));
    EXPECT_EQ(a.gradient->geometry, scene.shapes[0].gradient->geometry);
    EXPECT_EQ(a.gradient->stops, scene.shapes[0].gradient->stops);
    EXPECT_TRUE(a.gradient->radial);

    EXPECT_EQ(s.ink_layers[0].shapes[0].rings[1].start, (Point{6, 6}));
    EXPECT_EQ(s.ink_layers[0].indices, scene.ink_layers[0].indices);
    EXPECT_EQ(s.ink_layers[0].gloss, scene.ink_layers[0].gloss);
    EXPECT_EQ(s.cut_layers[0].stroke->width, 4.0);
    EXPECT_EQ(s.bleed[0].rings[0].start, (Point{8, 8}));
    EXPECT_EQ((*s.trim_path)[0].segments[1].end(), (Point{100, 50}));
}

TEST(ScaleScene, EmptySceneAndNotANumber)
{
    const Scene empty;
    const Scene s = scale_scene(empty, 3.0);
    // Absent parts stay absent and zero sizes stay zero.
    EXPECT_EQ(s, empty);

    Scene one;
    one.page_size = {10, 10};
    const Scene nan = scale_scene(one, std::numeric_limits<double>::quiet_NaN());
    // isnan is needed because NaN never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(nan.page_size.width)); // NaN takes the scaling path
}

// fit_bounds_to_layers on a 100 x 50 page, margin 2 mm, cut stroke width 2 (h = 1).
struct FitCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    Point cut_min, cut_max;
    // Without a trim box the page, (0, 0) to (100, 50), is the box that the cut has to fit.
    std::optional<TrimBox> trim;
    std::optional<std::pair<Point, Point>> bleed;
    std::optional<TrimBox> expected;
};

// GoogleTest finds this by its name and prints the case's name in place of its raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitBoundsTest : public ::testing::TestWithParam<FitCase> {};

constexpr double kMargin = 2.0;
// How far beyond the cut path a grown edge lands: 2 mm at 96 pixels per inch of 25.4 mm is about
// 7.559, plus half the stroke, 1, gives about 8.559.
const double kG = 2.0 * 96.0 / 25.4 + 1.0;

TEST_P(FitBoundsTest, GrowsOnlyWhatDoesNotFit)
{
    const FitCase& fc = GetParam();
    Scene scene;
    scene.page_size = {100, 50};
    scene.trim_box = fc.trim;
    scene.cut_layers = {cut_shape(rect(fc.cut_min.x, fc.cut_min.y, fc.cut_max.x, fc.cut_max.y), 2.0)};
    if (fc.bleed) {
        SceneShape b;
        b.rings = {rect(fc.bleed->first.x, fc.bleed->first.y, fc.bleed->second.x, fc.bleed->second.y)};
        scene.bleed = {b};
    }
    fit_bounds_to_layers(scene, kMargin);
    EXPECT_EQ(scene.trim_box, fc.expected);
}

// An edge fits if the path plus half its stroke reaches the box at most: 99 + 1 = 100 still fits,
// 99.5 + 1 = 100.5 does not, and the right edge goes to 99.5 + 8.559 = 108.059. The margin is thus
// added on growth but not demanded of a cut that fits. Edges that fit stay put. A bleed beyond the
// page only makes the page box explicit; the box does not grow around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitBoundsTest,
    ::testing::Values(
        FitCase{"one_px_inside_fits", {1, 1}, {99, 49}, std::nullopt, std::nullopt, std::nullopt},
        FitCase{"half_px_inside_right_grows_right_only", {20, 20}, {99.5, 30}, std::nullopt, std::nullopt,
                TrimBox{{0, 0}, {99.5 + kG, 50}}},
        FitCase{"passing_two_edges_grows_both", {-3, 20}, {99.5, 30}, std::nullopt, std::nullopt,
                TrimBox{{-3 - kG, 0}, {99.5 + kG, 50}}},
        FitCase{"bleed_outside_sets_page_box", {10, 10}, {20, 20}, std::nullopt,
                std::pair<Point, Point>{{-5, 10}, {20, 20}}, TrimBox{{0, 0}, {100, 50}}},
        FitCase{"bleed_inside_changes_nothing", {10, 10}, {20, 20}, std::nullopt,
                std::pair<Point, Point>{{5, 5}, {25, 25}}, std::nullopt},
        FitCase{"trim_box_passed_on_left_only", {4, 20}, {20, 30}, TrimBox{{5, 10}, {30, 40}}, std::nullopt,
                TrimBox{{4 - kG, 10}, {30, 40}}},
        FitCase{"inside_trim_box_kept", {7, 12}, {20, 20}, TrimBox{{5, 10}, {30, 40}}, std::nullopt,
                TrimBox{{5, 10}, {30, 40}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bleed passes the page on all four sides, yet without a cut layer not even the page box is
// set.
TEST(FitBounds, NoCutLayersChangesNothingEvenWithBleedOutside)
{
    Scene scene;
    scene.page_size = {10, 10};
    SceneShape b;
    b.rings = {rect(-50, -50, 60, 60)};
    scene.bleed = {b};
    fit_bounds_to_layers(scene, 2.0);
    EXPECT_FALSE(scene.trim_box.has_value());
}

TEST(FitBounds, ControlPointsCountAndNotANumberIsIgnored)
{
    Scene scene;
    scene.page_size = {100, 100};
    ScenePath ring = rect(10, 10, 20, 20);
    // The curve itself stays inside; its control point passes the top edge.
    ring.segments.push_back(PathSegment::cubic({15, -10}, {15, 10}, {10, 10}));
    // The coordinates are judged one by one: the NaN in x is dropped, while the 500 in y still
    // counts and moves the bottom edge.
    ring.segments.push_back(PathSegment::line({std::nan(""), 500}));
    // With no stroke width and no margin, a grown edge lands exactly on the outermost point, so
    // the expected values are the plain coordinates.
    scene.cut_layers = {cut_shape(ring, 0.0)};
    fit_bounds_to_layers(scene, 0.0);
    ASSERT_TRUE(scene.trim_box.has_value());
    // Only the top moves, to the control point's y of -10; the left edge stays at 0 because the
    // ring starts at 10.
    EXPECT_EQ(scene.trim_box->min, (Point{0, -10}));
    EXPECT_EQ(scene.trim_box->max, (Point{100, 500}));
}

} // namespace
