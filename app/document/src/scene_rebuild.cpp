#include "document/scene_rebuild.h"

#include "app/log_status.h"
#include "document/apply_open.h"
#include "rasterio/raster_decode.h"
#include "rasterio/release_later.h"
#include "document/scene_drawing.h"
#include "document/texts.h"
#include "document/view_refresh.h"
#include "tracer/background.h"
#include "tracer/channel.h"
#include "tracer/flatten.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/mask_limit.h"
#include "tracer/number_format.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cmath>
#include <utility>

namespace kl {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string colour_hex(const tracer::RgbColour& c) { return colour_hex_text(c.red, c.green, c.blue); }

ShapeOutline outline_of(tracer::CutOutline outline)
{
    return ShapeOutline{std::move(outline.outers), std::move(outline.holes), outline.covers_image};
}

std::size_t count_removed(const std::vector<std::uint8_t>& mask)
{
    return std::size_t(std::count(mask.begin(), mask.end(), std::uint8_t(1)));
}

bool contains(const tracer::Polyline& polygon, const tracer::Point& p)
{
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const auto& a = polygon[i];
        const auto& b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// Made once per opened image, the first time "Use original pixels" needs it.
std::shared_ptr<const OriginalPixels> make_original_pixels(std::shared_ptr<const tracer::RgbaRaster> source)
{
    if (!source || source->width == 0 || source->height == 0)
        return nullptr;
    tracer::RgbaRaster copy;
    const std::uint32_t longer = std::max(source->width, source->height);
    if (longer <= 2048) {
        copy = *source;
    } else {
        const double scale = 2048.0 / longer;
        const auto side = [&](std::uint32_t v) {
            return std::uint32_t(std::clamp(std::round(v * scale), 1.0, 4294967295.0));
        };
        auto reduced = resize_rgba(*source, side(source->width), side(source->height), ResizeKernel::linear);
        if (!reduced)
            return nullptr;
        copy = std::move(*reduced);
    }
    auto png = tracer::embed_raster_png(copy);
    if (!png)
        return nullptr;
    auto pixels = std::make_shared<OriginalPixels>();
    pixels->png = std::move(*png);
    pixels->transform = {double(source->width) / copy.width, 0, 0, double(source->height) / copy.height, 0, 0};
    pixels->source = std::move(source);
    pixels->width = copy.width;
    pixels->height = copy.height;
    return pixels;
}

// The image's own pixels on a page of its size, clipped when a clip is given.
tracer::Scene raster_scene(const OriginalPixels& pixels, std::optional<std::vector<tracer::ScenePath>> clip)
{
    auto image = std::make_shared<tracer::ShapeImage>();
    image->href = pixels.png;
    image->transform = pixels.transform;
    image->pixels = pixels.source;
    image->width = pixels.width;
    image->height = pixels.height;
    tracer::SceneShape shape;
    shape.image = std::move(image);
    shape.clip = std::move(clip);
    tracer::Scene scene;
    scene.shapes.push_back(std::move(shape));
    scene.page_size = {double(pixels.source->width), double(pixels.source->height)};
    return scene;
}

std::optional<PreparedDesign> build_from_trace(const tracer::TraceResult& result, const std::vector<ShapePick>& picks,
                                               std::optional<ScenePoint> selected, bool bg_remove, bool seamless,
                                               const OriginalPixels* original)
{
    PreparedDesign built;
    const std::size_t regions = result.region_colours.size();
    std::vector<std::uint8_t> mask(regions, 0);
    if (bg_remove) {
        const tracer::BackgroundDetection detection = tracer::detect_background(result);
        if (!detection.background) {
            built.note = "No clear background: no colour owns most of the canvas edge (best "
                         + fixed_text(detection.best_share * 100, 0)
                         + "%). Click a region in the preview to select it for removal.";
        } else {
            for (auto r : detection.background->regions)
                if (r < regions)
                    mask[r] = 1;
            built.note = "Removed " + colour_hex(detection.background->colour)
                         + " — the border-connected background (" + fixed_text(detection.background->share * 100, 0)
                         + "% of the canvas edge). Click any region in the preview to select it.";
        }
    }
    for (const auto& pick : picks)
        if (auto r = tracer::region_at_point(result, pick.point.x, pick.point.y); r && *r < regions)
            mask[*r] = pick.keep ? 0 : 1;
    if (!picks.empty())
        built.note += " " + std::to_string(picks.size()) + " manual edit(s); " + std::to_string(count_removed(mask))
                      + " region(s) removed.";

    PreparedScene& p = built.prepared;
    p.scene = tracer::build_scene(result, mask, seamless, [] { return false; }, true, true)->scene;
    p.print_outline = outline_of(tracer::outline_selected_regions(result, mask));
    p.cut_outline = p.print_outline;
    if (original) {
        std::optional<std::vector<tracer::ScenePath>> clip;
        if (count_removed(mask) > 0) {
            clip = p.print_outline.outers;
            clip->insert(clip->end(), p.print_outline.holes.begin(), p.print_outline.holes.end());
        }
        p.scene = raster_scene(*original, std::move(clip));
        p.scene.page_size = {double(result.width), double(result.height)};
    }
    p.overlay_scale = std::max(1.0, std::max(p.scene.page_size.width, p.scene.page_size.height) / 450);
    if (selected) {
        if (auto r = tracer::region_at_point(result, selected->x, selected->y); r && *r < regions) {
            const std::uint32_t region = *r;
            p.overlay_svg = selection_overlay(tracer::region_ring_paths(result, std::span(&region, 1)), p.overlay_scale);
            built.selection = PreparedDesign::Selection{result.region_colours[region], mask[region] == 1};
        }
    }
    p.removal_mask = std::move(mask);
    return built;
}

// What the subject's branch takes from the document and the state.
struct SubjectInputs {
    tracer::PageSize page;
    std::shared_ptr<const tracer::TraceResult> trace;
    std::uint64_t trace_generation = 0;
    bool trace_seamless = true;
};

bool same_subject(const SubjectSceneCache& cache, const SmartSelectSubject& subject,
                  const std::vector<tracer::ScenePath>& rings)
{
    const bool same_picture = !cache.subject_image.owner_before(subject.image)
                              && !subject.image.owner_before(cache.subject_image);
    return same_picture && cache.subject_rings == rings;
}

// The subject's photo pixels on the source's page, clipped to the subject's rings.
tracer::Scene subject_raster_scene(const SmartSelectSubject& subject, std::vector<tracer::ScenePath> rings,
                                   tracer::PageSize page)
{
    auto image = std::make_shared<tracer::ShapeImage>();
    image->href = subject.png;
    image->transform = {subject.scale_x, 0, 0, subject.scale_y, 0, 0};
    image->pixels = subject.image;
    image->width = subject.image->width;
    image->height = subject.image->height;
    tracer::SceneShape shape;
    shape.image = std::move(image);
    shape.clip = std::move(rings);
    tracer::Scene scene;
    scene.shapes.push_back(std::move(shape));
    scene.page_size = page;
    return scene;
}

// The applied Smart Select subject: the traced shapes limited to its mask (once
// per trace generation, seamless flag and subject, logged when computed), or
// its own pixels when those are asked for, no trace exists or no traced shape
// lies inside the mask. None when the pixels are needed and the subject has none.
std::optional<PreparedDesign> build_from_subject(const DocumentContext& ctx, const SubjectInputs& in, bool pixel_output)
{
    PreparedDesign built;
    PreparedScene& p = built.prepared;
    std::optional<tracer::MaskLimitedScene> limited;
    std::optional<SubjectSceneCache> computed;
    std::uint64_t objects = 0;
    {
        const auto doc = ctx.document->borrow();
        const SmartSelectSubject& subject = *doc->smart_select_subject;
        objects = subject.objects;
        std::vector<tracer::ScenePath> rings = subject.outline.outers;
        rings.insert(rings.end(), subject.outline.holes.begin(), subject.outline.holes.end());

        if (!pixel_output && in.trace) {
            const auto& cache = doc->subject_scene_cache;
            if (cache && cache->trace_generation == in.trace_generation && cache->trace_seamless == in.trace_seamless
                && same_subject(*cache, subject, rings)) {
                if (cache->scene)
                    limited = tracer::MaskLimitedScene{*cache->scene, cache->edge_count};
            } else {
                const MonotonicTime start = ctx.now();
                limited = tracer::limit_trace_to_mask(*in.trace, rings, in.trace_seamless);
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now() - start);
                computed = SubjectSceneCache{in.trace_generation, in.trace_seamless, subject.image, rings,
                                             limited ? std::optional(limited->scene) : std::nullopt,
                                             limited ? limited->edge_count : 0};
                built.log = "[ai] traced shapes limited to the mask: "
                            + std::to_string(limited ? limited->scene.shapes.size() : 0) + " shapes, "
                            + std::to_string(limited ? limited->edge_count : 0) + " cut at the edge ("
                            + std::to_string(elapsed.count()) + " ms)";
            }
        }

        std::string label;
        if (limited) {
            p.scene = std::move(limited->scene);
            p.scene.page_size = in.page;
            label = "traced shapes inside the mask, " + std::to_string(limited->edge_count) + " cut at its edge";
        } else if (subject.image) {
            p.scene = subject_raster_scene(subject, std::move(rings), in.page);
            label = "original pixels";
        } else {
            return std::nullopt;
        }
        built.note = "Smart Select applied (" + std::to_string(objects) + " object(s); printing the " + label
                     + "). Use Edit Smart Select… to refine it.";
        p.print_outline = subject.outline;
        p.cut_outline = subject.outline;
    }
    if (computed)
        ctx.document->borrow_mut()->subject_scene_cache = std::move(computed);
    p.overlay_scale = std::max(1.0, std::max(p.scene.page_size.width, p.scene.page_size.height) / 450);
    return built;
}

std::string colour_name(const tracer::RgbColour& c)
{
    const std::string hex = colour_hex(c);
    return hex == "#ffffff" ? "white" : hex == "#000000" ? "black" : hex;
}

// From this many objects the working memory of the outlines is handed back.
constexpr std::size_t kLargeDrawingObjects = 10000;

// The design prepared from artwork; none when the scene can't be made or when
// `stop` is raised, which is looked at between the long stages and inside each
// outline (one outline of a traced photo takes seconds). When an outline can't
// be made, a design that holds only why (`outline_error`).
// `page_shapes`, when given, are the artwork's shapes made with nothing removed,
// which the design holds (shared) when it removes nothing either.
std::optional<PreparedDesign> build_from_artwork(const tracer::import::ImportedArtwork& art,
                                                 const std::vector<ShapePick>& picks, std::optional<ScenePoint> selected,
                                                 bool bg_remove, bool cut_enabled, const std::atomic<bool>& stop,
                                                 const tracer::SceneShapes* page_shapes = nullptr,
                                                 const PreparedScene* earlier = nullptr)
{
    namespace imp = tracer::import;
    const auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    PreparedDesign built;
    PreparedScene& p = built.prepared;
    const std::size_t n = art.objects.size();
    // A cut that leaves out what could not be outlined would be taken for whole:
    // the design is not made, and the window says why.
    const auto refused = [](const tracer::Error& why) {
        PreparedDesign failed;
        failed.outline_error = why.message;
        return std::optional<PreparedDesign>(std::move(failed));
    };
    std::vector<std::uint8_t> print(n, 0), cut(n, 0);

    std::optional<imp::ArtworkBackground> background = imp::detect_artwork_background(art);
    bool bleed_background = false, single_shape_page = false;
    if (background) {
        const auto& c = background->colour;
        std::vector<std::uint8_t> only(n, 0);
        for (auto i : background->objects)
            if (i < n)
                only[i] = 1;
        if ((c.red < 250 || c.green < 250 || c.blue < 250) && imp::background_runs_past_trim(art, background->objects)) {
            background.reset();
            bleed_background = true;
        } else {
            const auto alone = imp::outline_artwork(art, only, {}, stopped);
            if (!alone)
                return refused(alone.error());
            if (!*alone)
                return std::nullopt;
            if ((*alone)->outers.empty()) {
                background.reset();
                single_shape_page = true;
            } else {
                cut = only;
            }
        }
    }
    for (const auto& pick : picks)
        if (auto hit = imp::find_object_at_point(art, pick.point.x, pick.point.y); hit && *hit < n)
            cut[*hit] = pick.keep ? 0 : 1;
    p.background_kept = !bg_remove && std::count(cut.begin(), cut.end(), std::uint8_t(1)) > 0;

    // The file's own white or gloss plate: left out of the cut unless picked as artwork.
    std::vector<std::uint8_t> ink(n, 0);
    const std::vector<std::uint64_t> ink_objects = imp::file_ink_objects(art);
    for (auto i : ink_objects)
        if (i < n)
            ink[i] = 1;
    for (const auto& pick : picks)
        if (pick.keep)
            if (auto hit = imp::find_object_at_point(art, pick.point.x, pick.point.y); hit && *hit < n)
                ink[*hit] = 0;
    const std::vector<std::uint8_t> expanded = imp::expand_removal_mask(art.objects, cut);
    const auto in_e = [&](std::size_t i) { return i < expanded.size() && expanded[i] == 1; };
    std::uint8_t ink_state = 2;
    std::optional<imp::BoundingBox> printed;
    bool any_printed = false;
    // Both sides are measured as their clips leave them: a hidden part prints past nothing.
    imp::PrintedBounds printed_bounds;
    for (std::size_t i = 0; i < n; ++i) {
        if (in_e(i) || art.objects[i].non_printing || ink[i])
            continue;
        any_printed = true;
        if (const auto b = printed_bounds(art.objects[i])) {
            if (!printed)
                printed = *b;
            else {
                printed->min = {std::min(printed->min.x, b->min.x), std::min(printed->min.y, b->min.y)};
                printed->max = {std::max(printed->max.x, b->max.x), std::max(printed->max.y, b->max.y)};
            }
        }
    }
    if (!any_printed) {
        std::fill(ink.begin(), ink.end(), std::uint8_t(0));
        const bool plate = std::any_of(ink_objects.begin(), ink_objects.end(), [&](std::uint64_t i) {
            return i < n && !in_e(i) && !art.objects[i].non_printing;
        });
        ink_state = plate ? 1 : 2;
    } else if (printed) {
        for (auto i : ink_objects) {
            if (i >= n || in_e(i) || art.objects[i].non_printing || !ink[i])
                continue;
            const auto shown = printed_bounds(art.objects[i]);
            if (!shown)
                continue;
            const auto& b = *shown;
            if (b.min.x < printed->min.x - 1 || b.min.y < printed->min.y - 1 || b.max.x > printed->max.x + 1
                || b.max.y > printed->max.y + 1) {
                ink_state = 0;
                break;
            }
        }
    }
    p.file_ink_state = cut_enabled ? ink_state : 2;

    if (bg_remove) {
        if (!background) {
            built.note = bleed_background
                             ? "The background runs past the trim box on every side (bleed), so it prints and the cut "
                               "follows the trim. Click it in the preview to remove it."
                         : single_shape_page
                             ? "The only artwork is a shape that fills the page, so it is kept and cut round. Click "
                               "it in the preview to remove it."
                             : "No single background shape was found. Click a shape in the preview to remove it.";
        } else {
            for (auto i : background->objects)
                if (i < n)
                    print[i] = 1;
            const std::size_t count = background->objects.size();
            built.note = "Background removed (" + colour_name(background->colour) + ", "
                         + (count == 1 ? std::string("1 shape") : std::to_string(count) + " shapes")
                         + "). Click any shape in the preview to remove or restore it.";
        }
    }
    for (const auto& pick : picks)
        if (auto hit = imp::find_object_at_point(art, pick.point.x, pick.point.y); hit && *hit < n)
            print[*hit] = pick.keep ? 0 : 1;
    if (!picks.empty())
        built.note += " " + std::to_string(picks.size()) + " manual edit(s); " + std::to_string(count_removed(print))
                      + " shape(s) removed.";
    if (background && std::any_of(background->objects.begin(), background->objects.end(),
                                  [&](std::uint64_t i) { return i < n && print[i] == 1; }))
        p.background_colour = colour_name(background->colour);

    if (stopped())
        return std::nullopt;
    const auto none_set = [](const std::vector<std::uint8_t>& mask) {
        return std::none_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v == 1; });
    };
    const OutlineMasks::Masks* made_of = earlier ? earlier->outline_masks.get() : nullptr;
    const bool same_cut_lines =
        made_of && (made_of->cut_lines == cut_enabled
                    || std::none_of(art.objects.begin(), art.objects.end(), [](const imp::ArtworkObject& o) {
                           return o.cut_line;
                       }));
    if (made_of && same_cut_lines && print == made_of->print_removal) {
        // The scene the earlier design made from the same: its shapes are shared.
        p.scene = earlier->scene;
    } else {
        // The earlier design's shapes are this artwork's with nothing removed when
        // its mask removed nothing: a scene that removes nothing more shares them.
        if (!page_shapes && made_of && none_set(made_of->print_removal))
            page_shapes = &earlier->scene.shapes;
        auto scene = page_shapes ? imp::artwork_to_scene(art, print, cut_enabled, *page_shapes)
                                 : imp::artwork_to_scene(art, print, cut_enabled);
        if (!scene)
            return std::nullopt;
        p.scene = std::move(*scene);
    }
    if (stopped())
        return std::nullopt;
    // An outline the earlier design made from the same masks is the one these
    // masks make: outlining a large artwork takes seconds, and a change of "Remove
    // background" or of the cut often leaves the masks as they were.
    const auto made_before = [&](const std::vector<std::uint8_t>& removal,
                                 const std::vector<std::uint8_t>& exclusion) -> const ShapeOutline* {
        if (!made_of)
            return nullptr;
        if (removal == made_of->print_removal && none_set(exclusion))
            return &earlier->print_outline;
        if (removal == made_of->cut_removal
            && (exclusion == made_of->cut_exclusion || (none_set(exclusion) && none_set(made_of->cut_exclusion))))
            return &earlier->cut_outline;
        return nullptr;
    };
    bool outlined = false;
    // The outline of these masks into `into`, the earlier one where it serves;
    // false when stopped.
    const auto outline_into = [&](ShapeOutline& into, const std::vector<std::uint8_t>& removal,
                                  const std::vector<std::uint8_t>& exclusion) -> tracer::Result<bool> {
        if (const ShapeOutline* before = made_before(removal, exclusion)) {
            into = *before;
            return true;
        }
        auto made = imp::outline_artwork(art, removal, exclusion, stopped);
        if (!made)
            return std::unexpected(std::move(made).error());
        if (!*made)
            return false;
        into = outline_of(std::move(**made));
        outlined = true;
        return true;
    };
    const auto print_made = outline_into(p.print_outline, print, {});
    if (!print_made)
        return refused(print_made.error());
    if (!*print_made)
        return std::nullopt;
    const bool no_plate = none_set(ink);
    if (cut == print && no_plate) {
        p.cut_outline = p.print_outline;
    } else {
        const auto cut_made = outline_into(p.cut_outline, cut, ink);
        if (!cut_made)
            return refused(cut_made.error());
        if (!*cut_made)
            return std::nullopt;
    }
    p.outline_masks.set(OutlineMasks::Masks{print, cut, ink, cut_enabled});
    // The outlines of a large drawing leave hundreds of MB free in the workers'
    // heaps; the design's drawing and the output copy that follow would come on top of them.
    if (outlined)
        return_freed_memory(n);
    const bool cut_has_outer = !p.cut_outline.outers.empty();
    p.single_shape_page = single_shape_page && cut_has_outer;
    p.bleed_background = bleed_background && cut_has_outer
                         && std::none_of(picks.begin(), picks.end(), [](const ShapePick& k) { return !k.keep; });
    p.overlay_scale = std::max(1.0, std::max(art.page_size.width, art.page_size.height) / 450);
    if (selected)
        if (auto hit = imp::find_object_at_point(art, selected->x, selected->y); hit && *hit < n) {
            std::vector<tracer::ScenePath> rings;
            for (const auto& ring : imp::object_rings(art, *hit)) {
                if (ring.empty())
                    continue;
                tracer::ScenePath path;
                path.start = ring.front();
                for (std::size_t k = 1; k < ring.size(); ++k)
                    path.segments.push_back(tracer::PathSegment::line(ring[k]));
                rings.push_back(std::move(path));
            }
            p.overlay_svg = selection_overlay(rings, p.overlay_scale);
            built.selection = PreparedDesign::Selection{
                imp::object_display_colour(art, *hit).value_or(tracer::RgbColour{200, 200, 200}), print[*hit] == 1};
        }
    p.removal_mask = std::move(print);
    return built;
}

