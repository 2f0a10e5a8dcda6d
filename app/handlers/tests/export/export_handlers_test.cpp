// The export and output handlers raised through the window: the PNG export's
// dialog, name repair, refusal to overwrite the original and size rule; the saved
// log; revealing the saved design or the output folder; the pane pictures.
#include "handlers/export_handlers.h"
#include "handlers/testing/handler_bench.h"

#include "app/program_folders.h"
#include "document/preview_render.h"
#include "document/resolution.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>

namespace kl {
namespace {

using testing::HandlerBench;

// The binary open keeps line ends as they are on disk, which the CRLF check of the saved log
// relies on. A file that is missing reads as an empty string, so a comparison with expected text
// fails instead of throwing.
std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The width is twice the source, capped at 8192 and never below 1. Raster content stays at the
// source's own width unless it was imported.
TEST(PngExportWidth, TwiceTheSourceWithinLimits)
{
    struct Case {
        std::uint32_t source;
        bool raster_content, imported;
        std::uint32_t width;
    };
    // Traced: 5000 doubles to 10000 and is cut to 8192, while 3000 gives 6000. With raster content
    // 3000 stays 3000, but imported raster content doubles again to 6000. A zero source still
    // gives a width of 1, and 9000 meets the cap even without doubling.
    const Case cases[] = {
        {5000, false, false, 8192}, {3000, false, false, 6000}, {3000, true, false, 3000},
        {3000, true, true, 6000},   {0, false, false, 1},       {9000, true, false, 8192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(png_export_width(c.source, c.raster_content, c.imported), c.width) << c.source;
}

// Each test gets a new bench with the handlers installed and a scratch folder that holds the
// output folder, the log folder and the opened original. Tests act by raising window callbacks,
// then look at the bench's dialogs, shell, status and log, or at the files on disk.
class ExportHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(scratch / "out");
        // The variable is set in the bench's environment, so the log tests resolve the application
        // data folder inside the scratch folder and leave the user's own alone.
        bench.env.set("LOCALAPPDATA", (scratch / "local").string());
        bench.ctx.doc.app.state->borrow_mut()->settings.output_dir = scratch / "out";
        install_export_handlers(*bench.window, bench.ctx);
    }
    // Tests run in one process share the same scratch path, so leftovers would reach the next
    // test; the cancelled export, for one, expects an empty output folder.
    void TearDown() override { std::filesystem::remove_all(scratch); }

    // An opened 40 x 30 image and a prepared result of one filled square.
    void open_result(double ppi = 96)
    {
        original = scratch / "photo.png";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // an export can touch the file. The overwrite test compares exactly these bytes.
        std::ofstream(original) << "the user's original";
        SourceImage source;
        source.path = original;
        source.width = 40;
        source.height = 30;
        source.ppi = ppi;
        bench.ctx.doc.drawings->borrow_mut()->source_image = std::move(source);
        OutputScene out;
        // The page has the source's 40 x 30 size, so scene coordinates are source pixels and a
        // picture at twice the size is 80 pixels wide.
        out.scene.page_size = {40, 30};
        tracer::SceneShape square;
        tracer::ScenePath ring;
        // The ring lists its start and three lines, to (35, 5), (35, 25) and (5, 25). The edge
        // back to (5, 5) is not listed, which leaves a filled area of 30 x 20.
        ring.start = {5, 5};
        ring.segments = {tracer::PathSegment::line({35, 5}), tracer::PathSegment::line({35, 25}),
                         tracer::PathSegment::line({5, 25})};
        square.rings = {ring};
        square.fill = tracer::SceneColour::rgb(200, 30, 30);
        out.scene.shapes.push_back(std::move(square));
        bench.ctx.doc.document->borrow_mut()->output_scene = std::move(out);
    }

    // The process id keeps test processes running at the same time out of each other's files.
    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kl-handlers-export-" + std::to_string(::getpid()));
    std::filesystem::path original;
    HandlerBench bench;
};

// With no output scene the handler has to return before the file dialog, not after the user has
// picked a name.
TEST_F(ExportHandlers, PngExportWithoutAResultAsksNothing)
{
    bench.window->invoke_on_export_png();
    EXPECT_TRUE(bench.dialogs->shown().empty());
}

TEST_F(ExportHandlers, PngExportAddsTheExtensionAndWritesTheRenderedPicture)
{
    open_result();
    // The reply is queued before the callback, because the dialog is asked and answered inside the
    // invoke call. The name has no extension on purpose.
    bench.dialogs->answer(scratch / "out" / "sticker");
    bench.window->invoke_on_export_png();
    // Must be fatal: the next line takes a reference to the first request, which exists only if a
    // dialog was shown.
    ASSERT_EQ(bench.dialogs->shown().size(), 1u);
    const FileDialogRequest& r = bench.dialogs->shown()[0].request;
    EXPECT_EQ(r.title, "Export PNG (rendered from the vector at 2× source size, transparent where removed)");
    EXPECT_EQ(r.filters, (std::vector<FileFilter>{{"PNG image", {"png"}}}));
    // The proposed name is built from the opened file's stem, photo.png giving photo-trace.png,
    // and the dialog starts in the output folder from the settings.
    EXPECT_EQ(r.proposed_name, "photo-trace.png");
    EXPECT_EQ(r.start_folder, scratch / "out");
    const auto written = scratch / "out" / "sticker.png";
    const std::string png = read_all(written);
    // The width lies in bytes 16 to 19, behind the 8-byte signature and the length and type of the
    // first chunk, so a shorter file must stop the test before those bytes are indexed.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // IHDR width: twice the 40-pixel source.
    const auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(png[i])); };
    EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), 80u);
    EXPECT_EQ(bench.last_status(), "Exported " + written.string());
}

