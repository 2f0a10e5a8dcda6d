// The Wizard job flow through the recording main window: the presets of a chosen
// job, the step checks and summary after a refresh, the Wizard's own drawing, the
// export guard, the reset, and the mapping of a pane click back to image pixels.
#include "document/wizard_flow.h"
#include "document/preview_render.h"
#include "document/view_hints.h"
#include "document/scene_drawing.h"
#include "document/stacked_drawing.h"
#include "document/view_refresh.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/svg_writer.h"
#include "tracer/trace.h"

#include "../support/squares_drawing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace kl {
namespace {

using testing::square;
using testing::squares_drawing;

namespace imp = tracer::import;

// The spot colour's RGB form, 236, 0, 140, is #ec008c, the colour the drawing tests expect for
// CutContour lines. PerfCutContour layers get the same colour here but are expected in #ff7800, so
// the tests that tell the two apart rest on the spot name and not on this stroke.
tracer::CutLayer cut_layer(const std::string& spot, std::vector<tracer::ScenePath> rings, bool open = false)
{
    tracer::CutLayer layer;
    layer.rings = std::move(rings);
    layer.stroke = tracer::ShapeStroke{tracer::SceneColour::spot({spot, {0, 1, 0, 0}, {236, 0, 140}}), 1, false};
    // An open layer's rings are expected to be written without closing them, as the final overlay
    // in InksAndCutLinesAsTintedOverlays shows.
    layer.open = open;
    return layer;
}

// Every ink layer gets the same white fill, so only the gloss number separates the kinds: 0 is
// drawn and summarised as white ink, and the tests use 1 for gloss.
tracer::InkLayer ink_layer(std::uint8_t gloss, std::vector<tracer::ScenePath> rings)
{
    tracer::InkLayer layer;
    tracer::SceneShape shape;
    shape.rings = std::move(rings);
    shape.fill = tracer::SceneColour::rgb(255, 255, 255);
    layer.shapes = {shape};
    layer.gloss = gloss;
    return layer;
}

// A 378 x 189 px page (100 x 50 mm at 96 per inch) with a red sticker and its cut.
tracer::Scene sticker_scene()
{
    // At 96 pixels per inch, 378 / 96 * 25.4 is 100.01 and 189 / 96 * 25.4 is 50.01, which is why
    // the summaries read 100.0 × 50.0 mm. The cut square runs from 18 to 122, two pixels outside
    // the sticker on each side, so a pixel on the cut line never falls on the printed square.
    tracer::Scene scene;
    scene.page_size = {378, 189};
    tracer::SceneShape shape;
    shape.rings = {square(20, 20, 120, 120)};
    shape.fill = tracer::SceneColour::rgb(220, 20, 20);
    scene.shapes = {shape};
    scene.cut_layers = {cut_layer("CutContour", {square(18, 18, 122, 122)})};
    return scene;
}

// The removed flag keeps an object in the list while marking it as taken out, so tests can check
// that code counts only the kept ones.
imp::ArtworkObject object(imp::ObjectKind kind, bool removed = false)
{
    imp::ArtworkObject o;
    o.kind = kind;
    o.paths = {square(0, 0, 10, 10)};
    o.closed = {true};
    o.fill = tracer::RgbColour{10, 20, 30};
    o.bounds = imp::BoundingBox{{0, 0}, {10, 10}};
    o.removed = removed;
    return o;
}

// The result points to const artwork, so a test that needs another field set has to copy it first,
// as the annotations case of JobSummaryLines does.
std::shared_ptr<const imp::ImportedArtwork> artwork(imp::ArtworkKind kind, std::vector<imp::ArtworkObject> objects)
{
    auto art = std::make_shared<imp::ImportedArtwork>();
    art->kind = kind;
    art->objects = std::move(objects);
    art->page_size = {378, 189};
    return art;
}

// The spot name is what matters: the summary test expects RUR_White to be quoted back in its note,
// and the job and export checks accept this object in place of an added white ink layer.
imp::ArtworkObject white_ink_object()
{
    auto o = object(imp::ObjectKind::Path);
    o.fill = imp::ArtworkSpot{"RUR_White", 1, {0, 0, 0, 0}, {255, 255, 255}};
    return o;
}

// Builds a document context around a recording window, so a test sets window properties and
// document state by hand, calls one Wizard function and reads back what it wrote. Scene rebuilding
// is replaced by a counter: nothing here produces an output scene unless the test stores one with
// set_output. The window starts in Wizard mode, because refresh_wizard_steps writes nothing to it
// outside that mode.
class WizardFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        install_wizard_steps(*ctx.steps);
        // Assigned after install_wizard_steps, so this counter is the step in place whatever the
        // installation put there. Tests read the count to tell one rebuild from two.
        ctx.steps->rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        window->set_wizard_mode(true);
    }

    // The mutable borrow is a temporary that ends with the statement, so the document is free
    // again before the test calls the function it checks.
    void set_output(const tracer::Scene& scene) { ctx.document->borrow_mut()->output_scene = OutputScene{scene, {}}; }

    void set_artwork(std::shared_ptr<const imp::ImportedArtwork> art)
    {
        ctx.document->borrow_mut()->artwork = std::move(art);
    }

    // Stores a real trace of the squares drawing as the document's result. Together with
    // set_result_ready this is the state in which a first job choice can turn the trace into
    // vector artwork.
    void trace()
    {
        auto result = testing::trace_squares_drawing();
        ASSERT_TRUE(result);
        ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(std::move(*result));
        ctx.app.state->borrow_mut()->trace_generation = 1;
    }

    std::string notes() const { return window->get_wizard_notes_text().toStdString(); }
    std::string check_text() const { return window->get_wizard_check_text().toStdString(); }
    std::string status() const { return window->get_status_text().toStdString(); }

    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    int rebuilds = 0;
};

// ---- the click mapping ----

TEST(WizardFlowClick, PageInsideTheMarginMapsToItsCorners)
{
    // The pane is 72 pixels larger than the image both ways, which leaves a margin of 36 on each
    // side at a fit of exactly 1. The image corners therefore lie at 36, 36 and 1036, 536 in the
    // pane.
    const PreviewView view{1072, 572, 1, 1, 0, 0, 0};
    const auto top_left = preview_point_to_image(view, 1000, 500, 36, 36);
    const auto bottom_right = preview_point_to_image(view, 1000, 500, 1036, 536);
    EXPECT_NEAR(top_left.x, 0, 1e-4);
    EXPECT_NEAR(top_left.y, 0, 1e-4);
    EXPECT_NEAR(bottom_right.x, 1000, 1e-3);
    EXPECT_NEAR(bottom_right.y, 500, 1e-3);

    // A narrow pane keeps 16 pixels of room: the 1000 px image is 16 px wide.
    const PreviewView narrow{40, 572, 1, 1, 0, 0, 0};
    // Taking 72 from a 40 pixel pane would leave a negative width, so the floor of 16 applies and
    // the fit is 16 / 1000 = 0.016. The image is centred, running from 12 to 28 across, and 286 is
    // the middle of the pane's height, which maps to 250.
    const auto right_edge = preview_point_to_image(narrow, 1000, 500, 28, 286);
    EXPECT_NEAR(right_edge.x, 1000, 1e-2);
    EXPECT_NEAR(right_edge.y, 250, 1e-2);
}

