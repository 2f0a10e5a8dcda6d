/*
 * Drives the job steps of the Wizard: a chosen job becomes window settings and a scene rebuild,
 * and the finished scene becomes a tinted preview, a text summary and a ready flag. The refresh
 * reads the output scene, packs the visible layers into one byte, takes a drawing that matches
 * that byte or builds one, then stores it and raises the preview revision. The SVG and the drawing
 * tree take their lines from the same list, so both show the same layers. Document, drawings and
 * app state are shared through short borrows, which end before a mutable borrow of the same state
 * is taken. Export has its own check, which applies the readiness rule to the scene held at that
 * moment.
 */
#include "document/wizard_flow.h"

#include "app/log_status.h"
#include "document/texts.h"
#include "document/vector_edit.h"
#include "document/scene_drawing.h"
#include "document/scene_rebuild.h"
#include "document/stacked_drawing.h"
#include "document/view_hints.h"
#include "tracer/number_format.h"
#include "tracer/svg_writer.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace kl {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Returns a reference, so the fallback is a static empty mask that outlives the call. Otherwise
// the reference points into doc.prepared and holds just as long as that object does.
const std::vector<std::uint8_t>& removal_mask_of(const DocumentState& doc)
{
    static const std::vector<std::uint8_t> none;
    return doc.prepared ? doc.prepared->removal_mask : none;
}

// The kept answer counts only if it was worked out from this very prepared design and this very
// artwork. Both are compared by identity through weak pointers, so replacing either one falls back
// to the full scan below.
bool file_brings_white(const DocumentState& doc)
{
    if (!doc.artwork)
        return false;
    // The view refresh works this out once per prepared design: a scan of every
    // object at each refresh held the window's thread.
    if (const auto& c = doc.kept_artwork_facts;
        c && doc.prepared && c->prepared.lock() == doc.prepared && c->artwork.lock() == doc.artwork)
        return c->white;
    return tracer::import::artwork_uses_spot_colour(*doc.artwork, removal_mask_of(doc), "RUR_White");
}

// The gloss flag splits the ink layers in two: nonzero is gloss, zero counts as white. A layer
// counts by being there, even with no shapes in it.
bool has_ink(const tracer::Scene& scene, bool gloss)
{
    return std::any_of(scene.ink_layers.begin(), scene.ink_layers.end(),
                       [&](const tracer::InkLayer& l) { return (l.gloss != 0) == gloss; });
}

// Before step 3 the layer switches of the window are ignored: the inks and bleed follow the job,
// and the printed and cut flags keep the defaults of WizardLayers. From step 3 on, all five come
// from the switches.
WizardLayers shown_layers(const MainWindow& w, int job)
{
    WizardLayers s;
    if (w.get_wizard_step() < 3) {
        const bool inks = job != wizard_job_cut_only;
        s.white = s.gloss = s.bleed = inks;
        return s;
    }
    s.printed = w.get_show_printed_layer();
    s.cut = w.get_show_cut_layer();
    s.white = w.get_show_white_layer();
    s.gloss = w.get_show_gloss_layer();
    s.bleed = w.get_show_bleed_layer();
    return s;
}

// The value is written without escaping, so it must hold no quote or markup character. The callers
// here pass numbers, path data and fixed colours.
std::string attr(const char* name, const std::string& value) { return std::string(" ") + name + "=\"" + value + "\""; }

} // namespace