// The PNG prints at the size the other exports have: a 40-pixel source at 300 ppi
// is 3.39 mm wide, and so is its 80-pixel picture; reopened, it is read at that
// size (192 ppi, from 96, is a screenshot value the reader leaves alone).
TEST_F(ExportHandlers, PngExportCarriesThePhysicalSize)
{
    // One value the reader leaves alone and two it uses. All three runs write the same file name,
    // so each later export also replaces the picture before it.
    for (const double ppi : {96.0, 300.0, 150.0}) {
        SCOPED_TRACE(ppi);
        open_result(ppi);
        const auto written = scratch / "out" / "sized.png";
        bench.dialogs->answer(written);
        bench.window->invoke_on_export_png();
        const std::string png = read_all(written);
        // The position found is that of the chunk's type. The horizontal density follows at +4,
        // the vertical one at +8 and the unit byte at +12, all big-endian.
        const std::size_t at = png.find("pHYs");
        ASSERT_NE(at, std::string::npos);
        const auto be = [&](std::size_t i) {
            return std::uint32_t(std::uint8_t(png[i])) << 24 | std::uint32_t(std::uint8_t(png[i + 1])) << 16
                   | std::uint32_t(std::uint8_t(png[i + 2])) << 8 | std::uint32_t(std::uint8_t(png[i + 3]));
        };
        EXPECT_EQ(be(at + 4), be(at + 8));
        EXPECT_EQ(png[at + 12], '\x01'); // per metre
        // The chunk holds whole pixels per metre, so the printed width is only nearly exact. At 96
        // ppi the picture has 192 ppi, stored as 7559 per metre; 80 pixels are then 10.5834 mm
        // against the expected 10.5833.
        EXPECT_NEAR(80.0 / be(at + 4) * 1000, 40 / ppi * 25.4, 1e-3);
        if (ppi == 96)
            continue;
        const ResolutionReport report = resolution_report(written);
        const auto* use = std::get_if<ResolutionUse>(&report);
        // The reason is read only when the check fails, since the streamed text of a passed
        // assertion is not evaluated. It then tells why the reader did not use the resolution.
        ASSERT_NE(use, nullptr) << std::get<ResolutionReason>(report).text;
        // The picture has twice the pixels on the same width, hence twice the ppi. For 150 ppi the
        // stored 11811 per metre works out at 299.9994, yet the report has to say 300.
        EXPECT_EQ(*use, (ResolutionUse{2 * ppi, 2 * ppi}));
    }
}

