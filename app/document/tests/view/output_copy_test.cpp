// The output scene of a large design, put together on a worker after the view
// refresh: it equals the one made in place and holds the design's very shapes
// (nothing added to them, nothing copied), the window is busy and exports wait
// until the result pump has taken it, only the newest refresh lands, a new
// document drops it while a stop lets it land, and the bleed it carries shows in
// the preview when it lands. Cut lines offset on a worker, as the window asks,
// give the output made in place once they land, and only the newest lands.
#include "document/apply_open.h"
#include "document/export.h"
#include "document/scene_rebuild.h"
#include "document/tracing.h"
#include "document/view_refresh.h"
#include "document/stacked_drawing.h"
#include "document/wizard_flow.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/svg_writer.h"

#include "../support/squares_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kl {
namespace {

struct Settings {
    const char* name;
    float offset_mm;
    bool holes;
    float bleed_mm;
    bool show_inks;
    float smooth_mm = 0;
};

class OutputCopy : public ::testing::Test {
public:
    void SetUp() override { make(true); }

    // A fresh document holding the squares drawing's trace; its output copied on
    // a worker (every design counts as large) or in place.
    void make(bool on_worker)
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        ctx.run_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        ctx.worker_rebuild_shapes = on_worker ? 1 : 1'000'000;
        tasks.clear();
        auto trace = testing::trace_squares_drawing();
        ASSERT_TRUE(trace);
        ctx.document->borrow_mut()->trace_result = std::make_shared<const tracer::TraceResult>(std::move(*trace));
        window->set_cut_enabled(true);
        window->set_cut_type(1);
        window->set_bg_remove(true);
    }

    void apply(const Settings& s)
    {
        window->set_cut_offset_mm(s.offset_mm);
        window->set_cut_holes(s.holes);
        window->set_cut_bleed_mm(s.bleed_mm);
        window->set_show_inks_in_preview(s.show_inks);
        window->set_ink_white(s.show_inks);
        window->set_cut_smooth_mm(s.smooth_mm);
    }

    void run_tasks()
    {
        auto queued = std::move(tasks);
        tasks.clear();
        for (auto& task : queued)
            task();
    }

    // The output scene as the SVG writer gives it; empty when there is none.
    std::string output_svg()
    {
        const auto doc = ctx.document->borrow();
        if (!doc->output_scene)
            return {};
        return tracer::write_scene_svg(doc->output_scene->scene, false).value_or("unwritable");
    }

    bool pending() { return design_preparation_pending(*ctx.document->borrow()); }

    // The signed areas of the cut editor's lines, in their order.
    std::vector<double> entry_areas()
    {
        std::vector<double> areas;
        for (const auto& entry : ctx.document->borrow()->cut_path_entries)
            areas.push_back(entry.area);
        return areas;
    }

    // The outer cut lines of the output scene.
    std::size_t output_cut_lines()
    {
        const auto doc = ctx.document->borrow();
        return doc->output_scene && !doc->output_scene->scene.cut_layers.empty()
                   ? doc->output_scene->scene.cut_layers.front().rings.size()
                   : 0;
    }

    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    std::vector<std::function<void()>> tasks;
};

const std::vector<Settings> kSettings = {
    {"offset 1 mm", 1.0f, false, 0, false},
    {"inside the shapes, holes cut", -0.5f, true, 0, false},
    {"white ink shown", 2.0f, false, 0, true},
    {"smoothed 1 mm", 1.5f, true, 0, false, 1.0f},
};