// The full-resolution image behind a raster scene, at most 4096 pixels on its
// longer side, with pixels outside its clip made transparent. The clip is in page
// pixels, so it is scaled by the preview's size over the image's size on the page.
std::optional<Pixmap> preview_of_raster(const tracer::SceneShape& shape)
{
    const tracer::RgbaRaster& image = *shape.image->pixels;
    double page_width = shape.image->width * shape.image->transform[0];
    double page_height = shape.image->height * shape.image->transform[3];
    if (!(page_width > 0) || !(page_height > 0))
        page_width = image.width, page_height = image.height;
    const auto [w, h] = fit_within(image.width, image.height, 4096);
    std::optional<Pixmap> pixmap;
    if (w != image.width || h != image.height) {
        auto reduced = resize_rgba(image, w, h, ResizeKernel::linear);
        if (!reduced)
            return std::nullopt;
        pixmap = premultiply_rgba(*reduced);
    } else {
        pixmap = premultiply_rgba(image);
    }
    if (pixmap && shape.clip)
        pixmap = clip_pixmap(*pixmap, *shape.clip, double(w) / page_width, double(h) / page_height);
    return pixmap;
}

} // namespace

void return_freed_memory(std::size_t objects)
{
#if defined(__GLIBC__)
    if (objects >= kLargeDrawingObjects)
        malloc_trim(0);
#else
    (void)objects;
#endif
}