// Any image point placed by the renderers' fitting comes back within the rounding
// of 32-bit floats, whatever the pane, scale, zoom and pan.
TEST(WizardFlowClick, InvertsTheRenderersFitting)
{
    // A fixed seed repeats the same sequence with the same standard library, so the case number in
    // a failure message leads back to the same inputs.
    std::mt19937 random(20261221);
    const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    // Drawing the logarithm evenly gives small and large values equal weight. For zoom, from 0.05
    // to 40, half the draws fall below about 1.41; a plain uniform draw would hardly ever go below
    // 1.
    const auto log_uniform = [&](double lo, double hi) { return std::exp(uniform(std::log(lo), std::log(hi))); };
    for (int i = 0; i < 5000; ++i) {
        PreviewView view;
        // The lower limit of 1 keeps the floored size at one pixel or more, so no case has an
        // empty pane. The image sizes below are kept from zero in the same way.
        view.width = std::floor(uniform(1, 4000));
        view.height = std::floor(uniform(1, 3000));
        // Cycling by index instead of drawing at random makes sure that the six scales get an
        // almost equal share of the 5000 cases.
        view.scale = std::array{0.25, 1.0, 1.25, 1.5, 2.0, 3.0}[std::size_t(i) % 6];
        view.zoom = log_uniform(0.05, 40);
        view.pan_x = uniform(-2000, 2000);
        view.pan_y = uniform(-2000, 2000);
        const float iw = float(std::floor(log_uniform(1, 20000)));
        const float ih = float(std::floor(log_uniform(1, 20000)));
        // The forward fitting comes from the same function the renderers use, so the test compares
        // the inverse with it and not with a second copy of the formula.
        const auto fit = fit_preview(view, iw, ih);
        ASSERT_TRUE(fit);
        // The range reaches a fifth of the image beyond each edge: for a width of 1000, u runs
        // from -200 to 1200. The mapping must return such points as they are, without clamping
        // them to the image.
        const double u = uniform(-0.2, 1.2) * iw, v = uniform(-0.2, 1.2) * ih;
        // The click position is narrowed to float before it is handed over, which is one of the
        // rounding steps the tolerance has to cover.
        const float cx = float(fit->x0 + u * fit->scale), cy = float(fit->y0 + v * fit->scale);
        const auto back = preview_point_to_image(view, iw, ih, cx, cy);

        // Each float step rounds by at most half an ulp of the largest magnitude
        // it touches; a few steps, divided by the fit, bound the error in pixels.
        const double magnitude = std::max({std::abs(double(cx)), std::abs(fit->x0), std::abs(fit->y0),
                                           std::abs(double(cy)), view.width, view.height, std::abs(view.pan_x),
                                           std::abs(view.pan_y), double(iw) * fit->scale, double(ih) * fit->scale});
        // Dividing by the fit turns an error in pane pixels into image pixels, so a strongly
        // reduced image is allowed more. With a magnitude of 4000 and a fit of 0.05 the first term
        // alone gives about 0.038 pixels. The second term covers rounding of the image coordinate
        // itself.
        const double tolerance = 4 * FLT_EPSILON * (magnitude / fit->scale + std::max(std::abs(u), std::abs(v)));
        // A fatal assertion ends the test at the first bad case, so one broken formula does not
        // print thousands of failures.
        ASSERT_NEAR(back.x, u, tolerance) << "case " << i << " pane " << view.width << "x" << view.height << " zoom "
                                          << view.zoom << " image " << iw << "x" << ih;
        ASSERT_NEAR(back.y, v, tolerance) << "case " << i;
    }
}

// ---- traced or not ----

TEST(WizardFlowTraced, FromTheArtworkKindAndItsKeptObjects)
{
    using K = imp::ObjectKind;
    // An empty kind means that the document has no artwork at all, which differs from a PDF with
    // an empty object list: the first counts as traced, the second does not.
    struct Case {
        const char* name;
        std::optional<imp::ArtworkKind> kind;
        std::vector<imp::ArtworkObject> objects;
        bool traced;
    };
    // Artwork made from the trace counts as traced. A PDF does so only if it keeps at least one
    // object and each kept one is a traced image. The last two cases guard the first half of that
    // rule, since a bare check that all kept objects are traced images would pass on an empty
    // list.
    const std::vector<Case> cases{
        {"no artwork", std::nullopt, {}, true},
        {"made from the trace", imp::ArtworkKind::Traced, {object(K::Path)}, true},
        {"pdf of traced image shapes", imp::ArtworkKind::Pdf, {object(K::TracedImage), object(K::TracedImage)}, true},
        {"pdf with a drawn path", imp::ArtworkKind::Pdf, {object(K::TracedImage), object(K::Path)}, false},
        {"removed path does not count", imp::ArtworkKind::Pdf, {object(K::Path, true), object(K::TracedImage)}, true},
        {"nothing kept", imp::ArtworkKind::Pdf, {object(K::TracedImage, true)}, false},
        {"empty pdf", imp::ArtworkKind::Pdf, {}, false},
    };
    for (const auto& c : cases) {
        DocumentState doc;
        if (c.kind)
            doc.artwork = artwork(*c.kind, c.objects);
        EXPECT_EQ(design_is_traced(doc), c.traced) << c.name;
    }
}

// ---- choosing a job ----

