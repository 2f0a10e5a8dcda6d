// The document's own state, held beside the shell's AppState: the running opening
// and tracing jobs, the opened artwork and scenes, and the preview cell's drawings.
// DocumentContext is what every document operation captures: the shell's context,
// these two cells, the steps that later stages of the controller supply, and the way
// background tasks are started (a detached thread, or a queue in tests).
#pragma once

#include "app/app_state.h"
#include "document/pane_painter.h"
#include "document/preview_render.h"
#include "tracer/bleed.h"
#include "tracer/channel.h"
#include "tracer/cut_outline.h"
#include "tracer/cutedit.h"
#include "tracer/cutline.h"
#include "tracer/flatten.h"
#include "tracer/import/artwork.h"
#include "tracer/parallel_for.h"
#include "tracer/raster.h"
#include "tracer/scene.h"
#include "tracer/trace.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <limits>
#include <vector>

namespace kl {

// Set to true by the UI thread to ask one worker to give up; never set back.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

// A decoded raster image ready to become the document.
struct OpenedRaster {
    std::string format_label; // "PNG", "JPEG", "GIF", "WEBP", "TIFF", "BMP" or "ICO"
    tracer::RgbRaster working_image;
    std::array<std::uint8_t, 4> transparency_key{}; // flag, then red, green, blue
    tracer::RgbaRaster source_rgba;
    // Premultiplied, longer side at most 4096; shared with its drawing, which
    // holds it until it is first drawn rather than a copy of a preview of 64 MB.
    std::shared_ptr<const Pixmap> preview;
    // The preview as the source pane's drawing, made here off the UI thread.
    std::shared_ptr<const PreviewDrawing> preview_drawing;
    tracer::RgbaRaster thumbnail; // within 640 x 640
    std::vector<std::string> load_notes;
    double ppi = 96;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_alpha = false;
};

struct OpenFailed {
    std::string text;
};

// Opened artwork drawn for the source pane (premultiplied, longer side at most
// 4096) and for its thumbnail (within 640 x 640).
struct ArtworkDisplay {
    std::shared_ptr<const Pixmap> preview; // shared with its drawing, as a raster's
    Pixmap thumb;
    // The preview as the source pane's drawing, made with it off the UI thread.
    std::shared_ptr<const PreviewDrawing> preview_drawing;
};

// The window's design settings when an opening began; the open worker prepares
// the design of artwork of at least `min_shapes` shapes with them, and sends
// artwork of at least `show_first_shapes` before its design is ready.
struct OpenDesign {
    bool bg_remove = true;
    bool cut_enabled = true;
    std::size_t min_shapes = std::numeric_limits<std::size_t>::max();
    std::size_t show_first_shapes = 0;
    friend bool operator==(const OpenDesign&, const OpenDesign&) = default;
};

// The job number and output of a finished tracing run; an image the engine
// refuses carries the engine's sentence instead.
struct TraceMessage {
    std::uint64_t job = 0;
    tracer::Result<tracer::TraceOutput> output;
};

struct TraceJob {
    tracer::Receiver<TraceMessage> receiver;
    std::uint64_t job = 0;
    StopFlag stop;
};

// Drops the receiver and asks the worker to stop.
template <class Job>
void cancel_job(std::optional<Job>& job)
{
    if (!job)
        return;
    job->stop->store(true);
    job = std::nullopt;
}

// The outline of what remains of a drawing.
struct ShapeOutline {
    std::vector<tracer::ScenePath> outers;
    std::vector<tracer::ScenePath> holes;
    bool page_edge = false; // nothing removed: the outline is the canvas
};

// A value made of an outline, which a copy starts without and a move carries
// along: the copy's outline may be changed, and a value that no longer matches
// it would bring back what was made of another outline.
template <class T>
class DroppedOnCopy {
public:
    DroppedOnCopy() = default;
    DroppedOnCopy(const DroppedOnCopy&) {}
    DroppedOnCopy& operator=(const DroppedOnCopy&)
    {
        value_ = T{};
        return *this;
    }
    DroppedOnCopy(DroppedOnCopy&&) = default;
    DroppedOnCopy& operator=(DroppedOnCopy&&) = default;

protected:
    T value_{};
};

// A hash of the cut outline, written once the prepared scene is shared (on the
// worker that prepared it) and read by every refresh as the key of its cut lines.
class OutlineKey : public DroppedOnCopy<std::optional<std::uint64_t>> {
public:
    void set(std::uint64_t key) { value_ = key; }
    std::optional<std::uint64_t> get() const { return value_; }
};

// What the scene and outlines of a design of opened artwork were made from: the
// removal mask of each outline and the cut's exclusion mask (the print outline
// excludes nothing; the scene has the print's mask), and whether the scene holds
// the file's cut lines. A later design of the same artwork takes what it would
// make from the same again.
struct OutlineMaskSet {
    std::vector<std::uint8_t> print_removal, cut_removal, cut_exclusion;
    bool cut_lines = false;
};

class OutlineMasks : public DroppedOnCopy<std::shared_ptr<const OutlineMaskSet>> {
public:
    using Masks = OutlineMaskSet;
    void set(Masks masks) { value_ = std::make_shared<const Masks>(std::move(masks)); }
    const Masks* get() const { return value_.get(); }
};

// The base drawing of the last successful rebuild.
struct PreparedScene {
    tracer::Scene scene;
    ShapeOutline print_outline;
    ShapeOutline cut_outline;
    std::string overlay_svg;
    std::vector<std::uint8_t> removal_mask; // one byte per region or object, 1 = removed
    std::optional<std::string> background_colour;
    double overlay_scale = 1;
    bool background_kept = false;
    bool single_shape_page = false;
    bool bleed_background = false;
    std::uint8_t file_ink_state = 2;
    OutlineKey cut_outline_key;
    OutlineMasks outline_masks; // set for opened artwork's outlines
};

// What the kept objects of opened artwork bring to every view refresh of one
// prepared design: whether they use the white or gloss spot colour, and the box
// of the printed ones within the page. Told apart by the design and artwork,
// held weakly so that a new one never takes an old one's place.
struct KeptArtworkFacts {
    std::weak_ptr<const PreparedScene> prepared;
    std::weak_ptr<const tracer::import::ImportedArtwork> artwork;
    bool white = false, gloss = false;
    std::optional<std::pair<tracer::Point, tracer::Point>> printed_box;
};

// What preparing a design gives the rest of a rebuild: the prepared scene, the
// note under the background options, the picked shape's colour and whether it is
// removed, and a line for the in-app log (empty for none).
struct PreparedDesign {
    struct Selection {
        tracer::RgbColour colour;
        bool removed = false;
    };
    PreparedScene prepared;
    std::string note;
    std::optional<Selection> selection;
    std::string log;
    // Set by a worker that also drew the design: `prepared` moved into a shared
    // scene and the preview's drawing of it, so that its arrival draws nothing.
    std::shared_ptr<const PreparedScene> shared;
    std::shared_ptr<const PreviewDrawing> drawing;
    std::string drawing_error; // why there is no drawing, when it could not be made
    // Why the outlines could not be made; set, nothing else of the design is.
    std::string outline_error;
    // The picture behind a scene that leads with one, reduced for the preview (made
    // with the drawing: reducing a large picture takes seconds).
    std::optional<Pixmap> raster_preview;
    // What the kept objects of the opened artwork bring to this design, worked out
    // beside its drawing on the worker (see artwork_facts); none for a trace.
    std::optional<KeptArtworkFacts> kept_facts;
};

// The one message a design preparation sends; no design when it could not be made.
struct RebuildMessage {
    std::uint64_t job = 0;
    std::optional<PreparedDesign> design;
};

// What a design of opened artwork is made from: a rebuild that asks for the
// same lets the preparation already running for it go on.
struct ArtworkDesignInputs {
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
    std::vector<ShapePick> picks;
    std::optional<ScenePoint> selected;
    bool bg_remove = true;
    bool cut_enabled = true;
    friend bool operator==(const ArtworkDesignInputs&, const ArtworkDesignInputs&) = default;
};

struct RebuildJob {
    tracer::Receiver<RebuildMessage> receiver;
    std::uint64_t job = 0;
    StopFlag stop;
    std::optional<ArtworkDesignInputs> made_of; // for a design of opened artwork
};

// The design of opened artwork that the open worker goes on preparing after it
// has sent the artwork: it lands as a rebuild's result does, under the opening's
// stop flag, which the rebuild job takes over.
struct PendingDesign {
    tracer::Receiver<RebuildMessage> receiver;
    StopFlag stop;
};

// Imported artwork with the drawing the open worker made of it and, for a file
// of many shapes, its design prepared with `made_with`: already made, or still
// being prepared and to come through `pending`.
struct DrawnArtwork {
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
    ArtworkDisplay display;
    std::optional<PreparedDesign> design;
    OpenDesign made_with;
    std::optional<PendingDesign> pending;
};

// The one message an open worker sends; artwork comes without its drawing when
// the worker could not make it.
struct OpenResult {
    std::filesystem::path path;
    std::uint64_t job = 0;
    std::variant<OpenFailed, OpenedRaster, tracer::import::ImportedArtwork, DrawnArtwork> outcome;
};

struct OpenJob {
    tracer::Receiver<OpenResult> receiver;
    std::uint64_t job = 0;
    StopFlag stop;
};

// The opened image's own pixels for "Use original pixels": a copy of at most 2048
// pixels on its longer side, PNG-encoded once per opened image.
struct OriginalPixels {
    std::string png; // data URI
    std::array<double, 6> transform{1, 0, 0, 1, 0, 0};
    std::shared_ptr<const tracer::RgbaRaster> source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The output scene, and the SVG text it was written as once something needed
// the text (the source view); empty until then.
struct OutputScene {
    tracer::Scene scene;
    std::string svg;
    // The Wizard's drawing of it, made beside a large output's copy, and what it shows.
    std::shared_ptr<const PreviewDrawing> wizard_drawing = nullptr;
    std::uint8_t wizard_choice = 0;
};

// The output scene, held shared so that the Wizard draws it without a copy and
// a replaced one is let go off the UI thread; assigned and read like an optional.
// Nothing changes a stored output's scene: a refresh stores a new one.
class SharedOutputScene {
public:
    SharedOutputScene& operator=(OutputScene output)
    {
        value_ = std::make_shared<OutputScene>(std::move(output));
        return *this;
    }
    explicit operator bool() const { return value_ != nullptr; }
    bool has_value() const { return value_ != nullptr; }
    OutputScene* operator->() const { return value_.get(); }
    OutputScene& operator*() const { return *value_; }
    void reset() { value_.reset(); }
    void put(std::shared_ptr<OutputScene> output) { value_ = std::move(output); }
    // The scene, kept alive by its holder after the output is replaced; none when empty.
    std::shared_ptr<const tracer::Scene> scene() const
    {
        return value_ ? std::shared_ptr<const tracer::Scene>(value_, &value_->scene) : nullptr;
    }
    // Empties this, handing over the output (for release_later).
    std::shared_ptr<const OutputScene> release() { return std::move(value_); }

private:
    std::shared_ptr<OutputScene> value_;
};

// The output scene of a large design, put together on a worker from the
// prepared scene's shapes and what the view refresh added after them, with the
// lines and curves of its shapes counted.
struct OutputCopyMessage {
    std::uint64_t job = 0;
    std::shared_ptr<OutputScene> output;
    std::uint64_t lines = 0;
    std::uint64_t curves = 0;
    // The preview's drawing of the prepared scene with the output's bleed and
    // trim, made when it has either.
    std::shared_ptr<const PreviewDrawing> drawing;
};

// The copy running for the last view refresh: the prepared scene it copies and
// the summary text around the SVG size, counted once it lands.
struct OutputCopyJob {
    tracer::Receiver<OutputCopyMessage> receiver;
    std::uint64_t job = 0;
    StopFlag stop;
    std::shared_ptr<const PreparedScene> prepared;
    std::string size_head, size_tail;
};

// The output scene's SVG size, counted on a helper after a view refresh; the
// size texts are raised from it by the result pump. `shapes` and `shape_total`
// name the output scene it was counted for.
struct SvgSizeCount {
    std::atomic<bool> done{false};
    std::uint64_t size = 0;
    tracer::HelperTask task;
};

struct PendingSvgSize {
    std::shared_ptr<SvgSizeCount> count;
    const void* shapes = nullptr;
    std::size_t shape_total = 0;
    std::string head, tail; // the summary text around the size
};

// The straighten tool's pick on a cut line.
struct StraightenState {
    enum class Stage : std::uint8_t { idle, first_point, section_chosen };
    Stage stage = Stage::idle;
    std::uint64_t path_index = 0;
    std::optional<tracer::PathPosition> first;
    std::optional<tracer::PathPosition> second;
    bool direction = false;
};

// The last outer silhouette and the last bleed, each kept with the hash of the
// inputs that decide it.
struct SilhouetteCache {
    std::uint64_t key = 0;
    tracer::CutOutline outline;
    std::uint64_t outline_key = 0; // cut_outline_hash of the silhouette, the key of its cut lines
};
// The cut lines offset on a worker for the view refresh, which runs again once
// they land and finds them here by the key of their outline and settings.
// With the lines, what the refresh reads of each (its flattened outline and area),
// made beside the offset rather than in the refresh.
struct CutOffsetCache {
    std::uint64_t key = 0;
    tracer::OffsetCutResult offset;
    std::vector<tracer::CutPathEntry> entries;
    std::uint64_t signature = 0;
};
struct CutOffsetJob {
    tracer::Receiver<std::shared_ptr<const CutOffsetCache>> receiver;
    std::uint64_t key = 0;
    StopFlag stop;
};
// The trace converted to vector artwork on a worker, for the trace generation it
// was started from; the conversion's error in place of the artwork.
struct ConvertedTrace {
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;
    std::string error;
};
struct VectorConversionJob {
    tracer::Receiver<ConvertedTrace> receiver;
    std::uint64_t generation = 0;
    MonotonicTime started;
};
struct BleedCache {
    std::uint64_t key = 0;
    tracer::BleedResult result;
    std::uint64_t stickers = 0;
};

// The applied Smart Select subject as the document uses it: the outline of the
// subject's mask, how many objects it was made from, and the cut-out picture (the
// photo's pixels with the feathered mask as alpha, at most 2048 pixels on its
// longer side) with its PNG data URI and the photo pixels per cut-out pixel. The
// picture's pointer tells one applied subject from the next.
struct SmartSelectSubject {
    ShapeOutline outline;
    std::uint64_t objects = 0;
    std::shared_ptr<const tracer::RgbaRaster> image;
    std::string png;
    double scale_x = 1;
    double scale_y = 1;
};

// The traced scene limited to an applied subject's mask, valid while the trace
// generation, the trace's seamless flag and the subject stay the same. The subject
// is told by its picture (held weakly, so a new picture never takes an old one's
// place) and by its rings, which also tell apart subjects without a picture.
struct SubjectSceneCache {
    std::uint64_t trace_generation = 0;
    bool trace_seamless = false;
    std::weak_ptr<const tracer::RgbaRaster> subject_image;
    std::vector<tracer::ScenePath> subject_rings;
    std::optional<tracer::Scene> scene; // none: no traced shape lies inside the mask
    std::uint64_t edge_count = 0;       // shapes cut at the mask's edge
};

struct DocumentContext;

// A file being written on a worker (an export or a send): what it hands back is
// the step that reports the outcome, run by the result pump on the UI thread.
using ExportLanding = std::function<void(const DocumentContext&)>;
struct ExportJob {
    tracer::Receiver<ExportLanding> receiver;
};
// Files written off the UI thread one at a time: the one being written, and
// those asked for meanwhile, written and reported in the order asked.
struct WorkLine {
    std::optional<ExportJob> job;
    std::deque<std::function<ExportLanding()>> waiting;
};

// The document fields that AppState does not hold.
struct DocumentState {
    std::optional<OpenJob> open_job;
    std::optional<TraceJob> trace_job;
    // Exports and sends.
    WorkLine exports;
    // The small preference files the window writes (settings, media, the AI
    // package's choices): never behind a long export, so an Optimise waits only
    // for its own media save.
    WorkLine preferences;
    // A design of many shapes is prepared on a worker: asked for by a rebuild,
    // started by the next result pump (so that the rebuilds of one click are one),
    // its result taken by a later pump.
    bool rebuild_requested = false;
    std::optional<RebuildJob> rebuild_job;
    std::uint64_t rebuild_counter = 0;

