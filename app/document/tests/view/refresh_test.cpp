// The view refresh over hand-made prepared scenes: the cut layer and its hint,
// the hand edits tied to the cut geometry, the bleed kept while its inputs stay
// the same, the inks, and the overlay SVG rendered by rsvg-convert.
#include "document/view_refresh.h"

#include "document/open_file.h"
#include "document/texts.h"
#include "document/tracing.h"
#include "tracer/svg_writer.h"

#include "../support/doc_fixtures.h"
#include "../support/squares_drawing.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <fstream>

namespace kl {
namespace {

using testing::square;

// The box is taken straight from the corners, so pass the upper left one first; the bleed sampler
// test reads it back as the object's bounds and needs it to agree with the path.
tracer::import::ArtworkObject filled_square(double x0, double y0, double x1, double y1, tracer::RgbColour colour)
{
    tracer::import::ArtworkObject o;
    o.paths = {square(x0, y0, x1, y1)};
    o.closed = {true};
    o.fill = colour;
    o.bounds = tracer::import::BoundingBox{{x0, y0}, {x1, y1}};
    return o;
}

// Two stickers on a 200 x 100 px page: squares (20..80) and (120..180) with a hole
// in the first.
std::shared_ptr<PreparedScene> two_stickers()
{
    auto p = std::make_shared<PreparedScene>();
    p->scene.page_size = {200, 100};
    tracer::SceneShape a, b;
    // The first sticker's shape is a plain square: its hole stands in the outlines below, not in
    // the scene. So the output counts 8 segments, four sides for each of two squares, and the hole
    // matters only to the cut.
    a.rings = {square(20, 20, 80, 80)};
    a.fill = tracer::SceneColour::rgb(200, 30, 30);
    b.rings = {square(120, 20, 180, 80)};
    b.fill = tracer::SceneColour::rgb(30, 30, 200);
    p->scene.shapes = {a, b};
    p->print_outline.outers = {square(20, 20, 80, 80), square(120, 20, 180, 80)};
    p->print_outline.holes = {square(40, 40, 60, 60)};
    // A copy, so a test can replace the cut outline, as the own-bleed tests do, and leave the
    // printed outline as it was.
    p->cut_outline = p->print_outline;
    // One entry for each of the two objects prepare() opens, in the same order; 0 keeps the
    // object.
    p->removal_mask = {0, 0};
    p->overlay_scale = 1;
    return p;
}

// Each test gets its own window and document with cut lines on and cut type 1 (CutContour). The
// tests change window properties or the document, then call refresh_view themselves: setting a
// property here doesn't remake the scene, and the checks read what the last refresh left.
class ViewRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        // Stands in for the Wizard's own step check and counts the calls, so a test can tell a
        // refresh that ran to the end from one that turned back early.
        ctx.steps->refresh_wizard_steps = [this](const DocumentContext&) { ++wizard_checks; };
        window->set_cut_enabled(true);
        window->set_cut_type(1);
    }

    // Puts a prepared scene in the document without refreshing. Without artwork it leaves the
    // artwork field alone, so one opened earlier in the same test stays. The borrow ends with the
    // method, before the test calls refresh_view on the same document.
    void prepare(std::shared_ptr<PreparedScene> p, bool with_artwork)
    {
        auto doc = ctx.document->borrow_mut();
        doc->prepared = std::move(p);
        if (with_artwork) {
            auto art = std::make_shared<tracer::import::ImportedArtwork>();
            art->page_size = {200, 100};
            // The same places, colours and order as the shapes of two_stickers(), so that object
            // i, shape i and mask entry i mean the same sticker.
            art->objects = {filled_square(20, 20, 80, 80, {200, 30, 30}), filled_square(120, 20, 180, 80, {30, 30, 200})};
            doc->artwork = art;
        }
    }

    // Call it after a refresh has made a scene: nothing here checks for one. The reference points
    // into the document, so copy what must outlive the next refresh, which puts a new scene in its
    // place.
    const tracer::Scene& output() const { return ctx.document->borrow()->output_scene->scene; }

    // Counts the log lines that hold the text at any position, each line once. The log grows
    // through a test, so the expected counts are totals since its start, not since the last
    // refresh.
    std::size_t log_count(const std::string& prefix) const
    {
        const auto state = ctx.app.state->borrow();
        return std::size_t(std::count_if(state->log_lines.begin(), state->log_lines.end(),
                                         [&](const std::string& l) { return l.find(prefix) != std::string::npos; }));
    }