std::string selection_overlay(const std::vector<tracer::ScenePath>& rings, double s)
{
    const std::string d = tracer::svg_path_data(rings, true);
    const std::string w1 = tracer::format_number(2.4 * s), w2 = tracer::format_number(1.2 * s);
    return "\t<path d=\"" + d + "\" fill=\"#8091ff\" fill-opacity=\"0.38\" stroke=\"#ffffff\" stroke-width=\"" + w1
           + "\" stroke-linejoin=\"round\"/><path d=\"" + d + "\" fill=\"none\" stroke=\"#8091ff\" stroke-width=\"" + w2
           + "\" stroke-linejoin=\"round\"/>";
}

namespace {

// The rest of a rebuild once the design is prepared: the preview's drawings, the
// prepared scene in place, the background texts, then the cut preview.
void finish_rebuild(const DocumentContext& ctx, const std::shared_ptr<MainWindow>& window, PreparedDesign built,
                    std::optional<ArtworkDesignInputs> made_of = std::nullopt)
{
    if (!built.log.empty())
        append_log(ctx.app, built.log, ctx.environment());
    // Nothing of a design whose outline could not be made is put in place: the
    // record, preview and cut stay as they were (none, after an opening).
    if (!built.outline_error.empty()) {
        append_log(ctx.app, "[vector] the cut line could not be made: " + built.outline_error, ctx.environment());
        show_error_card(ctx.app.ui_thread, ctx.app.window, "Cut line failed",
                        "The cut line couldn't be made: " + built.outline_error + ". No cut is offered for this design.",
                        "The artwork may hold a shape too large or malformed to outline; fix it in your design "
                        "program and open the file again.");
        return;
    }

    if (!built.shared || !built.drawing)
        draw_prepared_design(built);
    auto prepared = std::move(built.shared);
    std::optional<KeptArtworkFacts> kept_facts = std::move(built.kept_facts);
    std::optional<Pixmap> raster_preview = std::move(built.raster_preview);
    const auto drawing = std::move(built.drawing);
    if (!drawing) {
        show_error_card(ctx.app.ui_thread, ctx.app.window, "Tracing failed", "The traced SVG could not be parsed.",
                        built.drawing_error);
        return;
    }
    {
        auto drawings = ctx.drawings->borrow_mut();
        // Stretched over the source's size, as the raster pane shows it.
        std::shared_ptr<const PreviewDrawing> raster_drawing;
        if (raster_preview && drawings->source_image)
            raster_drawing = make_pixmap_drawing(*raster_preview, drawings->source_image->width,
                                                 drawings->source_image->height);
        // The old drawing and its scene go on the releasing thread, not in this frame.
        release_later(std::exchange(drawings->preview_tree, drawing));
        // The vector pane's changed tiles are drawn while the rest of the rebuild runs.
        if (!raster_drawing)
            drawings->vector_pane_cache->draw_ahead(drawings->preview_tree);
        drawings->raster_preview = std::move(raster_preview);
        release_later(std::exchange(drawings->raster_drawing, std::move(raster_drawing)));
    }
    ctx.app.preview->borrow_mut()->overlays_shown = false;
    bool has_picks = false;
    {
        auto doc = ctx.document->borrow_mut();
        release_later(std::exchange(doc->prepared, std::move(prepared)));
        doc->prepared_from = std::move(made_of);
        // Found by the view refresh as its own, when they are of this design and
        // of the artwork open.
        if (kept_facts)
            doc->kept_artwork_facts = std::move(kept_facts);
        has_picks = !ctx.app.state->borrow()->background_picks.empty();
    }
    window->set_bg_notice_text(q(built.note));
    window->set_has_picked_shape(built.selection.has_value());
    if (built.selection) {
        window->set_picked_shape_color(
            Rgba{built.selection->colour.red, built.selection->colour.green, built.selection->colour.blue, 255});
        window->set_picked_shape_removed(built.selection->removed);
    }
    window->set_bg_has_picks(has_picks);
    refresh_cut_preview(ctx);
}

// A design of many shapes, made from a trace or opened: its outlines take seconds.
// A trace's (a photo's thousands of regions) moves where the window keeps long work
// off its thread: building its scene and drawing held the window 200-300 ms.
bool many_shapes(const DocumentContext& ctx)
{
    const auto doc = ctx.document->borrow();
    if (doc->artwork)
        return doc->artwork->objects.size() >= ctx.worker_rebuild_shapes;
    return ctx.long_work_on_workers && ctx.run_task && doc->trace_result
           && doc->trace_result->region_colours.size() >= ctx.worker_rebuild_shapes;
}

// Any opened artwork's design where the window asks for that, else one of many shapes.
bool prepared_on_worker(const DocumentContext& ctx)
{
    return (ctx.long_work_on_workers && ctx.run_task && ctx.document->borrow()->artwork) || many_shapes(ctx);
}

bool document_tasks_running(const DocumentContext& ctx)
{
    const auto doc = ctx.document->borrow();
    return doc->trace_job || doc->open_job;
}

// Starts the preparation asked for, from the window's and the state's settings
// as they are now.
void start_design_preparation(const DocumentContext& ctx, const MainWindow& window)
{
    std::shared_ptr<const tracer::import::ImportedArtwork> art;
    std::shared_ptr<const tracer::TraceResult> trace;
    std::shared_ptr<const OriginalPixels> original;
    std::vector<ShapePick> picks;
    std::optional<ScenePoint> selected;
    bool seamless = false;
    {
        const auto state = ctx.app.state->borrow();
        picks = state->background_picks;
        selected = state->selected_point;
        seamless = state->trace_seamless;
    }
    const bool bg_remove = window.get_bg_remove();
    const bool cut_enabled = window.get_cut_enabled();
    const bool pixel_output = window.get_pixel_output();
    auto channel = tracer::make_channel<RebuildMessage>();
    StopFlag stop = make_stop_flag();
    std::uint64_t job = 0;
    // The design in place, when a worker made it from this very artwork: what of
    // it the new inputs would make again (its outlines, shapes and drawing) is taken.
    std::shared_ptr<const PreparedScene> earlier;
    std::shared_ptr<const SceneDrawing> earlier_drawing;
    {
        auto doc = ctx.document->borrow_mut();
        doc->rebuild_requested = false;
        art = doc->artwork;
        if (art && doc->prepared && doc->prepared_from && doc->prepared_from->artwork == art) {
            earlier = doc->prepared;
            earlier_drawing = std::dynamic_pointer_cast<const SceneDrawing>(ctx.drawings->borrow()->preview_tree);
        }
        if (!art) {
            trace = doc->trace_result;
            if (pixel_output)
                original = doc->original_pixels;
        }
        if (!art && !trace)
            return;
        job = ++doc->rebuild_counter;
        std::optional<ArtworkDesignInputs> made_of;
        if (art)
            made_of = ArtworkDesignInputs{art, picks, selected, bg_remove, cut_enabled};
        doc->rebuild_job = RebuildJob{std::move(channel.receiver), job, stop, std::move(made_of)};
    }
    ctx.run_task([art = std::move(art), trace = std::move(trace), original = std::move(original),
                  picks = std::move(picks), selected, bg_remove, cut_enabled, seamless,
                  sender = std::move(channel.sender), stop, job, earlier = std::move(earlier),
                  earlier_drawing = std::move(earlier_drawing)] {
        // Anything that escapes ends the task without a message, which the pump
        // reads as a lost preparation.
        try {
            auto design = art ? build_from_artwork(*art, picks, selected, bg_remove, cut_enabled, *stop, nullptr,
                                                   earlier.get())
                              : build_from_trace(*trace, picks, selected, bg_remove, seamless, original.get());
            if (design && !stop->load(std::memory_order_relaxed))
                draw_prepared_design(*design, earlier_drawing, art);
            if (!stop->load(std::memory_order_relaxed))
                sender.send(RebuildMessage{job, std::move(design)});
        } catch (...) {
        }
    });
}

} // namespace

