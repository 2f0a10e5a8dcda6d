// The scene rebuild on a real trace of a small drawing, and the cut-preview
// refresh's overlay bookkeeping.
#include "document/scene_rebuild.h"
#include "document/view_refresh.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/trace.h"

#include "../support/squares_drawing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace kl {
namespace {

using testing::square;
using testing::squares_drawing;

// Each test fills the document by hand (a trace, artwork, a source image, a subject), sets the
// window's options, then calls rebuild_scene and reads what it left in the document, the drawings,
// the window and the log. No task runner is set here, so the tests expect the design as soon as
// the call returns.
class Rebuild : public ::testing::Test {
protected:
    // One test also calls this for each of its cases to get a new window and document. The refresh
    // count is not reset here, so a test that does so cannot count from zero again.
    void SetUp() override
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        // Replaces the real view refresh with a counter, so tests see how often a rebuild asks for
        // one. A test that needs the output scene has to clear this step first.
        ctx.steps->refresh_view = [this](const DocumentContext&) { ++view_refreshes; };
    }

    // Only stores the result; nothing is prepared until rebuild_scene runs. The state's trace
    // generation is left as it is, so a test that wants this to count as a newer trace must raise
    // that number itself.
    void trace()
    {
        auto result = testing::trace_squares_drawing();
        ASSERT_TRUE(result);
        ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(std::move(*result));
    }

    // Labels are stored row by row and the coordinates are cut down to whole pixels: (15, 15) on
    // the 90 wide drawing reads entry 15 * 90 + 15 = 1365. The point must lie on the drawing and a
    // trace must be stored. Tests ask for labels this way because the numbering is the tracer's
    // own.
    std::uint32_t region_at(double x, double y)
    {
        const auto doc = ctx.document->borrow();
        return doc->trace_result->labels[std::size_t(y) * doc->trace_result->width + std::size_t(x)];
    }

    // Shares ownership, so a design fetched before a rebuild stays valid and can be compared with
    // the one that replaces it.
    std::shared_ptr<const PreparedScene> prepared() { return ctx.document->borrow()->prepared; }

    // The drawing as the opened source in the render state.
    void set_source()
    {
        const tracer::RgbRaster rgb = squares_drawing();
        // Starts with the size and no data; the loop appends four bytes a pixel, the three colour
        // bytes and an opaque alpha, so 90 x 40 pixels end as 14400 bytes.
        auto rgba = std::make_shared<tracer::RgbaRaster>(tracer::RgbaRaster{rgb.width, rgb.height, {}});
        for (std::size_t i = 0; i < rgb.pixel_count(); ++i)
            rgba->data.insert(rgba->data.end(), {rgb.data[3 * i], rgb.data[3 * i + 1], rgb.data[3 * i + 2], 255});
        SourceImage source;
        source.source_image = rgba;
        source.width = rgb.width;
        source.height = rgb.height;
        ctx.drawings->borrow_mut()->source_image = std::move(source);
    }

    // A subject over the given outer ring, its cut-out picture at half the
    // photo's size in one opaque green.
    void apply_subject(tracer::ScenePath outer, std::uint64_t objects = 2)
    {
        auto picture = std::make_shared<tracer::RgbaRaster>(tracer::RgbaRaster{45, 20, {}});
        for (int i = 0; i < 45 * 20; ++i)
            picture->data.insert(picture->data.end(), {0, 200, 0, 255});
        SmartSelectSubject subject;
        subject.outline.outers = {std::move(outer)};
        subject.objects = objects;
        subject.image = picture;
        // Has to reach the printed shape's href unchanged, which the subject test checks.
        subject.png = "data:image/png;base64,AAAA";
        // Takes the picture's pixels to photo pixels: 45 x 20 times 2 is the photo's 90 x 40. The
        // outline is already in photo pixels and must not be scaled again.
        subject.scale_x = 2;
        subject.scale_y = 2;
        ctx.document->borrow_mut()->smart_select_subject = std::move(subject);
    }

    // Returns a copy, so the borrow of the state ends with the call and the lines can be kept
    // across a later rebuild.
    std::vector<std::string> log_lines() { return ctx.app.state->borrow()->log_lines; }