namespace {

// One tinted line of the Wizard drawing over the design: a shown ink layer's
// shape or a cut line.
struct WizardLine {
    enum class Kind { white, gloss, cut, perforated };
    // A view into the scene's rings, not a copy: the scene must stay alive and unchanged while the
    // line is in use.
    std::span<const tracer::ScenePath> rings;
    bool close = true;
    Kind kind = Kind::cut;
};

// Inks come first and cut lines last, so cut lines are drawn on top. With cut_only the inks are
// dropped whatever the shown flags say.
std::vector<WizardLine> wizard_lines(const tracer::Scene& output, const WizardLayers& shown, bool cut_only)
{
    std::vector<WizardLine> lines;
    if (!cut_only)
        for (const auto& layer : output.ink_layers) {
            const bool gloss = layer.gloss != 0;
            if (!(gloss ? shown.gloss : shown.white))
                continue;
            // The rings of an ink shape stay together in one line, so that the even-odd fill can
            // leave its holes open.
            for (const auto& shape : layer.shapes)
                lines.push_back({shape.rings, true, gloss ? WizardLine::Kind::gloss : WizardLine::Kind::white});
        }
    if (shown.cut)
        for (const auto& layer : output.cut_layers) {
            // The spot colour test has to come before as_spot(), since a stroke may also hold
            // another kind of colour. Perforation is recognised by the exact spot name alone; any
            // other stroke, or none, is a plain cut.
            const bool perforated = layer.stroke && layer.stroke->colour.is_spot()
                                    && layer.stroke->colour.as_spot().name == "PerfCutContour";
            // Each cut ring becomes its own line through a one-element span on the ring inside the
            // layer. Taking the ring by value here would leave that span dangling.
            for (const auto& ring : layer.rings)
                lines.push_back({std::span(&ring, 1), !layer.open,
                                 perforated ? WizardLine::Kind::perforated : WizardLine::Kind::cut});
        }
    return lines;
}

// Shared by the SVG and the drawing tree, so bleed has the same tint in both.
constexpr tracer::RgbColour wizard_bleed_colour{243, 182, 92};

} // namespace

// Works on a changed copy of the scene for the printed part, and takes the lines from the
// untouched output. An empty string means that the scene could not be written or that no closing
// tag was found.
std::string wizard_preview_svg(const tracer::Scene& output, const WizardLayers& shown, bool cut_only)
{
    tracer::Scene drawing;
    // For a cut-only job just the page size and trim box are carried over. Shapes and bleed start
    // out empty, so the printed and bleed switches have nothing to show.
    if (cut_only) {
        drawing.page_size = output.page_size;
        drawing.trim_box = output.trim_box;
    } else {
        drawing = output;
    }
    // These layers are redrawn below as tinted lines; left in, they would be part of the written
    // scene as well.
    drawing.ink_layers.clear();
    drawing.cut_layers.clear();
    if (!shown.printed)
        drawing.shapes.clear();
    if (shown.bleed) {
        // Gradient and image are dropped along with the fill change, so the flat tint is the one
        // paint left on each piece.
        for (auto& piece : drawing.bleed) {
            piece.fill = tracer::SceneColour::rgb(wizard_bleed_colour.red, wizard_bleed_colour.green,
                                                  wizard_bleed_colour.blue);
            piece.gradient.reset();
            piece.image.reset();
        }
    } else {
        drawing.bleed.clear();
        drawing.bleed_sources.clear();
    }
    auto svg = tracer::write_scene_svg(drawing, false);
    if (!svg)
        return {};

    const double s = wizard_stroke_width(output.page_size);
    const std::string sw = tracer::format_number(s);
    std::string lines;
    for (const WizardLine& line : wizard_lines(output, shown, cut_only)) {
        const std::string d = tracer::svg_path_data(line.rings, line.close);
        switch (line.kind) {
        case WizardLine::Kind::white:
        case WizardLine::Kind::gloss: {
            const std::string tint = line.kind == WizardLine::Kind::gloss ? "#3cc8ff" : "#6fb6ff";
            lines += "\t<path" + attr("d", d) + attr("fill", tint) + attr("fill-opacity", "0.38")
                     + attr("fill-rule", "evenodd") + attr("stroke", tint) + attr("stroke-width", sw) + "/>\n";
            break;
        }
        case WizardLine::Kind::cut:
        case WizardLine::Kind::perforated: {
            // Dash and gap grow with the stroke: at a width of 2 they are 8 and 5, so the pattern
            // looks alike on small and large pages.
            const std::string stroke = line.kind == WizardLine::Kind::perforated
                                           ? attr("stroke", "#ff7800")
                                                 + attr("stroke-dasharray", tracer::format_number(4 * s) + " "
                                                                                + tracer::format_number(2.5 * s))
                                           : attr("stroke", "#ec008c");
            lines += "\t<path" + attr("d", d) + attr("fill", "none") + stroke + attr("stroke-width", sw)
                     + attr("stroke-linejoin", "round") + "/>\n";
            break;
        }
        }
    }
    // The lines go in just before the last closing tag, which keeps them inside the root element
    // and above everything written before them.
    const auto end = svg->rfind("</svg>");
    if (end == std::string::npos)
        return {};
    svg->insert(end, lines);
    return std::move(*svg);
}