    std::string hint() const { return window->get_cut_note_text().toStdString(); }

    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    int wizard_checks = 0;
};

// Two ways a refresh must turn back: with no prepared scene, and on a thread other than the
// window's. The second case has a scene ready, so the thread alone is what stops it.
TEST_F(ViewRefresh, NothingPreparedOrOffTheUiThreadWritesNothing)
{
    refresh_view(ctx);
    EXPECT_FALSE(window->get_result_ready());
    EXPECT_EQ(wizard_checks, 0);

    prepare(two_stickers(), false);
    // Joined before the checks, so they read the document and the state after the refresh has
    // returned, with no second thread running.
    std::thread([&] { refresh_view(ctx); }).join();
    EXPECT_FALSE(ctx.document->borrow()->output_scene);
    EXPECT_EQ(ctx.app.state->borrow()->preview_revision, 0u);
}

// With nothing open there is no refresh: the field still shows the offset the
// settings brought and every later change of it.
TEST_F(ViewRefresh, TheOffsetTextFollowsTheOffsetWithoutADocument)
{
    window->set_cut_offset_mm(2.0f);
    keep_cut_offset_text(*window);
    EXPECT_EQ(window->get_cut_offset_text().toStdString(), "+2.0");
    // keep_cut_offset_text isn't called again: one call has to follow every later change. The
    // values cover the sign and the rounding: 0.04 rounds to zero and still gets a plus, while a
    // negative offset brings its own minus.
    for (const auto& [mm, text] : {std::pair{-1.5f, "-1.5"}, std::pair{0.04f, "+0.0"}, std::pair{-50.0f, "-50.0"}}) {
        window->set_cut_offset_mm(mm);
        EXPECT_EQ(window->get_cut_offset_text().toStdString(), text) << mm;
    }
}

// Three refreshes of one document: lines outside without holes, lines inside with the hole cut,
// then no cut lines at all but a white ink. Each hint is compared whole, so a change of wording in
// the refresh has to be made here too.
TEST_F(ViewRefresh, NewCutLayerHintAndResultProperties)
{
    prepare(two_stickers(), false);
    window->set_cut_offset_mm(1.5f);
    refresh_view(ctx);
    ASSERT_TRUE(ctx.document->borrow()->output_scene);
    ASSERT_EQ(output().cut_layers.size(), 1u);
    EXPECT_EQ(output().cut_layers[0].rings.size(), 2u) << "holes are not cut while Cut holes is off";
    EXPECT_EQ(output().cut_layers[0].stroke->colour.as_spot().name, "CutContour");
    EXPECT_EQ(hint(), "2 cut lines +1.5 mm outside (CutContour).");
    EXPECT_FALSE(window->get_cut_hint_warning());
    EXPECT_EQ(window->get_cut_offset_text().toStdString(), "+1.5");
    EXPECT_TRUE(window->get_result_ready());
    EXPECT_EQ(window->get_result_stats_3().toStdString(), "2");
    EXPECT_EQ(window->get_result_stats_4().toStdString(), "8 / 0");
    // The refresh itself doesn't write the size. This call, with true, brings the finished count
    // to the window, so the summary can be compared with it on the next line.
    EXPECT_TRUE(raise_counted_svg_size(ctx, true));
    EXPECT_EQ(window->get_vector_summary_text().toStdString(),
              "2 paths · " + window->get_result_stats_5().toStdString());
    EXPECT_EQ(window->get_cut_tool_hint().toStdString(), "Click the first point on a cut line (zoom in for precision).");
    EXPECT_EQ(ctx.app.state->borrow()->preview_revision, 1u);
    EXPECT_EQ(wizard_checks, 1);
    EXPECT_TRUE(ctx.document->borrow()->output_scene->svg.empty()) << "written only for the source view";

    // At 3.78 px to the millimetre the 2 mm inset takes about 7.6 px from each side, so a 60 px
    // square keeps about 45 px and no line vanishes. The output then has 3 rings, two outer and
    // one hole, while the hint counts the hole apart from the 2 cut lines.
    window->set_cut_holes(true);
    window->set_cut_offset_mm(-2.f);
    window->set_cut_type(2);
    refresh_view(ctx);
    EXPECT_EQ(hint(), "2 cut lines 2.0 mm inside (PerfCutContour), 1 hole(s).");
    EXPECT_EQ(output().cut_layers[0].rings.size(), 3u);
    EXPECT_EQ(window->get_cut_offset_text().toStdString(), "-2.0");

    window->set_cut_enabled(false);
    window->set_ink_white(true);
    // The outline is marked as the page's edge, which is what brings the warning about inks over
    // the whole canvas. With the cut off, the cut's part of the hint is empty, and the ink
    // sentence keeps the space that would have parted the two.
    auto whole = two_stickers();
    whole->print_outline.page_edge = true;
    prepare(whole, false);
    refresh_view(ctx);
    EXPECT_TRUE(output().cut_layers.empty());
    EXPECT_EQ(hint(), " Special inks cover the whole canvas because nothing is removed.");
    EXPECT_TRUE(window->get_cut_hint_warning());
    ASSERT_EQ(output().ink_layers.size(), 1u);
    EXPECT_EQ(output().ink_layers[0].gloss, 0);
}

