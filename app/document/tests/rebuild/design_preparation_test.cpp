// A design made from a trace, prepared on a worker: the result pump starts it
// and finishes the rebuild with its result, which equals the design prepared in
// place; a newer rebuild, a new trace or a stop drops the one running.
#include "document/scene_rebuild.h"
#include "document/apply_open.h"
#include "document/tracing.h"

#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/import/traced_artwork.h"

#include "../support/squares_drawing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kl {
namespace {

class DesignPreparation : public ::testing::Test {
public:
    void SetUp() override { make(true); }

    // A fresh document holding the squares drawing's trace as artwork made from
    // it (or as if opened from a file of that kind), prepared on a worker (past the
    // size limit, or as the window asks for every artwork) or in place.
    void make(bool on_worker, tracer::import::ArtworkKind kind = tracer::import::ArtworkKind::Traced,
              bool every_artwork = false)
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        ctx.run_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        ctx.steps->refresh_view = [this](const DocumentContext&) { ++view_refreshes; };
        ctx.worker_rebuild_shapes = on_worker && !every_artwork ? 1 : 1'000'000;
        ctx.long_work_on_workers = on_worker && every_artwork;
        tasks.clear();
        view_refreshes = 0;
        auto trace = testing::trace_squares_drawing();
        ASSERT_TRUE(trace);
        auto art = tracer::import::traced_image_to_artwork(*trace, true);
        ASSERT_TRUE(art) << art.error().message;
        art->kind = kind;
        auto doc = ctx.document->borrow_mut();
        doc->trace_result = std::make_shared<const tracer::TraceResult>(std::move(*trace));
        doc->artwork = std::make_shared<const tracer::import::ImportedArtwork>(std::move(*art));
    }

    // Runs the queued workers in order, oldest first.
    void run_tasks()
    {
        auto queued = std::move(tasks);
        tasks.clear();
        for (auto& task : queued)
            task();
    }

    std::shared_ptr<const PreparedScene> prepared() { return ctx.document->borrow()->prepared; }
    bool pending() { return design_preparation_pending(*ctx.document->borrow()); }

    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    std::vector<std::function<void()>> tasks;
    int view_refreshes = 0;
};

struct Case {
    const char* name;
    bool bg_remove;
    std::vector<ShapePick> picks;
    std::optional<ScenePoint> selected;
};

TEST_F(DesignPreparation, TheDesignFromTheWorkerEqualsTheOnePreparedInPlace)
{
    const std::vector<Case> cases = {
        {"background removed", true, {}, std::nullopt},
        {"background kept", false, {}, std::nullopt},
        {"a square picked out, another selected", true, {{{65, 15}, false}}, ScenePoint{15, 15}},
        {"the background picked back", true, {{{1, 1}, true}}, ScenePoint{65, 15}},
    };
    for (const auto kind : {tracer::import::ArtworkKind::Traced, tracer::import::ArtworkKind::Eps}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == tracer::import::ArtworkKind::Traced ? "" : ", opened artwork"));
            const auto rebuild = [&] {
                window->set_bg_remove(c.bg_remove);
                window->set_cut_enabled(true);
                {
                    auto state = ctx.app.state->borrow_mut();
                    state->background_picks = c.picks;
                    state->selected_point = c.selected;
                }
                rebuild_scene(ctx);
            };
            make(false, kind);
            rebuild();
            ASSERT_TRUE(prepared());
            const auto in_place = prepared();
            const QString note = window->get_bg_notice_text();
            const bool picked = window->get_has_picked_shape();
            const bool picked_removed = window->get_picked_shape_removed();
            EXPECT_TRUE(tasks.empty());

            for (const bool every_artwork : {false, true}) {
                SCOPED_TRACE(every_artwork ? "every artwork on a worker" : "past the size limit");
                make(true, kind, every_artwork);
                rebuild();
                // Nothing is prepared in the click itself; a design of many shapes keeps
                // the window busy until the result is in, a small one leaves it free.
                EXPECT_FALSE(prepared());
                EXPECT_EQ(window->get_busy(), !every_artwork);
                EXPECT_TRUE(pending());
                EXPECT_TRUE(tasks.empty());
                pump_worker_results(ctx);
                ASSERT_EQ(tasks.size(), 1u);
                run_tasks();
                EXPECT_EQ(window->get_busy(), !every_artwork);
                pump_worker_results(ctx);
                ASSERT_TRUE(prepared());
                EXPECT_FALSE(window->get_busy());
                EXPECT_FALSE(pending());
                EXPECT_EQ(view_refreshes, 1);

                const auto& p = *prepared();
                EXPECT_FALSE(p.print_outline.outers.empty());
                EXPECT_EQ(p.print_outline.outers, in_place->print_outline.outers);
                EXPECT_EQ(p.print_outline.holes, in_place->print_outline.holes);
                EXPECT_EQ(p.cut_outline.outers, in_place->cut_outline.outers);
                EXPECT_EQ(p.cut_outline.holes, in_place->cut_outline.holes);
                EXPECT_EQ(p.removal_mask, in_place->removal_mask);
                EXPECT_EQ(p.scene.shapes.size(), in_place->scene.shapes.size());
                EXPECT_EQ(p.overlay_svg, in_place->overlay_svg);
                EXPECT_EQ(p.background_colour, in_place->background_colour);
                EXPECT_EQ(window->get_bg_notice_text(), note);
                EXPECT_EQ(window->get_has_picked_shape(), picked);
                EXPECT_EQ(window->get_picked_shape_removed(), picked_removed);
            }
        }
    }
}