namespace {

// `design` when it draws just what the Wizard draws of `output` under its lines:
// the same shapes (shared, nothing added) with the same trim, and neither bleed
// nor cut lines of its own or, shown, of the output's. The output's page may be
// larger (grown round its cut line), unless runs of the design are drawn over
// its own page's box alone.
std::shared_ptr<const SceneDrawing> wizard_artwork_drawing(const std::shared_ptr<const PreviewDrawing>& design,
                                                           const tracer::Scene& output, const WizardLayers& shown,
                                                           bool cut_only)
{
    // The cast gives null for a null design and for a drawing of another type, and base then stays
    // null too. The base test stands first in the condition below, so nothing is read through it
    // in that case.
    auto drawing = std::dynamic_pointer_cast<const SceneDrawing>(design);
    const tracer::Scene* base = drawing ? drawing->whole_scene() : nullptr;
    const bool same = base && shown.printed && !cut_only && base->shapes.shares_with(output.shapes)
                      && base->bleed.empty() && base->cut_layers.empty() && (!shown.bleed || output.bleed.empty())
                      && base->trim_path == output.trim_path && base->seam_stroke_width == output.seam_stroke_width
                      && ((base->trim_box == output.trim_box && base->page_size == output.page_size)
                          || !drawing->composes_runs());
    return same ? drawing : nullptr;
}

} // namespace

// Gives the drawing-tree counterpart of wizard_preview_svg; tints, opacity, dashes and joins are
// repeated here as numbers, so a change to one needs the same change in the other. Null comes back
// for a null output or when the scene drawing can't be made.
std::shared_ptr<const PreviewDrawing> wizard_preview_drawing(std::shared_ptr<const tracer::Scene> output,
                                                             const WizardLayers& shown, bool cut_only,
                                                             std::shared_ptr<const PreviewDrawing> design)
{
    if (!output)
        return nullptr;
    const double s = wizard_stroke_width(output->page_size);
    std::vector<DrawingMark> marks;
    for (const WizardLine& line : wizard_lines(*output, shown, cut_only)) {
        DrawingMark mark;
        // Copies the rings, because the marks are handed to a drawing that outlives the spans in
        // this list.
        mark.rings.assign(line.rings.begin(), line.rings.end());
        mark.close = line.close;
        mark.stroke_width = s;
        switch (line.kind) {
        case WizardLine::Kind::white:
        case WizardLine::Kind::gloss: {
            const std::array<double, 4> tint = line.kind == WizardLine::Kind::gloss
                                                   ? std::array{0x3c / 255.0, 0xc8 / 255.0, 1.0, 1.0}
                                                   : std::array{0x6f / 255.0, 0xb6 / 255.0, 1.0, 1.0};
            // The inside is see-through at 0.38 while the outline keeps full opacity, so the
            // artwork shows through and the edge stays clear.
            mark.fill = std::array{tint[0], tint[1], tint[2], 0.38};
            mark.even_odd = true;
            mark.stroke = tint;
            break;
        }
        case WizardLine::Kind::cut:
            mark.stroke = std::array{0xec / 255.0, 0.0, 0x8c / 255.0, 1.0};
            mark.round_join = true;
            break;
        case WizardLine::Kind::perforated:
            mark.stroke = std::array{1.0, 0x78 / 255.0, 0.0, 1.0};
            mark.round_join = true;
            mark.dashes = {4 * s, 2.5 * s};
            break;
        }
        marks.push_back(std::move(mark));
    }
    // When the design's own drawing already shows the right artwork it is reused as the lower
    // part, and the new drawing holds nothing but the marks. This must be decided before output is
    // moved from.
    if (auto under = wizard_artwork_drawing(design, *output, shown, cut_only)) {
        auto lines = SceneDrawing::make(std::move(output), DrawingLayers{.artwork = false, .bleed = false, .cut = false},
                                        std::move(marks));
        return lines ? std::make_shared<const StackedDrawing>(std::move(under), *lines) : nullptr;
    }
    // The scene's own cut layers stay off here because the marks already draw them.
    DrawingLayers layers;
    layers.artwork = shown.printed && !cut_only;
    layers.bleed = shown.bleed && !cut_only;
    layers.cut = false;
    layers.bleed_colour = wizard_bleed_colour;
    auto drawing = SceneDrawing::make(std::move(output), layers, std::move(marks));
    return drawing ? std::shared_ptr<const PreviewDrawing>(*drawing) : nullptr;
}

