// Opening through the window's context with a manual task queue, so the order of
// opening, stopping, decoding and the pump's ticks is staged exactly.
#include "document/apply_open.h"
#include "document/open_file.h"
#include "document/scene_rebuild.h"
#include "document/texts.h"
#include "document/tracing.h"

#include "../support/doc_fixtures.h"
#include "main_window/recording_main_window.h"
#include "platform/environment.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/svg_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kl {
namespace {

using testing::magick;

class OpenFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_shared<RecordingMainWindow>();
        ctx = make_document_context(make_app_context(window, default_settings(env)));
        ctx.env = &env;
        ctx.run_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        ctx.steps->start_trace = [this](const DocumentContext&) { ++traces_started; };
        ctx.steps->rebuild_scene = [this](const DocumentContext&) { ++rebuilds; };
        ctx.steps->report_open_failure = [this](const DocumentContext&, const std::filesystem::path&, const std::string& why) {
            open_failures.push_back(why);
        };
    }

    void land_output_copy()
    {
        while (!tasks.empty()) {
            run_next();
            pump_worker_results(ctx);
        }
    }

    void run_next()
    {
        ASSERT_FALSE(tasks.empty());
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }

    std::filesystem::path image(const std::string& name, std::initializer_list<std::string> args)
    {
        std::vector<std::string> argv{"convert"};
        argv.insert(argv.end(), args);
        argv.push_back((dir / name).string());
        EXPECT_EQ(testing::run_program(argv), 0);
        return dir / name;
    }

    std::vector<std::string> log() const { return ctx.app.state->borrow()->log_lines; }

    // A running trace of the image that is open, as the tracing stage would leave it.
    StopFlag fake_running_trace()
    {
        auto channel = tracer::make_channel<TraceMessage>();
        trace_sender = std::move(channel.sender);
        StopFlag stop = make_stop_flag();
        ctx.document->borrow_mut()->trace_job = TraceJob{std::move(channel.receiver), 1, stop};
        return stop;
    }

    platform::FixedEnvironment env;
    std::shared_ptr<RecordingMainWindow> window;
    DocumentContext ctx;
    std::deque<std::function<void()>> tasks;
    tracer::Sender<TraceMessage> trace_sender;
    int traces_started = 0;
    int rebuilds = 0;
    std::vector<std::string> open_failures;
    testing::ScratchDir dir;
};

TEST_F(OpenFlow, RasterOpensShowsItsFactsAndStartsTracing)
{
    const auto path = image("sticker.png", {"-size", "1200x800", "xc:none", "-fill", "red", "-draw",
                                            "rectangle 10,10 600,400", "-units", "PixelsPerInch", "-density", "300"});
    open_file(ctx, path);
    EXPECT_TRUE(window->get_busy());
    EXPECT_EQ(window->get_notice_text().toStdString(), "Opening sticker.png…");
    ASSERT_EQ(tasks.size(), 1u);
    run_next();
    pump_open_result(ctx);

    const std::string size = size_text(std::filesystem::file_size(path));
    EXPECT_EQ(window->get_source_info_text().toStdString(), "1200 × 800 px · 300 ppi · PNG · alpha · " + size);
    EXPECT_EQ(window->get_source_name_text().toStdString(), "sticker.png");
    EXPECT_EQ(window->get_source_dimensions_text().toStdString(), "1200 × 800");
    EXPECT_EQ(window->get_source_image().width(), 640);
    EXPECT_EQ(window->get_source_image().height(), 427);
    EXPECT_TRUE(window->get_document_open());
    EXPECT_FALSE(window->get_vector_mode());
    EXPECT_TRUE(window->get_busy()); // the trace runs now
    EXPECT_EQ(traces_started, 1);
    ASSERT_FALSE(log().empty());
    EXPECT_TRUE(log().back().ends_with("(1200×800, PNG, 300 ppi: 101.6 × 67.7 mm)")) << log().back();
    EXPECT_TRUE(log().back().starts_with("[load] " + path.string()));

    const auto drawings = ctx.drawings->borrow();
    ASSERT_TRUE(drawings->source_image);
    EXPECT_EQ(drawings->source_image->ppi, 300);
    EXPECT_EQ(drawings->source_image->width, 1200u);
    EXPECT_EQ(drawings->source_image->preview->width, 1200u);
    EXPECT_FALSE(ctx.document->borrow()->open_job);
}

