#include "document/open_file.h"

#include "document/apply_open.h"
#include "document/scene_rebuild.h"
#include "tracer/import/artwork_scene.h"
#include "rasterio/raster_decode.h"
#include "document/resolution.h"
#include "document/texts.h"
#include "app/program_folders.h"
#include "tracer/alpha.h"
#include "tracer/import/pdf_import.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kl {
namespace {

constexpr std::uint64_t max_pixels = 60'000'000;

std::string quoted(const std::string& name) { return "“" + name + "”"; }

std::string image_failure(const std::string& name, const std::string& reason)
{
    return quoted(name) + " couldn't be opened as an image (" + reason + ").";
}

std::optional<std::string> size_failure(const std::string& name, std::uint64_t w, std::uint64_t h)
{
    if (w >= 2 && h >= 2 && w * h <= max_pixels)
        return std::nullopt;
    return quoted(name) + " is " + std::to_string(w) + " × " + std::to_string(h)
           + "; images from 2 px to 60 megapixels are supported.";
}

std::uint32_t scaled_side(std::uint32_t side, double m, double v)
{
    const double r = std::round(double(side) * m / v);
    const double c = std::clamp(std::isnan(r) ? 0.0 : r, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    return std::max<std::uint32_t>(1, std::uint32_t(c));
}

bool leading_bytes_are_vector(const std::filesystem::path& path)
{
    // Opened without waiting and checked before the read: a pipe or a device would
    // otherwise block or never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    char head[8];
    ssize_t n;
    do
        n = ::read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 4)
        return false;
    const std::string_view b(head, 4);
    return b == "%PDF" || b == "%!PS" || b == "<svg" || b == "\xC5\xD0\xD3\xC6";
}

} // namespace

std::string file_extension_lower(const std::filesystem::path& path)
{
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return ext;
}

bool is_vector_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return false;
    static constexpr std::string_view vector_extensions[] = {"pdf", "ai", "eps", "epsf", "ps", "svg", "svgz"};
    const std::string ext = file_extension_lower(path);
    for (auto e : vector_extensions)
        if (ext == e)
            return true;
    return leading_bytes_are_vector(path);
}

std::optional<std::string> find_ghostscript(const std::optional<std::filesystem::path>& configured,
                                            const platform::Environment& env)
{
    std::error_code ec;
    if (configured && !configured->empty() && std::filesystem::is_regular_file(*configured, ec))
        return configured->string();
    const auto search = env.get("PATH");
    if (!search)
        return std::nullopt;
    std::string_view rest = *search;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const auto candidate = std::filesystem::path(dir) / "gs";
            if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec))
                return candidate.string();
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

namespace {

// The design choices of an opening begun before the window: set when the window
// takes the job, or the opening dropped.
struct DesignHandover {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<OpenDesign> design;
    bool dropped = false;
    bool waiting = false; // the worker has read the file and waits for them
};

// What the import asks for the design choices once the artwork is read: nothing
// when the opening was dropped first.
using DesignWhenNeeded = std::function<std::optional<OpenDesign>()>;

void import_vector(const tracer::Sender<OpenResult>& sender, const std::string& file_name,
                   const std::optional<std::string>& ghostscript, bool builtin_eps_reader,
                   const std::filesystem::path& path, const StopFlag& stop, std::uint64_t job,
                   const DesignWhenNeeded& design_when_needed);

// The kind is decided on the worker: reading the first bytes may wait on a slow
// disk, and the window must never wait for a file.
std::function<void()> opening_task(tracer::Sender<OpenResult> sender, std::filesystem::path path,
                                   std::optional<std::string> ghostscript, bool builtin_eps, StopFlag stop,
                                   std::uint64_t job, DesignWhenNeeded design)
{
    return [sender = std::move(sender), path = std::move(path), ghostscript = std::move(ghostscript), builtin_eps,
            stop = std::move(stop), job, design = std::move(design)] {
        if (is_vector_file(path))
            import_vector(sender, file_name_text(path), ghostscript, builtin_eps, path, stop, job, design);
        else
            open_raster_task(sender, path, stop, job);
    };
}

OpenDesign opening_design(const DocumentContext& ctx, const MainWindow& window)
{
    return OpenDesign{window.get_bg_remove(), window.get_cut_enabled(),
                      ctx.long_work_on_workers ? 0 : ctx.worker_rebuild_shapes, ctx.worker_rebuild_shapes};
}

// The job becomes the document's opening: a running trace stops (to be resumed
// should the opening fail) and an older opening is dropped.
void take_opening(const DocumentContext& ctx, OpenJob job)
{
    auto state = ctx.app.state->borrow_mut();
    auto doc = ctx.document->borrow_mut();
    state->trace_after_open = state->trace_after_open || doc->trace_job.has_value()
                              || state->retrace_deadline.has_value();
    state->job_counter = std::max(state->job_counter, job.job);
    state->retrace_deadline.reset();
    cancel_job(doc->trace_job);
    cancel_job(doc->open_job);
    doc->open_job = std::move(job);
}

void show_opening(MainWindow& window, const std::filesystem::path& path)
{
    window.set_busy(true);
    window.set_notice_card(NoticeCard{});
    window.set_notice_text(QString::fromStdString("Opening " + file_name_text(path) + "…"));
}

// The job number of an opening begun before the window: the program's first.
constexpr std::uint64_t early_job = 1;

} // namespace