    SharedOutputScene output_scene;
    // A view refresh of a large design leaves the output scene empty until its
    // copy lands; a newer refresh drops an older copy unread.
    std::optional<OutputCopyJob> output_copy_job;
    std::uint64_t output_copy_counter = 0;
    std::shared_ptr<const tracer::TraceResult> trace_result;
    // The last trace's notice line as each mode words it: [0] the Wizard's, [1] the
    // Advanced view's; empty without a trace result.
    std::array<std::string, 2> trace_notices;
    std::shared_ptr<const tracer::import::ImportedArtwork> artwork;        // opened vector artwork
    std::shared_ptr<const tracer::import::ImportedArtwork> vector_artwork; // made from the trace

    // Derived from the document; emptied by clear_derived_state. The cut editor's
    // record belongs to the cut editing stage, which fills it in.
    std::shared_ptr<const PreparedScene> prepared;
    std::optional<ArtworkDesignInputs> prepared_from; // a worker's design of opened artwork: what made it
    bool cut_editor_has_edits = false;
    std::vector<tracer::ScenePath> cut_paths;
    bool straighten_active = false;
    // The view refresh's cut paths with their kinds (outer or hole), the editor's
    // edits tied to their signature, the straighten pick and the two caches.
    std::vector<tracer::CutPathEntry> cut_path_entries;
    tracer::CutEditState cut_editor;
    StraightenState straighten;
    std::optional<SilhouetteCache> silhouette_cache;
    std::shared_ptr<const CutOffsetCache> cut_offset_cache;
    std::optional<CutOffsetJob> cut_offset_job;
    std::optional<VectorConversionJob> vector_conversion_job;
    std::optional<BleedCache> bleed_cache;
    std::optional<KeptArtworkFacts> kept_artwork_facts;
    std::shared_ptr<const TextWhenRead> overlay_svg; // the preview overlay, written when read; none for none
    PendingSvgSize pending_svg_size;