    // The context holds a pointer to this, so it is declared before it: members are destroyed in
    // reverse order and the environment outlives the context.
    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    int view_refreshes = 0;
};

TEST_F(Rebuild, TraceWithBackgroundRemovalPicksAndSelection)
{
    trace();
    window->set_bg_remove(true);
    rebuild_scene(ctx);
    ASSERT_TRUE(prepared());
    const std::uint32_t background = region_at(1, 1), red = region_at(15, 15), blue = region_at(65, 15);

    // The mask is indexed by region label, 1 for removed and 0 for printed.
    EXPECT_EQ(prepared()->removal_mask.at(background), 1);
    EXPECT_EQ(prepared()->removal_mask.at(red), 0);
    EXPECT_EQ(window->get_bg_notice_text().toStdString(),
              "Removed #ffffff — the border-connected background (100% of the canvas edge). Click any region in the "
              "preview to select it.");
    EXPECT_FALSE(prepared()->scene.shapes.empty());
    EXPECT_FALSE(prepared()->print_outline.outers.empty());
    EXPECT_TRUE(ctx.drawings->borrow()->preview_tree);
    EXPECT_EQ(view_refreshes, 1);
    EXPECT_FALSE(window->get_bg_has_picks());

    // Keep the background after all, remove the blue square, select it.
    {
        // The block ends the mutable borrow before the rebuild has to read the same state.
        auto state = ctx.app.state->borrow_mut();
        // A pick is a point and whether the shape under it is kept. The first overrules the
        // automatic removal of the background, the second takes the blue square out, so the notice
        // counts two edits but only one removed region.
        state->background_picks = {{{1, 1}, true}, {{65, 15}, false}};
        state->selected_point = ScenePoint{65, 15};
    }
    rebuild_scene(ctx);
    EXPECT_EQ(prepared()->removal_mask.at(background), 0);
    EXPECT_EQ(prepared()->removal_mask.at(blue), 1);
    EXPECT_TRUE(window->get_bg_notice_text().endsWith(" 2 manual edit(s); 1 region(s) removed."))
        << window->get_bg_notice_text().toStdString();
    EXPECT_TRUE(window->get_has_picked_shape());
    EXPECT_TRUE(window->get_picked_shape_removed());
    // A removed shape can still be the selected one, and its own colour is reported, opaque,
    // although it no longer prints.
    EXPECT_EQ(window->get_picked_shape_color().b, 220);
    EXPECT_EQ(window->get_picked_shape_color().a, 255);
    EXPECT_TRUE(prepared()->overlay_svg.starts_with("\t<path d=\"M"));
    EXPECT_NE(prepared()->overlay_svg.find("fill=\"#8091ff\" fill-opacity=\"0.38\" stroke=\"#ffffff\" stroke-width=\"2.4\""),
              std::string::npos);
    EXPECT_TRUE(window->get_bg_has_picks());

    // Without background removal only the picks speak, with their leading space.
    window->set_bg_remove(false);
    ctx.app.state->borrow_mut()->background_picks = {{{15, 15}, false}};
    rebuild_scene(ctx);
    EXPECT_EQ(window->get_bg_notice_text().toStdString(), " 1 manual edit(s); 1 region(s) removed.");
}

// One object with a single closed path, so one flag in closed. No importer runs here to measure
// it, so the bounds are set by hand and must match the rectangle.
tracer::import::ArtworkObject filled(double x0, double y0, double x1, double y1, tracer::RgbColour colour)
{
    tracer::import::ArtworkObject o;
    o.paths = {square(x0, y0, x1, y1)};
    o.closed = {true};
    o.fill = colour;
    o.bounds = tracer::import::BoundingBox{{x0, y0}, {x1, y1}};
    return o;
}