namespace {

// Turns scene pixels into millimetres with one decimal: at k = 1, 192 px gives 192 * 25.4 / 96 =
// 50.8. k must not be zero.
std::string mm_text(double px, double k) { return fixed_text(px * 25.4 / 96 / k, 1); }

// Holds borrowed pointers, so the caller keeps the borrows open until the summary is built.
// output, doc and state must be set; source may stay null.
struct SummaryFacts {
    const tracer::Scene* output = nullptr;
    const DocumentState* doc = nullptr;
    const AppState* state = nullptr;
    const SourceImage* source = nullptr;
    int job = wizard_job_none;
    // white means that the output scene has its own white layer, file_white that the artwork
    // brings one. Both can be true at once.
    bool white = false, file_white = false, gloss = false, bleed = false;
    double cut_bleed_mm = 0;
};

std::string wizard_summary(const SummaryFacts& f)
{
    const auto& scene = *f.output;
    double w = scene.page_size.width, h = scene.page_size.height;
    // The trim box, when there is one, gives the finished size; the page may be larger than that.
    if (scene.trim_box) {
        w = scene.trim_box->max.x - scene.trim_box->min.x;
        h = scene.trim_box->max.y - scene.trim_box->min.y;
    }
    // The source's ppi scales pixels to real size: at 192 ppi k is 2, so 384 px is reported as
    // 50.8 mm. Without a source, 96 px count as one inch.
    const double k = f.source ? f.source->ppi / 96 : 1;
    std::uint64_t cuts = 0;
    // Counts rings, not layers: one layer with three closed outlines adds three cut lines.
    for (const auto& layer : scene.cut_layers)
        cuts += layer.rings.size();
    std::string text = mm_text(w, k) + " \u00d7 " + mm_text(h, k) + " mm \u00b7 " + cut_line_count_text(cuts);
    if (f.state->prepared_uses_file_cut_lines)
        text += " (the file's own, as drawn)";
    // Leaves early, so a cut-only summary has none of the ink, background, bleed or annotation
    // notes below.
    if (f.job == wizard_job_cut_only)
        return text + "\nCutting paths only; no printed artwork or ink.";

    // An added white layer takes precedence, so white is mentioned once even if the file has its
    // own too.
    if (f.white)
        text += " \u00b7 white ink";
    else if (f.file_white)
        text += " \u00b7 the file's white ink";
    if (f.gloss)
        text += " \u00b7 gloss";
    if (f.bleed)
        text += " \u00b7 bleed";

    const auto& doc = *f.doc;
    if (const auto& p = doc.prepared) {
        // At most one background note is added. The tests run in this order, so a full-bleed
        // background or a single-shape page hides the note about a removed background.
        if (p->bleed_background)
            text += "\nThe full-bleed background runs past the trim box, so it prints with its bleed and the cut "
                    "line follows the trim.";
        else if (p->single_shape_page)
            text += "\nThe artwork is one shape that fills the page, so the cut line goes round it.";
        else if (p->background_colour) {
            // The transparent wording needs both a traced artwork and a source image with
            // see-through pixels. Otherwise the background is named: a value starting with '#' is
            // written as "coloured", anything else is put into the sentence as it is.
            const bool from_trace = doc.artwork && doc.artwork->kind == tracer::import::ArtworkKind::Traced;
            const bool transparent = f.source && f.source->source_image && has_transparent_pixel(*f.source->source_image);
            if (from_trace && transparent)
                text += "\nThe image's transparent area is left out: only the artwork prints and is cut.";
            else
                text += "\nThe full-page "
                        + (p->background_colour->starts_with('#') ? std::string("coloured") : *p->background_colour)
                        + " background is removed: only the shapes on it print and are cut. To print it, choose More "
                          "options, then Open full controls, and turn off Remove the background.";
        }
    }
    // The added bleed width is passed as 0 when the output has no bleed, so the setting alone
    // doesn't make the note claim any.
    if (f.state->file_bleed_found)
        text += "\n"
                + pdf_bleed_note(f.state->file_bleed_mm, f.bleed, f.bleed ? f.cut_bleed_mm : 0,
                                 scene.trim_box.has_value(), "Set Extra colour beyond the cut to 0");
    // Shown just when the white comes from the file and the output has no layer of its own, since
    // "none is added" would be false otherwise.
    if (!f.white && f.file_white && f.job == wizard_job_print_white_cut)
        text += "\nThis file already has white ink (RUR_White), so that white prints as it is and none is added.";
    if (doc.artwork && doc.artwork->annotations > 0)
        text += "\nThis PDF has printing stamps or markup (annotations) that the preview doesn't show. The PDF keeps "
                "them, so the RIP may print them as they are, without cut, white or bleed. Flatten them into the "
                "artwork first if they belong to the sticker.";
    return text;
}

} // namespace