void draw_prepared_design(PreparedDesign& design, std::shared_ptr<const SceneDrawing> same_scene,
                          const std::shared_ptr<const tracer::import::ImportedArtwork>& artwork)
{
    if (!design.outline_error.empty())
        return; // nothing was made to draw
    if (!design.shared) {
        // The cut lines' key is hashed here, beside the drawing (on the worker for a
        // large design), and never changes after: the scene is shared read-only.
        auto shared = std::make_shared<PreparedScene>(std::move(design.prepared));
        shared->cut_outline_key.set(cut_outline_hash(shared->cut_outline.outers, shared->cut_outline.holes));
        design.shared = std::move(shared);
    }
    const tracer::Scene& scene = design.shared->scene;
    // Drawing every shape of a large page takes seconds and as much memory again:
    // a drawing of the very same shapes (one shared list) and layers serves as it is.
    const tracer::Scene* drawn = same_scene ? same_scene->whole_scene() : nullptr;
    if (drawn && drawn->shapes.shares_with(scene.shapes) && *drawn == scene) {
        design.drawing = std::move(same_scene);
    } else {
        // The panes draw the prepared scene itself: no SVG text in between.
        auto drawing = SceneDrawing::make(std::shared_ptr<const tracer::Scene>(design.shared, &scene));
        if (drawing)
            design.drawing = *drawing;
        else
            design.drawing_error = drawing.error().message;
    }
    const auto& shapes = design.shared->scene.shapes;
    if (!shapes.empty() && shapes.front().image && shapes.front().image->pixels)
        design.raster_preview = preview_of_raster(shapes.front());
    if (artwork)
        design.kept_facts = artwork_facts(design.shared, artwork);
}