TEST_F(Rebuild, ArtworkWithAPageFillingBackground)
{
    auto art = std::make_shared<tracer::import::ImportedArtwork>();
    art->page_size = {100, 100};
    // The mask has one entry per object in this order: 0 is the rectangle that fills the page, 1
    // the red square. Removing the background therefore gives {1, 0} and leaves one shape in the
    // scene.
    art->objects = {filled(0, 0, 100, 100, {255, 255, 255}), filled(20, 20, 60, 60, {200, 0, 0})};
    ctx.document->borrow_mut()->artwork = art;

    window->set_bg_remove(true);
    rebuild_scene(ctx);
    ASSERT_TRUE(prepared());
    EXPECT_EQ(window->get_bg_notice_text().toStdString(),
              "Background removed (white, 1 shape). Click any shape in the preview to remove or restore it.");
    EXPECT_EQ(prepared()->removal_mask, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(prepared()->background_colour, "white");
    EXPECT_EQ(prepared()->scene.shapes.size(), 1u);
    EXPECT_FALSE(prepared()->background_kept);
    ASSERT_FALSE(prepared()->cut_outline.outers.empty());

    // Off: the rectangle prints, yet the cut still goes round the design.
    window->set_bg_remove(false);
    rebuild_scene(ctx);
    EXPECT_EQ(window->get_bg_notice_text().toStdString(), "");
    EXPECT_EQ(prepared()->removal_mask, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_TRUE(prepared()->background_kept);
    EXPECT_EQ(prepared()->scene.shapes.size(), 2u);
    EXPECT_FALSE(prepared()->background_colour);

    // One removing pick with background removal off: only the appended part, leading space.
    ctx.app.state->borrow_mut()->background_picks = {{{30, 30}, false}};
    // Selects the very shape the pick removes: it must be reported both as picked and as removed,
    // with its red of 200.
    ctx.app.state->borrow_mut()->selected_point = ScenePoint{30, 30};
    rebuild_scene(ctx);
    EXPECT_EQ(window->get_bg_notice_text().toStdString(), " 1 manual edit(s); 1 shape(s) removed.");
    EXPECT_TRUE(window->get_has_picked_shape());
    EXPECT_TRUE(window->get_picked_shape_removed());
    EXPECT_EQ(window->get_picked_shape_color().r, 200);

    // The page-filling shape alone is kept and cut round.
    art->objects.resize(1);
    ctx.app.state->borrow_mut()->background_picks.clear();
    window->set_bg_remove(true);
    rebuild_scene(ctx);
    EXPECT_TRUE(window->get_bg_notice_text().startsWith("The only artwork is a shape that fills the page"))
        << window->get_bg_notice_text().toStdString();
}

// Whether the file's white plate prints past the artwork is judged on what the
// clips of each leave showing.
TEST_F(Rebuild, FileWhitePlatePastTheArtworkAsClipped)
{
    using tracer::import::ClipPath;
    // The colour given to filled is overwritten at once by the spot; only the path and the bounds
    // are taken from it.
    const auto white = [](double x0, double y0, double x1, double y1) {
        auto o = filled(x0, y0, x1, y1, {});
        o.fill = tracer::import::ArtworkSpot{"RUR_White", 1.0, {0, 0, 0, 0}, {255, 255, 255}};
        return o;
    };
    // Adds the clip but leaves paths and bounds at full size, so a check that looked at bounds
    // alone would get the clipped cases wrong.
    const auto clipped = [](tracer::import::ArtworkObject o, double x0, double y0, double x1, double y1) {
        o.clips = {ClipPath{{square(x0, y0, x1, y1)}}};
        return o;
    };
    struct Case {
        const char* name;
        std::vector<tracer::import::ArtworkObject> objects;
        int state; // 0 the plate runs past the artwork, 2 it does not
    };
    // In the second case the plate's own box, 10 to 70, passes the artwork's 20 to 60, but its
    // clip cuts it back to the same square, giving 2. In the third the artwork's box, 5 to 95,
    // covers the plate, yet only 20 to 60 of it shows, so the plate at 15 to 65 runs 5 past it on
    // each side, giving 0.
    const Case cases[] = {
        {"plate past the artwork", {filled(20, 20, 60, 60, {200, 0, 0}), white(10, 10, 70, 70)}, 0},
        {"plate clipped to the artwork", {filled(20, 20, 60, 60, {200, 0, 0}), clipped(white(10, 10, 70, 70), 20, 20, 60, 60)}, 2},
        {"artwork clipped inside the plate",
         {clipped(filled(5, 5, 95, 95, {200, 0, 0}), 20, 20, 60, 60), white(15, 15, 65, 65)}, 0},
    };
    window->set_cut_enabled(true);
    for (const auto& c : cases) {
        auto art = std::make_shared<tracer::import::ImportedArtwork>();
        art->page_size = {100, 100};
        art->objects = c.objects;
        ctx.document->borrow_mut()->artwork = art;
        rebuild_scene(ctx);
        ASSERT_TRUE(prepared()) << c.name;
        EXPECT_EQ(prepared()->file_ink_state, c.state) << c.name;
    }
}

// A large design of opened artwork is prepared and drawn on a worker: what its
// kept objects bring (a white or gloss plate of their own, the printed box) is
// worked out there and lands with the design, keyed to it and to the artwork
// open, so the refresh that follows finds it made instead of scanning every
// object on the window's thread.
TEST_F(Rebuild, ADesignDrawnOnAWorkerLandsWithWhatItsArtworkBrings)
{
    const auto spot = [](double x0, double y0, double x1, double y1, const char* name) {
        auto o = filled(x0, y0, x1, y1, {});
        o.fill = tracer::import::ArtworkSpot{name, 1.0, {0, 0, 0, 0}, {255, 255, 255}};
        return o;
    };
    struct Case {
        const char* name;
        std::vector<tracer::import::ArtworkObject> objects;
        bool white, gloss;
    };
    const Case cases[] = {
        {"a white plate of its own",
         {filled(0, 0, 100, 100, {255, 255, 255}), filled(20, 20, 60, 60, {200, 0, 0}), spot(10, 10, 70, 70, "RUR_White")},
         true, false},
        {"a gloss plate", {filled(30, 25, 80, 60, {0, 0, 200}), spot(40, 30, 50, 90, "RUR_Gloss")}, false, true},
        {"no plate", {filled(0, 0, 100, 100, {255, 255, 255}), filled(20, 20, 60, 60, {200, 0, 0})}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto art = std::make_shared<tracer::import::ImportedArtwork>();
        art->page_size = {100, 100};
        art->objects = c.objects;
        ctx.document->borrow_mut()->artwork = art;
        std::atomic<bool> stop{false};
        // The steps of the worker path are called directly, in their order: prepare the design,
        // draw it, then hand it to the document. The stop flag stays false throughout, and the
        // last call moves the design away, so everything after it is read from the document.
        auto design = prepare_opened_design(*art, OpenDesign{true, true}, stop);
        ASSERT_TRUE(design);
        draw_prepared_design(*design, nullptr, art);
        finish_prepared_design(ctx, std::move(*design));

        const auto doc = ctx.document->borrow();
        ASSERT_TRUE(doc->prepared);
        ASSERT_TRUE(doc->kept_artwork_facts);
        const KeptArtworkFacts& landed = *doc->kept_artwork_facts;
        // The facts refer to the design and the artwork weakly. Locking gives null once the target
        // is gone, so equality with the document's live pointers shows both that the targets still
        // exist and that they are the current ones.
        EXPECT_EQ(landed.prepared.lock(), doc->prepared);
        EXPECT_EQ(landed.artwork.lock(), doc->artwork);
        EXPECT_EQ(landed.white, c.white);
        EXPECT_EQ(landed.gloss, c.gloss);
        // Works the facts out again from the finished design as the reference. The landed box is
        // first required to be present, as two empty boxes would also compare equal.
        const KeptArtworkFacts scanned = artwork_facts(doc->prepared, doc->artwork);
        ASSERT_TRUE(landed.printed_box);
        EXPECT_EQ(landed.printed_box, scanned.printed_box);
    }
}

TEST_F(Rebuild, OriginalPixelsClippedToWhatRemains)
{
    trace();
    set_source();

    window->set_pixel_output(true);
    rebuild_scene(ctx);
    const auto pixels = ctx.document->borrow()->original_pixels;
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 90u);
    EXPECT_TRUE(pixels->png.starts_with("data:image/png;base64,"));
    // With pixel output on, the whole print is a single shape carrying the picture, not one shape
    // per traced region.
    ASSERT_EQ(prepared()->scene.shapes.size(), 1u);
    EXPECT_TRUE(prepared()->scene.shapes[0].image);
    EXPECT_FALSE(prepared()->scene.shapes[0].clip); // nothing removed: no clip

    window->set_bg_remove(true);
    rebuild_scene(ctx);
    // Compares pointers, not contents: turning background removal on must add only the clip and
    // reuse the picture already encoded.
    EXPECT_EQ(ctx.document->borrow()->original_pixels, pixels); // made once
    ASSERT_TRUE(prepared()->scene.shapes[0].clip);
    const auto drawings = ctx.drawings->borrow();
    ASSERT_TRUE(drawings->raster_preview);
    // Reads the alpha byte, the fourth of each pixel. For (20, 20) the pixel starts at (20 * 90 +
    // 20) * 4 = 7280 and its alpha is at 7283; the red check below reads byte 7280 itself.
    const auto at = [&](int x, int y) { return drawings->raster_preview->data[(std::size_t(y) * 90 + x) * 4 + 3]; };
    EXPECT_EQ(at(2, 2), 0);     // the removed background is see-through
    EXPECT_EQ(at(20, 20), 255); // the red square prints its own pixels
    EXPECT_EQ(drawings->raster_preview->data[(std::size_t(20) * 90 + 20) * 4], 220);
    // The pane keeps the same pixels as its drawing, over the source's size.
    ASSERT_TRUE(drawings->raster_drawing);
    EXPECT_EQ(drawings->raster_drawing->width(), double(drawings->source_image->width));
    EXPECT_EQ(drawings->raster_drawing->height(), double(drawings->source_image->height));
}

// Around the second red square and across the blue one.
const tracer::ScenePath kSubjectRing = square(32, 5, 70, 35);

TEST_F(Rebuild, SubjectPrintsItsOwnPixelsClippedByItsRings)
{
    struct Case {
        const char* name;
        bool traced;
        bool pixel_output;
        tracer::ScenePath ring;
        bool logged; // a limit of the trace was tried first
    };
    // Three ways to end up printing the picture: it is asked for, there is no trace to limit, or
    // limiting the trace leaves nothing. Only the last does the limiting work, so only it logs a
    // line; its ring is 0.2 pixels wide and yields 0 shapes.
    const Case cases[] = {
        {"pixel output on", true, true, kSubjectRing, false},
        {"no trace result", false, false, kSubjectRing, false},
        {"no traced shape inside the mask", true, false, square(40.1, 20.1, 40.3, 20.3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and document for each case; otherwise log lines and the trace of an earlier
        // case would carry over into the next.
        SetUp();
        set_source();
        if (c.traced)
            trace();
        apply_subject(c.ring);
        window->set_bg_remove(true);
        window->set_pixel_output(c.pixel_output);
        rebuild_scene(ctx);
        ASSERT_TRUE(prepared());

        const tracer::Scene& scene = prepared()->scene;
        ASSERT_EQ(scene.shapes.size(), 1u);
        const tracer::SceneShape& shape = scene.shapes[0];
        ASSERT_TRUE(shape.image);
        // The shape refers to the subject's own picture, not to a copy of it.
        EXPECT_EQ(shape.image->pixels, ctx.document->borrow()->smart_select_subject->image);
        EXPECT_EQ(shape.image->transform, (tracer::Affine{2, 0, 0, 2, 0, 0}));
        EXPECT_EQ(shape.image->href, "data:image/png;base64,AAAA");
        // The clip stays in photo pixels, the ring exactly as given, while the picture needs its
        // transform of 2 to reach the same scale.
        EXPECT_EQ(shape.clip, std::optional(std::vector{c.ring}));
        EXPECT_EQ(scene.page_size, (tracer::PageSize{90, 40}));
        EXPECT_EQ(window->get_bg_notice_text().toStdString(),
                  "Smart Select applied (2 object(s); printing the original pixels). Use Edit Smart Select… to "
                  "refine it.");
        EXPECT_EQ(prepared()->print_outline.outers, std::vector{c.ring});
        EXPECT_EQ(prepared()->cut_outline.outers, std::vector{c.ring});
        EXPECT_TRUE(prepared()->removal_mask.empty());
        EXPECT_EQ(prepared()->file_ink_state, 2);
        EXPECT_FALSE(window->get_has_picked_shape());
        const auto lines = log_lines();
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged && !lines.empty()) {
            // Compares only the start of the line, because the time that follows comes from the
            // real clock and differs from run to run.
            EXPECT_TRUE(lines[0].starts_with("[ai] traced shapes limited to the mask: 0 shapes, 0 cut at the edge ("))
                << lines[0];
        }

        // The preview is the picture (half the photo's size) with the photo-pixel
        // clip scaled onto it: the square 32..70 x 5..35 becomes 16..35 x 2.5..17.5.
        const auto drawings = ctx.drawings->borrow();
        ASSERT_TRUE(drawings->raster_preview);
        const auto alpha = [&](int x, int y) { return drawings->raster_preview->data[(std::size_t(y) * 45 + x) * 4 + 3]; };
        EXPECT_EQ(alpha(5, 5), 0);
        EXPECT_EQ(alpha(40, 10), 0);
        // The tiny ring shrinks to about 20.05 to 20.15 across the picture, so the pixel at 25
        // lies outside it and stays see-through, where the large ring shows it.
        EXPECT_EQ(alpha(25, 10), c.ring == kSubjectRing ? 255 : 0);
    }
}

TEST_F(Rebuild, SubjectLimitsTheTracedShapesOnceUntilTheTraceOrSubjectChanges)
{
    auto ticks = std::make_shared<int>(0);
    // Each reading is 7 ms after the one before, which makes the logged duration exactly 7 ms. The
    // count sits behind a shared pointer, so copies of the clock advance the same count.
    ctx.clock = [ticks] { return MonotonicTime{} + std::chrono::milliseconds(7 * (*ticks)++); };
    set_source();
    trace();
    apply_subject(kSubjectRing, 1);
    window->set_bg_remove(true);
    rebuild_scene(ctx);
    ASSERT_TRUE(prepared());

    // The second red square lies inside; the white ground and the blue square
    // cross the edge.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"[ai] traced shapes limited to the mask: 3 shapes, 2 cut at the "
                                                    "edge (7 ms)"});
    EXPECT_EQ(window->get_bg_notice_text().toStdString(),
              "Smart Select applied (1 object(s); printing the traced shapes inside the mask, 2 cut at its edge). Use "
              "Edit Smart Select… to refine it.");
    // A copy, to be compared by value after the next rebuild has replaced the prepared design.
    const tracer::Scene first = prepared()->scene;
    EXPECT_EQ(first.shapes.size(), 3u);
    EXPECT_FALSE(first.shapes[0].image);
    EXPECT_EQ(first.page_size, (tracer::PageSize{90, 40}));
    EXPECT_EQ(prepared()->cut_outline.outers, std::vector{kSubjectRing});
    EXPECT_TRUE(prepared()->removal_mask.empty());
    // Traced shapes are printed here rather than a picture, so neither of the two picture previews
    // may be set.
    EXPECT_FALSE(ctx.drawings->borrow()->raster_preview);
    EXPECT_FALSE(ctx.drawings->borrow()->raster_drawing);

    // No retrace: the cached scene, nothing logged.
    rebuild_scene(ctx);
    EXPECT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(prepared()->scene, first);

    // Each key computes it anew: a new trace, the seamless flag, another subject.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"new trace result", [&] { ++ctx.app.state->borrow_mut()->trace_generation; }},
        {"seamless flag", [&] { ctx.app.state->borrow_mut()->trace_seamless = false; }},
        {"another subject", [&] { apply_subject(kSubjectRing, 1); }},
    };
    // The log line serves as the counter of computations. It starts at the one made above; each
    // change adds one in the first rebuild after it and none in the second, which ends at four.
    std::size_t expected = 1;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        rebuild_scene(ctx);
        EXPECT_EQ(log_lines().size(), ++expected);
        rebuild_scene(ctx);
        EXPECT_EQ(log_lines().size(), expected);
    }
    // The flag was turned off by the second change and not set back, so the last scene must come
    // without a seam stroke.
    EXPECT_FALSE(prepared()->scene.seam_stroke_width) << "the scene follows the trace's seamless flag";
}