// Hand edits name cut lines by their index, so they hold only while the lines stay the same. The
// test first changes something that leaves the geometry alone, then something that moves it, and
// expects the edits kept and then dropped with a log line and a status text.
TEST_F(ViewRefresh, HandEditsFollowTheCutGeometry)
{
    prepare(two_stickers(), false);
    refresh_view(ctx);
    {
        auto doc = ctx.document->borrow_mut();
        ASSERT_EQ(doc->cut_path_entries.size(), 2u);
        // An index into cut_path_entries, which the first refresh filled; that is why the size is
        // asserted before it. Index 1 is the second line, so the next refresh has one ring left to
        // cut.
        doc->cut_editor.removed = {1};
        doc->straighten.stage = StraightenState::Stage::first_point;
    }
    refresh_view(ctx);
    EXPECT_EQ(output().cut_layers[0].rings.size(), 1u) << "the deleted line is not cut";
    EXPECT_EQ(window->get_cut_deleted_count(), 1);
    EXPECT_TRUE(window->get_cut_edits_text().startsWith("Hand edits: 1 cut line(s) deleted, 0 straightened"));
    EXPECT_EQ(window->get_cut_tool_hint().toStdString(),
              "Click the second point on the same cut line. Shift or H/V lock keeps the line horizontal/vertical. Esc cancels.");

    window->set_cut_type(2); // only the spot name changes
    refresh_view(ctx);
    EXPECT_EQ(ctx.document->borrow()->cut_editor.removed.size(), 1u);
    EXPECT_EQ(log_count("[cut] geometry changed"), 0u);

    // New geometry makes index 1 stand for another line. The refresh therefore clears the
    // deletion, ends the straightening that was waiting for its first point, and gives both lines
    // back.
    window->set_cut_offset_mm(1.f);
    refresh_view(ctx);
    EXPECT_TRUE(ctx.document->borrow()->cut_editor.removed.empty());
    EXPECT_EQ(ctx.document->borrow()->straighten.stage, StraightenState::Stage::idle);
    EXPECT_EQ(output().cut_layers[0].rings.size(), 2u);
    EXPECT_EQ(log_count("[cut] geometry changed; 1 manual cut line edit(s) reset"), 1u);
    EXPECT_EQ(window->get_status_text().toStdString(),
              "Cut lines regenerated: 1 manual edit(s) (deletions/straightening) were reset.");
    EXPECT_EQ(window->get_cut_edits_text().toStdString(), "");
}

// The log shows whether the bleed was built or taken from the refresh before: a build writes one
// line that starts with [bleed], and reuse writes none. Comparing the pieces alone couldn't tell
// the two apart.
TEST_F(ViewRefresh, BleedIsBuiltOnceForEqualInputs)
{
    prepare(two_stickers(), true);
    window->set_cut_bleed_mm(1.f);
    refresh_view(ctx);
    EXPECT_TRUE(window->get_bleed_available());
    ASSERT_FALSE(output().bleed.empty());
    EXPECT_EQ(output().bleed.size(), output().bleed_sources.size());
    EXPECT_EQ(log_count("[bleed] 1.0 mm: "), 1u);
    EXPECT_TRUE(window->get_bleed_note_text().startsWith("Bleed 1.0 mm: 100% of the cut edge continues"))
        << window->get_bleed_note_text().toStdString();
    // Searching from position 0 matches only at the start, so this expects the hint not to begin
    // with the text about an enlarged page. The bleed takes 1 mm, about 3.8 px, and the 20 px
    // margin round the stickers has room for it.
    EXPECT_EQ(hint().rfind("2 cut lines on the artwork edge (CutContour). Page enlarged", 0), std::string::npos)
        << "the page is 20 px wider than the bleed on every side: " << hint();
    // A copy of the pieces, as the refreshes below replace the scene they came from.
    const auto first = output().bleed;

    // Inks, cut type and texts leave the bleed's inputs alone.
    window->set_cut_type(2);
    window->set_ink_gloss(true);
    refresh_view(ctx);
    EXPECT_EQ(log_count("[bleed]"), 1u);
    EXPECT_EQ(output().bleed, first);

    window->set_cut_offset_mm(0.5f);
    refresh_view(ctx);
    EXPECT_EQ(log_count("[bleed]"), 2u);
    EXPECT_NE(output().bleed, first);

    // Kept background without trim or removal: no bleed.
    auto kept = two_stickers();
    // The bleed is still set to 1 mm here; the kept background by itself makes it unavailable and
    // leaves the output without pieces.
    kept->background_kept = true;
    prepare(kept, true);
    refresh_view(ctx);
    EXPECT_FALSE(window->get_bleed_available());
    EXPECT_TRUE(output().bleed.empty());
}