void open_file(const DocumentContext& ctx, const std::filesystem::path& path)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    std::optional<std::string> ghostscript;
    bool builtin_eps = true;
    std::uint64_t job = 0;
    {
        const auto state = ctx.app.state->borrow();
        if (ctx.environment().get("TESSAVAL_DEV_TOOLS")) {
            ghostscript = find_ghostscript(state->settings.ghostscript, ctx.environment());
            builtin_eps = state->settings.native_eps;
        }
        job = state->job_counter + 1;
    }
    auto channel = tracer::make_channel<OpenResult>();
    StopFlag stop = make_stop_flag();
    const OpenDesign design = opening_design(ctx, *window);
    take_opening(ctx, OpenJob{std::move(channel.receiver), job, stop});
    ctx.run_task(opening_task(std::move(channel.sender), path, ghostscript, builtin_eps, stop, job,
                              [design]() -> std::optional<OpenDesign> { return design; }));
    show_opening(*window, path);
}

struct EarlyOpening::Begun {
    tracer::Receiver<OpenResult> receiver;
    StopFlag stop;
    std::shared_ptr<DesignHandover> handover;

    ~Begun()
    {
        {
            std::lock_guard lock(handover->mutex);
            if (handover->design)
                return; // taken by the window
            handover->dropped = true;
            stop->store(true);
        }
        handover->settled.notify_all();
    }
};

bool EarlyOpening::worker_waits() const
{
    if (!begun_)
        return false;
    std::lock_guard lock(begun_->handover->mutex);
    return begun_->handover->waiting;
}

EarlyOpening::EarlyOpening() = default;
EarlyOpening::EarlyOpening(EarlyOpening&&) noexcept = default;
EarlyOpening& EarlyOpening::operator=(EarlyOpening&&) noexcept = default;
EarlyOpening::~EarlyOpening() = default;

EarlyOpening begin_opening(const TaskRunner& run_task, const std::filesystem::path& path,
                           const platform::Environment& env)
{
    EarlyOpening opening;
    opening.path_ = path;
    if (env.get("TESSAVAL_DEV_TOOLS"))
        return opening;
    auto channel = tracer::make_channel<OpenResult>();
    auto begun = std::make_unique<EarlyOpening::Begun>(std::move(channel.receiver), make_stop_flag(),
                                                       std::make_shared<DesignHandover>());
    DesignWhenNeeded design = [handover = begun->handover]() -> std::optional<OpenDesign> {
        std::unique_lock lock(handover->mutex);
        handover->waiting = true;
        handover->settled.wait(lock, [&] { return handover->design || handover->dropped; });
        handover->waiting = false;
        return handover->design;
    };
    try {
        run_task(opening_task(std::move(channel.sender), path, std::nullopt, true, begun->stop, early_job,
                              std::move(design)));
    } catch (const std::system_error&) {
        return opening; // no thread for it now: opened when the window takes it
    }
    opening.begun_ = std::move(begun);
    return opening;
}

void open_file(const DocumentContext& ctx, EarlyOpening&& opening)
{
    // Whatever happens here, the caller's opening is this one's now: one the
    // window cannot take is dropped, with its worker stopped, on return.
    EarlyOpening taken = std::move(opening);
    if (!taken.begun_) {
        if (taken.path_)
            open_file(ctx, *taken.path_);
        return;
    }
    const auto window = ctx.window_here();
    if (!window)
        return;
    EarlyOpening::Begun& begun = *taken.begun_;
    take_opening(ctx, OpenJob{std::move(begun.receiver), early_job, begun.stop});
    {
        std::lock_guard lock(begun.handover->mutex);
        begun.handover->design = opening_design(ctx, *window);
    }
    begun.handover->settled.notify_all();
    show_opening(*window, *taken.path_);
}