TEST_F(Rebuild, SubjectWithoutSourceImageOrWithoutBackgroundRemoval)
{
    trace();
    apply_subject(kSubjectRing);
    window->set_bg_remove(true);
    rebuild_scene(ctx);
    // The trace alone could have been prepared, but with a subject set and background removal on
    // the rebuild stops early: no design and no view refresh.
    EXPECT_FALSE(prepared()) << "no source image: nothing changes";
    EXPECT_EQ(view_refreshes, 0);

    // "Remove background" off: the subject is not used, the trace is.
    set_source();
    window->set_bg_remove(false);
    rebuild_scene(ctx);
    ASSERT_TRUE(prepared());
    // Tells the two sources apart: a design from the subject has an empty mask, one from the trace
    // has an entry for each region. The empty log shows that no limiting was tried either.
    EXPECT_FALSE(prepared()->removal_mask.empty());
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(window->get_bg_notice_text().toStdString(), "");
}

TEST_F(Rebuild, CutLinesFollowTheSubjectOutline)
{
    ctx.steps->refresh_view = nullptr; // the real view refresh
    set_source();
    trace();
    apply_subject(kSubjectRing);
    window->set_bg_remove(true);
    window->set_cut_enabled(true);
    // With no offset the cut line must lie on the subject's outline itself, so its extent can be
    // checked against the ring's 32 to 70 by 5 to 35.
    window->set_cut_offset_mm(0);
    rebuild_scene(ctx);
    const auto doc = ctx.document->borrow();
    ASSERT_TRUE(doc->output_scene);
    ASSERT_EQ(doc->output_scene->scene.cut_layers.size(), 1u);
    const auto& rings = doc->output_scene->scene.cut_layers[0].rings;
    ASSERT_EQ(rings.size(), 1u);
    // The extremes start inverted so that the first point sets all four.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    // Flattening turns curves into points; its tolerance of 0.1 stays well below the 0.5 allowed
    // in the checks.
    for (const auto& p : tracer::flatten_path(rings[0], 0.1)) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    EXPECT_NEAR(x0, 32, 0.5);
    EXPECT_NEAR(y0, 5, 0.5);
    EXPECT_NEAR(x1, 70, 0.5);
    EXPECT_NEAR(y1, 35, 0.5);
}