TEST_F(ViewRefresh, TheSvgTextIsWrittenOnlyForTheSourceView)
{
    prepare(two_stickers(), false);
    // Writes the current output afresh at each call, so the expected text moves on with the scene.
    // A value taken once would go stale at the next refresh.
    const auto written = [&] { return tracer::write_scene_svg(output(), false).value(); };
    refresh_view(ctx);
    EXPECT_TRUE(window->get_output_svg_text().isEmpty());
    raise_counted_svg_size(ctx, true);
    EXPECT_EQ(window->get_result_stats_5().toStdString(), size_text(written().size()));

    window->set_preview_mode(3);
    // The scene was made while another view showed, so it holds no text yet. Turning to the source
    // view writes the text from that same scene, without a view refresh.
    refresh_svg_source(ctx);
    const std::string first = written();
    EXPECT_EQ(ctx.document->borrow()->output_scene->svg, first);
    EXPECT_EQ(window->get_output_svg_text().toStdString(), first);

    // While it shows, a refresh writes the new scene's text and size.
    window->set_cut_offset_mm(3.f);
    refresh_view(ctx);
    EXPECT_NE(written(), first);
    EXPECT_EQ(window->get_output_svg_text().toStdString(), written());
    EXPECT_EQ(window->get_result_stats_5().toStdString(), size_text(written().size()));

    window->set_preview_mode(0);
    refresh_svg_source(ctx);
    EXPECT_TRUE(window->get_output_svg_text().isEmpty());
}