OpenResult decode_raster(const std::filesystem::path& path, const StopFlag& stop, std::uint64_t job)
{
    const std::string name = file_name_text(path);
    OpenResult result{path, job, OpenFailed{}};
    const auto failed = [&](std::string text) {
        result.outcome = OpenFailed{std::move(text)};
        return std::move(result);
    };
    const auto stopped = [&] { return stop->load(); };
    const char* const stopped_text = "the opening was stopped";

    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return failed(image_failure(name, "file not found"));
    if (std::filesystem::is_directory(status))
        return failed(image_failure(name, "it is a folder, not a file"));

    auto opened = RasterImage::open(path);
    if (!opened)
        return failed(image_failure(name, opened.error().message));
    RasterImage image = std::move(*opened);
    if (auto too_big = size_failure(name, image.width(), image.height()))
        return failed(std::move(*too_big));
    if (stopped())
        return failed(stopped_text);

    if (auto decoded = image.decode(); !decoded)
        return failed(image_failure(name, decoded.error().message));
    if (stopped())
        return failed(stopped_text);

    OpenedRaster raster;
    raster.format_label = std::string(raster_format_label(image.format()));
    const ResolutionReport report = resolution_report(path);
    if (const auto* why = std::get_if<ResolutionReason>(&report)) {
        raster.load_notes.push_back("[load] resolution: using the standard 96 px per inch because " + why->text);
        raster.ppi = 96;
    } else {
        const auto use = std::get<ResolutionUse>(report);
        raster.ppi = use.x;
        if (use.x != use.y) {
            const double m = std::min(use.x, use.y);
            const std::uint32_t w = image.width(), h = image.height();
            const std::uint32_t nw = scaled_side(w, m, use.x), nh = scaled_side(h, m, use.y);
            raster.load_notes.push_back("[load] " + fixed_text(use.x, 0) + " × " + fixed_text(use.y, 0)
                                        + " ppi: resampled " + std::to_string(w) + " × " + std::to_string(h) + " → "
                                        + std::to_string(nw) + " × " + std::to_string(nh) + " for square pixels");
            if (auto resized = image.resize_to(nw, nh, ResizeKernel::lanczos3); !resized)
                return failed(image_failure(name, resized.error().message));
            raster.ppi = m;
        }
    }
    if (stopped())
        return failed(stopped_text);
    if (auto too_big = size_failure(name, image.width(), image.height()))
        return failed(std::move(*too_big));

    tracer::RgbRaster opaque;
    auto rgba = image.take_rgba(&opaque);
    if (!rgba)
        return failed(image_failure(name, rgba.error().message));
    raster.source_rgba = std::move(*rgba);
    raster.width = raster.source_rgba.width;
    raster.height = raster.source_rgba.height;
    raster.has_alpha = image.has_alpha();
    if (stopped())
        return failed(stopped_text);

    // An opaque image flattens to its own colours and never takes a matte: the
    // decoder's colour samples where it hands them over, else the analysis,
    // which is also the fastest way there, on the worker threads.
    if (!opaque.data.empty()) {
        raster.working_image = std::move(opaque);
    } else {
        tracer::AlphaAnalysis analysis = tracer::analyse_alpha(raster.source_rgba, image.take_flattening());
        raster.working_image = std::move(analysis.image);
        if (raster.has_alpha && analysis.matte)
            raster.transparency_key = {1, analysis.matte_colour.red, analysis.matte_colour.green,
                                       analysis.matte_colour.blue};
    }
    if (stopped())
        return failed(stopped_text);

    std::optional<Pixmap> preview;
    const auto [pw, ph] = fit_within(raster.width, raster.height, 4096);
    if (pw != raster.width || ph != raster.height) {
        auto reduced = resize_rgba(raster.source_rgba, pw, ph, ResizeKernel::linear);
        if (!reduced)
            return failed(image_failure(name, reduced.error().message));
        preview = premultiply_rgba(*reduced);
    } else {
        preview = premultiply_rgba(raster.source_rgba);
    }
    if (!preview)
        return failed("Image is too large to display.");
    raster.preview = std::make_shared<const Pixmap>(std::move(*preview));
    raster.preview_drawing = make_pixmap_drawing(raster.preview, raster.width, raster.height);

    const auto [tw, th] = fit_within(raster.width, raster.height, 640);
    if (tw != raster.width || th != raster.height) {
        auto thumb = resize_rgba(raster.source_rgba, tw, th, ResizeKernel::linear);
        if (!thumb)
            return failed(image_failure(name, thumb.error().message));
        raster.thumbnail = std::move(*thumb);
    } else {
        raster.thumbnail = raster.source_rgba;
    }
    result.outcome = std::move(raster);
    return result;
}