TEST_F(OutputCopy, TheOutputCopiedOnAWorkerEqualsTheOneMadeInPlace)
{
    for (const auto& s : kSettings) {
        SCOPED_TRACE(s.name);
        make(false);
        apply(s);
        rebuild_scene(ctx);
        EXPECT_TRUE(tasks.empty());
        const std::string in_place = output_svg();
        ASSERT_FALSE(in_place.empty());
        const QString shapes = window->get_result_stats_3(), segments = window->get_result_stats_4();
        const QString hint = window->get_cut_note_text();

        make(true);
        apply(s);
        rebuild_scene(ctx);
        // The texts of the refresh are written at once; the output waits for the copy.
        EXPECT_EQ(window->get_cut_note_text(), hint);
        EXPECT_EQ(window->get_result_stats_3(), shapes);
        EXPECT_TRUE(output_svg().empty());
        EXPECT_TRUE(window->get_busy());
        EXPECT_TRUE(pending());
        EXPECT_TRUE(refuse_while_updating(ctx));
        EXPECT_EQ(window->get_status_text(),
                  "The preview is still updating. Export or send when it's ready, so the file matches your settings.");
        ASSERT_EQ(tasks.size(), 1u);
        run_tasks();
        pump_worker_results(ctx);
        EXPECT_EQ(output_svg(), in_place);
        {
            const auto doc = ctx.document->borrow();
            ASSERT_TRUE(doc->output_scene && doc->prepared);
            EXPECT_TRUE(doc->output_scene->scene.shapes.shares_with(doc->prepared->scene.shapes));
        }
        EXPECT_EQ(window->get_result_stats_4(), segments);
        EXPECT_FALSE(window->get_busy());
        EXPECT_FALSE(pending());
        EXPECT_FALSE(refuse_while_updating(ctx));
    }
}