TEST_F(OpenFlow, WorkerThreadAnswersOverItsChannel)
{
    ctx.run_task = detached_thread_runner();
    open_file(ctx, image("threaded.gif", {"-size", "16x9", "xc:orange"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ctx.document->borrow()->open_job && std::chrono::steady_clock::now() < deadline) {
        pump_open_result(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(window->get_source_dimensions_text().toStdString(), "16 × 9");
    EXPECT_EQ(traces_started, 1);
}

TEST_F(OpenFlow, SecondOpeningDropsTheFirstEvenWhenItsResultIsOnItsWay)
{
    const auto first = image("first.png", {"-size", "20x10", "xc:blue"});
    const auto second = image("second.jpg", {"-size", "30x10", "xc:green"});
    open_file(ctx, first);
    const StopFlag first_stop = ctx.document->borrow()->open_job->stop;
    run_next(); // the first result is already queued on its channel
    open_file(ctx, second);
    EXPECT_TRUE(first_stop->load());
    EXPECT_EQ(ctx.document->borrow()->open_job->job, 2u);
    pump_open_result(ctx); // nothing from the second yet
    EXPECT_EQ(window->get_source_name_text().toStdString(), "");
    run_next();
    pump_open_result(ctx);
    EXPECT_EQ(window->get_source_name_text().toStdString(), "second.jpg");
    EXPECT_EQ(traces_started, 1);

    // Decoding order reversed: the superseded worker stops at its first check.
    open_file(ctx, first);
    const StopFlag third_stop = ctx.document->borrow()->open_job->stop;
    open_file(ctx, second);
    EXPECT_TRUE(third_stop->load());
    run_next();
    run_next();
    pump_open_result(ctx);
    EXPECT_EQ(window->get_source_name_text().toStdString(), "second.jpg");
    EXPECT_EQ(traces_started, 2);
}

TEST_F(OpenFlow, FailedOpeningKeepsTheDocumentAndResumesTheInterruptedTrace)
{
    open_file(ctx, image("kept.png", {"-size", "8x8", "xc:red"}));
    run_next();
    pump_open_result(ctx);
    ASSERT_EQ(traces_started, 1);

    const StopFlag trace_stop = fake_running_trace();
    open_file(ctx, dir / "missing.png");
    EXPECT_TRUE(trace_stop->load());
    EXPECT_FALSE(ctx.document->borrow()->trace_job);
    EXPECT_TRUE(ctx.app.state->borrow()->trace_after_open);
    run_next();
    pump_open_result(ctx);
    const std::string text = "“missing.png” couldn't be opened as an image (file not found).";
    EXPECT_EQ(window->get_notice_text().toStdString(), text);
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(log().back(), "[open] " + (dir / "missing.png").string() + ": " + text);
    EXPECT_EQ(window->get_source_name_text().toStdString(), "kept.png");
    EXPECT_EQ(traces_started, 2);
    EXPECT_FALSE(ctx.app.state->borrow()->trace_after_open);

    // Without an interrupted trace a failure starts nothing.
    open_file(ctx, dir / "missing.png");
    run_next();
    pump_open_result(ctx);
    EXPECT_EQ(traces_started, 2);
}

TEST_F(OpenFlow, ReaderThatDiesShowsTheCard)
{
    ctx.run_task = [](std::function<void()>) {}; // the worker never runs: its sender is dropped
    ctx.app.state->borrow_mut()->retrace_deadline = std::chrono::steady_clock::now();
    open_file(ctx, dir / "whatever.png");
    EXPECT_FALSE(ctx.app.state->borrow()->retrace_deadline);
    pump_open_result(ctx);
    const NoticeCard card = window->get_notice_card();
    EXPECT_TRUE(card.shown);
    EXPECT_EQ(card.title.toStdString(), "Opening failed");
    EXPECT_EQ(card.message.toStdString(), "The file reader stopped unexpectedly.");
    EXPECT_EQ(window->get_notice_text().toStdString(), "Opening failed");
    EXPECT_FALSE(window->get_busy());
    // The retrace it interrupted needs an open image; there is none.
    EXPECT_EQ(traces_started, 0);
    EXPECT_FALSE(ctx.document->borrow()->open_job);
}

TEST_F(OpenFlow, ClosingDuringAnOpeningDropsItsResult)
{
    open_file(ctx, image("late.png", {"-size", "8x8", "xc:red"}));
    const StopFlag stop = ctx.document->borrow()->open_job->stop;
    const auto before = ctx.app.state->borrow()->job_counter;
    clear_document(ctx);
    EXPECT_TRUE(stop->load());
    EXPECT_EQ(ctx.app.state->borrow()->job_counter, before + 1);
    EXPECT_EQ(window->get_notice_text().toStdString(), "Load an image to start tracing.");
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(window->get_result_stats_2().toStdString(), "—");
    run_next();
    pump_open_result(ctx);
    EXPECT_FALSE(window->get_document_open());
    EXPECT_FALSE(ctx.drawings->borrow()->source_image);
    EXPECT_EQ(traces_started, 0);
}

TEST_F(OpenFlow, APipeNeverHoldsTheWindow)
{
    // Nothing writes to the pipe, so a read of it on the window's thread would wait
    // for ever; should that happen, a writer comes along after a few seconds and
    // the test fails instead of hanging.
    const auto pipe = dir / "artwork";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> returned{false}, rescued{false};
    std::thread rescue([&] {
        for (int i = 0; i < 100 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (returned)
            return;
        rescued = true;
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    });
    open_file(ctx, pipe);
    returned = true;
    rescue.join();
    EXPECT_FALSE(rescued);
    EXPECT_TRUE(window->get_busy());

    run_next();
    pump_open_result(ctx);
    EXPECT_EQ(window->get_notice_text().toStdString(),
              "“artwork” couldn't be opened as an image (it is not a regular file).");
}

TEST_F(OpenFlow, VectorFilesGoToTheImporterAndFailWithItsText)
{
    // A PNG named .pdf: the extension wins, and the importer refuses it.
    const auto png = image("photo.png", {"-size", "8x8", "xc:red"});
    std::filesystem::copy_file(png, dir / "photo.pdf");
    open_file(ctx, dir / "photo.pdf");
    run_next();
    pump_open_result(ctx);
    const std::string notice = window->get_notice_text().toStdString();
    EXPECT_TRUE(notice.starts_with("“photo.pdf” couldn't be opened: ")) << notice;
    EXPECT_TRUE(notice.ends_with(".")) << notice;
    EXPECT_EQ(traces_started, 0);
}

// A file named on the command line is read before the window exists; the window
// then takes the job over, and what it shows is what the user's own choice of the
// file would show. A picture read before then is shown even with the file gone.
TEST_F(OpenFlow, AnOpeningBegunBeforeTheWindowIsTakenOverAsIfChosenThen)
{
    const std::string eps_head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n";
    image("sticker.png", {"-size", "30x20", "xc:red"});
    testing::write_bytes(dir / "box.eps", eps_head + "1 0 0 setrgbcolor 5 5 moveto 20 5 lineto 20 20 lineto "
                                                     "5 20 lineto closepath fill\n");
    testing::write_bytes(dir / "broken.eps", eps_head + "5 5 moveto 20 5 lineto fill } stroke\n");
    struct Case {
        const char* file;
        bool read_before_taken; // the worker runs before the window takes it
        bool removed_before_taken;
        const char* name_shown;  // the source's name once opened, or
        const char* notice_start; // the start of the failure's notice
    };
    const Case cases[] = {
        {"sticker.png", true, true, "sticker.png", nullptr},
        {"box.eps", false, false, "box.eps", nullptr},
        {"missing.png", true, false, nullptr, "“missing.png” couldn't be opened as an image (file not found)."},
        {"broken.eps", true, false, nullptr, "“broken.eps” couldn't be opened: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        clear_document(ctx);
        traces_started = 0;
        EarlyOpening opening = begin_opening(ctx.run_task, dir / c.file, env);
        ASSERT_TRUE(opening.begun());
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_FALSE(window->get_busy());
        if (c.read_before_taken)
            run_next();
        if (c.removed_before_taken)
            std::filesystem::remove(dir / c.file);
        open_file(ctx, std::move(opening));
        EXPECT_TRUE(window->get_busy());
        EXPECT_EQ(window->get_notice_text().toStdString(), std::string("Opening ") + c.file + "…");
        ASSERT_TRUE(ctx.document->borrow()->open_job);
        if (!c.read_before_taken)
            run_next();
        EXPECT_TRUE(tasks.empty());
        pump_open_result(ctx);
        EXPECT_FALSE(ctx.document->borrow()->open_job);
        if (c.name_shown) {
            ASSERT_TRUE(open_failures.empty()) << open_failures.front();
            EXPECT_EQ(window->get_source_name_text().toStdString(), c.name_shown);
            EXPECT_TRUE(window->get_document_open());
        } else {
            const std::string notice = window->get_notice_text().toStdString();
            EXPECT_TRUE(notice.starts_with(c.notice_start)) << notice;
            EXPECT_FALSE(window->get_busy());
            EXPECT_FALSE(window->get_document_open());
            EXPECT_EQ(traces_started, 0);
        }
    }
}

// The design an opened artwork is prepared with on the worker is the window's as
// the window takes the opening over; one changed after that is prepared again.
TEST_F(OpenFlow, AnOpeningBegunBeforeTheWindowPreparesTheDesignTheWindowHands)
{
    const auto path = dir / "badge.svg";
    testing::write_bytes(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60\">"
                               "<rect width=\"120\" height=\"60\" fill=\"#ffffff\"/>"
                               "<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"#d02020\"/></svg>");
    ctx.long_work_on_workers = true;
    ctx.worker_rebuild_shapes = 1'000'000;
    struct Case {
        bool bg_remove;     // when the window takes it over
        bool changed_after; // bg_remove turned over before the result lands
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.bg_remove ? "background removed" : "background kept")
                     + (c.changed_after ? ", changed after" : ""));
        rebuilds = 0;
        ctx.document->borrow_mut()->prepared.reset();
        window->set_bg_remove(!c.bg_remove);
        EarlyOpening opening = begin_opening(ctx.run_task, path, env);
        window->set_bg_remove(c.bg_remove);
        open_file(ctx, std::move(opening));
        if (c.changed_after)
            window->set_bg_remove(!c.bg_remove);
        run_next();
        pump_open_result(ctx);
        ASSERT_TRUE(open_failures.empty()) << open_failures.front();
        EXPECT_EQ(rebuilds, c.changed_after ? 1 : 0);
        const auto prepared = ctx.document->borrow()->prepared;
        ASSERT_EQ(prepared == nullptr, c.changed_after);
        if (prepared) {
            EXPECT_EQ(prepared->background_colour.has_value(), c.bg_remove);
        }
        land_output_copy();
    }
}

// An opening the window never takes (it was not made, or is gone) is stopped, and
// its worker ends rather than wait for the window's choices. Under the developer
// tools, where how EPS is read follows the settings, nothing starts before them.
TEST_F(OpenFlow, AnOpeningBegunBeforeTheWindowEndsWhenTheWindowNeverTakesIt)
{
    testing::write_bytes(dir / "box.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 40\n"
                                          "5 5 moveto 20 5 lineto 20 20 lineto closepath fill\n");
    const auto on_thread = [](std::shared_ptr<std::atomic<bool>> ended) {
        return [ended](std::function<void()> task) {
            std::thread([task = std::move(task), ended] {
                task();
                ended->store(true);
            }).detach();
        };
    };
    const auto wait_for = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // a hang bound
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    for (const auto& [window_gone, read_first] : {std::pair{false, false}, std::pair{false, true},
                                                   std::pair{true, false}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(window_gone ? "the window is gone" : "no window took it")
                     + (read_first ? ", the artwork read first" : ""));
        auto ended = std::make_shared<std::atomic<bool>>(false);
        EarlyOpening opening = begin_opening(on_thread(ended), dir / "box.eps", env);
        ASSERT_TRUE(opening.begun());
        if (read_first) {
            ASSERT_TRUE(wait_for([&] { return opening.worker_waits(); }));
        }
        if (window_gone) {
            auto gone = std::make_shared<RecordingMainWindow>();
            DocumentContext other = make_document_context(make_app_context(gone, default_settings(env)));
            other.env = &env;
            gone.reset();
            open_file(other, std::move(opening));
            EXPECT_FALSE(other.document->borrow()->open_job);
        } else {
            opening = EarlyOpening{};
        }
        EXPECT_TRUE(wait_for([&] { return ended->load(); })) << "the worker still waits for a window";
    }

    env.set("TESSAVAL_DEV_TOOLS", "1");
    EarlyOpening opening = begin_opening(ctx.run_task, dir / "box.eps", env);
    EXPECT_FALSE(opening.begun());
    EXPECT_TRUE(tasks.empty());
    open_file(ctx, std::move(opening));
    ASSERT_EQ(tasks.size(), 1u);
    run_next();
    pump_open_result(ctx);
    ASSERT_TRUE(open_failures.empty()) << open_failures.front();
    EXPECT_EQ(window->get_source_name_text().toStdString(), "box.eps");
}

tracer::import::ImportedArtwork sample_artwork(std::vector<tracer::import::FontReplacement> fonts)
{
    tracer::import::ImportedArtwork art;
    art.kind = tracer::import::ArtworkKind::Pdf;
    art.page_size = {200, 100};
    art.objects.resize(3);
    art.warnings = {"The file has a transparent group."};
    art.font_replacements = std::move(fonts);
    return art;
}

TEST_F(OpenFlow, ArtworkBecomesTheDocumentAsItIs)
{
    ctx.steps->artwork_to_scene = [](const tracer::import::ImportedArtwork& art, const std::vector<std::uint8_t>& mask,
                                     bool cut) -> std::optional<tracer::Scene> {
        EXPECT_TRUE(mask.empty());
        EXPECT_FALSE(cut);
        tracer::Scene scene;
        scene.page_size = art.page_size;
        return scene;
    };
    ctx.app.state->borrow_mut()->trace_after_open = true;
    apply_artwork_opened(ctx, dir / "Logo.AI", sample_artwork({{"Futura", "DejaVu Sans", true}}));

    EXPECT_EQ(window->get_source_info_text().toStdString(), "AI · 52.9 × 26.5 mm · 3 shapes · 0 B");
    EXPECT_EQ(window->get_source_dimensions_text().toStdString(), "52.9 × 26.5 mm");
    EXPECT_TRUE(window->get_vector_mode());
    EXPECT_FALSE(window->get_busy());
    EXPECT_EQ(window->get_source_image().width(), 640);
    EXPECT_EQ(window->get_source_image().height(), 320);
    EXPECT_EQ(window->get_artwork_note_text().toStdString(),
              "A font in this file was replaced: Futura (included in the file) → shown with DejaVu Sans. Letter shapes "
              "and spacing may differ — check the text and its cut line before cutting, or convert the text to "
              "outlines in your design program.");
    EXPECT_EQ(window->get_notice_text().toStdString(),
              "Opened AI artwork: 3 shapes, used exactly as in the file — nothing is traced. Exports keep the original "
              "artwork and add only the cut and special-ink layers you choose. The file has a transparent group.");
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(traces_started, 0);
    const auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[open] " + (dir / "Logo.AI").string() + " (AI, 52.9×26.5 mm, 3 shapes)");
    EXPECT_EQ(lines.back(), "        note: The file has a transparent group.");
    EXPECT_FALSE(ctx.app.state->borrow()->trace_after_open);
    EXPECT_TRUE(ctx.document->borrow()->artwork);
    const auto drawings = ctx.drawings->borrow();
    ASSERT_TRUE(drawings->source_image);
    // Preview scale min(4096 / 200, 4) = 4.
    EXPECT_EQ(drawings->source_image->preview->width, 800u);
    EXPECT_EQ(drawings->source_image->width, 200u);
    EXPECT_FALSE(drawings->source_image->source_image);
}

// The notice of the document shown: an opened file's warnings, nothing for a file
// without any, for a raster image or once the document is closed.
TEST_F(OpenFlow, TheDocumentNoticeIsTheOpenedFilesWarnings)
{
    ctx.steps->artwork_to_scene = [](const tracer::import::ImportedArtwork& art, const std::vector<std::uint8_t>&,
                                     bool) -> std::optional<tracer::Scene> {
        tracer::Scene scene;
        scene.page_size = art.page_size;
        return scene;
    };
    auto two = sample_artwork({});
    two.warnings = {"The file has a transparent group.", "2 image(s) of this PDF are kept as pictures."};
    apply_artwork_opened(ctx, dir / "two.pdf", two);
    EXPECT_EQ(window->get_document_notice().toStdString(),
              "The file has a transparent group. 2 image(s) of this PDF are kept as pictures.");

    auto none = sample_artwork({});
    none.warnings.clear();
    apply_artwork_opened(ctx, dir / "clean.pdf", none);
    EXPECT_EQ(window->get_document_notice(), QString());
    EXPECT_EQ(window->get_notice_text().toStdString(),
              "Opened PDF artwork: 3 shapes, used exactly as in the file — nothing is traced. Exports keep the "
              "original artwork and add only the cut and special-ink layers you choose.");

    apply_artwork_opened(ctx, dir / "two.pdf", two);
    open_file(ctx, image("plain.png", {"-size", "8x8", "xc:red"}));
    run_next();
    pump_open_result(ctx);
    EXPECT_TRUE(window->get_document_open());
    EXPECT_EQ(window->get_document_notice(), QString()) << "a raster image brings no notice";

    window->set_document_notice(QStringLiteral("Stop or wait for the optimiser before changing the queue."));
    clear_document(ctx);
    EXPECT_EQ(window->get_document_notice(), QString());
}

TEST_F(OpenFlow, ArtworkIsDrawnOnTheOpenWorker)
{
    // The worker draws the artwork for the source pane, so the pump only puts it
    // in place; what shows equals the drawing made on the UI thread. A stop
    // before the worker gets to it, or a newer opening, lands nothing.
    const auto path = dir / "badge.svg";
    testing::write_bytes(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60\">"
                               "<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"#d02020\"/>"
                               "<circle cx=\"90\" cy=\"30\" r=\"20\" fill=\"#2040d0\"/></svg>");
    int drawn_here = 0;
    ctx.steps->artwork_to_scene = [&](const tracer::import::ImportedArtwork& art, const std::vector<std::uint8_t>& mask,
                                      bool cut) {
        ++drawn_here;
        return tracer::import::artwork_to_scene(art, mask, cut);
    };
    open_file(ctx, path);
    run_next();
    EXPECT_FALSE(ctx.drawings->borrow()->source_image) << "nothing is shown before the pump";
    pump_open_result(ctx);
    EXPECT_EQ(drawn_here, 0) << "drawn on the UI thread";
    ASSERT_TRUE(open_failures.empty()) << open_failures.front();
    ASSERT_TRUE(ctx.document->borrow()->artwork);
    EXPECT_TRUE(window->get_source_info_text().toStdString().starts_with("SVG · ")) << window->get_source_info_text().toStdString();
    EXPECT_EQ(rebuilds, 1);
    ASSERT_TRUE(ctx.drawings->borrow()->source_image->preview);
    const Pixmap drawn = *ctx.drawings->borrow()->source_image->preview;
    ASSERT_TRUE(window->get_source_image().raster());
    const tracer::RgbaRaster thumb = *window->get_source_image().raster();
    // The source pane's drawing of it too: its first repaint makes nothing.
    const auto pane_drawing = ctx.drawings->borrow()->source_image->preview_drawing;
    ASSERT_TRUE(pane_drawing);
    EXPECT_EQ(pane_drawing->width(), 120);
    EXPECT_EQ(pane_drawing->height(), 60);

    tracer::import::ImportedArtwork again = *ctx.document->borrow()->artwork;
    apply_artwork_opened(ctx, path, std::move(again));
    EXPECT_EQ(drawn_here, 1);
    ASSERT_TRUE(ctx.drawings->borrow()->source_image->preview);
    EXPECT_EQ(*ctx.drawings->borrow()->source_image->preview, drawn);
    ASSERT_TRUE(window->get_source_image().raster());
    EXPECT_EQ(*window->get_source_image().raster(), thumb);
    EXPECT_GT(drawn.width, 0u);

    struct Stop {
        const char* name;
        std::function<void()> stop;
    };
    const std::vector<Stop> stops = {
        {"stopped before it ran", [&] { ctx.document->borrow()->open_job->stop->store(true); }},
        {"a newer opening", [&] {
             open_file(ctx, image("newer.png", {"-size", "8x4", "xc:green"}));
             tasks.pop_back(); // the newer opening is not run here
         }},
    };
    for (const auto& s : stops) {
        SCOPED_TRACE(s.name);
        ctx.drawings->borrow_mut()->source_image.reset();
        open_file(ctx, path);
        ASSERT_EQ(tasks.size(), 1u);
        s.stop();
        run_next();
        pump_open_result(ctx);
        EXPECT_FALSE(ctx.drawings->borrow()->source_image);
    }
}

TEST_F(OpenFlow, ALargeArtworksDesignIsPreparedOnTheOpenWorker)
{
    // Past the size limit, or for any artwork where the window asks for it, the
    // open worker also prepares the design, with the settings of when the opening
    // began. The artwork is shown first, its design still to come as a rebuild's
    // result; the pump then puts it in place with no rebuild, and it equals the
    // design prepared in place. Settings changed meanwhile make the pump ask for
    // a rebuild instead.
    const auto path = dir / "badge.svg";
    testing::write_bytes(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60\">"
                               "<rect width=\"120\" height=\"60\" fill=\"#ffffff\"/>"
                               "<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"#d02020\"/>"
                               "<circle cx=\"90\" cy=\"30\" r=\"20\" fill=\"#2040d0\"/></svg>");
    struct Config {
        const char* name;
        std::size_t worker_shapes;
        bool every_artwork;
    };
    for (const Config config : {Config{"past the size limit", 2, false},
                                Config{"every artwork on a worker", 1'000'000, true}}) {
        for (bool changed : {false, true}) {
            SCOPED_TRACE(std::string(config.name) + (changed ? ", settings changed while opening" : ""));
            ctx.worker_rebuild_shapes = config.worker_shapes;
            ctx.long_work_on_workers = config.every_artwork;
            rebuilds = 0;
            ctx.document->borrow_mut()->prepared.reset();
            window->set_bg_remove(true);
            window->set_cut_enabled(true);
            open_file(ctx, path);
            run_next();
            if (changed)
                window->set_bg_remove(false);
            pump_open_result(ctx);
            ASSERT_TRUE(open_failures.empty()) << open_failures.front();
            EXPECT_TRUE(window->get_document_open());
            // Past the size limit the artwork is shown first, the window busy while
            // its design is still to come; below it the design comes with it.
            const bool shown_first = config.worker_shapes <= 3;
            EXPECT_EQ(window->get_busy(), shown_first && !changed);
            if (shown_first) {
                EXPECT_FALSE(ctx.document->borrow()->prepared);
                EXPECT_EQ(design_preparation_pending(*ctx.document->borrow()), !changed);
            }
            pump_design_preparation(ctx);
            EXPECT_EQ(rebuilds, changed ? 1 : 0);
            EXPECT_EQ(ctx.document->borrow()->prepared == nullptr, changed);
            land_output_copy(); // an output put together on a worker lands too
            EXPECT_FALSE(window->get_busy());
        }
    }
    window->set_bg_remove(true);
    // While the design is still to come, a rebuild asking for the same design
    // waits for it; one with another choice supersedes it: its stop is raised and
    // it is never put in place, the rebuild's own design is.
    ctx.steps->rebuild_scene = [](const DocumentContext& c) { rebuild_scene_now(c); };
    ctx.worker_rebuild_shapes = 2;
    ctx.long_work_on_workers = false;
    for (bool other_choice : {false, true}) {
        SCOPED_TRACE(other_choice ? "another choice" : "the same choice");
        window->set_bg_remove(true);
        open_file(ctx, path);
        run_next();
        pump_open_result(ctx);
        ASSERT_TRUE(ctx.document->borrow()->rebuild_job);
        const StopFlag pending = ctx.document->borrow()->rebuild_job->stop;
        EXPECT_FALSE(pending->load());
        window->set_bg_remove(!other_choice);
        rebuild_scene(ctx);
        EXPECT_EQ(pending->load(), other_choice);
        pump_design_preparation(ctx); // the opening's design lands, or the rebuild's preparation starts
        EXPECT_EQ(ctx.document->borrow()->prepared == nullptr, other_choice);
        EXPECT_EQ(ctx.document->borrow()->rebuild_job.has_value(), other_choice);
        land_output_copy();
        ASSERT_TRUE(ctx.document->borrow()->prepared);
        EXPECT_EQ(ctx.document->borrow()->prepared->background_colour.has_value(), !other_choice);
        EXPECT_FALSE(window->get_busy());
        // Asked for once more, the landed design stands: it is not prepared again.
        const auto landed = ctx.document->borrow()->prepared;
        rebuild_scene(ctx);
        EXPECT_FALSE(ctx.document->borrow()->rebuild_job || ctx.document->borrow()->rebuild_requested);
        land_output_copy();
        EXPECT_EQ(ctx.document->borrow()->prepared, landed);
    }
    window->set_bg_remove(true);

    open_file(ctx, path);
    run_next();
    pump_open_result(ctx);
    pump_design_preparation(ctx);
    land_output_copy();
    const auto from_worker = ctx.document->borrow()->prepared;
    ASSERT_TRUE(from_worker);
    ctx.worker_rebuild_shapes = 1'000'000;
    ctx.long_work_on_workers = false;
    rebuild_scene_now(ctx);
    const auto in_place = ctx.document->borrow()->prepared;
    ASSERT_TRUE(in_place);
    ASSERT_NE(in_place, from_worker);
    EXPECT_FALSE(from_worker->print_outline.outers.empty());
    EXPECT_EQ(from_worker->print_outline.outers, in_place->print_outline.outers);
    EXPECT_EQ(from_worker->cut_outline.outers, in_place->cut_outline.outers);
    EXPECT_EQ(from_worker->removal_mask, in_place->removal_mask);
    EXPECT_EQ(from_worker->background_colour, in_place->background_colour);
}

// Opened artwork with a shape whose outline the engine refuses keeps showing, but
// its design is not put in place: the window says which shape could not be
// outlined, and there is no cut to export. Alike whether the design is prepared
// in place or on the open worker.
TEST_F(OpenFlow, ArtworkWhoseOutlineCannotBeMadeShowsWhyAndOffersNoCut)
{
    const auto path = dir / "badge.svg";
    testing::write_bytes(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60\">"
                               "<rect x=\"10\" y=\"10\" width=\"50\" height=\"30\" fill=\"#d02020\"/>"
                               "<circle cx=\"90\" cy=\"30\" r=\"20\" fill=\"#2040d0\"/></svg>");
    tracer::import::PosixFileSource files;
    const auto opened = tracer::import::import_vector_file(path.string(), std::nullopt, true, files);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->objects.size(), 2u);
    // The page is drawn as the file has it; the importers refuse a point that is
    // not a number, so one placed in the circle stands for what the engine refuses.
    const tracer::import::ImportedArtwork clean = *opened;
    ctx.steps->artwork_to_scene = [clean](const tracer::import::ImportedArtwork&, const std::vector<std::uint8_t>& mask,
                                          bool cut) { return tracer::import::artwork_to_scene(clean, mask, cut); };
    ctx.steps->rebuild_scene = [](const DocumentContext& c) { rebuild_scene_now(c); };
    tracer::import::ImportedArtwork spoilt = clean;
    spoilt.objects[1].paths[0].start = {NAN, 30};
    ctx.long_work_on_workers = false;
    ctx.worker_rebuild_shapes = 1'000'000;
    for (bool on_worker : {false, true}) {
        SCOPED_TRACE(on_worker ? "prepared on the open worker" : "prepared in place");
        window->set_notice_card(NoticeCard{});
        ctx.document->borrow_mut()->prepared.reset();
        if (on_worker) {
            std::atomic<bool> stop{false};
            const OpenDesign settings{window->get_bg_remove(), window->get_cut_enabled()};
            auto design = prepare_opened_design(spoilt, settings, stop);
            ASSERT_TRUE(design);
            auto display = draw_opened_artwork(clean, tracer::import::artwork_to_scene(clean, {}, false));
            ASSERT_TRUE(display) << display.error().message;
            apply_artwork_opened(ctx, path, DrawnArtwork{std::make_shared<const tracer::import::ImportedArtwork>(spoilt), std::move(*display),
                                                             std::move(design), settings, std::nullopt});
        } else {
            apply_artwork_opened(ctx, path, spoilt);
        }
        EXPECT_TRUE(open_failures.empty());
        EXPECT_TRUE(ctx.document->borrow()->artwork);
        EXPECT_TRUE(window->get_document_open());
        EXPECT_FALSE(ctx.document->borrow()->prepared);
        const NoticeCard card = window->get_notice_card();
        EXPECT_TRUE(card.shown);
        EXPECT_EQ(card.title.toStdString(), "Cut line failed");
        EXPECT_NE(card.message.toStdString().find("the outline of shape 2 (a filled shape) could not be made"),
                  std::string::npos)
            << card.message.toStdString();
        EXPECT_FALSE(window->get_busy());
    }
}

TEST_F(OpenFlow, ArtworkThatCannotBeShownLeavesTheDocumentAlone)
{
    ctx.steps->artwork_to_scene = [](const tracer::import::ImportedArtwork&, const std::vector<std::uint8_t>&,
                                     bool) -> std::optional<tracer::Scene> { return std::nullopt; };
    apply_artwork_opened(ctx, dir / "a.pdf", sample_artwork({}));
    ASSERT_EQ(open_failures.size(), 1u);
    // Nothing on the page prints (an empty page, or only the file's own cut lines).
    EXPECT_EQ(open_failures[0], "its page has no printed artwork");
    EXPECT_FALSE(ctx.document->borrow()->artwork);
    EXPECT_FALSE(window->get_document_open());

    // A page size that is not a number: its SVG is refused before anything changes.
    ctx.steps->artwork_to_scene = [](const tracer::import::ImportedArtwork& art, const std::vector<std::uint8_t>&,
                                     bool) -> std::optional<tracer::Scene> {
        tracer::Scene scene;
        scene.page_size = art.page_size;
        return scene;
    };
    auto wide = sample_artwork({});
    wide.page_size = {INFINITY, 100};
    apply_artwork_opened(ctx, dir / "b.pdf", std::move(wide));
    ASSERT_EQ(open_failures.size(), 2u);
    EXPECT_FALSE(window->get_document_open());
}

TEST(OpenTexts, SizesNamesAndFontNotes)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    for (const Case c : {Case{0, "0 B"}, Case{900, "900 B"}, Case{1023, "1023 B"}, Case{2048, "2.0 KB"},
                         Case{1572864, "1.5 MB"}, Case{1048575, "1024.0 KB"}})
        EXPECT_EQ(size_text(c.bytes), c.text);
    EXPECT_EQ(file_name_text("/a/b/photo.png"), "photo.png");
    EXPECT_EQ(file_name_text("/"), "");
    EXPECT_EQ(file_name_text(std::filesystem::path("bad\xff.png")), "bad\xEF\xBF\xBD.png");
    EXPECT_EQ(format_font_replacements({{"Gill", "Liberation Sans", false}, {"Bodoni", "URW Bookman", true}}),
              (std::vector<std::string>{"Gill (not installed) → shown with Liberation Sans",
                                        "Bodoni (included in the file) → shown with URW Bookman"}));
}

TEST(OpenTexts, SamplePathAndGhostscriptLookup)
{
    // This user's own folder, never the shared temporary one.
    EXPECT_EQ(sample_sticker_path(platform::FixedEnvironment{{"LOCALAPPDATA", "/home/a/local"}, {"TMPDIR", "/tmp"}}),
              "/home/a/local/Tessaval/Kestraline sample/sample-sticker.png");
    EXPECT_EQ(sample_sticker_path(platform::FixedEnvironment{{"HOME", "/home/a"}, {"TMPDIR", "/tmp"}}),
              "/home/a/.local/share/Tessaval/Kestraline sample/sample-sticker.png");
    testing::ScratchDir dir;
    const auto fake = dir / "gs";
    testing::write_bytes(fake, "#!/bin/sh\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const platform::FixedEnvironment env{{"PATH", "/nonexistent:" + dir.path().string()}};
    EXPECT_EQ(find_ghostscript(std::nullopt, env), fake.string());
    EXPECT_EQ(find_ghostscript(dir / "missing", platform::FixedEnvironment{}), std::nullopt);
    EXPECT_EQ(find_ghostscript(fake, platform::FixedEnvironment{}), fake.string());
}

} // namespace
} // namespace kl