void open_raster_task(const tracer::Sender<OpenResult>& sender, const std::filesystem::path& path,
                      const StopFlag& stop, std::uint64_t job)
{
    // A failure that escapes as an exception still answers; anything worse ends
    // the task, and the closed channel tells the pump that the reader was lost.
    try {
        sender.send(decode_raster(path, stop, job));
    } catch (const std::bad_alloc&) {
        sender.send(OpenResult{path, job, OpenFailed{image_failure(file_name_text(path), "not enough memory")}});
    } catch (const std::exception& e) {
        sender.send(OpenResult{path, job, OpenFailed{image_failure(file_name_text(path), e.what())}});
    } catch (...) {
    }
}

void import_vector_task(const tracer::Sender<OpenResult>& sender, const std::string& file_name,
                        const std::optional<std::string>& ghostscript, bool builtin_eps_reader,
                        const std::filesystem::path& path, const StopFlag& stop, std::uint64_t job,
                        const OpenDesign& design)
{
    import_vector(sender, file_name, ghostscript, builtin_eps_reader, path, stop, job,
                  [&design]() -> std::optional<OpenDesign> { return design; });
}

namespace {

void import_vector(const tracer::Sender<OpenResult>& sender, const std::string& file_name,
                   const std::optional<std::string>& ghostscript, bool builtin_eps_reader,
                   const std::filesystem::path& path, const StopFlag& stop, std::uint64_t job,
                   const DesignWhenNeeded& design_when_needed)
{
    const auto failed = [&](const std::string& why) {
        sender.send(OpenResult{path, job, OpenFailed{quoted(file_name) + " couldn't be opened: " + why + "."}});
    };
    // A stopped or superseded import gives up at the importer's next look at the
    // flag, so a hostile file does not keep a thread busy to its time limit.
    const auto stopped = [&] {
        if (!stop->load())
            return false;
        sender.send(OpenResult{path, job, OpenFailed{"the opening was stopped"}});
        return true;
    };
    try {
        if (stopped())
            return;
        tracer::import::PosixFileSource files;
        tracer::import::ImportLimits limits;
        limits.cancel = stop.get();
        auto artwork = tracer::import::import_vector_file(path.string(), ghostscript, builtin_eps_reader, files, limits);
        if (stopped())
            return;
        if (artwork) {
            // Drawn, and a large design prepared, here rather than on the UI
            // thread: a file of many thousand shapes takes seconds. Stopping
            // this stops the opening, and the open document stays as it was.
            // Without a drawing the UI thread tries again and reports why it can't.
            // The page is drawn on a thread of its own beside the preparation,
            // as neither needs the other and each takes seconds. Both start from
            // the page's scene, whose shapes a design that removes nothing holds too.
            const auto art = std::make_shared<tracer::import::ImportedArtwork>(std::move(*artwork));
            std::optional<tracer::Scene> page = tracer::import::artwork_to_scene(*art, {}, false);
            // An opening begun before the window waits here for the window's choices.
            const std::optional<OpenDesign> chosen = design_when_needed();
            if (!chosen) {
                stop->store(true);
                stopped();
                return;
            }
            const OpenDesign& design = *chosen;
            std::optional<tracer::Result<ArtworkDisplay>> display;
            std::shared_ptr<const SceneDrawing> page_drawing;
            std::exception_ptr draw_failure;
            std::optional<PreparedDesign> prepared;
            const auto draw = [&] {
                try {
                    display = draw_opened_artwork(*art, page, &page_drawing, [&] { return stop->load(); });
                    return_freed_memory(art->objects.size()); // what drawing the page let go
                } catch (...) {
                    draw_failure = std::current_exception();
                }
            };
            if (art->objects.size() >= design.min_shapes && art->objects.size() < design.show_first_shapes) {
                // A design of few shapes is ready within moments: it comes with
                // the artwork. A design of the page as it is draws with the page's drawing.
                std::jthread drawer;
                try {
                    drawer = std::jthread(draw);
                } catch (const std::system_error&) {
                    draw();
                }
                prepared = prepare_opened_design(*art, design, *stop, page ? &page->shapes : nullptr);
                if (drawer.joinable())
                    drawer.join();
                if (prepared && !stop->load())
                    draw_prepared_design(*prepared, std::move(page_drawing), art);
                page.reset();
                page_drawing.reset();
            } else if (art->objects.size() >= design.min_shapes) {
                // The artwork is shown as soon as its page is drawn; its design
                // follows as a rebuild's result, the window meanwhile as during any
                // rebuild (exports wait for it, a newer choice supersedes it).
                // The page is drawn first, with the helpers to itself: beside the
                // preparation, which keeps every core busy for seconds, the page's
                // bands took two to three times as long, and the design came
                // little sooner for it, as both want every core.
                auto designed = tracer::make_channel<RebuildMessage>();
                draw();
                const bool shown = !draw_failure && display && *display && !stop->load()
                                   && sender.send(OpenResult{path, job,
                                                             DrawnArtwork{art, std::move(**display), std::nullopt, design,
                                                                          PendingDesign{std::move(designed.receiver), stop}}});
                if (shown) {
                    // Not held through the preparation's peak: the design's drawing
                    // is made anew once it is prepared, when that memory is free again.
                    page_drawing.reset();
                    std::optional<PreparedDesign> design_made =
                        prepare_opened_design(*art, design, *stop, page ? &page->shapes : nullptr);
                    // The design keeps the page's shapes; the rest of its scene goes.
                    page.reset();
                    if (design_made && !stop->load())
                        draw_prepared_design(*design_made, nullptr, art);
                    if (!stop->load())
                        designed.sender.send(RebuildMessage{0, std::move(design_made)});
                    return;
                }
                page.reset();
                page_drawing.reset();
            } else {
                draw();
                page.reset();
                page_drawing.reset();
            }
            if (draw_failure)
                std::rethrow_exception(draw_failure);
            if (stopped())
                return;
            if (!display || !*display) {
                sender.send(OpenResult{path, job, std::move(*art)});
                return;
            }
            sender.send(OpenResult{path, job,
                                   DrawnArtwork{art, std::move(**display), std::move(prepared), design, std::nullopt}});
        }
        else
            failed(artwork.error().message);
    } catch (const std::bad_alloc&) {
        failed("not enough memory");
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
    }
}

} // namespace