TEST_F(OutputCopy, CutLinesOffsetOnAWorkerGiveTheOutputMadeInPlace)
{
    std::vector<std::string> in_place;
    std::vector<QString> notes;
    std::vector<std::vector<double>> areas; // of the cut editor's lines
    for (const auto& s : kSettings) {
        make(false);
        apply(s);
        rebuild_scene(ctx);
        in_place.push_back(output_svg());
        notes.push_back(window->get_cut_note_text());
        areas.push_back(entry_areas());
    }
    make(false);
    ctx.long_work_on_workers = true;
    window->set_wizard_mode(true);
    ctx.steps->refresh_wizard_steps = refresh_wizard_steps_now;
    apply(kSettings[0]);
    rebuild_scene(ctx);
    // Nothing of the new settings' output is there until the offset lands; exports
    // wait, while the window's controls stay live.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(output_svg().empty());
    EXPECT_FALSE(window->get_busy());
    EXPECT_TRUE(pending());
    EXPECT_TRUE(refuse_while_updating(ctx));
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_EQ(output_svg(), in_place[0]);
    EXPECT_EQ(window->get_cut_note_text(), notes[0]);
    EXPECT_FALSE(window->get_busy());
    EXPECT_TRUE(window->get_wizard_step_ready());
    EXPECT_FALSE(pending());

    // The same cut lines again are taken from what landed: no worker.
    refresh_cut_preview(ctx);
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(output_svg(), in_place[0]);

    // Two changes before the first offset is done: one worker at a time, and what
    // lands at last is the newest settings' output.
    apply(kSettings[1]);
    refresh_cut_preview(ctx);
    EXPECT_FALSE(window->get_wizard_step_ready()); // the Wizard's next step waits for them
    apply(kSettings[3]);
    refresh_cut_preview(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_TRUE(output_svg().empty());
    EXPECT_EQ(window->get_cut_offset_text(), "+1.5");
    ASSERT_EQ(tasks.size(), 1u);
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_EQ(output_svg(), in_place[3]);
    EXPECT_EQ(window->get_cut_note_text(), notes[3]);
    // The editor's lines, flattened beside the offset, are those made in place.
    EXPECT_EQ(entry_areas(), areas[3]);
    EXPECT_FALSE(window->get_busy());

    // A worker that ends without its cut lines is reported, and the window is free again.
    apply(kSettings[1]);
    refresh_cut_preview(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    tasks.clear();
    pump_worker_results(ctx);
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(ctx.app.state->borrow()->log_lines.back(), "[cut] offsetting the cut lines stopped unexpectedly");
}

TEST_F(OutputCopy, OnlyTheNewestRefreshLands)
{
    make(false);
    apply(kSettings[1]);
    rebuild_scene(ctx);
    const std::string newest = output_svg();

    make(true);
    apply(kSettings[0]);
    rebuild_scene(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    auto older = std::move(tasks.front());
    tasks.clear();
    apply(kSettings[1]);
    refresh_cut_preview(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    // The older copy finishes last; neither its end nor a pump before the newer
    // one is done puts anything in place.
    older();
    pump_worker_results(ctx);
    EXPECT_TRUE(output_svg().empty());
    EXPECT_TRUE(window->get_busy());
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_EQ(output_svg(), newest);
    EXPECT_FALSE(window->get_busy());
}

TEST_F(OutputCopy, ANewDocumentDropsTheCopyAndAStopLetsItLand)
{
    make(false);
    apply(kSettings[0]);
    rebuild_scene(ctx);
    const std::string in_place = output_svg();

    make(true);
    apply(kSettings[0]);
    rebuild_scene(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    // Nothing long is running: the copy of the output the preview shows finishes.
    EXPECT_FALSE(stop_design_preparation(ctx));
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_EQ(output_svg(), in_place);
    EXPECT_FALSE(window->get_busy());

    make(true);
    apply(kSettings[0]);
    rebuild_scene(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    {
        auto state = ctx.app.state->borrow_mut();
        auto doc = ctx.document->borrow_mut();
        forget_document_results(*state, *doc);
    }
    EXPECT_FALSE(pending());
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_TRUE(output_svg().empty());
}

TEST_F(OutputCopy, ARefreshInPlaceEndsTheBusyStateOfACopyItSupersedes)
{
    apply(kSettings[0]);
    rebuild_scene(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(window->get_busy());
    // The design became small (here: the threshold moved) before the copy was done.
    ctx.worker_rebuild_shapes = 1'000'000;
    apply(kSettings[1]);
    refresh_cut_preview(ctx);
    EXPECT_FALSE(window->get_busy());
    EXPECT_FALSE(pending());
    EXPECT_FALSE(output_svg().empty());
    const std::string shown = output_svg();
    run_tasks();
    pump_worker_results(ctx);
    EXPECT_EQ(output_svg(), shown);
}

TEST_F(OutputCopy, TheWizardShowsTheDrawingMadeWithTheCopyUnlessItsLayersChanged)
{
    install_wizard_steps(*ctx.steps);
    window->set_wizard_mode(true);
    window->set_wizard_job_type(1);
    window->set_wizard_step(2);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the step changed meanwhile" : "as it was");
        apply(changed ? kSettings[1] : kSettings[0]);
        rebuild_scene(ctx);
        ASSERT_EQ(tasks.size(), 1u);
        if (changed) {
            // Now the layer switches decide what shows: the printed artwork is hidden.
            window->set_wizard_step(3);
            window->set_show_printed_layer(false);
        }
        run_tasks();
        pump_worker_results(ctx);
        const auto doc = ctx.document->borrow();
        ASSERT_TRUE(doc->output_scene);
        const auto tree = ctx.drawings->borrow()->wizard_tree;
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree == doc->output_scene->wizard_drawing, !changed);
    }
}

// The pixels of a drawing at a scale that puts edges between pixels.
std::vector<std::uint8_t> pixels_of(const PreviewDrawing& drawing)
{
    constexpr double scale = 1.37;
    const auto pixmap = render_tree_pixmap(drawing, scale, std::uint32_t(std::ceil(drawing.width() * scale)),
                                           std::uint32_t(std::ceil(drawing.height() * scale)));
    return pixmap ? pixmap->data : std::vector<std::uint8_t>{};
}

TEST_F(OutputCopy, TheWizardDrawsTheDesignsOwnDrawingUnderItsLinesWhenNoShapeIsAdded)
{
    install_wizard_steps(*ctx.steps);
    window->set_wizard_mode(true);
    window->set_wizard_job_type(1);
    window->set_wizard_step(2);
    // The last settings grow the page round a cut line 30 mm out, past its edges.
    std::vector<Settings> settings = kSettings;
    settings.push_back({"cut line past the page", 30.0f, false, 0, false});
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        apply(s);
        rebuild_scene(ctx);
        run_tasks();
        pump_worker_results(ctx);
        std::shared_ptr<const tracer::Scene> output;
        std::shared_ptr<const PreviewDrawing> drawn, design;
        std::uint8_t choice = 0;
        {
            const auto doc = ctx.document->borrow();
            ASSERT_TRUE(doc->output_scene && doc->prepared);
            output = doc->output_scene.scene();
            drawn = doc->output_scene->wizard_drawing;
            choice = doc->output_scene->wizard_choice;
            design = ctx.drawings->borrow()->preview_tree;
        }
        const auto* stacked = dynamic_cast<const StackedDrawing*>(drawn.get());
        ASSERT_TRUE(stacked);
        EXPECT_EQ(stacked->under(), design);
        // Exactly the pixels of the output drawn whole, lines and all.
        const auto whole = wizard_choice_drawing(output, choice);
        ASSERT_TRUE(whole && !dynamic_cast<const StackedDrawing*>(whole.get()));
        EXPECT_EQ(stacked->width(), whole->width());
        EXPECT_EQ(stacked->page_origin(), whole->page_origin());
        const auto expected = pixels_of(*whole);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(pixels_of(*stacked) == expected);
        if (s.offset_mm > 20) {
            EXPECT_NE(whole->page_origin(), design->page_origin());
        }
    }
}


TEST_F(OutputCopy, TheCutLinesAreKeyedByTheOutlineTheyWereMadeFrom)
{
    // Cut lines round each shape, and round the outer silhouette (its own cache, keyed by the same outline).
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "individual shapes" : "outer silhouette");
        make(false);
        ctx.long_work_on_workers = true;
        window->set_cut_mode(mode);
        window->set_cut_join_mm(0.1f);
        apply(kSettings[1]); // inside the squares: one cut line each
        rebuild_scene(ctx);
        {
            // The key comes with the prepared scene, hashed from its own outline.
            const auto doc = ctx.document->borrow();
            ASSERT_TRUE(doc->prepared);
            EXPECT_EQ(doc->prepared->cut_outline_key.get(),
                      cut_outline_hash(doc->prepared->cut_outline.outers, doc->prepared->cut_outline.holes));
        }
        run_tasks();
        pump_worker_results(ctx);
        const std::size_t whole = output_cut_lines();
        ASSERT_GE(whole, 2u);
        // Rebuilt from the same outline: a new prepared scene with the same key takes the lines that landed.
        rebuild_scene(ctx);
        EXPECT_TRUE(tasks.empty());
        EXPECT_EQ(output_cut_lines(), whole);

        // A copy of the prepared scene with one outer ring fewer: its cut lines are its own,
        // never the ones cached for the outline it was copied from.
        {
            auto doc = ctx.document->borrow_mut();
            auto fewer = std::make_shared<PreparedScene>(*doc->prepared);
            EXPECT_FALSE(fewer->cut_outline_key.get());
            fewer->cut_outline.outers.pop_back();
            doc->prepared = fewer;
        }
        refresh_cut_preview(ctx);
        ASSERT_EQ(tasks.size(), 1u) << "the other outline's cut lines were taken from the cache";
        run_tasks();
        pump_worker_results(ctx);
        EXPECT_EQ(output_cut_lines(), whole - 1);
    }
}

TEST_F(OutputCopy, AnOverlayWrittenWhenDrawnHoldsTheLinesOfItsOwnRefresh)
{
    // Each refresh's overlay text, written at once.
    std::vector<std::string> at_once;
    make(false);
    rebuild_scene(ctx);
    for (const auto& s : kSettings) {
        apply(s);
        refresh_cut_preview(ctx);
        at_once.push_back(overlay_svg_text(*ctx.document->borrow()));
    }
    make(false);
    rebuild_scene(ctx);
    // The same refreshes, every overlay read only after the last one ran: each is
    // still its own refresh's text, and the newest is the one the panes draw.
    std::vector<std::shared_ptr<const TextWhenRead>> overlays;
    std::vector<std::shared_ptr<const PreviewDrawing>> trees;
    for (const auto& s : kSettings) {
        apply(s);
        refresh_cut_preview(ctx);
        overlays.push_back(ctx.document->borrow()->overlay_svg);
        trees.push_back(ctx.drawings->borrow()->vector_overlay_tree);
    }
    ASSERT_EQ(overlays.size(), at_once.size());
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        SCOPED_TRACE(kSettings[i].name);
        ASSERT_TRUE(overlays[i]);
        EXPECT_FALSE(at_once[i].empty());
        EXPECT_EQ(overlays[i]->text(), at_once[i]);
    }
    EXPECT_NE(at_once[0], at_once[1]);
    EXPECT_EQ(ctx.drawings->borrow()->vector_overlay_tree, trees.back());
    // Drawn, the newest overlay gives the pixels of its text parsed at once.
    const auto parsed = parse_svg(at_once.back());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(pixels_of(*trees.back()) == pixels_of(**parsed));
}

// Two filled squares opened as artwork, prepared as the artwork rebuild would.
void open_two_squares(DocumentContext& ctx)
{
    auto art = std::make_shared<tracer::import::ImportedArtwork>();
    auto p = std::make_shared<PreparedScene>();
    art->page_size = {400, 200};
    p->scene.page_size = art->page_size;
    for (int i = 0; i < 2; ++i) {
        const double x = 40 + 200 * i, y = 40, side = 120;
        tracer::ScenePath ring;
        ring.start = {x, y};
        ring.segments = {tracer::PathSegment::line({x + side, y}), tracer::PathSegment::line({x + side, y + side}),
                         tracer::PathSegment::line({x, y + side}), tracer::PathSegment::line({x, y})};
        tracer::import::ArtworkObject o;
        o.paths = {ring};
        o.closed = {true};
        o.fill = tracer::RgbColour{200, 30, 60};
        o.bounds = tracer::import::BoundingBox{{x, y}, {x + side, y + side}};
        art->objects.push_back(o);
        tracer::SceneShape shape;
        shape.rings = {ring};
        shape.fill = tracer::SceneColour::rgb(200, 30, 60);
        p->scene.shapes.push_back(shape);
        p->print_outline.outers.push_back(ring);
    }
    p->cut_outline = p->print_outline;
    p->removal_mask.assign(art->objects.size(), 0);
    auto doc = ctx.document->borrow_mut();
    doc->artwork = art;
    doc->prepared = p;
}

TEST_F(OutputCopy, WhatTheKeptArtworkBringsIsWorkedOutAgainForANewDesign)
{
    make(false);
    open_two_squares(ctx);
    window->set_cut_offset_mm(-1.0f);
    refresh_cut_preview(ctx);
    EXPECT_TRUE(ctx.app.state->borrow()->file_bleed_found) << "the squares run past a cut inside them";
    {
        // The same artwork, prepared with the second square left out: the printed
        // part now ends well inside the cut's box.
        auto doc = ctx.document->borrow_mut();
        auto next = std::make_shared<PreparedScene>(*doc->prepared);
        next->removal_mask = {0, 1};
        doc->prepared = next;
    }
    refresh_cut_preview(ctx);
    EXPECT_FALSE(ctx.app.state->borrow()->file_bleed_found);
}

TEST_F(OutputCopy, TheBleedShowsInThePreviewOnceTheCopyLands)
{
    open_two_squares(ctx);
    // Cut inside the squares, so the bleed beyond the cut continues their colour.
    window->set_cut_offset_mm(-1.0f);
    window->set_cut_bleed_mm(2.0f);
    const auto tree_before = ctx.drawings->borrow()->preview_tree;
    refresh_cut_preview(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_FALSE(ctx.app.preview->borrow()->overlays_shown);
    run_tasks();
    pump_worker_results(ctx);
    {
        const auto doc = ctx.document->borrow();
        ASSERT_TRUE(doc->output_scene);
        EXPECT_FALSE(doc->output_scene->scene.bleed.empty());
    }
    // The drawing the copy made, with the bleed pieces, is the preview's now.
    EXPECT_TRUE(ctx.app.preview->borrow()->overlays_shown);
    EXPECT_NE(ctx.drawings->borrow()->preview_tree, tree_before);
    EXPECT_NE(ctx.drawings->borrow()->preview_tree, nullptr);
}

} // namespace
} // namespace kl