bool design_preparation_pending(const DocumentState& doc)
{
    return doc.rebuild_requested || doc.rebuild_job || doc.vector_conversion_job || output_copy_pending(doc);
}

std::optional<PreparedDesign> prepare_opened_design(const tracer::import::ImportedArtwork& artwork,
                                                    const OpenDesign& settings, const std::atomic<bool>& stop,
                                                    const tracer::SceneShapes* page_shapes)
{
    return build_from_artwork(artwork, {}, std::nullopt, settings.bg_remove, settings.cut_enabled, stop, page_shapes);
}

void finish_prepared_design(const DocumentContext& ctx, PreparedDesign design)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    stop_design_preparation(ctx);
    finish_rebuild(ctx, window, std::move(design));
}

void await_prepared_design(const DocumentContext& ctx, PendingDesign pending, const OpenDesign& made_with)
{
    stop_design_preparation(ctx);
    {
        auto doc = ctx.document->borrow_mut();
        doc->rebuild_job = RebuildJob{std::move(pending.receiver), 0, std::move(pending.stop),
                                      ArtworkDesignInputs{doc->artwork, {}, std::nullopt, made_with.bg_remove,
                                                          made_with.cut_enabled}};
    }
    // The window says so as for any rebuild of a large design: the shown artwork
    // has no cut yet, and the busy sign tells why Next waits and offers to stop.
    if (many_shapes(ctx))
        if (const auto window = ctx.window_here())
            window->set_busy(true);
}