TEST_F(WizardFlow, FirstChoiceOnATracedImageThenAnotherJobKeepsTheUsersSettings)
{
    // The values set below all differ from what the job is expected to write, so each later check
    // proves a change and not a leftover default.
    trace();
    window->set_result_ready(true);
    window->set_cut_offset_mm(2.5f);
    window->set_saved_file_text("/tmp/old.pdf");
    window->set_ink_gloss(true);
    window->set_cut_editing(true);

    // Job 0 is cutting only, 1 prints and cuts, and 2 adds white ink. This is the first choice for
    // the document, so it applies the cut presets as well as the inks.
    apply_wizard_job(ctx, 2);
    EXPECT_EQ(window->get_wizard_job_type(), 2);
    EXPECT_TRUE(window->get_saved_file_text().isEmpty());
    EXPECT_EQ(window->get_cut_type(), 1);
    EXPECT_TRUE(window->get_cut_enabled());
    EXPECT_TRUE(window->get_ink_white());
    EXPECT_FALSE(window->get_ink_gloss());
    EXPECT_FALSE(window->get_cut_editing());
    EXPECT_FLOAT_EQ(window->get_cut_offset_mm(), -1.0f);
    EXPECT_FLOAT_EQ(window->get_cut_smooth_mm(), 3.0f);
    EXPECT_TRUE(window->get_bg_remove());
    EXPECT_FLOAT_EQ(window->get_ai_fill_pct(), 3.0f);
    // The traced result became vector artwork, which rebuilt the scene once, and
    // the job rebuilt it again.
    EXPECT_TRUE(window->get_vector_mode());
    ASSERT_TRUE(ctx.document->borrow()->artwork);
    EXPECT_EQ(ctx.document->borrow()->artwork->kind, imp::ArtworkKind::Traced);
    EXPECT_EQ(rebuilds, 2);

    // These stand for adjustments made after the first choice and differ from its presets of -1
    // and 3, so a second run of the presets would show.
    window->set_cut_offset_mm(-0.5f);
    window->set_cut_smooth_mm(1.0f);
    // With a job already chosen, only what depends on the job changes, such as the white ink. The
    // artwork is already vector, so there is no conversion and the count rises by one, from 2 to
    // 3.
    apply_wizard_job(ctx, 1);
    EXPECT_EQ(window->get_wizard_job_type(), 1);
    EXPECT_FALSE(window->get_ink_white());
    EXPECT_FLOAT_EQ(window->get_cut_offset_mm(), -0.5f);
    EXPECT_FLOAT_EQ(window->get_cut_smooth_mm(), 1.0f);
    EXPECT_EQ(rebuilds, 3);
}

TEST_F(WizardFlow, JobChoiceIsIgnoredWhileOpeningOrTracingWithoutAResultOrForTheSameJob)
{
    struct Case {
        const char* name;
        bool busy, result;
        int current;
        std::uint32_t job;
    };
    // Each case breaks a single condition and keeps the others good, so a failure points at the
    // check that went missing. Job 3 is the first number past the known ones.
    const Case cases[]{
        {"busy", true, true, -1, 1},
        {"no result shown", false, false, -1, 1},
        {"same job", false, true, 1, 1},
        {"unknown job", false, true, -1, 3},
    };
    for (const auto& c : cases) {
        window->set_busy(c.busy);
        window->set_result_ready(c.result);
        window->set_wizard_job_type(c.current);
        // The setters above are recorded too. Clearing the log after them leaves only what
        // apply_wizard_job does, and an ignored choice must leave it empty.
        window->clear();
        apply_wizard_job(ctx, c.job);
        EXPECT_TRUE(window->events().empty()) << c.name << "\n" << window->transcript().join("\n").toStdString();
        EXPECT_EQ(rebuilds, 0) << c.name;
    }
    // Busy only preparing the design of the settings before: the choice stands and
    // its own rebuild supersedes that preparation.
    window->set_busy(true);
    window->set_result_ready(true);
    window->set_wizard_job_type(1);
    // This flag separates the two kinds of busy: with it set, the window is waiting for a design
    // rebuild and a new job is accepted, while the busy case above, without it, is refused.
    ctx.document->borrow_mut()->rebuild_requested = true;
    apply_wizard_job(ctx, 0);
    EXPECT_EQ(window->get_wizard_job_type(), 0);
    EXPECT_EQ(rebuilds, 1);
    ctx.document->borrow_mut()->rebuild_requested = false;

    // Every other reason to refuse is removed here: the window is idle, a result is shown, job 1
    // is valid and differs from the current -1. If the job stays at -1, the calling thread is the
    // cause.
    window->set_busy(false);
    window->set_wizard_job_type(-1);
    // Joining at once means that the window is never used from two threads at the same time, and
    // the check below reads it after the call has ended.
    std::thread([&] { apply_wizard_job(ctx, 1); }).join();
    EXPECT_EQ(window->get_wizard_job_type(), -1) << "only the UI thread chooses";
}

TEST_F(WizardFlow, FirstChoiceOnAFileWithItsOwnCutLinesKeepsItsBackground)
{
    // A PDF with a drawn path does not count as traced, so the presets are those for opened
    // artwork and no conversion takes place.
    set_artwork(artwork(imp::ArtworkKind::Pdf, {object(imp::ObjectKind::Path)}));
    window->set_result_ready(true);
    window->set_file_cut_lines_found(true);
    window->set_use_file_cut_lines(true);
    // Background removal and smoothing start at values the job must undo. An offset and a
    // smoothing of 0 leave the file's cut lines as drawn, and the background stays because removal
    // is switched off.
    window->set_bg_remove(true);
    window->set_cut_smooth_mm(2.0f);

    apply_wizard_job(ctx, 1);
    EXPECT_FALSE(window->get_bg_remove());
    EXPECT_FLOAT_EQ(window->get_cut_offset_mm(), 0.0f);
    EXPECT_FLOAT_EQ(window->get_cut_smooth_mm(), 0.0f);
    EXPECT_FALSE(window->get_vector_mode()) << "opened artwork is not converted";
    // One rebuild, against two on a traced image, since there is no conversion to cause the other.
    EXPECT_EQ(rebuilds, 1);
}

// ---- the step checks ----

TEST_F(WizardFlow, OutlineReadinessAndCheckText)
{
    const std::string needs_white =
        "This job needs a white ink layer. Enable White underprint in Advanced or choose Print & Cut.";
    const std::string no_cut = "No cut line remains. Move the cut line offset towards 0 mm, or choose More options, "
                               "then Open full controls, to restore deleted cut lines or shapes left out of the cut.";
    struct Case {
        const char* name;
        int job;
        bool cut, white_layer, file_white;
        bool ok;
        std::string text;
        bool has_white;
        bool preparing = false;
    };
    // A missing cut is never ready, but it is explained only once a job is chosen and no rebuild
    // is pending, because before that the lack may be temporary. White counts whether it comes
    // from an added layer or from the file's own objects, and only the white job requires it.
    const std::vector<Case> cases{
        {"sticker with a cut", 1, true, false, false, true, "", false},
        {"white job without white", 2, true, false, false, false, needs_white, false},
        {"white job with a white layer", 2, true, true, false, true, "", true},
        {"white job with the file's white", 2, true, false, true, true, "", true},
        {"no cut line left", 1, false, false, false, false, no_cut, false},
        {"no cut before any job", -1, false, false, false, false, "", false},
        {"no cut yet while the design is prepared", 1, false, false, false, false, "", false, true},
    };
    for (const auto& c : cases) {
        auto scene = sticker_scene();
        if (!c.cut)
            scene.cut_layers.clear();
        if (c.white_layer)
            scene.ink_layers = {ink_layer(0, {square(20, 20, 120, 120)})};
        set_output(scene);
        // Passing null drops the artwork of the case before, so its white ink can't carry over.
        set_artwork(c.file_white ? artwork(imp::ArtworkKind::Pdf, {object(imp::ObjectKind::Path), white_ink_object()})
                                 : nullptr);
        window->set_wizard_job_type(c.job);
        // A leftover text proves that the refresh writes the message even when it is empty, and
        // does not merely skip it when all is well.
        window->set_wizard_check_text("stale");
        ctx.document->borrow_mut()->rebuild_requested = c.preparing;
        refresh_wizard_steps(ctx);
        EXPECT_EQ(window->get_wizard_step_ready(), c.ok) << c.name;
        EXPECT_EQ(check_text(), c.text) << c.name;
        EXPECT_EQ(window->get_wizard_has_white(), c.has_white) << c.name;
        EXPECT_EQ(window->get_wizard_has_cut(), c.cut) << c.name;
    }
}