// A second design of opened artwork, as a job chosen after the opening asks for:
// what the first made from the same masks (its outlines, its scene and drawing)
// is taken instead of made again, and the design is the one prepared afresh.
TEST_F(DesignPreparation, ASecondDesignTakesWhatTheFirstMadeOfTheSame)
{
    struct Options {
        bool bg_remove = false;
        bool cut_enabled = false;
        std::vector<ShapePick> picks;
        std::optional<ScenePoint> selected;
    };
    struct Change {
        const char* name;
        Options first, second;
        bool same_scene; // the masks of the print are the first's
    };
    const std::vector<Change> changes = {
        {"the cut turned on", {true, false, {}, {}}, {true, true, {}, {}}, true},
        {"a shape selected", {true, true, {}, {}}, {true, true, {}, ScenePoint{15, 15}}, true},
        {"the background removed after the window's start", {false, false, {}, {}}, {true, true, {}, {}}, false},
        {"the background kept again", {true, true, {}, {}}, {false, true, {}, {}}, false},
        {"a square picked out", {true, true, {}, {}}, {true, true, {{{65, 15}, false}}, {}}, false},
        {"the background picked back", {true, true, {}, {}}, {true, true, {{{1, 1}, true}}, {}}, false},
    };
    const auto prepare = [&](const Options& o) {
        window->set_bg_remove(o.bg_remove);
        window->set_cut_enabled(o.cut_enabled);
        {
            auto state = ctx.app.state->borrow_mut();
            state->background_picks = o.picks;
            state->selected_point = o.selected;
        }
        rebuild_scene(ctx);
        pump_worker_results(ctx);
        run_tasks();
        pump_worker_results(ctx);
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        make(false, tracer::import::ArtworkKind::Eps);
        prepare(c.second);
        const auto afresh = prepared();
        ASSERT_TRUE(afresh);

        make(true, tracer::import::ArtworkKind::Eps);
        prepare(c.first);
        const auto first = prepared();
        ASSERT_TRUE(first);
        const auto first_drawing = ctx.drawings->borrow()->preview_tree;
        prepare(c.second);
        const auto second = prepared();
        ASSERT_TRUE(second);
        ASSERT_NE(second, first);
        EXPECT_FALSE(pending());
        EXPECT_FALSE(window->get_busy());

        EXPECT_EQ(second->scene, afresh->scene);
        EXPECT_EQ(second->removal_mask, afresh->removal_mask);
        EXPECT_EQ(second->print_outline.outers, afresh->print_outline.outers);
        EXPECT_EQ(second->print_outline.holes, afresh->print_outline.holes);
        EXPECT_EQ(second->print_outline.page_edge, afresh->print_outline.page_edge);
        EXPECT_EQ(second->cut_outline.outers, afresh->cut_outline.outers);
        EXPECT_EQ(second->cut_outline.holes, afresh->cut_outline.holes);
        EXPECT_EQ(second->cut_outline.page_edge, afresh->cut_outline.page_edge);
        EXPECT_EQ(second->background_colour, afresh->background_colour);
        EXPECT_EQ(second->background_kept, afresh->background_kept);
        EXPECT_EQ(second->overlay_svg, afresh->overlay_svg);
        // The same scene is the first's shapes and drawing, not copies made again.
        EXPECT_EQ(second->scene.shapes.shares_with(first->scene.shapes), c.same_scene);
        EXPECT_EQ(ctx.drawings->borrow()->preview_tree == first_drawing, c.same_scene);
    }
}