    std::shared_ptr<const OriginalPixels> original_pixels;
    bool smart_select_session = false; // a Smart Select session is open
    std::optional<SmartSelectSubject> smart_select_subject;
    std::optional<SubjectSceneCache> subject_scene_cache;
};

// The opened source as the preview panes and the tracer see it.
struct SourceImage {
    std::filesystem::path path;
    std::shared_ptr<const Pixmap> preview; // shared with its drawing; none draws nothing
    std::shared_ptr<const tracer::RgbRaster> working_image;
    std::shared_ptr<const tracer::RgbaRaster> source_image; // none for artwork
    double ppi = 96;
    std::uint64_t image_id = 0;
    std::optional<std::array<std::uint8_t, 4>> transparency_key;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The preview as the ORIGINAL pane's drawing, made at the pane's first repaint
    // of this source so that its pans and zooms are served as the vector pane's are.
    std::shared_ptr<const PreviewDrawing> preview_drawing;
};

// The preview render cell's drawings.
struct PreviewDrawings {
    std::optional<SourceImage> source_image;
    // The Wizard's and the vector pane's drawings of their scenes.
    std::shared_ptr<const PreviewDrawing> wizard_tree;
    std::shared_ptr<const PreviewDrawing> preview_tree;
    std::shared_ptr<const PreviewDrawing> vector_overlay_tree;
    std::shared_ptr<const SvgTree> original_overlay_tree;
    std::optional<Pixmap> raster_preview;
    // The raster preview as the vector pane's drawing; shown only with raster_preview.
    std::shared_ptr<const PreviewDrawing> raster_drawing;
    // The vector, Wizard and ORIGINAL panes' pictures, their drawings kept between
    // repaints so that a pan is a copy; each asked by its pane's render only.
    std::shared_ptr<PanePainter> vector_pane_cache = std::make_shared<PanePainter>();
    std::shared_ptr<PanePainter> wizard_pane_cache = std::make_shared<PanePainter>();
    std::shared_ptr<PanePainter> original_pane_cache = std::make_shared<PanePainter>();