TEST_F(Rebuild, NothingToBuildLeavesEverythingAlone)
{
    rebuild_scene(ctx);
    EXPECT_FALSE(prepared());
    EXPECT_EQ(view_refreshes, 0);
}

TEST_F(Rebuild, ShapesAtPointOnTheTrace)
{
    trace();
    // The two red squares share a colour but do not touch, so the trace gives them separate
    // labels. Asking for the same colour must return both, in ascending order.
    const std::uint32_t red = region_at(15, 15), other_red = region_at(40, 15);
    const DocumentState& doc = *ctx.document->borrow();
    EXPECT_EQ(shapes_at_point(doc, {}, 15.5, 15.5, false), std::vector<std::uint32_t>{red});
    auto same = shapes_at_point(doc, {}, 15.5, 15.5, true);
    EXPECT_EQ(same, (std::vector<std::uint32_t>{std::min(red, other_red), std::max(red, other_red)}));
    // An empty mask means nothing is removed. With the first red square marked, it is no longer
    // found under the point, nor among the shapes of the same colour when the other one is asked
    // about.
    std::vector<std::uint8_t> mask(doc.trace_result->region_colours.size(), 0);
    mask[red] = 1;
    EXPECT_TRUE(shapes_at_point(doc, mask, 15.5, 15.5, false).empty());
    EXPECT_EQ(shapes_at_point(doc, mask, 40, 15, true), std::vector<std::uint32_t>{other_red});
    EXPECT_TRUE(shapes_at_point(doc, {}, -1, 5, false).empty());
    // Columns run from 0 to 89, so 90 is the first one outside the drawing; the point is refused
    // rather than read as the start of the next row.
    EXPECT_TRUE(shapes_at_point(doc, {}, 90, 5, false).empty());
}