bool stop_design_preparation(const DocumentContext& ctx)
{
    auto doc = ctx.document->borrow_mut();
    // An output copy is left to land: it takes well under a second and is the
    // output of the design the preview shows.
    const bool pending = doc->rebuild_requested || doc->rebuild_job;
    doc->rebuild_requested = false;
    cancel_job(doc->rebuild_job);
    return pending;
}

void pump_design_preparation(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    std::optional<RebuildMessage> message;
    std::optional<ArtworkDesignInputs> made_of;
    bool lost = false;
    bool requested = false;
    {
        auto doc = ctx.document->borrow_mut();
        if (doc->rebuild_job) {
            auto received = doc->rebuild_job->receiver.try_recv();
            if (received.has_value()) {
                if (received.value->job == doc->rebuild_job->job) {
                    message = std::move(received.value);
                    made_of = std::move(doc->rebuild_job->made_of);
                }
                cancel_job(doc->rebuild_job);
            } else if (received.closed()) {
                lost = true;
                cancel_job(doc->rebuild_job);
            }
        }
        requested = doc->rebuild_requested && !doc->rebuild_job;
    }
    if (requested) {
        start_design_preparation(ctx, *window);
        return;
    }
    if (!message && !lost)
        return;
    if (!document_tasks_running(ctx))
        window->set_busy(false);
    if (lost) {
        append_log(ctx.app, "[vector] the design's preparation stopped unexpectedly", ctx.environment());
        show_status(ctx.app, "The design couldn't be prepared; the preview shows it as it was before.");
    } else if (message->design) {
        finish_rebuild(ctx, window, std::move(*message->design), std::move(made_of));
    }
}