TEST_F(WizardFlow, NothingChangesOutsideTheWizardAndNoOutputMeansNotReady)
{
    set_output(sticker_scene());
    window->set_wizard_mode(false);
    // Leaving Wizard mode is itself a recorded change, so the log is cleared after it and before
    // the refresh.
    window->clear();
    refresh_wizard_steps(ctx);
    EXPECT_TRUE(window->events().empty());

    window->set_wizard_mode(true);
    refresh_wizard_steps(ctx);
    EXPECT_TRUE(window->get_wizard_step_ready());
    ctx.document->borrow_mut()->output_scene.reset();
    // The revision must stay put here, while JobSummaryLines expects it to go up by one on each
    // refresh that has an output scene. Without an output there is no new picture to announce.
    const int revision = window->get_wizard_preview_revision();
    refresh_wizard_steps(ctx);
    EXPECT_FALSE(window->get_wizard_step_ready());
    EXPECT_EQ(window->get_wizard_preview_revision(), revision);
}

TEST_F(WizardFlow, JobSummaryLines)
{
    // This begins with a space because the cases put the colour word in front of it, giving for
    // example "The full-page white background is removed".
    const std::string bg_removed =
        " background is removed: only the shapes on it print and are cut. To print it, choose More options, then "
        "Open full controls, and turn off Remove the background.";
    const std::string annotations =
        "This PDF has printing stamps or markup (annotations) that the preview doesn't show. The PDF keeps them, so "
        "the RIP may print them as they are, without cut, white or bleed. Flatten them into the artwork first if they "
        "belong to the sticker.";
    // Each setup edits fresh state objects, which the loop then copies into the context. A case
    // therefore names only what differs from the plain sticker.
    struct Case {
        const char* name;
        std::function<void(tracer::Scene&, DocumentState&, AppState&, PreviewDrawings&)> setup;
        int job;
        std::string expected;
    };
    // Stores a new PreparedScene that holds just the edited fields, with the rest at their
    // defaults. Cases using it capture by reference, which holds because they run inside this test
    // while the lambda is alive.
    const auto prepared = [](DocumentState& doc, auto edit) {
        auto p = std::make_shared<PreparedScene>();
        edit(*p);
        doc.prepared = p;
    };
    const std::vector<Case> cases{
        {"plain sticker", [](auto&, auto&, auto&, auto&) {}, 1, "100.0 \u00d7 50.0 mm \u00b7 1 cut line"},
        {"cut only",
         [](auto&, auto&, auto&, auto&) {},
         0,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nCutting paths only; no printed artwork or ink."},
        {"trim box, 192 ppi image, two lines, file's own",
         [](tracer::Scene& s, DocumentState&, AppState& st, PreviewDrawings& d) {
             // The trim box is used for the size in place of the page, and the image's resolution
             // in place of 96: 756 / 192 * 25.4 is again 100.0 mm. Taking the page size at 192
             // would give 50.0 × 25.0 mm.
             s.trim_box = tracer::TrimBox{{0, 0}, {756, 378}};
             // The second ring goes into the same layer, so the expected count of 2 shows that
             // rings are counted and not layers.
             s.cut_layers[0].rings.push_back(square(200, 20, 300, 120));
             st.prepared_uses_file_cut_lines = true;
             d.source_image = SourceImage{};
             d.source_image->ppi = 192;
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 2 cut lines (the file's own, as drawn)"},
        {"white, gloss and bleed",
         [](tracer::Scene& s, auto&, auto&, auto&) {
             s.ink_layers = {ink_layer(0, {square(20, 20, 120, 120)}), ink_layer(1, {square(20, 20, 120, 120)})};
             tracer::SceneShape piece;
             piece.rings = {square(10, 10, 130, 130)};
             s.bleed = {piece};
         },
         2,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line \u00b7 white ink \u00b7 gloss \u00b7 bleed"},
        {"the file's white on a white job",
         [](auto&, DocumentState& doc, auto&, auto&) {
             doc.artwork = artwork(imp::ArtworkKind::Pdf, {object(imp::ObjectKind::Path), white_ink_object()});
         },
         2,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line \u00b7 the file's white ink\nThis file already has white ink "
         "(RUR_White), so that white prints as it is and none is added."},
        {"the file's white left out by the removal mask",
         [&](auto&, DocumentState& doc, auto&, auto&) {
             doc.artwork = artwork(imp::ArtworkKind::Pdf, {object(imp::ObjectKind::Path), white_ink_object()});
             // The mask has an entry for each object, and the 1 leaves out the second, which is
             // the white ink. The summary must then mention neither the file's white nor its spot
             // name, even though the object is still in the artwork.
             prepared(doc, [](PreparedScene& p) { p.removal_mask = {0, 1}; });
         },
         2,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line"},
        {"full-bleed background",
         [&](auto&, DocumentState& doc, auto&, auto&) {
             // All three fields are set, yet only the full-bleed sentence is expected, so that
             // note takes precedence over the ones for a single shape and for a removed
             // background.
             prepared(doc, [](PreparedScene& p) {
                 p.bleed_background = true;
                 p.single_shape_page = true;
                 p.background_colour = "white";
             });
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nThe full-bleed background runs past the trim box, so it prints "
         "with its bleed and the cut line follows the trim."},
        {"one shape filling the page",
         [&](auto&, DocumentState& doc, auto&, auto&) {
             prepared(doc, [](PreparedScene& p) { p.single_shape_page = true; });
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nThe artwork is one shape that fills the page, so the cut line "
         "goes round it."},
        {"named background removed",
         [&](auto&, DocumentState& doc, auto&, auto&) {
             prepared(doc, [](PreparedScene& p) { p.background_colour = "white"; });
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nThe full-page white" + bg_removed},
        {"coloured background removed",
         [&](auto&, DocumentState& doc, auto&, auto&) {
             // A colour given as a hex value is described only as "coloured"; the code itself does
             // not appear in the text.
             prepared(doc, [](PreparedScene& p) { p.background_colour = "#3366cc"; });
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nThe full-page coloured" + bg_removed},
        {"transparent image made vector",
         [&](auto&, DocumentState& doc, auto&, PreviewDrawings& d) {
             prepared(doc, [](PreparedScene& p) { p.background_colour = "white"; });
             doc.artwork = artwork(imp::ArtworkKind::Traced, {object(imp::ObjectKind::Path)});
             d.source_image = SourceImage{};
             // Two pixels in RGBA order, with alpha 255 and 127. One pixel below 128 is enough to
             // count the image as transparent, and its note then replaces the one about the
             // removed background.
             d.source_image->source_image = std::make_shared<const tracer::RgbaRaster>(
                 tracer::RgbaRaster{2, 1, {9, 9, 9, 255, 9, 9, 9, 127}});
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nThe image's transparent area is left out: only the artwork "
         "prints and is cut."},
        {"opaque image made vector",
         [&](auto&, DocumentState& doc, auto&, PreviewDrawings& d) {
             prepared(doc, [](PreparedScene& p) { p.background_colour = "white"; });
             doc.artwork = artwork(imp::ArtworkKind::Traced, {object(imp::ObjectKind::Path)});
             d.source_image = SourceImage{};
             // The same image with the second alpha at 128, the lowest value that still counts as
             // opaque, so the removed background is reported as usual.
             d.source_image->source_image = std::make_shared<const tracer::RgbaRaster>(
                 tracer::RgbaRaster{2, 1, {9, 9, 9, 255, 9, 9, 9, 128}});
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\nThe full-page white" + bg_removed},
        {"annotations",
         [](auto&, DocumentState& doc, auto&, auto&) {
             // The helper returns const artwork, so a copy is made to set the annotation count
             // before it is stored.
             auto art = std::make_shared<imp::ImportedArtwork>(
                 *artwork(imp::ArtworkKind::Pdf, {object(imp::ObjectKind::Path)}));
             art->annotations = 2;
             doc.artwork = art;
         },
         1,
         "100.0 \u00d7 50.0 mm \u00b7 1 cut line\n" + annotations},
    };
    for (const auto& c : cases) {
        auto scene = sticker_scene();
        {
            // The inner block ends before the refresh, which releases the borrows held by cell and
            // app; refresh_wizard_steps works on the same document and application state.
            DocumentState doc;
            AppState st;
            PreviewDrawings d;
            c.setup(scene, doc, st, d);
            auto cell = ctx.document->borrow_mut();
            // Artwork and prepared scene are assigned in every case, also when they are null, so
            // nothing from an earlier case reaches the next summary.
            cell->artwork = doc.artwork;
            cell->prepared = doc.prepared;
            cell->output_scene = OutputScene{scene, {}};
            auto app = ctx.app.state->borrow_mut();
            app->prepared_uses_file_cut_lines = st.prepared_uses_file_cut_lines;
            ctx.drawings->borrow_mut()->source_image = d.source_image;
        }
        window->set_wizard_job_type(c.job);
        const int revision = window->get_wizard_preview_revision();
        refresh_wizard_steps(ctx);
        EXPECT_EQ(notes(), c.expected) << c.name;
        EXPECT_EQ(window->get_wizard_preview_revision(), revision + 1) << c.name;
    }
}

TEST_F(WizardFlow, SummaryCarriesTheFilesOwnBleedNote)
{
    auto scene = sticker_scene();
    tracer::SceneShape piece;
    piece.rings = {square(10, 10, 130, 130)};
    scene.bleed = {piece};
    set_output(scene);
    {
        auto st = ctx.app.state->borrow_mut();
        st->file_bleed_found = true;
        st->file_bleed_mm = 2;
    }
    window->set_cut_bleed_mm(2.04f);
    window->set_wizard_job_type(1);
    refresh_wizard_steps(ctx);
    // The expected note comes from pdf_bleed_note itself, so this checks which values the summary
    // passes on and where it places the note, not the wording. The bleed is read back from the
    // window to use the very float the summary sees.
    const std::string note = pdf_bleed_note(2, true, window->get_cut_bleed_mm(), false,
                                            "Set Extra colour beyond the cut to 0");
    EXPECT_EQ(notes(), "100.0 \u00d7 50.0 mm \u00b7 1 cut line \u00b7 bleed\n" + note);
}

// ---- the Wizard drawing ----

TEST(WizardFlowStroke, FollowsThePageWithAFloor)
{
    // The cases fit the longer side divided by 750 with a floor of 0.6: 3000 gives 4, and 1500
    // gives 2 whether it is the width or the height. A side of 300 would give 0.4 and is raised to
    // 0.6, while 450 lands exactly on the floor.
    const struct {
        tracer::PageSize page;
        double s;
    } cases[]{{{3000, 1500}, 4}, {{300, 200}, 0.6}, {{600, 1500}, 2}, {{450, 450}, 0.6}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(wizard_stroke_width(c.page), c.s) << c.page.width << "x" << c.page.height;
}

// The lines added before the end of the document, in the order the layers come.
std::vector<std::string> overlay_lines(const std::string& svg)
{
    std::vector<std::string> lines;
    // An overlay is recognised by a line that starts with a single tab and a path element. Each
    // returned line keeps its tab and loses its newline. If no newline follows, the length is far
    // too large and substr stops at the end of the text.
    for (std::size_t at = svg.find("\n\t<path"); at != std::string::npos; at = svg.find("\n\t<path", at + 1))
        lines.push_back(svg.substr(at + 1, svg.find('\n', at + 1) - at - 1));
    return lines;
}

TEST(WizardFlowDrawing, InksAndCutLinesAsTintedOverlays)
{
    tracer::Scene scene;
    scene.page_size = {300, 200};
    tracer::SceneShape art;
    art.rings = {square(20, 20, 120, 120)};
    art.fill = tracer::SceneColour::rgb(220, 20, 20);
    scene.shapes = {art};
    // This ring lies inside the white square, and the even-odd fill rule turns it into a hole in
    // the tint.
    const auto hole_ring = square(50, 50, 60, 60);
    scene.ink_layers = {ink_layer(0, {square(20, 20, 120, 120), hole_ring}), ink_layer(1, {square(30, 30, 40, 40)})};
    const auto line = square(18, 18, 122, 122);
    const auto perf = square(150, 20, 250, 120);
    scene.cut_layers = {cut_layer("CutContour", {line}), cut_layer("PerfCutContour", {perf}),
                        cut_layer("CutContour", {square(5, 5, 8, 8)}, true)};

    // Default layer switches show everything. The longer side of 300 puts the stroke on its floor
    // of 0.6, and the dash of 2.4 and 1.5 for the perforated line is 4 and 2.5 times that.
    const std::string svg = wizard_preview_svg(scene, {}, false);
    ASSERT_FALSE(svg.empty());
    const std::vector<tracer::ScenePath> white_rings{square(20, 20, 120, 120), hole_ring};
    const std::vector<tracer::ScenePath> gloss_rings{square(30, 30, 40, 40)};
    const std::vector<tracer::ScenePath> open_rings{square(5, 5, 8, 8)};
    // Order matters in this list: inks first, then the cut layers in scene order, so that the cut
    // lines lie on top of the tints. Both inks are filled and outlined, while cut lines have a
    // stroke only.
    const std::vector<std::string> expected{
        "\t<path d=\"" + tracer::svg_path_data(white_rings, true)
            + "\" fill=\"#6fb6ff\" fill-opacity=\"0.38\" fill-rule=\"evenodd\" stroke=\"#6fb6ff\" stroke-width=\"0.6\"/>",
        "\t<path d=\"" + tracer::svg_path_data(gloss_rings, true)
            + "\" fill=\"#3cc8ff\" fill-opacity=\"0.38\" fill-rule=\"evenodd\" stroke=\"#3cc8ff\" stroke-width=\"0.6\"/>",
        "\t<path d=\"" + tracer::svg_path_data(std::span(&line, 1), true)
            + "\" fill=\"none\" stroke=\"#ec008c\" stroke-width=\"0.6\" stroke-linejoin=\"round\"/>",
        "\t<path d=\"" + tracer::svg_path_data(std::span(&perf, 1), true)
            + "\" fill=\"none\" stroke=\"#ff7800\" stroke-dasharray=\"2.4 1.5\" stroke-width=\"0.6\" "
              "stroke-linejoin=\"round\"/>",
        "\t<path d=\"" + tracer::svg_path_data(open_rings, false)
            + "\" fill=\"none\" stroke=\"#ec008c\" stroke-width=\"0.6\" stroke-linejoin=\"round\"/>",
    };
    EXPECT_EQ(overlay_lines(svg), expected);
    EXPECT_TRUE(svg.ends_with("</svg>\n") || svg.ends_with("</svg>")) << svg.substr(svg.size() - 40);
    // #dc1414 is the artwork's fill of 220, 20, 20 in hex.
    EXPECT_NE(svg.find("#dc1414"), std::string::npos) << "the printed artwork stays";
    EXPECT_EQ(svg.find("data-spot-color"), std::string::npos) << "ink and cut layers are drawn only as overlays";
    ASSERT_TRUE(parse_svg(svg));

    // Hidden layers leave their elements out; the cut-only drawing has neither the
    // artwork nor any ink.
    WizardLayers only_gloss{true, false, false, true, true};
    // The switches for printed artwork and bleed stay on here, but neither adds an overlay line,
    // so the gloss path is the only one left.
    EXPECT_EQ(overlay_lines(wizard_preview_svg(scene, only_gloss, false)),
              std::vector<std::string>{expected[1]});
    WizardLayers no_print{false, true, true, true, true};
    EXPECT_EQ(wizard_preview_svg(scene, no_print, false).find("#dc1414"), std::string::npos);
    // The cut-only argument overrides the layer switches: all of them are on, yet ink and artwork
    // are absent and just the three cut lines remain.
    const std::string cut_only = wizard_preview_svg(scene, {}, true);
    EXPECT_EQ(overlay_lines(cut_only), (std::vector<std::string>{expected[2], expected[3], expected[4]}));
    EXPECT_EQ(cut_only.find("#dc1414"), std::string::npos);
}

TEST(WizardFlowDrawing, BleedInOneSolidColourOrLeftOut)
{
    auto scene = sticker_scene();
    tracer::SceneShape piece;
    piece.rings = {square(10, 10, 130, 130)};
    // This fill would appear as #010203. Searching for it shows that the bleed's own colour is
    // never written, either when the bleed is drawn in the Wizard's single colour or when it is
    // hidden.
    piece.fill = tracer::SceneColour::rgb(1, 2, 3);
    scene.bleed = {piece};
    scene.bleed_sources = {0};
    const std::string shown = wizard_preview_svg(scene, {}, false);
    EXPECT_NE(shown.find("#f3b65c"), std::string::npos);
    EXPECT_EQ(shown.find("#010203"), std::string::npos);
    WizardLayers no_bleed;
    no_bleed.bleed = false;
    const std::string hidden = wizard_preview_svg(scene, no_bleed, false);
    EXPECT_EQ(hidden.find("#f3b65c"), std::string::npos);
    EXPECT_EQ(hidden.find("#010203"), std::string::npos);
}

// Share of pixels of the two drawings at scale 2 with a channel off by more than 64.
double far_share(const PreviewDrawing& a, const PreviewDrawing& b)
{
    // Doubling both the scale and the pixel size keeps the whole drawing in the picture and gives
    // thin lines more than one pixel to be compared on.
    const auto pa = render_tree_pixmap(a, 2, std::uint32_t(a.width() * 2), std::uint32_t(a.height() * 2));
    const auto pb = render_tree_pixmap(b, 2, std::uint32_t(b.width() * 2), std::uint32_t(b.height() * 2));
    // A failed render or a different size counts as entirely different, so it can't pass the upper
    // limit used for the drawing comparison.
    if (!pa || !pb || pa->data.size() != pb->data.size())
        return 1;
    std::size_t far = 0;
    for (std::size_t i = 0; i < pa->data.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int(pa->data[i + c]) - int(pb->data[i + c])) > 64) {
                ++far;
                // Leaves the channel loop only, so a pixel is counted once however many of its
                // channels differ.
                break;
            }
    return double(far) / double(pa->data.size() / 4);
}

// The panes draw the Wizard picture straight from the scene: it must look as its SVG does.
TEST(WizardFlowDrawing, TheDirectDrawingLooksAsTheSvg)
{
    tracer::Scene scene = sticker_scene();
    scene.ink_layers = {ink_layer(0, {square(20, 20, 120, 120), square(50, 50, 60, 60)}),
                        ink_layer(1, {square(30, 30, 40, 40)})};
    scene.cut_layers.push_back(cut_layer("PerfCutContour", {square(150, 20, 250, 120)}));
    scene.cut_layers.push_back(cut_layer("CutContour", {square(260, 20, 300, 60)}, true));
    tracer::SceneShape piece;
    // The inner ring matches the sticker's outline, which makes the bleed a frame around the
    // artwork and not a patch under it.
    piece.rings = {square(10, 10, 130, 130), square(20, 20, 120, 120)};
    piece.fill = tracer::SceneColour::rgb(1, 2, 3);
    scene.bleed = {piece};
    scene.bleed_sources = {0};
    const auto shared = std::make_shared<const tracer::Scene>(scene);
    struct Case {
        const char* what;
        WizardLayers shown;
        bool cut_only;
    };
    const Case cases[]{{"everything", {}, false},
                       {"no printed artwork", {false, true, true, true, true}, false},
                       {"only gloss", {true, false, false, true, true}, false},
                       {"no bleed", {true, true, true, true, false}, false},
                       {"cut only", {}, true}};
    for (const Case& c : cases) {
        const auto drawing = wizard_preview_drawing(shared, c.shown, c.cut_only);
        auto tree = parse_svg(wizard_preview_svg(scene, c.shown, c.cut_only));
        ASSERT_TRUE(drawing && tree) << c.what;
        // At scale 2 the page has 756 × 378 = 285768 pixels, so the limit of 0.002 allows about
        // 571 clearly different ones. That leaves room for edge smoothing, but not for a missing
        // layer of any size.
        EXPECT_LT(far_share(*drawing, **tree), 0.002) << c.what;
    }
    // The blank page would pass for a drawing of nothing: the cut line must be there.
    const auto blank = parse_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="378" height="189"/>)");
    EXPECT_GT(far_share(*wizard_preview_drawing(shared, {}, true), **blank), 0.005);
    EXPECT_FALSE(wizard_preview_drawing(nullptr, {}, false));
}

// The design's own drawing stands under the Wizard's lines only where it shows
// what the output's artwork would: the same shapes, shown, and no bleed to draw.
TEST(WizardFlowDrawing, TheDesignsDrawingStandsInOnlyForTheSamePixels)
{
    // The design holds the sticker without cut lines, and each case adds these to its own output.
    // The drawing under test has to combine the two.
    tracer::Scene base = sticker_scene();
    base.cut_layers.clear();
    const auto design = SceneDrawing::make(std::make_shared<const tracer::Scene>(base));
    ASSERT_TRUE(design);
    tracer::SceneShape piece;
    piece.rings = {square(10, 10, 130, 130), square(20, 20, 120, 120)};
    piece.fill = tracer::SceneColour::rgb(1, 2, 3);
    tracer::SceneShape added;
    added.rings = {square(200, 40, 260, 100)};
    added.fill = tracer::SceneColour::rgb(10, 200, 10);
    struct Case {
        const char* what;
        std::function<void(tracer::Scene&)> change;
        WizardLayers shown;
        bool cut_only;
        bool stacked;
    };
    // Each case that expects no stacking breaks a single condition: the shapes differ, bleed is
    // visible, the printed layer is off, or only the cut is drawn. Bleed that is present but
    // hidden does not count, nor does a larger page, since neither changes the artwork's pixels.
    const Case cases[]{
        {"nothing added", [](tracer::Scene&) {}, {}, false, true},
        {"a page grown round the cut line",
         [](tracer::Scene& out) { out.trim_box = tracer::TrimBox{{-30, -20}, {400, 200}}; }, {}, false, true},
        {"a shape added", [&](tracer::Scene& out) { out.shapes.edit().push_back(added); }, {}, false, false},
        {"bleed shown", [&](tracer::Scene& out) { out.bleed = {piece}; }, {}, false, false},
        {"bleed hidden", [&](tracer::Scene& out) { out.bleed = {piece}; }, {true, true, true, true, false}, false, true},
        {"printed artwork hidden", [](tracer::Scene&) {}, {false, true, true, true, true}, false, false},
        {"cut only", [](tracer::Scene&) {}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tracer::Scene out = base; // the output holds the design's shapes, shared
        out.cut_layers = {cut_layer("CutContour", {square(18, 18, 122, 122)})};
        c.change(out);
        const auto output = std::make_shared<const tracer::Scene>(std::move(out));
        // The same output is drawn with the design on offer and then without it. The second is the
        // reference that the first must match whichever way it was built.
        const auto drawn = wizard_preview_drawing(output, c.shown, c.cut_only, *design);
        const auto whole = wizard_preview_drawing(output, c.shown, c.cut_only);
        ASSERT_TRUE(drawn && whole);
        // The pixels alone can't tell whether the design's drawing was reused, so the type of the
        // result is checked as well.
        EXPECT_EQ(dynamic_cast<const StackedDrawing*>(drawn.get()) != nullptr, c.stacked);
        // A scale of 1.37 puts edges between pixels, where differences in placement or smoothing
        // would show. Both drawings use the same scale and canvas.
        const auto a = render_tree_pixmap(*drawn, 1.37, 520, 260), b = render_tree_pixmap(*whole, 1.37, 520, 260);
        ASSERT_TRUE(a && b);
        // Byte-for-byte equality, with no tolerance as in far_share: swapping in the stacked
        // drawing must not be visible at all.
        EXPECT_TRUE(a->data == b->data);
    }
}

// Premultiplied pixel at (x, y) of a rendered tree.
std::array<int, 4> pixel(const PreviewDrawing& tree, int x, int y)
{
    const auto pix = render_tree_pixmap(tree, 1, std::uint32_t(tree.width()), std::uint32_t(tree.height()));
    // No channel can be -1, so a failed render never equals an expected colour. The lambdas in the
    // next test return the same value when there is no drawing.
    if (!pix)
        return {-1, -1, -1, -1};
    // The channels are read after unpremultiply, so they are not scaled by alpha and can be
    // compared with the colours set in the scene.
    const auto un = unpremultiply(*pix);
    // Rows follow one another with four bytes per pixel. On a 1500 pixel wide page, pixel 70, 18
    // starts at (18 * 1500 + 70) * 4 = 108280.
    const std::size_t i = (std::size_t(y) * un.width + std::size_t(x)) * 4;
    return {un.data[i], un.data[i + 1], un.data[i + 2], un.data[i + 3]};
}

TEST_F(WizardFlow, DrawingFollowsTheStepAndTheLayerSwitches)
{
    auto scene = sticker_scene();
    scene.page_size = {1500, 800}; // s = 2: a cut line two pixels wide
    scene.ink_layers = {ink_layer(0, {square(20, 20, 120, 120)})};
    set_output(scene);
    window->set_wizard_job_type(0);
    // The drawing is fetched again on each call because a refresh replaces it. The cut's top edge
    // is at y = 18 and its stroke is 2 wide, covering 17 to 19, so row 18 is filled completely and
    // has the pure line colour.
    const auto on_cut = [&] {
        const auto tree = ctx.drawings->borrow()->wizard_tree;
        return tree ? pixel(*tree, 70, 18) : std::array<int, 4>{-1, -1, -1, -1};
    };
    // The middle of the sticker, which is also inside the white layer and far from the cut line,
    // so this pixel shows the artwork and any tint over it.
    const auto inside = [&] {
        const auto tree = ctx.drawings->borrow()->wizard_tree;
        return tree ? pixel(*tree, 70, 70) : std::array<int, 4>{-1, -1, -1, -1};
    };

    // Before the Preview step, Cut Only still shows the artwork and the cut.
    window->set_wizard_step(2);
    refresh_wizard_steps(ctx);
    EXPECT_EQ(on_cut(), (std::array<int, 4>{0xec, 0x00, 0x8c, 255}));
    EXPECT_EQ(inside(), (std::array<int, 4>{220, 20, 20, 255})) << "no white tint for Cut Only";

    // At the Preview step it is the cut alone on an empty page.
    window->set_wizard_step(3);
    refresh_wizard_steps(ctx);
    EXPECT_EQ(on_cut(), (std::array<int, 4>{0xec, 0x00, 0x8c, 255}));
    // Only alpha is checked, because the colour of a fully transparent pixel carries no meaning.
    EXPECT_EQ(inside()[3], 0);

    // The switches decide for other jobs.
    window->set_wizard_job_type(1);
    // The step is still Preview, but the cut-alone picture belongs to job 0. With job 1 the
    // artwork and inks are drawn there, and each switch removes its own layer.
    window->set_show_cut_layer(false);
    refresh_wizard_steps(ctx);
    EXPECT_EQ(on_cut()[3], 0);
    const auto tinted = inside();
    // The tint #6fb6ff at 0.38 over a blue of 20 gives 0.62 * 20 + 0.38 * 255, about 109. Without
    // the tint it would be 20.
    EXPECT_GT(tinted[2], 100) << "the white tint lies over the red artwork";
    window->set_show_white_layer(false);
    refresh_wizard_steps(ctx);
    EXPECT_EQ(inside(), (std::array<int, 4>{220, 20, 20, 255}));
}

// ---- the export guard ----

TEST_F(WizardFlow, ExportGoesAheadOnlyWithAJobAndAReadyOutline)
{
    const std::string refusal = "Choose a job and check the outline in Prepare before exporting.";
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool allowed;
        std::string message;
    };
    // There are two kinds of refusal. While work is under way or Smart Select is in use, the
    // export is turned down without a message; when the job or the outline isn't ready, the status
    // text says what to do.
    const std::vector<Case> cases{
        {"ready sticker", [] {}, true, ""},
        {"busy", [&] { window->set_busy(true); }, false, ""},
        {"retrace pending",
         [&] { ctx.app.state->borrow_mut()->retrace_deadline = std::chrono::steady_clock::now(); },
         false,
         ""},
        {"Smart Select on", [&] { window->set_smart_select_active(true); }, false, ""},
        {"Smart Select working", [&] { window->set_smart_select_busy(true); }, false, ""},
        {"no job", [&] { window->set_wizard_job_type(-1); }, false, refusal},
        {"no output scene", [&] { ctx.document->borrow_mut()->output_scene.reset(); }, false, refusal},
        {"no cut line",
         [&] { ctx.document->borrow_mut()->output_scene->scene.cut_layers.clear(); },
         false,
         refusal},
        {"white job without white", [&] { window->set_wizard_job_type(2); }, false, refusal},
        {"white job with the file's white",
         [&] {
             window->set_wizard_job_type(2);
             set_artwork(artwork(imp::ArtworkKind::Pdf, {white_ink_object()}));
         },
         true,
         ""},
    };
    for (const auto& c : cases) {
        // Every value that a setup may change is put back first, so the cases do not depend on
        // their order. The baseline is a print and cut job with one cut line, which is allowed.
        set_output(sticker_scene());
        set_artwork(nullptr);
        window->set_busy(false);
        window->set_smart_select_active(false);
        window->set_smart_select_busy(false);
        window->set_wizard_job_type(1);
        window->set_status_text({});
        ctx.app.state->borrow_mut()->retrace_deadline.reset();
        c.setup();
        // No refresh runs between the setup and this call, so the answer has to come from the
        // current document and window state and not from a readiness flag stored earlier.
        EXPECT_EQ(check_wizard_export(ctx), c.allowed) << c.name;
        EXPECT_EQ(status(), c.message) << c.name;
    }
    // The last case leaves a state in which export is allowed, so the thread is the only reason
    // for the refusal here.
    std::thread([&] { EXPECT_FALSE(check_wizard_export(ctx)); }).join();
}

// ---- the reset ----

TEST_F(WizardFlow, ResetReturnsToNoJobWithEveryLayerShown)
{
    set_output(sticker_scene());
    window->set_wizard_job_type(1);
    refresh_wizard_steps(ctx);
    // The drawing has to exist before the reset, or its absence afterwards would prove nothing.
    ASSERT_TRUE(ctx.drawings->borrow()->wizard_tree);
    window->set_wizard_step(3);
    window->set_saved_file_text("/tmp/a.pdf");
    window->set_wizard_check_text("x");
    // All the layer switches are turned off, so the final check shows that the reset turns each of
    // them on again.
    window->set_show_printed_layer(false);
    window->set_show_bleed_layer(false);
    window->set_show_cut_layer(false);
    window->set_show_gloss_layer(false);
    window->set_show_white_layer(false);

    // Off the UI thread only the drawing goes.
    std::thread([&] { reset_wizard_state(ctx); }).join();
    EXPECT_FALSE(ctx.drawings->borrow()->wizard_tree);
    // The window keeps its job because its properties are left alone off the UI thread. The second
    // call, on the UI thread, resets these.
    EXPECT_EQ(window->get_wizard_job_type(), 1);

    reset_wizard_state(ctx);
    EXPECT_EQ(window->get_wizard_step(), 0);
    // -1 stands for no job chosen, the value that makes the next choice a first one and lets
    // check_wizard_export refuse.
    EXPECT_EQ(window->get_wizard_job_type(), -1);
    EXPECT_FALSE(window->get_wizard_step_ready());
    EXPECT_TRUE(window->get_saved_file_text().isEmpty());
    EXPECT_TRUE(window->get_wizard_check_text().isEmpty());
    EXPECT_TRUE(window->get_wizard_notes_text().isEmpty());
    EXPECT_TRUE(window->get_show_printed_layer() && window->get_show_bleed_layer() && window->get_show_cut_layer()
                && window->get_show_gloss_layer() && window->get_show_white_layer());
}

TEST(WizardFlowAlpha, AlphaBelowHalf)
{
    // An image without pixels has nothing transparent in it.
    EXPECT_FALSE(has_transparent_pixel({}));
    EXPECT_FALSE(has_transparent_pixel({1, 1, {0, 0, 0, 128}}));
    // The first pixel is opaque and the second decides, so the search can't stop at the first. 127
    // against the 128 above marks the limit.
    EXPECT_TRUE(has_transparent_pixel({2, 1, {0, 0, 0, 255, 0, 0, 0, 127}}));
}

} // namespace
} // namespace kl