TEST(RebuildHelpers, HolesGoToTheSmallestContainingOuter)
{
    const auto big = square(0, 0, 100, 100), inner = square(10, 10, 50, 50), apart = square(200, 0, 300, 100);
    // The hole at 20 to 30 lies in both the large square and the inner one and goes to the inner;
    // the one at 70 to 80 lies only in the large one; the one at 500 lies in none and is dropped.
    // The result keeps the order of the outers, including those without holes.
    const auto nested = nest_holes_in_outers({big, inner, apart},
                                             {square(20, 20, 30, 30), square(70, 70, 80, 80), square(500, 500, 510, 510)});
    ASSERT_EQ(nested.size(), 3u);
    ASSERT_EQ(nested[0].holes.size(), 1u);
    EXPECT_EQ(nested[0].holes[0].start, (tracer::Point{70, 70}));
    ASSERT_EQ(nested[1].holes.size(), 1u);
    EXPECT_EQ(nested[1].holes[0].start, (tracer::Point{20, 20}));
    EXPECT_TRUE(nested[2].holes.empty());
}

TEST(RebuildHelpers, CutLayersCountedBySpotName)
{
    // Without a spot name the stroke is left at its default, which stands for a layer that names
    // no spot.
    const auto layer = [](std::optional<std::string> spot, std::size_t paths) {
        tracer::CutLayer l;
        l.rings.assign(paths, square(0, 0, 1, 1));
        if (spot)
            l.stroke = tracer::ShapeStroke{tracer::SceneColour::spot({*spot, {}, {}}), 1, false};
        return l;
    };
    // A layer without a spot is counted as CutContour, so 3 + 2 = 5 there, while the perforated
    // layer keeps its own 4.
    EXPECT_EQ(cut_layer_path_counts({layer("CutContour", 3), layer(std::nullopt, 2), layer("PerfCutContour", 4)}),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"CutContour", 5}, {"PerfCutContour", 4}}));
}