// The size is counted behind a refresh: the texts show the size of the scene
// shown, never that of one it replaced, and nothing once the scene is gone.
TEST_F(ViewRefresh, TheCountedSvgSizeIsRaisedOnlyForTheSceneShown)
{
    prepare(two_stickers(), false);
    const auto written_size = [&] { return size_text(tracer::write_scene_svg(output(), false).value().size()); };
    refresh_view(ctx);
    const std::string first = written_size();
    window->set_cut_offset_mm(3.f);
    refresh_view(ctx); // replaces the count of the first scene
    const std::string second = written_size();
    // The checks below tell the scenes apart by their size text alone, so they would prove nothing
    // if both offsets gave the same one.
    ASSERT_NE(first, second);
    EXPECT_TRUE(raise_counted_svg_size(ctx, true));
    EXPECT_EQ(window->get_result_stats_5().toStdString(), second);
    EXPECT_EQ(window->get_vector_summary_text().toStdString(), "2 paths · " + second);
    EXPECT_FALSE(raise_counted_svg_size(ctx, true)) << "raised once";

    // The pump raises it once the count is done.
    window->set_cut_offset_mm(0.f);
    refresh_view(ctx);
    const std::string third = written_size();
    // The count runs beside the test, so the pump is called until the size shows: at most 1000
    // rounds of 5 ms, about 5 seconds. If it doesn't come, the loop still ends and the check after
    // it fails.
    for (int i = 0; i < 1000 && window->get_result_stats_5().toStdString() != third; ++i) {
        pump_worker_results(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(window->get_result_stats_5().toStdString(), third);

    // A scene cleared or replaced outside a refresh drops the count.
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // Both changes go past refresh_view, so the count begun by the last refresh belongs to a scene
    // the document no longer holds.
    const Case cases[] = {
        {"cleared", [&] {
             ctx.document->borrow_mut()->output_scene.reset();
             reset_result_view(*window);
         }},
        {"replaced", [&] { ctx.document->borrow_mut()->output_scene = OutputScene{tracer::Scene{}, {}}; }},
    };
    for (const Case& c : cases) {
        window->set_cut_offset_mm(1.f);
        refresh_view(ctx);
        c.change();
        // Read after the change, since clearing the view may itself alter the text. What is left
        // to detect is a write by the raise call.
        const QString shown = window->get_result_stats_5();
        EXPECT_FALSE(raise_counted_svg_size(ctx, true)) << c.name;
        EXPECT_EQ(window->get_result_stats_5(), shown) << c.name;
    }
}

TEST_F(ViewRefresh, OverlayRendersWithRsvg)
{
    prepare(two_stickers(), true);
    // Each switch brings a stroke looked for below: the bleed its outline, cut type 2 the dashed
    // orange line, and the white ink, which also has to be shown in the preview, the blue one.
    window->set_cut_bleed_mm(1.f);
    window->set_cut_type(2);
    window->set_ink_white(true);
    window->set_show_inks_in_preview(true);
    refresh_view(ctx);
    const std::string overlay = overlay_svg_text(*ctx.document->borrow());
    ASSERT_TRUE(overlay.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 100\""));
    EXPECT_NE(overlay.find("stroke=\"#ff7800\" stroke-dasharray=\"4 2.5\""), std::string::npos);
    EXPECT_NE(overlay.find("stroke=\"#5b6b82\""), std::string::npos) << "bleed outline";
    EXPECT_NE(overlay.find("stroke=\"#4a8cff\""), std::string::npos) << "white ink";
    EXPECT_TRUE(ctx.drawings->borrow()->vector_overlay_tree);

    testing::ScratchDir dir;
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before rsvg-convert reads it.
        std::ofstream(dir / "overlay.svg", std::ios::binary) << overlay;
    }
    // The program must be installed where the tests run. An assertion, because the size check on
    // the next line needs the picture it writes.
    ASSERT_EQ(testing::run_program({"rsvg-convert", "-o", (dir / "overlay.png").string(), (dir / "overlay.svg").string()}), 0);
    EXPECT_GT(std::filesystem::file_size(dir / "overlay.png"), 100u);
}


// A stroked object without a fill, flagged as a cut line. The spot name decides its part in the
// test: the CutContour line is used for cutting, and the KissCut line counts as another spot.
tracer::import::ArtworkObject cut_line(double x0, double y0, double x1, double y1, const std::string& spot)
{
    tracer::import::ArtworkObject o;
    o.paint = tracer::import::PaintKind::Stroke;
    o.paths = {square(x0, y0, x1, y1)};
    o.closed = {true};
    o.stroke = tracer::import::ArtworkSpot{spot, 1.0, {0, 1, 0, 0}, {236, 0, 140}};
    o.cut_line = true;
    o.bounds = tracer::import::BoundingBox{{x0, y0}, {x1, y1}};
    return o;
}

TEST_F(ViewRefresh, FileCutLinesUsedAsDrawnOrLeftOut)
{
    prepare(two_stickers(), true);
    {
        auto doc = ctx.document->borrow_mut();
        // The artwork is copied, extended and put back as a whole. The two lines go after the
        // stickers, so the stickers keep the indices that the mask entries stand for.
        auto art = std::make_shared<tracer::import::ImportedArtwork>(*doc->artwork);
        art->objects.push_back(cut_line(18, 18, 82, 82, "CutContour"));
        art->objects.push_back(cut_line(10, 10, 190, 90, "KissCut"));
        doc->artwork = art;
        // A straightening under way, an open editor and a bleed are all set before the refresh, so
        // the checks show that using the file's own lines ends the first two and refuses the
        // third.
        doc->straighten.stage = StraightenState::Stage::section_chosen;
    }
    window->set_use_file_cut_lines(true);
    window->set_cut_bleed_mm(1.f);
    window->set_cut_editing(true);
    refresh_view(ctx);
    EXPECT_EQ(hint(), "Using the file's own 1 cut line as drawn (1 CutContour). Untick Use the file's own cut lines to "
                      "make a new one. The file's KissCut lines stay as drawn and are not cut. No bleed is added to the "
                      "file's own cut lines.");
    EXPECT_FALSE(window->get_cut_editing());
    EXPECT_EQ(window->get_cut_tool_hint().toStdString(), "Click the first point on a cut line (zoom in for precision).");
    EXPECT_TRUE(window->get_file_cut_lines_found());
    EXPECT_EQ(window->get_other_spot_names_text().toStdString(), "KissCut");
    EXPECT_FALSE(window->get_bleed_available());
    EXPECT_TRUE(output().bleed.empty());
    EXPECT_EQ(output().cut_layers.size(), 1u);
    // Two stickers and the KissCut line. With the file's lines unticked below, that line is left
    // out and 2 shapes remain.
    EXPECT_EQ(output().shapes.size(), 3u) << "the other line prints as drawn";
    EXPECT_TRUE(ctx.app.state->borrow()->prepared_uses_file_cut_lines);

    window->set_use_file_cut_lines(false);
    window->set_cut_bleed_mm(0.f);
    refresh_view(ctx);
    EXPECT_EQ(hint(), "2 cut lines on the artwork edge (CutContour). The file's KissCut lines are left out: the new "
                      "CutContour will be used for cutting, and the KissCut isn't printed.");
    EXPECT_EQ(output().shapes.size(), 2u);
    EXPECT_FALSE(ctx.app.state->borrow()->prepared_uses_file_cut_lines);
}