// The user picks the opened file itself in the dialog. The handler must compare the chosen path
// with the source's path before it opens anything for writing, or the original would be emptied
// first.
TEST_F(ExportHandlers, PngExportNeverOverwritesTheOpenedOriginal)
{
    open_result();
    bench.dialogs->answer(original);
    bench.window->invoke_on_export_png();
    EXPECT_EQ(read_all(original), "the user's original");
    EXPECT_EQ(bench.last_status(), "photo.png is the original file you opened. Choose a different name so your "
                                   "original artwork stays untouched.");
}

// No reply is queued, which the bench's dialog treats as a cancel. The handler then leaves the
// status text unwritten as well, so an earlier message would stay visible.
TEST_F(ExportHandlers, PngExportCancelledWritesNothing)
{
    open_result();
    bench.window->invoke_on_export_png();
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "out"));
    EXPECT_TRUE(bench.window->writes("status_text").isEmpty());
}

TEST_F(ExportHandlers, TheLogIsSavedWithCrLfAndItsPathShown)
{
    bench.ctx.doc.app.state->borrow_mut()->log_lines = {"[load] one", "[trace] two"};
    bench.window->invoke_on_save_log();
    // The file name holds a fixed time, so it matches only if the handler takes the time from the
    // bench and not from the system clock.
    const auto path = app_data_dir("LOCALAPPDATA", bench.env) / "logs" / "session-20270102-030405.log";
    // CRLF stands between the lines and not after the last. The saved path is logged too, but only
    // after the text was gathered, since the file holds just the two earlier lines.
    EXPECT_EQ(read_all(path), "[load] one\r\n[trace] two");
    EXPECT_EQ(bench.last_status(), path.string());
    EXPECT_EQ(bench.last_log(), path.string());
}

TEST_F(ExportHandlers, ALogThatCannotBeSavedSaysSo)
{
    const auto logs = app_data_dir("LOCALAPPDATA", bench.env) / "logs";
    std::filesystem::create_directories(logs.parent_path());
    // A plain file takes the name of the log folder, so the folder cannot be made and the write
    // fails on every platform without touching permissions. Only the start of the message is
    // checked, as the rest describes the failure.
    std::ofstream(logs) << "a file where the folder should be";
    bench.window->invoke_on_save_log();
    EXPECT_TRUE(bench.last_status().starts_with("Could not save the log: ")) << bench.last_status();
}

TEST_F(ExportHandlers, RevealShowsTheSavedDesignOrElseTheOutputFolder)
{
    const auto output = scratch / "out" / "new";
    // The folder does not exist yet and is set after the handlers were installed. The handler
    // therefore has to read the settings when it is raised, and create the folder before it opens
    // it.
    bench.ctx.doc.app.state->borrow_mut()->settings.output_dir = output;
    bench.window->invoke_on_reveal_saved_file();
    EXPECT_TRUE(std::filesystem::is_directory(output));
    EXPECT_EQ(bench.last_status(), output.string());
    // Opening the folder is a different request from revealing a file, so the list of revealed
    // files stays empty until a design was saved.
    EXPECT_TRUE(bench.shell->revealed.empty());

    open_result();
    const auto saved = scratch / "out" / "photo-trace.svg";
    std::ofstream(saved) << "<svg/>";
    bench.ctx.doc.app.state->borrow_mut()->saved_design_path = saved;
    bench.window->invoke_on_reveal_saved_file();
    EXPECT_EQ(bench.shell->revealed, std::vector<std::filesystem::path>{saved});

    // The saved path is still set, so this is the same reveal as before, now failing in the shell;
    // the shell's reason is passed on in the status.
    bench.shell->failure = "no file manager";
    bench.window->invoke_on_reveal_saved_file();
    EXPECT_EQ(bench.last_status(), "Could not open folder: no file manager");
}