TEST_F(Rebuild, CutPreviewAddsAndRemovesOverlaysOnce)
{
    PreparedScene base;
    base.scene.page_size = {100, 50};
    // Design and output scene are placed by hand, so only refresh_cut_preview is at work here and
    // no rebuild adds to the revision.
    ctx.document->borrow_mut()->prepared = std::make_shared<const PreparedScene>(base);
    const auto revision = [&] { return ctx.app.state->borrow()->preview_revision; };

    OutputScene output{base.scene, {}};
    // The trim path is the one overlay in the output scene; with it present the preview is drawn
    // again and the revision rises by one, a number the window must receive as well.
    output.scene.trim_path = std::vector{square(5, 5, 95, 45)};
    ctx.document->borrow_mut()->output_scene = output;
    const auto r0 = revision();
    refresh_cut_preview(ctx);
    EXPECT_TRUE(ctx.app.preview->borrow()->overlays_shown);
    EXPECT_TRUE(ctx.drawings->borrow()->preview_tree);
    EXPECT_EQ(revision(), r0 + 1);
    EXPECT_EQ(window->get_render_revision(), int(r0 + 1));

    // Taking the last overlay away needs one more drawing, to clear it from the preview.
    ctx.document->borrow_mut()->output_scene->scene.trim_path.reset();
    refresh_cut_preview(ctx);
    EXPECT_FALSE(ctx.app.preview->borrow()->overlays_shown);
    EXPECT_EQ(revision(), r0 + 2);

    // No overlay is shown and none is wanted, so nothing is drawn and the revision stays. The view
    // refresh still runs on each of the three calls.
    refresh_cut_preview(ctx);
    EXPECT_EQ(revision(), r0 + 2);
    EXPECT_EQ(view_refreshes, 3);
}

} // namespace
} // namespace kl