// A traced image never has a bleed of its own, however far its shapes run past a
// cut line moved inwards: only an opened file can bring one.
TEST_F(ViewRefresh, OwnBleedCountsFromAQuarterMillimetreOnTheNarrowestSideOfAnOpenedFile)
{
    // Page pixels at 96 to the inch: 96 / 25.4.
    constexpr double px_per_mm = 3.7795275590551185;
    using tracer::import::ArtworkKind;
    struct Case {
        double narrowest_mm;
        bool found;
        ArtworkKind kind = ArtworkKind::Pdf;
    };
    // 0.24 and 0.26 mm stand on either side of the quarter millimetre. The last two cases share
    // their width and differ in kind alone, so only the kind can explain the different result.
    for (const Case c : {Case{0.24, false}, Case{0.26, true}, Case{1.5, true}, Case{1.5, true, ArtworkKind::Svg},
                         Case{1.5, false, ArtworkKind::Traced}}) {
        auto p = two_stickers();
        p->cut_outline.outers = {square(20, 20, 80, 80)};
        p->cut_outline.holes.clear();
        prepare(p, true);
        {
            auto doc = ctx.document->borrow_mut();
            auto art = std::make_shared<tracer::import::ImportedArtwork>();
            art->page_size = {200, 100};
            art->kind = c.kind;
            const double d = c.narrowest_mm * px_per_mm;
            // The cut is the square 20..80, so the top, right and bottom run 10 px, about 2.6 mm,
            // past it. The left side runs d past it, at most 5.7 px for 1.5 mm, and so stays the
            // narrowest in every case.
            art->objects = {filled_square(20 - d, 10, 90, 90, {200, 30, 30})};
            doc->artwork = art;
        }
        refresh_view(ctx);
        const auto state = ctx.app.state->borrow();
        EXPECT_EQ(state->file_bleed_found, c.found) << c.narrowest_mm << " kind " << int(c.kind);
        if (c.found) {
            EXPECT_NEAR(state->file_bleed_mm, c.narrowest_mm, 1e-6);
        }
    }
}

// A circle of four cubic arcs from the angle `from` (degrees): drawn from 0, as
// drawing programs write one, its control points lie on its box; from 45, as an
// offset cut line may start, they stand outside it.
tracer::ScenePath circle(double cx, double cy, double r, double from = 0)
{
    // The usual control length for a quarter circle drawn as one cubic. For a radius of 30 round
    // (50, 50) it is 16.6: started at 45 degrees, the first control point stands at about y =
    // 82.9, though the curve reaches only 80. A box round the control points would come out nearly
    // 3 px too large.
    const double k = 0.5522847498 * r;
    // Gives the point at an angle and the tangent there, already scaled to the control length. An
    // arc leaves its first point along the tangent and reaches its last against it, hence the plus
    // and the minus below.
    const auto at = [&](double deg) {
        const double a = deg * std::numbers::pi / 180;
        return std::pair{tracer::Point{cx + r * std::cos(a), cy + r * std::sin(a)},
                         tracer::Point{-std::sin(a) * k, std::cos(a) * k}};
    };
    tracer::ScenePath path;
    path.start = at(from).first;
    for (int i = 0; i < 4; ++i) {
        const auto [p0, t0] = at(from + 90 * i);
        const auto [p1, t1] = at(from + 90 * (i + 1));
        path.segments.push_back(tracer::PathSegment::cubic({p0.x + t0.x, p0.y + t0.y}, {p1.x - t1.x, p1.y - t1.y}, p1));
    }
    return path;
}