TEST_F(ExportHandlers, PanePicturesComeFromTheirDrawings)
{
    const RenderRequest pane{200, 100, 1, 1, 0, 0, 1};
    // Without a source or a tree each pane answers with an empty picture, not with an error.
    EXPECT_TRUE(bench.window->invoke_on_render_preview_a(pane).empty());
    EXPECT_TRUE(bench.window->invoke_on_render_preview_b(pane).empty());
    EXPECT_TRUE(bench.window->invoke_on_render_preview_c(pane).empty());

    auto tree = parse_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                          R"(<rect width="40" height="30" fill="#c81e1e"/></svg>)");
    ASSERT_TRUE(tree);
    bench.ctx.doc.drawings->borrow_mut()->wizard_tree = *tree;
    bench.ctx.doc.drawings->borrow_mut()->preview_tree = *tree;
    // The picture has the size of the pane, 200 x 100, and not that of the 40 x 30 drawing.
    const Image wizard = bench.window->invoke_on_render_preview_c(pane);
    EXPECT_EQ(wizard.width(), 200);
    EXPECT_EQ(wizard.height(), 100);
    EXPECT_EQ(bench.window->invoke_on_render_preview_b(pane).width(), 200);
    // A pane of no width, as during layout, gives an empty picture even though the tree is there.
    EXPECT_TRUE(bench.window->invoke_on_render_preview_c(RenderRequest{0, 100, 1, 1, 0, 0, 1}).empty());
}

// The ORIGINAL pane keeps the source's picture between repaints: a drag is served
// from it, and another source is shown, not the kept picture of the last one.
TEST_F(ExportHandlers, TheOriginalPaneKeepsTheSourcesPicture)
{
    const auto source_of = [](std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
        SourceImage source;
        source.width = w;
        source.height = h;
        Pixmap preview{w, h, {}};
        for (std::uint32_t i = 0; i < w * h; ++i)
            preview.data.insert(preview.data.end(), {rgb[0], rgb[1], rgb[2], 255});
        // Every source gets a preview object of its own, so a second source differs from the first
        // in identity as well as in colour and size.
        source.preview = std::make_shared<const Pixmap>(std::move(preview));
        return source;
    };
    const auto centre = [](const Image& image) {
        const auto* r = image.raster();
        // Row times width plus column, times four bytes per pixel: in a 200 x 100 picture the
        // centre starts at byte (50 * 200 + 100) * 4 = 40400. The drawing still covers that pixel
        // after the small pans used here.
        const std::size_t at = (std::size_t(r->height / 2) * r->width + r->width / 2) * 4;
        return std::array<int, 3>{r->data[at], r->data[at + 1], r->data[at + 2]};
    };
    // The handle outlives this statement but the borrow does not, so the cell is free again when
    // the render handlers need it.
    const auto cache = bench.ctx.doc.drawings->borrow()->original_pane_cache;
    bench.ctx.doc.drawings->borrow_mut()->source_image = source_of(40, 30, {200, 30, 30});
    EXPECT_EQ(centre(bench.window->invoke_on_render_preview_a(RenderRequest{200, 100, 1, 1, 0, 0, 1})),
              (std::array<int, 3>{200, 30, 30}));
    // Only the pan differs from the first request, so the kept picture must serve it. The colour
    // shows that the result is right, the counter that it was not drawn anew.
    EXPECT_EQ(centre(bench.window->invoke_on_render_preview_a(RenderRequest{200, 100, 1, 1, 3, -2, 1})),
              (std::array<int, 3>{200, 30, 30}));
    EXPECT_EQ(cache->stats().reuses, 1u);

    bench.ctx.doc.drawings->borrow_mut()->source_image = source_of(60, 30, {30, 50, 200});
    // The request equals the previous one, so only the change of source can make the handler drop
    // the kept picture; blue proves that it did.
    EXPECT_EQ(centre(bench.window->invoke_on_render_preview_a(RenderRequest{200, 100, 1, 1, 3, -2, 1})),
              (std::array<int, 3>{30, 50, 200}));
    bench.ctx.doc.drawings->borrow_mut()->source_image.reset();
    EXPECT_TRUE(bench.window->invoke_on_render_preview_a(RenderRequest{200, 100, 1, 1, 0, 0, 1}).empty());
    // Taking the source away must also free the kept picture, or its memory would stay in use with
    // nothing to show.
    EXPECT_EQ(cache->bytes(), 0u);
}