void install_wizard_steps(DocumentSteps& steps)
{
    steps.refresh_wizard_steps = refresh_wizard_steps_now;
    steps.reset_wizard_state = reset_wizard_state_now;
}

// No artwork counts as traced. Otherwise one remaining object that isn't a traced image is enough
// for false, and so is having no remaining object at all, unless the artwork kind itself is
// Traced.
bool design_is_traced(const DocumentState& doc)
{
    if (!doc.artwork)
        return true;
    const auto& art = *doc.artwork;
    if (art.kind == tracer::import::ArtworkKind::Traced)
        return true;
    bool any = false;
    for (const auto& o : art.objects) {
        if (o.removed)
            continue;
        if (o.kind != tracer::import::ObjectKind::TracedImage)
            return false;
        any = true;
    }
    return any;
}

// Takes the smaller of the pixel count and the whole four-byte groups in the data, so a short
// buffer is not read past its end. Alpha of 127 counts as transparent, 128 does not.
bool has_transparent_pixel(const tracer::RgbaRaster& image)
{
    const std::size_t n = std::min(image.pixel_count(), image.data.size() / 4);
    for (std::size_t i = 0; i < n; ++i)
        if (image.data[i * 4 + 3] < 128)
            return true;
    return false;
}

// A cut layer is required for every job. The white job also needs white ink, either in the output
// or from the file; the artwork is looked at last because that can mean a scan.
bool outline_ready(const MainWindow& window, const DocumentState& doc, const tracer::Scene& output)
{
    if (output.cut_layers.empty())
        return false;
    return window.get_wizard_job_type() != wizard_job_print_white_cut || has_ink(output, false)
           || file_brings_white(doc);
}

