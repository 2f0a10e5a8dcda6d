// The export command and its steps: which format is really written, the name the
// user typed repaired to the format's extension, the opened original refused by
// identity, the file written at its physical size, and every outcome reported in
// the status line and the log.
#include "document/export.h"

#include "export_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <regex>

namespace kl {
namespace {

using testing::DocFixture;

// The notes are compared whole, both with the choice's note and at the end of the status line, so
// a change to the program's wording has to be repeated here character for character.
constexpr const char* annotations_note =
    "It is a PDF, not EPS: EPS can't keep this file's printing stamps or markup (annotations). VersaWorks prints and "
    "cuts the PDF the same way, with the cut line and spot colours.";
constexpr const char* content_note =
    "It is a PDF, not EPS: EPS can't keep this artwork's images, gradients or text. VersaWorks prints and cuts the "
    "PDF the same way, with the cut line and spot colours.";
constexpr const char* annotations_log =
    "[export] EPS can't keep this PDF's printing stamps or markup (annotations): writing PDF instead";
constexpr const char* content_log =
    "[export] EPS can't keep this artwork's images, gradients or text without Ghostscript: writing PDF instead";

// Each case sets up one document and checks three results of the same call: the format, the note
// for the user and the log line. The scene has neither a cut line nor inks, so the outcome rests
// on the table's columns alone.
TEST(ChooseOutputFormat, EpsBecomesPdfOnlyWhenEpsCantCarryTheArtwork)
{
    using tracer::import::ArtworkKind;
    struct Case {
        const char* name;
        int requested;
        bool cut_only;
        bool artwork;
        ArtworkKind kind;
        // Works together with the next column: an EPS original that still has its text and loses
        // no object stays EPS despite 1 annotation and 2 images, while removing its object makes
        // the 2 images count and turns the result into PDF.
        bool eps_text;
        bool removed; // the mask removes the object
        std::uint32_t annotations;
        std::uint32_t images;
        // Neither this nor an installed Ghostscript is enough alone. With 1 image, Ghostscript
        // without the tools gives PDF, the tools without Ghostscript give PDF, and both together
        // keep EPS.
        bool dev_tools;
        bool gs_installed; // a Ghostscript program the search finds
        int expected;
        const char* note; // nullptr: none
        const char* log;  // nullptr: no line
    };
    // The rows also fix the precedence: annotations force PDF even where Ghostscript could be
    // used, and a cut-only request keeps EPS whatever the artwork holds. A case has both a note
    // and a log line, or neither.
    const Case cases[] = {
        {"pdf stays pdf", format_pdf, false, true, ArtworkKind::Pdf, false, false, 1, 1, false, false, format_pdf,
         nullptr, nullptr},
        {"svg stays svg", format_svg, false, true, ArtworkKind::Pdf, false, false, 1, 0, false, false, format_svg,
         nullptr, nullptr},
        {"no artwork", format_eps, false, false, ArtworkKind::Pdf, false, false, 0, 0, false, false, format_eps,
         nullptr, nullptr},
        {"cut only keeps eps", format_eps, true, true, ArtworkKind::Pdf, false, false, 1, 1, false, false, format_eps,
         nullptr, nullptr},
        {"made from the trace", format_eps, false, true, ArtworkKind::Traced, false, false, 0, 3, false, false,
         format_eps, nullptr, nullptr},
        {"unchanged eps original", format_eps, false, true, ArtworkKind::Eps, true, false, 1, 2, false, false,
         format_eps, nullptr, nullptr},
        {"edited eps with images", format_eps, false, true, ArtworkKind::Eps, true, true, 0, 2, false, false,
         format_pdf, content_note, content_log},
        {"plain vector pdf", format_eps, false, true, ArtworkKind::Pdf, false, false, 0, 0, false, false, format_eps,
         nullptr, nullptr},
        {"annotations", format_eps, false, true, ArtworkKind::Pdf, false, false, 2, 0, false, false, format_pdf,
         annotations_note, annotations_log},
        {"annotations beat ghostscript", format_eps, false, true, ArtworkKind::Pdf, false, false, 1, 0, true, true,
         format_pdf, annotations_note, annotations_log},
        {"images, ghostscript installed, no dev tools", format_eps, false, true, ArtworkKind::Pdf, false, false, 0, 1,
         false, true, format_pdf, content_note, content_log},
        {"images, dev tools, ghostscript found", format_eps, false, true, ArtworkKind::Pdf, false, false, 0, 1, true,
         true, format_eps, nullptr, nullptr},
        {"images, dev tools, no ghostscript", format_eps, false, true, ArtworkKind::Pdf, false, false, 0, 1, true,
         false, format_pdf, content_note, content_log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the environment and the log of one case out of the
        // next; the exact log comparison below depends on that.
        DocFixture f;
        const auto gs = f.dir / "gs";
        // The file is written in every case, but only the variable set below leads the search to
        // it. Its one shell line converts nothing, so a case that keeps EPS shows that the choice
        // rests on finding the program.
        testing::write_bytes(gs, "#!/bin/sh\n");
        if (c.gs_installed)
            f.env.set("TESSAVAL_GS", gs.string());
        if (c.dev_tools)
            f.env.set("TESSAVAL_DEV_TOOLS", "");
        if (c.artwork) {
            tracer::import::ImportedArtwork art;
            art.kind = c.kind;
            // The removal mask has one entry for each object, so one object goes with the
            // one-entry mask below.
            art.objects.resize(1);
            art.annotations = c.annotations;
            art.unkept.images = c.images;
            if (c.eps_text)
                art.eps_text = "%!PS-Adobe-3.0 EPSF-3.0\n";
            // The mutable borrow lasts to the end of this block, so it is over before the choice
            // reads the document.
            auto doc = f.ctx.document->borrow_mut();
            doc->artwork = std::make_shared<const tracer::import::ImportedArtwork>(std::move(art));
            auto prepared = std::make_shared<PreparedScene>();
            prepared->removal_mask = {std::uint8_t(c.removed ? 1 : 0)};
            doc->prepared = prepared;
        }
        const tracer::Scene scene = testing::traced_job(100, 50, false);
        const FormatChoice choice = choose_output_format(f.ctx, c.requested, scene, c.cut_only);
        EXPECT_EQ(choice.format, c.expected);
        // A null note becomes an absent optional, so these cases demand that there is no note at
        // all, which an empty text would not satisfy.
        EXPECT_EQ(choice.note, c.note ? std::optional<std::string>(c.note) : std::nullopt);
        if (c.log)
            EXPECT_EQ(f.log(), std::vector<std::string>{c.log});
        else
            EXPECT_TRUE(f.log().empty()) << f.log_text();
    }
}

// The ending is matched without regard to case and the user's spelling is kept, so logo.Pdf stays
// as typed. Another format's ending counts as part of the name, a name that is nothing but ".eps"
// has no extension yet, and a trailing dot stays, which gives "logo..svg".
TEST(ExportNames, ExtensionIsAppendedUnlessTheNameEndsInIt)
{
    const struct {
        const char* typed;
        int format;
        const char* written;
    } cases[] = {
        {"/d/logo.png", format_pdf, "/d/logo.png.pdf"}, {"/d/logo.Pdf", format_pdf, "/d/logo.Pdf"},
        {"/d/logo.PDF", format_pdf, "/d/logo.PDF"},     {"/d/logo", format_pdf, "/d/logo.pdf"},
        {"/d/logo.pdf", format_eps, "/d/logo.pdf.eps"}, {"/d/a.b.svg", format_svg, "/d/a.b.svg"},
        {"/d/.eps", format_eps, "/d/.eps.eps"},         {"/d/logo.", format_svg, "/d/logo..svg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repair_export_extension(c.typed, c.format), std::filesystem::path(c.written)) << c.typed;
}

// The unit is picked from the byte count before rounding: 1048575 bytes are still below 1024 ×
// 1024, so they are shown in KB, where 1023.999 rounds to 1024.0. One byte more gives 1.0 MB.
// Below 1024 the count is shown whole, without a decimal.
TEST(ExportNames, FileSizeTexts)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KB"},
                 {1536, "1.5 KB"},    {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},
                 {5u << 20, "5.0 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_file_size(c.bytes), c.text) << c.bytes;
}

// An ink is named when shapes are available, the ink is on, its scope is 1 and it has 0 picks,
// provided the export is not cut only. In the fourth row white has 2 picks and drops out, leaving
// Gloss alone. The sentence keeps "is" even when it names both inks.
TEST(InkSummary, NamesTheInksSetToPicksWithNonePicked)
{
    const std::string tail = " is set to picked shapes, but none are picked, so none is printed.";
    const struct {
        bool available, white;
        int white_scope, white_picks;
        bool gloss;
        int gloss_scope, gloss_picks;
        bool cut_only;
        std::optional<std::string> text;
    } cases[] = {
        {true, true, 1, 0, true, 1, 0, false, "White underprint and Gloss" + tail},
        {true, true, 1, 0, false, 1, 0, false, "White underprint" + tail},
        {true, false, 1, 0, true, 1, 0, false, "Gloss" + tail},
        {true, true, 1, 2, true, 1, 0, false, "Gloss" + tail},
        {true, true, 0, 0, true, 0, 0, false, std::nullopt}, // whole design, not picks
        {true, true, 1, 0, true, 1, 0, true, std::nullopt},  // cut only prints nothing
        {false, true, 1, 0, true, 1, 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        DocFixture f;
        f.window->set_ink_shapes_available(c.available);
        f.window->set_ink_white(c.white);
        f.window->set_ink_white_scope(c.white_scope);
        f.window->set_ink_white_picks(c.white_picks);
        f.window->set_ink_gloss(c.gloss);
        f.window->set_ink_gloss_scope(c.gloss_scope);
        f.window->set_ink_gloss_picks(c.gloss_picks);
        EXPECT_EQ(ink_summary_text(f.ctx, c.cut_only), c.text);
    }
}

// The source scene is filled with things that must disappear: the coloured shape, the white ink,
// the bleed with its sources and the trim path. Comparing whole scenes, with the expected one
// built up from an empty scene, also catches a leftover in a field that is not named here.
TEST(CutOnlyScene, KeepsThePageAndTheCutLinesOnly)
{
    tracer::Scene scene = testing::traced_job(300, 200, true, true);
    scene.trim_box = tracer::TrimBox{{10, 10}, {290, 190}};
    scene.bleed = scene.shapes;
    scene.bleed_sources = {0};
    scene.trim_path = std::vector<tracer::ScenePath>{testing::square(10, 10, 290, 190)};
    const tracer::Scene cut = cut_only_scene(scene);
    tracer::Scene expected;
    expected.trim_box = scene.trim_box;
    expected.page_size = scene.page_size;
    expected.cut_layers = scene.cut_layers;
    EXPECT_EQ(cut, expected);
}

// Links and detours through "." and ".." lead to the same file and must be recognised, as the
// export would otherwise replace the user's original through another name.
TEST(OpenedOriginal, RecognisedByIdentityNotBySpelling)
{
    DocFixture f;
    const auto source = f.dir / "art" / "logo.pdf";
    std::filesystem::create_directories(source.parent_path());
    testing::write_bytes(source, "%PDF");
    // With no source opened there is no original to protect, so even an existing file is allowed.
    // This has to be checked before the source is set on the next line.
    EXPECT_FALSE(is_opened_original(f.ctx, source)) << "no source opened";
    f.open_source(source, 96);
    std::filesystem::create_symlink(source, f.dir / "link.pdf");
    std::filesystem::create_hard_link(source, f.dir / "hard.pdf");
    // It has the same bytes as the source, so the expected "false" shows that equal content does
    // not make a file the original.
    testing::write_bytes(f.dir / "other.pdf", "%PDF");
    const struct {
        std::filesystem::path path;
        bool same;
    } cases[] = {
        {source, true},
        {f.dir / "art" / "." / "logo.pdf", true},
        {f.dir / "art" / ".." / "art" / "logo.pdf", true},
        {f.dir / "link.pdf", true},
        {f.dir / "hard.pdf", true},
        {f.dir / "other.pdf", false},
        {f.dir / "art" / "logo-cut.pdf", false}, // not there yet
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_opened_original(f.ctx, c.path), c.same) << c.path;
}

// Export flows through a dialog that records what it was asked and answers with a
// fixed path (or cancels); each writes in place and, as the program does, on a
// worker whose outcome the result pump reports.
class ExportFlow : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the mode: false leaves the context as the fixture made it, true collects
    // the tasks until they are settled. The out folder is created here because exports write into
    // it, and because folder_entries() gives an empty list for a missing folder too, which would
    // make the "nothing was written" checks say less.
    void SetUp() override
    {
        if (GetParam())
            f.write_on_workers();
        std::filesystem::create_directories(f.dir / "out");
        // The answer is read when the dialog is called, so a test can change it between runs. The
        // request is recorded first, so a cancelled dialog is counted as well.
        dialog = [this](const SaveDialogRequest& r) -> std::optional<std::filesystem::path> {
            requests.push_back(r);
            return answer;
        };
    }

    // A traced photo of 3000 x 1500 px at 300 ppi.
    void open_traced_photo(bool cut = true)
    {
        // The scene is measured in source pixels and the resolution belongs to the source image;
        // the physical size of an export comes from the two together.
        f.open_source(f.dir / "photo.png", 300);
        f.set_output(testing::traced_job(3000, 1500, cut));
    }

    // Settling makes the checks after a run the same in both modes: in place there are no tasks
    // left to run, on a worker they are run and reported here. The write system is passed by
    // reference and may be used as late as settle(), so it has to outlive this call.
    void run(int format, bool cut_only, AtomicWriteSystem& files = posix_atomic_write_system())
    {
        export_and_send(f.ctx, format, cut_only, dialog, files);
        f.settle();
    }

    DocFixture f;
    SaveDialog dialog;
    std::vector<SaveDialogRequest> requests;
    // Empty means that the user cancels the dialog.
    std::optional<std::filesystem::path> answer;
};

// The typed name has no extension, so this also covers the repair from "job" to "job.pdf". The
// status, the saved-file text and the log must all show the repaired path.
TEST_P(ExportFlow, TracedJobIsWrittenAtItsPhysicalSize)
{
    open_traced_photo();
    answer = f.dir / "job";
    run(format_pdf, false);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Export PDF");
    EXPECT_EQ(requests[0].filter_name, "PDF document");
    EXPECT_EQ(requests[0].extension, "pdf");
    EXPECT_EQ(requests[0].default_name, "photo-trace.pdf");
    EXPECT_EQ(requests[0].folder, f.dir / "out");

    const auto written = f.dir / "job.pdf";
    ASSERT_TRUE(std::filesystem::exists(written));
    EXPECT_TRUE(testing::read_bytes(written).starts_with("%PDF-"));
    EXPECT_EQ(f.status(), "Exported " + written.string());
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), written.string());
    ASSERT_EQ(f.log().size(), 1u) << f.log_text();
    // The byte count and the milliseconds differ between runs and are left open, while the size
    // must be exact: 3000 px / 300 ppi = 10 in, which is 254.00 mm or 720.0 pt, and 1500 px give 5
    // in, which is 127.00 mm or 360.0 pt.
    const std::regex line("\\[export\\] " + written.string()
                          + " · [0-9.]+ (B|KB) · 254\\.00 × 127\\.00 mm \\(720\\.0 × 360\\.0 pt\\) · [0-9]+ ms");
    EXPECT_TRUE(std::regex_match(f.log()[0], line)) << f.log()[0];
}

// The format is settled before the dialog opens, so the title, the filter and the suggested name
// already say PDF although EPS was asked for. The reason is logged ahead of the result, which is
// why it is the first log line.
TEST_P(ExportFlow, AnnotatedPdfAskedAsEpsIsWrittenAsPdfWithTheNote)
{
    f.open_artwork(testing::import_artwork({.stamp = true}), f.dir / "logo.pdf");
    answer = f.dir / "out" / "logo-cut.pdf";
    run(format_eps, false);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Export PDF (EPS can't keep everything in this artwork)");
    EXPECT_EQ(requests[0].filter_name, "PDF document");
    EXPECT_EQ(requests[0].default_name, "logo-cut.pdf");
    EXPECT_EQ(f.status(), "Exported " + answer->string() + ". " + annotations_note);
    EXPECT_TRUE(testing::read_bytes(*answer).starts_with("%PDF-"));
    EXPECT_EQ(f.log()[0], annotations_log);
}

// This is the same stamped artwork that has to become PDF in a full export. A cut-only file
// carries no artwork, so there is nothing here that EPS would lose, and the status has no note.
TEST_P(ExportFlow, CutOnlyKeepsEpsAndWritesOnlyTheCutLines)
{
    f.open_artwork(testing::import_artwork({.stamp = true}), f.dir / "logo.pdf",
                   {*tracer::new_cut_layer("CutContour", {testing::square(5, 5, 195, 95)})});
    answer = f.dir / "cut.eps";
    run(format_eps, true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Export EPS");
    const std::string eps = testing::read_bytes(f.dir / "cut.eps");
    EXPECT_TRUE(eps.starts_with("%!PS-Adobe-3.0 EPSF-3.0")) << eps.substr(0, 40);
    EXPECT_NE(eps.find("CutContour"), std::string::npos);
    EXPECT_EQ(f.status(), "Exported " + (f.dir / "cut.eps").string());
}

TEST_P(ExportFlow, RefusalsAndCancelWriteNothing)
{
    // The preview is still updating: a retrace is due, or the design is still being prepared.
    open_traced_photo();
    // With a usable answer in place a run that reached the dialog would write a file, so the empty
    // request list below shows that the refusal comes before the dialog.
    answer = f.dir / "job.pdf";
    // Each entry switches one reason for waiting on or off, so that the loop can test either
    // alone.
    const std::vector<std::function<void(bool)>> updates = {
        [&](bool on) {
            auto& deadline = f.ctx.app.state->borrow_mut()->retrace_deadline;
            deadline = on ? std::optional<MonotonicTime>(std::chrono::steady_clock::now()) : std::nullopt;
        },
        [&](bool on) { f.ctx.document->borrow_mut()->rebuild_requested = on; },
    };
    for (const auto& update : updates) {
        // Clearing the status first keeps the message of the previous pass from satisfying the
        // check in this one.
        f.window->set_status_text("");
        update(true);
        run(format_pdf, false);
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(f.status(),
                  "The preview is still updating. Export or send when it's ready, so the file matches your settings.");
        // The state has to be switched off again, or the cancelled run below would be refused
        // without asking.
        update(false);
    }

    // Cancelled: silent.
    f.window->set_status_text("");
    answer.reset();
    run(format_pdf, false);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(f.status(), "");
    EXPECT_TRUE(f.log().empty());

    // No output scene: silent, no dialog.
    f.ctx.document->borrow_mut()->output_scene.reset();
    run(format_pdf, false);
    // Still the one request of the cancelled run: without an output scene the export ends before
    // it asks for a name.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(testing::folder_entries(f.dir / "out"), std::vector<std::string>{});
}

// The source is a real file with known bytes, so reading it back can prove that a refused export
// left it alone.
TEST_P(ExportFlow, TheOpenedFileIsNeverOverwritten)
{
    const auto source = f.dir / "logo.pdf";
    const std::string original = testing::artwork_pdf({});
    testing::write_bytes(source, original);
    f.open_artwork(testing::import_artwork({}), source);
    // The path leads through the out folder, which SetUp() has created; the detour can only be
    // resolved to the source while that folder exists.
    answer = f.dir / "out" / ".." / "logo.pdf"; // another spelling of the same file
    run(format_pdf, false);
    EXPECT_EQ(f.status(),
              "logo.pdf is the original file you opened. Choose a different name so your original artwork stays "
              "untouched.");
    EXPECT_EQ(testing::read_bytes(source), original);
    EXPECT_TRUE(f.log().empty()) << f.log_text();

    answer = f.dir / "logo-2.pdf"; // a new file beside it is fine
    run(format_pdf, false);
    EXPECT_TRUE(std::filesystem::exists(f.dir / "logo-2.pdf"));
}

// The png ending is not the format's own, so it is kept and pdf is added. Nothing may appear under
// the name as typed.
TEST_P(ExportFlow, TypedNameGetsTheFormatsExtension)
{
    open_traced_photo();
    answer = f.dir / "logo.png";
    run(format_pdf, false);
    EXPECT_TRUE(std::filesystem::exists(f.dir / "logo.png.pdf"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "logo.png"));
}

// SVG ends differently from the other formats: its path is logged as a save and is also kept as
// the saved design in the window and in the application state.
TEST_P(ExportFlow, SvgIsRecordedAsTheSavedDesignWithItsNote)
{
    open_traced_photo();
    answer = f.dir / "job.svg";
    run(format_svg, false);
    const auto path = (f.dir / "job.svg").string();
    EXPECT_EQ(f.status(),
              "Exported " + path + ". SVG keeps the cut and inks only as labelled groups — use PDF or EPS for VersaWorks.");
    EXPECT_TRUE(f.logged("[save] " + path)) << f.log_text();
    // The search includes the path because the log may hold another export line, the one saying
    // that SVG has no spot colours.
    EXPECT_FALSE(f.log_text().find("[export] " + path) != std::string::npos) << f.log_text();
    EXPECT_EQ(f.window->get_saved_path_note().toStdString(), path);
    EXPECT_EQ(f.ctx.app.state->borrow()->saved_design_path, f.dir / "job.svg");
    // Physical size: 3000 px at 300 ppi are 960 CSS px.
    const std::string svg = testing::read_bytes(f.dir / "job.svg");
    // CSS counts 96 px to the inch, so 3000 / 300 × 96 = 960.
    EXPECT_NE(svg.find("width=\"960\""), std::string::npos) << svg.substr(0, 300);
}

// The folder variable answers in place of the dialog, and the label gives the file name. Without a
// label the name is "export", and a label that tries to leave the folder falls back to the same
// name.
TEST_P(ExportFlow, AutomationFolderReplacesTheDialog)
{
    open_traced_photo();
    const auto auto_dir = f.dir / "auto";
    std::filesystem::create_directories(auto_dir);
    f.env.set("TESSAVAL_TEST_EXPORT_DIR", auto_dir.string());
    const struct {
        std::optional<std::string> label;
        int format;
        const char* file;
    } cases[] = {
        {std::nullopt, format_pdf, "export.pdf"},
        {std::nullopt, format_eps, "export.eps"},
        {"job7", format_svg, "job7.svg"},
        {"../escape", format_pdf, "export.pdf"},
    };
    for (const auto& c : cases) {
        if (c.label)
            f.env.set("TESSAVAL_TEST_EXPORT_LABEL", *c.label);
        else
            f.env.unset("TESSAVAL_TEST_EXPORT_LABEL");
        // The first and the last case both write export.pdf. Without the removal the last one
        // would pass on the file left by the first.
        std::filesystem::remove(auto_dir / c.file);
        run(c.format, false);
        EXPECT_TRUE(std::filesystem::exists(auto_dir / c.file)) << c.file;
    }
    EXPECT_TRUE(requests.empty());
    // This is where "../escape" would land if the label were joined to the folder unchanged.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "escape.pdf"));
}

// Only writing the bytes fails here; creating and removing are real. A file therefore exists by
// the time the error comes, and the empty folder shows that it was cleaned up.
TEST_P(ExportFlow, FullDriveLeavesNothingAndSaysSo)
{
    open_traced_photo();
    answer = f.dir / "out" / "job.pdf";
    testing::FailingWrites full(std::errc::no_space_on_device);
    run(format_pdf, false, full);
    EXPECT_EQ(f.status(),
              "Couldn't save job.pdf: the drive is full. Free some space or choose another drive. Nothing was written.");
    EXPECT_EQ(f.log(), std::vector<std::string>{"[export] write failed for " + answer->string()
                                                 + ": No space left on device (StorageFull)"});
    EXPECT_EQ(testing::folder_entries(f.dir / "out"), std::vector<std::string>{});
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), "");
}

TEST_P(ExportFlow, WriterRefusalIsReported)
{
    // Imported artwork without its source page can't be copied into a prepared PDF.
    tracer::import::ImportedArtwork art;
    art.page_size = {200, 100};
    art.objects.resize(1);
    f.open_artwork(std::move(art), f.dir / "broken.pdf");
    // The artwork has no page to make a scene from, so open_artwork() may have fallen back to an
    // empty one. A complete scene is set instead, which leaves the artwork as the cause of the
    // failure.
    f.set_output(testing::traced_job(200, 100));
    answer = f.dir / "out" / "x.pdf";
    run(format_pdf, false);
    // The middle of the message is the writer's own text, so only its frame is checked: the
    // opening words and the full stop.
    EXPECT_TRUE(f.status().starts_with("Could not export PDF: ")) << f.status();
    EXPECT_TRUE(f.status().ends_with(".")) << f.status();
    ASSERT_EQ(f.log().size(), 1u);
    EXPECT_TRUE(f.log()[0].starts_with("[export] " + answer->string() + ": ")) << f.log()[0];
    EXPECT_EQ(testing::folder_entries(f.dir / "out"), std::vector<std::string>{});
}

TEST_P(ExportFlow, InkSentenceEndsTheStatus)
{
    open_traced_photo();
    f.window->set_ink_shapes_available(true);
    f.window->set_ink_white(true);
    f.window->set_ink_white_scope(1);
    f.window->set_ink_gloss(true);
    f.window->set_ink_gloss_scope(1);
    answer = f.dir / "job.pdf";
    run(format_pdf, false);
    EXPECT_EQ(f.status(), "Exported " + answer->string()
                              + ". White underprint and Gloss is set to picked shapes, but none are picked, so none "
                                "is printed.");
    // The ink settings and the path are unchanged, so the second run replaces the first file. Only
    // the cut-only flag differs, and it alone removes the sentence.
    run(format_pdf, true);
    EXPECT_EQ(f.status(), "Exported " + answer->string());
}

// Runs every test of the flow twice, once for each value of the flag. The generated suffix tells
// the two modes apart in the test names.
INSTANTIATE_TEST_SUITE_P(InPlaceAndOnAWorker, ExportFlow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on_a_worker" : "in_place"; });

TEST(ExportOnAWorker, RequestsWaitTheirTurnAndAreReportedInTheOrderAsked)
{
    DocFixture f;
    f.write_on_workers();
    f.open_source(f.dir / "photo.png", 300);
    f.set_output(testing::traced_job(3000, 1500, true));
    const std::vector<std::filesystem::path> answers = {f.dir / "a.pdf", f.dir / "b.svg"};
    std::size_t asked = 0;
    // at() throws if the dialog is asked more than the two times expected, instead of reading past
    // the list.
    const SaveDialog dialog = [&](const SaveDialogRequest&) { return std::optional(answers.at(asked++)); };
    export_and_send(f.ctx, format_pdf, false, dialog);
    export_and_send(f.ctx, format_svg, false, dialog);

    // Both were asked for; the second waits for the first, and nothing is written
    // or reported before a worker has written it.
    EXPECT_EQ(asked, 2u);
    // The second export becomes a task only after the outcome of the first has been pumped.
    // settle() looks at the list again after each pump and so picks it up.
    EXPECT_EQ(f.tasks.size(), 1u);
    EXPECT_EQ(testing::folder_entries(f.dir.path()), std::vector<std::string>{});
    EXPECT_EQ(f.status(), "");
    EXPECT_TRUE(f.log().empty());

    // The document moving on meanwhile changes neither file.
    f.ctx.document->borrow_mut()->output_scene.reset();
    f.settle();
    EXPECT_TRUE(testing::read_bytes(answers[0]).starts_with("%PDF-"));
    EXPECT_NE(testing::read_bytes(answers[1]).find("width=\"960\""), std::string::npos);
    // One line belongs to the PDF and two to the SVG, its warning followed by the save. The status
    // has room for one outcome and shows the later one.
    ASSERT_EQ(f.log().size(), 3u) << f.log_text();
    EXPECT_TRUE(f.log()[0].starts_with("[export] " + answers[0].string() + " · ")) << f.log()[0];
    EXPECT_TRUE(f.log()[1].starts_with("[export] SVG has no spot colours")) << f.log()[1];
    EXPECT_EQ(f.log()[2], "[save] " + answers[1].string());
    EXPECT_EQ(f.status(), "Exported " + answers[1].string()
                              + ". SVG keeps the cut and inks only as labelled groups — use PDF or EPS for VersaWorks.");
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), answers[1].string());
}

TEST(ExportOnAWorker, AWorkerThatDiesSaysSoAndWritesNothing)
{
    DocFixture f;
    f.open_source(f.dir / "photo.png", 300);
    f.set_output(testing::traced_job(3000, 1500, true));
    const SaveDialog dialog = [&](const SaveDialogRequest&) { return std::optional(f.dir / "job.pdf"); };
    f.ctx.long_work_on_workers = true;
    // The function is destroyed when this call returns, so the loss can already be noticed by the
    // single pump below.
    f.ctx.run_task = [](std::function<void()>) {}; // the task never runs: its sender is dropped
    export_and_send(f.ctx, format_pdf, false, dialog);
    pump_worker_results(f.ctx);
    EXPECT_EQ(f.status(), "The export stopped unexpectedly. Nothing was written.");
    EXPECT_EQ(f.log(), std::vector<std::string>{"[export] writing the file stopped unexpectedly"});
    EXPECT_EQ(testing::folder_entries(f.dir.path()), std::vector<std::string>{});

    // The next export is not held up behind the lost one.
    f.write_on_workers();
    // The lost export must have released its place in the queue. If it still held it, this request
    // would never become a task and settle() would find nothing to run.
    export_and_send(f.ctx, format_pdf, false, dialog);
    f.settle();
    EXPECT_EQ(f.status(), "Exported " + (f.dir / "job.pdf").string());
}

TEST(PreferencesOnAWorker, AreWrittenBesideARunningExportInOrderAndFinishedAtQuit)
{
    DocFixture f;
    f.write_on_workers();
    f.open_source(f.dir / "photo.png", 300);
    f.set_output(testing::traced_job(3000, 1500, true));
    const SaveDialog dialog = [&](const SaveDialogRequest&) { return std::optional(f.dir / "job.pdf"); };
    export_and_send(f.ctx, format_pdf, false, dialog);
    ASSERT_EQ(f.tasks.size(), 1u);

    // The lock guards the written list, since the second preference is written on a real thread.
    // The landed list needs none, because landings run only when this thread pumps the results.
    std::mutex lock;
    std::vector<std::string> written, landed;
    const auto preference = [&](std::string name) {
        run_preference_work(f.ctx, [&, name]() -> ExportLanding {
            {
                const std::lock_guard held(lock);
                written.push_back(name);
            }
            // The name is copied into the landing, which is called after the work that created it
            // has returned.
            return [&, name](const DocumentContext&) { landed.push_back(name); };
        });
    };
    preference("first");
    preference("second");
    // The first is on a worker of its own beside the export; the second waits for it.
    ASSERT_EQ(f.tasks.size(), 2u);
    // The export is at index 0 and stays there unrun to the end of the test; index 1 is the
    // preference in progress.
    auto first = std::move(f.tasks[1]);
    f.tasks.pop_back();
    first();
    pump_worker_results(f.ctx);
    EXPECT_EQ(landed, std::vector<std::string>{"first"});
    ASSERT_EQ(f.tasks.size(), 2u); // the export, and the second preference now started

    // Quit with the second being written and a third waiting: both reach the file,
    // in the order asked, and neither outcome is acted on.
    preference("third");
    auto second = std::move(f.tasks[1]);
    f.tasks.pop_back();
    // A real thread is needed here: finish_preference_writes() has to wait for a write that is
    // under way elsewhere, and would wait in vain if the task were still sitting in the list.
    std::thread worker(std::move(second));
    finish_preference_writes(f.ctx);
    worker.join();
    // Read without the lock, which is fine once the thread has been joined.
    EXPECT_EQ(written, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(landed, std::vector<std::string>{"first"});
    EXPECT_EQ(testing::folder_entries(f.dir.path()), std::vector<std::string>{}); // the export still waits
}

} // namespace
} // namespace kl