void reset_result_view(MainWindow& window)
{
    window.set_result_ready(false);
    window.set_vector_summary_text(QString());
    window.set_result_stats_1(QString());
    window.set_output_svg_text(QString());
    window.set_saved_path_note(QString());
    window.set_notice_card(NoticeCard{});
    window.set_palette(Rows::of_colours({}));
    const QString dash = QStringLiteral("—");
    window.set_result_stats_2(dash);
    window.set_result_stats_3(dash);
    window.set_result_stats_4(dash);
    window.set_result_stats_5(dash);
    window.set_result_stats_6(dash);
}

void clear_document(const DocumentContext& ctx)
{
    if (!ctx.app.on_ui_thread())
        return;
    cancel_ai_tasks(ctx);
    reset_wizard_state(ctx);
    if (auto window = ctx.window_here()) {
        window->set_use_file_cut_lines(true);
        window->set_file_cut_lines_found(false);
        window->set_other_spot_names_text(QString());
    }
    {
        auto drawings = ctx.drawings->borrow_mut();
        drawings->source_image.reset();
        drawings->preview_tree.reset();
        drawings->raster_preview.reset();
        drawings->vector_overlay_tree.reset();
        drawings->original_overlay_tree.reset();
    }
    std::uint32_t revision = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        auto doc = ctx.document->borrow_mut();
        abandon_running_work(*state, *doc);
        doc->artwork.reset();
        doc->smart_select_subject.reset();
        doc->smart_select_session = false;
        revision = forget_document_results(*state, *doc);
    }
    if (auto window = ctx.window_here()) {
        window->set_vector_mode(false);
        window->set_artwork_note_text(QString());
        window->set_document_notice(QString());
        window->set_edit_as_vector(false);
        window->set_document_open(false);
        window->set_smart_select_active(false);
        window->set_smart_select_subject_set(false);
        window->set_source_name_text(QString());
        window->set_source_info_text(QString());
        window->set_source_image(Image());
        window->set_source_dimensions_text(QString());
        window->set_busy(false);
        reset_result_view(*window);
        window->set_notice_text(QStringLiteral("Load an image to start tracing."));
        window->set_render_revision(int(revision));
    }
}

std::filesystem::path sample_sticker_path(const platform::Environment& env)
{
    // This user's own folder: in a shared temporary folder another user could
    // plant the file, or a link in its place, before the program writes it.
    return app_data_dir("LOCALAPPDATA", env) / "Kestraline sample" / "sample-sticker.png";
}

} // namespace kl