// Follows the longer side so lines stay visible on large pages: 1500 gives 2, while 300 would give
// 0.4 and is raised to 0.6.
double wizard_stroke_width(const tracer::PageSize& page)
{
    return std::max(std::max(page.width, page.height) / 750, 0.6);
}

namespace {

// Busy only preparing the design of the settings before (on a worker, for a large
// design): the job's own rebuild supersedes that, so a choice made meanwhile stands.
// An opening or a trace replaces the result itself, and a choice waits for it.
bool busy_with_the_result(const DocumentContext& ctx, const MainWindow& window)
{
    if (!window.get_busy())
        return false;
    const auto doc = ctx.document->borrow();
    // While the window is busy, pending preparation is the one reason that lets a choice through,
    // and an opening or a trace still blocks it.
    return doc->open_job || doc->trace_job || !design_preparation_pending(*doc);
}

} // namespace

// Writes the settings for the job into the window and then rebuilds the scene from them, so the
// settings must all be in place before the conversion or rebuild starts.
void apply_wizard_job(const DocumentContext& ctx, std::uint32_t job)
{
    const auto window = ctx.window_here();
    // Picking the job already chosen does nothing, which spares the settings and a rebuild. The
    // range test comes before the casts to int.
    if (!window || job > 2 || busy_with_the_result(ctx, *window) || !window->get_result_ready()
        || int(job) == window->get_wizard_job_type())
        return;
    // Read before the new job is stored, because the first-choice test below depends on the old
    // value.
    const int previous = window->get_wizard_job_type();
    window->set_wizard_job_type(int(job));
    window->set_saved_file_text({});

    // These settings are reset at each change of job, so ink or editing choices made under the
    // previous job don't carry over.
    window->set_cut_type(1);
    window->set_cut_enabled(true);
    window->set_ink_white(job == wizard_job_print_white_cut);
    window->set_ink_white_scope(0);
    window->set_ink_gloss(false);
    window->set_ink_pick_mode(0);
    window->set_cut_editing(false);

    // Cut defaults are set on the first choice alone; switching from one job to another keeps the
    // offset, smoothing and bleed the user has set since.
    if (previous == wizard_job_none) {
        const bool traced = design_is_traced(*ctx.document->borrow());
        // Background removal starts off when the file's own cut lines are found and in use, and on
        // otherwise.
        window->set_bg_remove(!(window->get_file_cut_lines_found() && window->get_use_file_cut_lines()));
        window->set_cut_offset_mm(traced ? -1.0f : 0.0f);
        window->set_cut_smooth_mm(traced ? 3.0f : 0.0f);
        window->set_cut_corner(0);
        window->set_cut_mode(0);
        window->set_cut_holes(false);
        window->set_ai_fill_pct(3.0f);
        window->set_cut_bleed_mm(0.0f);
        window->set_cut_trim(false);
    }

    // Conversion is skipped if the design is already vector, is kept as pixels, or has a
    // smart-select subject.
    if (!window->get_vector_mode() && !window->get_pixel_output() && !window->get_smart_select_subject_set())
        edit_as_vector(ctx);
    // A conversion on a worker rebuilds when it lands, with the settings above.
    if (!ctx.document->borrow()->vector_conversion_job)
        rebuild_scene(ctx);
}