void rebuild_scene_now(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    const bool bg_remove = window->get_bg_remove();
    // A preparation running for the very design asked for goes on, and a design
    // made on a worker from the same stands: preparing it again would only make
    // the same design later. The cut preview still follows the window's options.
    if (prepared_on_worker(ctx)) {
        bool running = false, made = false;
        {
            const auto state = ctx.app.state->borrow();
            const auto doc = ctx.document->borrow();
            if (doc->artwork && !doc->rebuild_requested) {
                const ArtworkDesignInputs asked{doc->artwork, state->background_picks, state->selected_point,
                                                bg_remove, window->get_cut_enabled()};
                running = doc->rebuild_job && doc->rebuild_job->made_of == asked;
                made = !doc->rebuild_job && doc->prepared && doc->prepared_from == asked;
            }
        }
        if (running) {
            if (many_shapes(ctx))
                window->set_busy(true);
            return;
        }
        if (made) {
            refresh_cut_preview(ctx);
            return;
        }
    }
    // This rebuild supersedes a preparation still asked for or running.
    if (stop_design_preparation(ctx) && !document_tasks_running(ctx))
        window->set_busy(false);
    const bool pixel_output = window->get_pixel_output();

    if (pixel_output && !ctx.document->borrow()->artwork && !ctx.document->borrow()->original_pixels) {
        std::shared_ptr<const tracer::RgbaRaster> source;
        {
            const auto drawings = ctx.drawings->borrow();
            if (drawings->source_image)
                source = drawings->source_image->source_image;
        }
        auto made = make_original_pixels(std::move(source));
        ctx.document->borrow_mut()->original_pixels = std::move(made);
    }

    std::optional<PreparedDesign> built;
    bool from_subject = false;
    {
        const auto doc = ctx.document->borrow();
        from_subject = !doc->artwork && bg_remove && doc->smart_select_subject;
    }
    if (from_subject) {
        SubjectInputs in;
        {
            const auto drawings = ctx.drawings->borrow();
            if (!drawings->source_image)
                return;
            in.page = {double(drawings->source_image->width), double(drawings->source_image->height)};
        }
        {
            const auto state = ctx.app.state->borrow();
            in.trace_generation = state->trace_generation;
            in.trace_seamless = state->trace_seamless;
        }
        in.trace = ctx.document->borrow()->trace_result;
        built = build_from_subject(ctx, in, pixel_output);
    } else if (prepared_on_worker(ctx)) {
        // Asked for here, started by the next result pump. A design of few shapes
        // lands within moments: the window stays free (its sliders live) while
        // exports wait for it.
        ctx.document->borrow_mut()->rebuild_requested = true;
        if (many_shapes(ctx))
            window->set_busy(true);
        return;
    } else {
        const auto state = ctx.app.state->borrow();
        const auto doc = ctx.document->borrow();
        static const std::atomic<bool> never{false};
        if (doc->artwork)
            built = build_from_artwork(*doc->artwork, state->background_picks, state->selected_point, bg_remove,
                                       window->get_cut_enabled(), never);
        else if (doc->trace_result)
            built = build_from_trace(*doc->trace_result, state->background_picks, state->selected_point, bg_remove,
                                     state->trace_seamless, pixel_output ? doc->original_pixels.get() : nullptr);
        else
            return;
    }
    if (!built)
        return;
    finish_rebuild(ctx, window, std::move(*built));
}