// The file's own bleed is what prints past the cut: a shape's part that its clips
// hide is not measured, whichever clips it is under, and a clip with nothing to
// bound leaves the shape's own box.
TEST_F(ViewRefresh, OwnBleedIsMeasuredOnTheArtworkAsClipped)
{
    constexpr double px_per_mm = 3.7795275590551185;
    using tracer::import::ClipPath;
    const auto mm = [&](double v) { return v * px_per_mm; };
    struct Case {
        const char* name;
        std::vector<ClipPath> clips;
        std::optional<double> own_mm; // none: no own bleed
        std::optional<tracer::ScenePath> cut = std::nullopt; // the square 20..80 when none
    };
    // The cut is the square 20..80; the painted rectangle 5..95 runs 15 px (4.0 mm) past it.
    const Case cases[] = {
        {"a circle clip inside the cut line", {ClipPath{{circle(50, 50, 30)}}}, std::nullopt},
        {"a circle clip 2 mm past the cut line", {ClipPath{{circle(50, 50, 30 + mm(2))}}}, 2.0},
        {"an even-odd clip counts by its outline", {ClipPath{{circle(50, 50, 30 + mm(2))}, true}}, 2.0},
        {"no clip", {}, 15 / px_per_mm},
        {"a clip with no paths to bound", {ClipPath{}}, 15 / px_per_mm},
        {"a group's square inside a circle 3 mm past",
         {ClipPath{{square(20 - mm(1), 20 - mm(1), 80 + mm(1), 80 + mm(1))}}, ClipPath{{circle(50, 50, 30 + mm(3))}}},
         1.0},
        {"a circle in a group's square: the narrower wins on each side",
         {ClipPath{{circle(50, 50, 30 + mm(3))}}, ClipPath{{square(20 - mm(0.5), 0, 100, 80 + mm(1.5))}}}, 0.5},
        {"nested clips both inside the cut line",
         {ClipPath{{square(0, 0, 100, 100)}}, ClipPath{{circle(50, 50, 30)}}}, std::nullopt},
        // Curves are measured where they reach, not where their control points stand.
        {"a round cut inside a clip drawn from 45 degrees", {ClipPath{{circle(50, 50, 30 + mm(2), 45)}}}, 2.0,
         circle(50, 50, 30, 45)},
        {"a round cut inside a clip just as round", {ClipPath{{circle(50, 50, 30, 45)}}}, std::nullopt,
         circle(50, 50, 30)},
    };
    for (const auto& c : cases) {
        auto p = two_stickers();
        p->cut_outline.outers = {c.cut.value_or(square(20, 20, 80, 80))};
        p->cut_outline.holes.clear();
        prepare(p, true);
        {
            auto doc = ctx.document->borrow_mut();
            auto art = std::make_shared<tracer::import::ImportedArtwork>();
            art->page_size = {200, 100};
            auto rect = filled_square(5, 5, 95, 95, {200, 30, 30});
            rect.clips = c.clips;
            art->objects = {rect};
            doc->artwork = art;
        }
        // A bleed is asked for as well, and the note still has to say that the file's own artwork
        // prints as designed.
        window->set_cut_bleed_mm(3.f);
        refresh_view(ctx);
        const std::string note = window->get_file_bleed_note_text().toStdString();
        const auto state = ctx.app.state->borrow();
        EXPECT_EQ(state->file_bleed_found, c.own_mm.has_value()) << c.name << ": " << state->file_bleed_mm;
        if (c.own_mm) {
            // The tolerance leaves room for circles made of cubic arcs, which follow a true circle
            // only closely. The note below rounds to one decimal, so 15 px, 3.97 mm, reads as 4.0.
            EXPECT_NEAR(state->file_bleed_mm, *c.own_mm, 0.01) << c.name;
            EXPECT_TRUE(note.starts_with("This file has its own bleed: its artwork runs " + fixed_text(*c.own_mm, 1)
                                         + " mm past the cut line and prints as designed."))
                << c.name << ": " << note;
        } else {
            EXPECT_EQ(note, "") << c.name;
        }
    }
}