// Brings the Wizard's flags, check text, notes and preview into line with the current output
// scene. Does nothing outside Wizard mode.
void refresh_wizard_steps_now(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window || !window->get_wizard_mode())
        return;

    std::shared_ptr<const tracer::Scene> output;
    bool traced = false, file_white = false, preparing = false;
    {
        // Everything needed is read under one borrow, and the shared pointer keeps the scene alive
        // after the borrow ends.
        const auto doc = ctx.document->borrow();
        traced = design_is_traced(*doc);
        file_white = file_brings_white(*doc);
        preparing = design_preparation_pending(*doc);
        output = doc->output_scene.scene();
    }
    window->set_wizard_traced_design(traced);
    // With no output the step is marked not ready and the rest is left alone, so the earlier notes
    // and preview stay until a scene arrives.
    if (!output) {
        window->set_wizard_step_ready(false);
        return;
    }

    const bool white = has_ink(*output, false);
    const bool gloss = has_ink(*output, true);
    const bool cut = !output->cut_layers.empty();
    const bool bleed = !output->bleed.empty();
    window->set_wizard_has_white(white || file_white);
    window->set_wizard_has_gloss(gloss);
    window->set_wizard_has_cut(cut);
    window->set_wizard_has_bleed(bleed);

    const int job = window->get_wizard_job_type();
    if (cut) {
        // Same rule as outline_ready, worked out from the values already read; the two must change
        // together, or the step and the export would disagree.
        const bool ok = job != wizard_job_print_white_cut || white || file_white;
        window->set_wizard_step_ready(ok);
        window->set_wizard_check_text(ok ? QString() : QString("This job needs a white ink layer. Enable White "
                                                               "underprint in Advanced or choose Print & Cut."));
    } else {
        // The design still being prepared has its cut line to come.
        window->set_wizard_step_ready(false);
        window->set_wizard_check_text(
            job < 0 || preparing ? QString()
                    : QString("No cut line remains. Move the cut line offset towards 0 mm, or choose More options, "
                              "then Open full controls, to restore deleted cut lines or shapes left out of the cut."));
    }

    // Drawn by the worker that copied a large output, when it drew what is shown now.
    const std::uint8_t choice = *wizard_drawing_choice(*window);
    std::shared_ptr<const PreviewDrawing> tree;
    {
        // A ready-made drawing is taken only if its byte equals the current one; a layer switched
        // since then makes it stale and a new one is built.
        const auto doc = ctx.document->borrow();
        if (doc->output_scene && doc->output_scene->wizard_drawing && doc->output_scene->wizard_choice == choice)
            tree = doc->output_scene->wizard_drawing;
    }
    if (!tree)
        tree = wizard_choice_drawing(output, choice, ctx.drawings->borrow()->preview_tree);

    std::string notes;
    {
        // These borrows last to the end of the block because the facts point into them. The one on
        // drawings must be gone before the mutable borrow that follows.
        const auto doc = ctx.document->borrow();
        const auto state = ctx.app.state->borrow();
        const auto drawings = ctx.drawings->borrow();
        SummaryFacts facts;
        facts.output = &*output;
        facts.doc = &*doc;
        facts.state = &*state;
        facts.source = drawings->source_image ? &*drawings->source_image : nullptr;
        facts.job = job;
        facts.white = white;
        facts.file_white = file_white;
        facts.gloss = gloss;
        facts.bleed = bleed;
        facts.cut_bleed_mm = window->get_cut_bleed_mm();
        notes = wizard_summary(facts);
    }
    ctx.drawings->borrow_mut()->wizard_tree = std::move(tree);
    window->set_wizard_notes_text(q(notes));
    // Raised on each full refresh, even if the notes are unchanged, and after the tree is stored,
    // so whoever reacts to the new number finds the new drawing.
    window->set_wizard_preview_revision(window->get_wizard_preview_revision() + 1);
}