void refresh_cut_preview(const DocumentContext& ctx)
{
    refresh_view(ctx);
    // A large design's output is still being put together: redrawn when it lands.
    if (output_copy_pending(*ctx.document->borrow()))
        return;
    redraw_cut_preview(ctx);
}

void redraw_cut_preview(const DocumentContext& ctx, std::shared_ptr<const PreviewDrawing> drawn)
{
    std::vector<tracer::SceneShape> bleed;
    std::optional<std::vector<tracer::ScenePath>> trim;
    std::shared_ptr<const PreparedScene> prepared;
    {
        const auto doc = ctx.document->borrow();
        if (doc->output_scene) {
            bleed = doc->output_scene->scene.bleed;
            trim = doc->output_scene->scene.trim_path;
        }
        prepared = doc->prepared;
    }
    const bool overlays = trim.has_value() || !bleed.empty();
    if (!overlays && !ctx.app.preview->borrow()->overlays_shown)
        return;
    if (!prepared)
        return;
    // The prepared scene drawn with the output's bleed and trim, shared, not copied
    // (already drawn by the worker that copied a large output).
    std::shared_ptr<const PreviewDrawing> drawing = overlays ? std::move(drawn) : nullptr;
    if (!drawing)
        if (auto made = SceneDrawing::make(std::shared_ptr<const tracer::Scene>(prepared, &prepared->scene), {}, {},
                                           std::move(bleed), std::optional(std::move(trim))))
            drawing = *made;
    if (drawing) {
        auto drawings = ctx.drawings->borrow_mut();
        release_later(std::exchange(drawings->preview_tree, drawing));
        if (!(drawings->source_image && drawings->raster_preview))
            drawings->vector_pane_cache->draw_ahead(drawings->preview_tree);
        ctx.app.preview->borrow_mut()->overlays_shown = overlays;
    }
    std::uint32_t revision = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        revision = ++state->preview_revision;
    }
    if (auto window = ctx.window_here())
        window->set_render_revision(int(revision));
}

std::vector<std::uint32_t> shapes_at_point(const DocumentState& doc, const std::vector<std::uint8_t>& mask, double x,
                                           double y, bool same_colour)
{
    const auto removed = [&](std::size_t i) { return i < mask.size() && mask[i] == 1; };
    if (doc.artwork) {
        const auto& art = *doc.artwork;
        const auto expanded = tracer::import::expand_removal_mask(art.objects, mask);
        const auto out = [&](std::size_t i) { return (i < expanded.size() && expanded[i] == 1) || art.objects[i].non_printing; };
        std::optional<std::uint32_t> hit;
        for (std::size_t i = art.objects.size(); i-- > 0;)
            if (!out(i) && tracer::import::object_contains_point(art, std::uint32_t(i), x, y)) {
                hit = std::uint32_t(i);
                break;
            }
        if (!hit)
            return {};
        if (!same_colour)
            return {*hit};
        std::vector<std::uint32_t> all;
        const auto& h = art.objects[*hit];
        for (std::size_t i = 0; i < art.objects.size(); ++i)
            if (!out(i) && art.objects[i].paint == h.paint && art.objects[i].fill == h.fill)
                all.push_back(std::uint32_t(i));
        return all;
    }
    if (doc.trace_result) {
        const auto& r = *doc.trace_result;
        if (!(x >= 0 && y >= 0 && x < double(r.width) && y < double(r.height)))
            return {};
        const std::uint32_t region = r.labels[std::size_t(std::floor(y)) * r.width + std::size_t(std::floor(x))];
        if (removed(region))
            return {};
        if (!same_colour)
            return {region};
        std::vector<std::uint32_t> all;
        for (std::size_t i = 0; i < r.region_colours.size(); ++i)
            if (r.region_colours[i] == r.region_colours[region] && !removed(i))
                all.push_back(std::uint32_t(i));
        return all;
    }
    return {};
}

std::vector<NestedRings> nest_holes_in_outers(const std::vector<tracer::ScenePath>& outers,
                                              const std::vector<tracer::ScenePath>& holes)
{
    std::vector<NestedRings> out;
    std::vector<tracer::Polyline> flat;
    std::vector<double> areas;
    for (const auto& o : outers) {
        out.push_back({o, {}});
        flat.push_back(tracer::flatten_path(o, 0.1));
        areas.push_back(std::abs(tracer::ring_area(flat.back())));
    }
    for (const auto& hole : holes) {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < flat.size(); ++i)
            if (flat[i].size() >= 3 && contains(flat[i], hole.start) && (!best || areas[i] < areas[*best]))
                best = i;
        if (best)
            out[*best].holes.push_back(hole);
    }
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> cut_layer_path_counts(const std::vector<tracer::CutLayer>& layers)
{
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    for (const auto& layer : layers) {
        const std::string name = layer.stroke && layer.stroke->colour.is_spot() ? layer.stroke->colour.as_spot().name.str()
                                                                                : std::string("CutContour");
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
        if (it == counts.end())
            counts.emplace_back(name, layer.rings.size());
        else
            it->second += layer.rings.size();
    }
    return counts;
}

} // namespace kl