// Walks the straightening from its first point to a chosen section and then closes the editor,
// reading the overlay's text after each refresh. The marks are recognised by colour and by
// coordinates with two decimals.
TEST_F(ViewRefresh, EditorMarksFollowTheStraightenStage)
{
    prepare(two_stickers(), false);
    window->set_cut_editing(true);
    refresh_view(ctx);
    {
        auto doc = ctx.document->borrow_mut();
        doc->cut_editor.selected = {0};
        doc->straighten.stage = StraightenState::Stage::first_point;
        doc->straighten.path_index = 0;
        // Point, segment and place along the segment have to agree: segment 3 is the left side of
        // the first square, from y = 80 up to 20, and half way along it is (20, 50).
        doc->straighten.first = tracer::PathPosition{{20, 50}, 3, 0.5};
    }
    refresh_view(ctx);
    std::string overlay = overlay_svg_text(*ctx.document->borrow());
    EXPECT_NE(overlay.find("stroke=\"#00b7ff\""), std::string::npos) << "selected line";
    EXPECT_NE(overlay.find("<circle cx=\"20.00\" cy=\"50.00\" r=\"3\""), std::string::npos);
    EXPECT_EQ(overlay.find("#ffd400"), std::string::npos) << "no section before the second point";

    {
        auto doc = ctx.document->borrow_mut();
        doc->straighten.stage = StraightenState::Stage::section_chosen;
        // Half way along segment 0, the top side. The section from the first point thus runs over
        // the path's start at (20, 20), and the yellow mark is the straight line from (20, 50) to
        // (50, 20) that would replace the corner.
        doc->straighten.second = tracer::PathPosition{{50, 20}, 0, 0.5};
    }
    refresh_view(ctx);
    overlay = overlay_svg_text(*ctx.document->borrow());
    EXPECT_NE(overlay.find("stroke=\"#ffd400\""), std::string::npos);
    EXPECT_NE(overlay.find("d=\"M20.00 50.00L50.00 20.00\""), std::string::npos);
    EXPECT_EQ(window->get_cut_section_ready(), true);

    // The straightening stage is left as it was, so the closed editor alone has to take the marks
    // away.
    window->set_cut_editing(false);
    refresh_view(ctx);
    overlay = overlay_svg_text(*ctx.document->borrow());
    EXPECT_EQ(overlay.find("<circle"), std::string::npos) << "no marks while the editor is closed";
}

// Checks which object answers for a point. The number in each answer is the index in art.objects,
// not the place in a set, so an object found in the second set still comes back as 2.
TEST(ArtworkBleedSampler, TopmostObjectOfTheFirstSetThenTheSecond)
{
    tracer::import::ImportedArtwork art;
    art.objects = {filled_square(0, 0, 100, 100, {1, 2, 3}), filled_square(40, 40, 60, 60, {4, 5, 6}),
                   filled_square(200, 0, 300, 100, {7, 8, 9})};
    // Changed before shape() is called, as the shapes copy the paint kind and whether there is a
    // fill. Object 1 keeps its fill, so its paint kind alone makes it unsupported; object 2 has an
    // ordinary paint kind but no fill.
    art.objects[1].paint = tracer::import::PaintKind::Shading;
    art.objects[2].fill.reset();
    const auto shape = [&](std::uint32_t i) {
        const auto& o = art.objects[i];
        return tracer::import::ArtworkShape{i, {tracer::flatten_path(o.paths[0], 0.05)}, *o.bounds, o.fill.has_value(), o.paint};
    };
    // The boxes are written by hand and must enclose their shapes. They leave a gap between x =
    // 100 and 200, where the point (150, 50) finds nothing; at (50, 50) both shapes of this set
    // lie, and the later one wins.
    tracer::import::ArtworkShapeSet first{{shape(0), shape(1)}, tracer::import::BoundingBox{{0, 0}, {100, 100}}};
    tracer::import::ArtworkShapeSet second{{shape(2)}, tracer::import::BoundingBox{{200, 0}, {300, 100}}};
    const auto sample = make_artwork_bleed_sampler(art, first, second);
    struct Case {
        double x, y;
        tracer::BleedSample expected;
    };
    const Case cases[] = {
        {10, 10, {tracer::kBleedPaint, 0}},
        {99.9, 99.9, {tracer::kBleedPaint, 0}},
        {50, 50, {tracer::kBleedUnsupported, 1}},   // the upper object, a shading
        {250, 50, {tracer::kBleedUnsupported, 2}},  // found in the second set, no fill
        {150, 50, {tracer::kBleedNothing, 0}},
        {-500, 5000, {tracer::kBleedNothing, 0}},   // far outside: clamped to the grid, nothing contains it
    };
    for (const auto& c : cases)
        EXPECT_EQ(sample(c.x, c.y), c.expected) << c.x << "," << c.y;
}

} // namespace
} // namespace kl