TEST_F(DesignPreparation, TheRebuildsOfOneClickArePreparedOnce)
{
    window->set_bg_remove(true);
    rebuild_scene(ctx);
    rebuild_scene(ctx);
    rebuild_scene(ctx);
    pump_worker_results(ctx);
    EXPECT_EQ(tasks.size(), 1u);
    run_tasks();
    pump_worker_results(ctx);
    ASSERT_TRUE(prepared());
    EXPECT_EQ(view_refreshes, 1);
    pump_worker_results(ctx);
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(view_refreshes, 1);
}

TEST_F(DesignPreparation, AResultForAnOlderRequestIsDropped)
{
    // The first preparation, with the background removed, finishes its work and
    // sends, but a changed option asks again before the pump takes the result.
    window->set_bg_remove(true);
    rebuild_scene(ctx);
    pump_worker_results(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    run_tasks();
    window->set_bg_remove(false);
    rebuild_scene(ctx);
    pump_worker_results(ctx);
    EXPECT_FALSE(prepared());
    EXPECT_TRUE(window->get_busy());
    ASSERT_EQ(tasks.size(), 1u);

    // The same while the older one still runs: it is stopped, and sends nothing.
    auto older = std::move(tasks.front());
    tasks.clear();
    ctx.app.state->borrow_mut()->background_picks = {{{15, 15}, false}};
    rebuild_scene(ctx);
    pump_worker_results(ctx);
    ASSERT_EQ(tasks.size(), 1u);
    older();
    pump_worker_results(ctx);
    EXPECT_FALSE(prepared());
    EXPECT_TRUE(window->get_busy());

    run_tasks();
    pump_worker_results(ctx);
    ASSERT_TRUE(prepared());
    EXPECT_FALSE(window->get_busy());
    // Only the newest settings: the background kept, the picked square out.
    const auto& mask = prepared()->removal_mask;
    EXPECT_EQ(std::count(mask.begin(), mask.end(), std::uint8_t(1)), 1);
    EXPECT_EQ(window->get_bg_notice_text().toStdString(), " 1 manual edit(s); 1 shape(s) removed.");
    EXPECT_EQ(view_refreshes, 1);
}

TEST_F(DesignPreparation, AStopEndsThePreparationAndNothingArrives)
{
    struct Stop {
        const char* name;
        bool before_start; // asked for, not yet started by a pump
        std::function<void(DesignPreparation&)> stop;
    };
    const std::vector<Stop> stops = {
        {"stopped while asked for", true, [](DesignPreparation& t) { EXPECT_TRUE(stop_design_preparation(t.ctx)); }},
        {"stopped while running", false, [](DesignPreparation& t) { EXPECT_TRUE(stop_design_preparation(t.ctx)); }},
        {"a new trace", false,
         [](DesignPreparation& t) {
             SourceImage source;
             source.working_image = std::make_shared<const tracer::RgbRaster>(testing::squares_drawing());
             source.width = 90;
             source.height = 40;
             t.ctx.drawings->borrow_mut()->source_image = std::move(source);
             t.ctx.document->borrow_mut()->artwork.reset();
             start_trace_run(t.ctx);
             ASSERT_EQ(t.tasks.size(), 2u);
             t.tasks.pop_back(); // the trace itself is not run here
         }},
        {"another document opened", false,
         [](DesignPreparation& t) {
             auto state = t.ctx.app.state->borrow_mut();
             auto doc = t.ctx.document->borrow_mut();
             abandon_running_work(*state, *doc);
             forget_document_results(*state, *doc);
         }},
        {"back to the traced image", false,
         [](DesignPreparation& t) {
             t.ctx.document->borrow_mut()->artwork.reset();
             rebuild_scene(t.ctx); // prepared in place from the trace
             EXPECT_FALSE(t.window->get_busy());
         }},
    };
    for (const auto& s : stops) {
        SCOPED_TRACE(s.name);
        make(true);
        window->set_bg_remove(true);
        rebuild_scene(ctx);
        if (!s.before_start) {
            pump_worker_results(ctx);
            ASSERT_EQ(tasks.size(), 1u);
        }
        s.stop(*this);
        const auto before = prepared();
        EXPECT_FALSE(pending());
        run_tasks();
        pump_worker_results(ctx);
        pump_worker_results(ctx);
        EXPECT_TRUE(tasks.empty());
        EXPECT_EQ(prepared(), before);
        EXPECT_FALSE(pending());
    }
}

} // namespace
} // namespace kl