// Packs what the preview shows into one byte, so that two drawings can be compared cheaply.
// Printed, cut and white give 1 + 2 + 4 = 7; a cut-only job showing its cut line alone gives 2 +
// 32 = 34. The cut-only bit stays clear before step 3.
std::optional<std::uint8_t> wizard_drawing_choice(const MainWindow& window)
{
    if (!window.get_wizard_mode())
        return std::nullopt;
    const int job = window.get_wizard_job_type();
    const WizardLayers shown = shown_layers(window, job);
    const bool cut_only = job == wizard_job_cut_only && window.get_wizard_step() >= 3;
    return std::uint8_t(shown.printed | shown.cut << 1 | shown.white << 2 | shown.gloss << 3 | shown.bleed << 4
                        | cut_only << 5);
}

// Unpacks the byte with the same bits as wizard_drawing_choice: 34 becomes cut shown plus
// cut_only. It needs no window, since the byte holds all the view choices.
std::shared_ptr<const PreviewDrawing> wizard_choice_drawing(std::shared_ptr<const tracer::Scene> output,
                                                            std::uint8_t choice,
                                                            std::shared_ptr<const PreviewDrawing> design)
{
    WizardLayers shown;
    shown.printed = choice & 1;
    shown.cut = choice & 2;
    shown.white = choice & 4;
    shown.gloss = choice & 8;
    shown.bleed = choice & 16;
    return wizard_preview_drawing(std::move(output), shown, (choice & 32) != 0, std::move(design));
}

// Work in progress, a pending retrace or an active smart selection refuses without a message. A
// missing job, a missing scene or an outline that isn't ready refuses with a status line.
bool check_wizard_export(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return false;
    if (window->get_busy() || ctx.app.state->borrow()->retrace_deadline || window->get_smart_select_active()
        || window->get_smart_select_busy())
        return false;
    bool ready = false;
    if (window->get_wizard_job_type() >= 0) {
        // The readiness is worked out on the current scene and not read from the window's step
        // flag, which may date from an earlier refresh.
        const auto doc = ctx.document->borrow();
        ready = doc->output_scene && outline_ready(*window, *doc, doc->output_scene->scene);
    }
    if (!ready)
        show_status(ctx.app, "Choose a job and check the outline in Prepare before exporting.");
    return ready;
}

// The stored drawing is dropped first, so it is released even when the window is already gone.
void reset_wizard_state_now(const DocumentContext& ctx)
{
    ctx.drawings->borrow_mut()->wizard_tree.reset();
    const auto window = ctx.window_here();
    if (!window)
        return;
    window->set_wizard_step(0);
    window->set_wizard_job_type(wizard_job_none);
    window->set_wizard_step_ready(false);
    window->set_saved_file_text({});
    window->set_wizard_check_text({});
    window->set_wizard_notes_text({});
    // All layers are switched on again, so a layer hidden for one design isn't hidden in the next.
    window->set_show_printed_layer(true);
    window->set_show_bleed_layer(true);
    window->set_show_cut_layer(true);
    window->set_show_gloss_layer(true);
    window->set_show_white_layer(true);
}

// Undoes the preview's fit, zoom and pan to turn a view position into image coordinates. With an
// 872 x 672 view, scale and zoom 1, no pan and a 400 x 300 image, fit is 2 and the origin is (36,
// 36), so (136, 86) becomes (50, 25). iw, ih and zoom must be above zero. The result isn't
// clamped: a position left of the image gives a negative x.
tracer::Point preview_point_to_image(const PreviewView& view, float iw, float ih, float cx, float cy)
{
    const float m = float(view.scale);
    const float pw = float(view.width), ph = float(view.height);
    // The floor of 16 keeps the fit positive when the view is smaller than its margins, so the
    // division at the end still works.
    const float aw = std::max(pw - 72.0f * m, 16.0f);
    const float ah = std::max(ph - 72.0f * m, 16.0f);
    const float fit = std::min(aw / iw, ah / ih) * float(view.zoom);
    const float ox = pw / 2 + float(view.pan_x) - iw * fit / 2;
    const float oy = ph / 2 + float(view.pan_y) - ih * fit / 2;
    return {double((cx - ox) / fit), double((cy - oy) / fit)};
}

} // namespace kl