    // The drawings of the document before go, and with them the panes' pictures
    // of its scenes, which never stand in for another document's.
    void clear_trees()
    {
        vector_pane_cache->clear();
        wizard_pane_cache->clear();
        original_pane_cache->clear();
        preview_tree.reset();
        vector_overlay_tree.reset();
        original_overlay_tree.reset();
        raster_preview.reset();
        raster_drawing.reset();
    }
};

// Steps that later stages of the controller (the scene rebuild, Smart Select, the
// Wizard, the open handlers) provide, and seams for tests. An unset step does
// nothing, except start_trace, which then runs the tracing run of this library.
struct DocumentSteps {
    std::function<void(const DocumentContext&)> start_trace;
    std::function<void(const DocumentContext&)> rebuild_scene;
    std::function<void(const DocumentContext&)> refresh_view;
    std::function<void(const DocumentContext&)> refresh_wizard_steps;
    std::function<void(const DocumentContext&, const std::filesystem::path& path, const std::string& reason)>
        report_open_failure;
    std::function<void(const DocumentContext&)> cancel_ai_tasks;
    std::function<void(const DocumentContext&)> reset_wizard_state;
    std::function<void(const DocumentContext&)> pump_ai_results;
    // Fills the Smart Select package page of the Settings window.
    std::function<void(const DocumentContext&)> refresh_ai_package_page;
    // Replaces the engine's artwork_to_scene (tests).
    std::function<std::optional<tracer::Scene>(const tracer::import::ImportedArtwork&,
                                               const std::vector<std::uint8_t>& removal_mask, bool cut_lines)>
        artwork_to_scene;
};

// Starts a background task; the default runs it on a new detached thread.
using TaskRunner = std::function<void(std::function<void()>)>;
TaskRunner detached_thread_runner();

struct DocumentContext {
    AppContext app;
    std::shared_ptr<SharedCell<DocumentState>> document;
    std::shared_ptr<SharedCell<PreviewDrawings>> drawings;
    std::shared_ptr<DocumentSteps> steps;
    TaskRunner run_task;
    const platform::Environment* env = nullptr; // the process environment when null
    std::function<MonotonicTime()> clock;        // steady_clock::now when unset
    // A design made from a trace with at least this many shapes is prepared on a
    // worker; a smaller one takes well under a frame and is prepared in place.
    std::size_t worker_rebuild_shapes = 1000;
    // The window does no long work on its UI thread: the design of opened artwork,
    // whatever its count of shapes (a few shapes of many segments, or a large
    // picture, take seconds too), and the offset of the cut lines are made on
    // workers. Off, as tests leave it, a small design is prepared in place and the
    // cut lines are offset in the view refresh itself.
    bool long_work_on_workers = false;

    std::shared_ptr<MainWindow> window_here() const { return app.window_here(); }
    const platform::Environment& environment() const;
    MonotonicTime now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

DocumentContext make_document_context(AppContext app);

// The steps, each doing nothing when it is not set.
void start_trace(const DocumentContext& ctx);
void rebuild_scene(const DocumentContext& ctx);
void refresh_view(const DocumentContext& ctx);
void report_open_failure(const DocumentContext& ctx, const std::filesystem::path& path, const std::string& reason);
void cancel_ai_tasks(const DocumentContext& ctx);
void reset_wizard_state(const DocumentContext& ctx);
void refresh_ai_package_page(const DocumentContext& ctx);

} // namespace kl