// A drag repaints the tree pane from its kept drawing; a new drawing is never hidden
// behind the kept one.
TEST_F(ExportHandlers, TreePanesReuseTheirDrawingOnlyForTheSameTree)
{
    const auto square = [](const char* fill) {
        auto tree = parse_svg(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)")
                              + R"(<rect width="40" height="30" fill=")" + fill + R"("/></svg>)");
        // A non-fatal check, because the fatal form returns void and cannot stand in a lambda that
        // returns a value. A failed parse yields a null tree.
        EXPECT_TRUE(tree);
        return tree ? *tree : nullptr;
    };
    const auto centre = [](const Image& image) {
        const auto* r = image.raster();
        const std::size_t at = (std::size_t(r->height / 2) * r->width + r->width / 2) * 4;
        return std::array<int, 3>{r->data[at], r->data[at + 1], r->data[at + 2]};
    };
    struct Case {
        const char* pane;
        // Pointers to members name the tree and the cache, so one loop body tests both panes
        // against their own fields.
        std::shared_ptr<const PreviewDrawing> PreviewDrawings::*tree;
        std::shared_ptr<PanePainter> PreviewDrawings::*cache;
        std::function<Image(const RenderRequest&)> render;
    };
    const std::vector<Case> cases{
        {"vector", &PreviewDrawings::preview_tree, &PreviewDrawings::vector_pane_cache,
         [&](const RenderRequest& r) { return bench.window->invoke_on_render_preview_b(r); }},
        {"wizard", &PreviewDrawings::wizard_tree, &PreviewDrawings::wizard_pane_cache,
         [&](const RenderRequest& r) { return bench.window->invoke_on_render_preview_c(r); }},
    };
    // The same colours as the fills in the SVG text: #c81e1e is 200, 30, 30 and #1e32c8 is 30, 50,
    // 200.
    const std::array<int, 3> red{200, 30, 30}, blue{30, 50, 200};
    for (const Case& c : cases) {
        const auto cache = (*bench.ctx.doc.drawings->borrow()).*c.cache;
        (*bench.ctx.doc.drawings->borrow_mut()).*c.tree = square("#c81e1e");
        EXPECT_EQ(centre(c.render(RenderRequest{200, 100, 1, 1, 0, 0, 1})), red) << c.pane;
        EXPECT_EQ(centre(c.render(RenderRequest{200, 100, 1, 1, 4, -2, 1})), red) << c.pane;
        EXPECT_EQ(cache->stats().reuses, 1u) << c.pane;

        (*bench.ctx.doc.drawings->borrow_mut()).*c.tree = square("#1e32c8");
        EXPECT_EQ(centre(c.render(RenderRequest{200, 100, 1, 1, 5, -2, 1})), blue) << c.pane;
        // The count stays at 1: the request with the new tree was drawn, not served from the kept
        // picture.
        EXPECT_EQ(cache->stats().reuses, 1u) << c.pane;

        // The drawing taken away: no picture and nothing kept.
        ((*bench.ctx.doc.drawings->borrow_mut()).*c.tree).reset();
        EXPECT_TRUE(c.render(RenderRequest{200, 100, 1, 1, 5, -2, 1}).empty()) << c.pane;
        EXPECT_EQ(cache->bytes(), 0u) << c.pane;
    }
}

TEST_F(ExportHandlers, SaveAsShowsThePathOfTheSavedDesign)
{
    open_result();
    bench.window->invoke_on_save_prepared_design_as();
    // The path is read from the state, as the test queues no dialog reply and chose no name. The
    // copy lets the borrow end here.
    const auto saved = bench.ctx.doc.app.state->borrow()->saved_design_path;
    // Fatal, because the path is dereferenced below; the status text tells why the save failed.
    ASSERT_TRUE(saved) << bench.last_status();
    EXPECT_TRUE(std::filesystem::exists(*saved));
    EXPECT_EQ(bench.last_status(), saved->string());
}

} // namespace
} // namespace kl
