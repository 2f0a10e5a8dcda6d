// Nest design preparation. Every cut path counts as closed and is filled (the
// implicit-closing model); only paths that enclose nothing, or whose line
// strays outside what they enclose, have their line reserved as a stroke.
// Artwork adds its fills, strokes and images, cut to its clips; the union is
// grown by the cut lines' own reserve, holes are dropped, and an outline too
// detailed to place shape by shape falls back to its bounded hull. The
// prepared PDF must then agree with the artwork: one page of the same size,
// no page scaling, no printing annotations, no layers left.
#include "tracer/nest/prepare.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <limits>

#include "tracer/flatten.h"
#include "tracer/import/pdf_values.h"
#include "tracer/nest/footprint.h"
#include "tracer/nest/pdf_checks.h"
#include "tracer/nest/services.h"
#include "tracer/nest/source_page.h"

namespace tracer {
namespace {

// This note and kStrokeNote are alternatives for the start of the text. The ones that begin with a
// space are appended after either of them.
const char* const kBaseNote =
    "Holes and unusual curve bounds reserved; implicit closing follows Kestraline's closed-path model.";
const char* const kStrokeNote = "Stroked artwork reserves its stroke at the miter limit; holes reserved.";
const char* const kTextNote =
    " This design has live text, so its whole page is reserved. Convert the text to outlines for a tighter fit.";
const char* const kHullNote =
    " This design's outline is too detailed to nest shape by shape, so it is nested by its outer hull.";
const char* const kRotateNote = " This PDF page is set to display rotated; Varov Azar places it as Kestraline shows it.";
const char* const kAnnotNote =
    " This PDF has links or comments (annotations); like Kestraline's preview, the nested copies leave them out.";
const char* const kEmpty = "Empty production footprint";
const char* const kDimensions =
    "Prepared PDF dimensions disagree with the artwork. Re-prepare the source before nesting.";

// In px at 96 to the inch: 20000 / 96 * 25.4 mm is about 5.29 m, the figure quoted in the error
// message. Change both together.
constexpr double kMaxSide = 20000.0;

// Accepts negative values, so callers take the absolute value before halving a width. It also
// checks the entries of an image matrix.
bool width_ok(double w) { return std::isfinite(w) && std::fabs(w) <= kNestMaxCoordinate; }

// An empty side gives an empty result, so a clip that encloses nothing removes the whole piece.
Outline intersect(const Outline& a, const Outline& b)
{
    if (a.empty() || b.empty())
        return {};
    auto r = polygon_intersection(rings_of(a), rings_of(b), FillRule::NonZero);
    return r ? std::move(*r) : Outline{};
}

// Open: encloses nothing, or its line strays outside what it encloses.
Result<bool> path_is_open(const ScenePath& path)
{
    const Outline fill = TRY(check_path_complexity({path}));
    if (fill.empty())
        return true;
    const Polyline line = flatten_path(path, kFlattenOutline);
    if (line.size() < 2)
        return false;
    // Lays a very thin band along the line and takes the slightly grown fill away from it. What
    // remains is line outside the enclosed area, such as a tail that runs out and back on itself.
    const Outline band = stroke_closed_ring(line, 0.01, 0.0);
    const Outline grown = offset_outline(fill, 0.04);
    if (band.empty())
        return false;
    auto rest = polygon_difference(rings_of(band), rings_of(grown), FillRule::NonZero);
    // The small area threshold keeps slivers from counting as a stray line. A difference that
    // can't be computed counts as closed.
    return rest && outline_area(*rest) > 0.0004;
}

// Fills the paths of all cut layers together, then adds strokes for the open paths, layer by
// layer, because width and join belong to the layer.
Result<Outline> cut_outline(const Scene& scene)
{
    std::vector<ScenePath> all;
    for (const CutLayer& layer : scene.cut_layers)
        all.insert(all.end(), layer.rings.begin(), layer.rings.end());
    Outline c = TRY(check_path_complexity(all));
    // Tested before any stroke is added: open lines alone can't make a design valid, however wide
    // they are.
    if (c.empty())
        return fail("This design's cut lines don't enclose it. Varov Azar needs at least one closed cut line around "
                    "the design.");
    for (const CutLayer& layer : scene.cut_layers) {
        std::vector<ScenePath> open;
        for (const ScenePath& path : layer.rings)
            if (TRY(path_is_open(path)))
                open.push_back(path);
        if (open.empty())
            continue;
        double h = 1.0 / 6.0;
        bool miter = false;
        if (layer.stroke) {
            if (!width_ok(layer.stroke->width))
                return fail("Invalid cut line stroke width");
            h = std::fabs(layer.stroke->width) / 2.0;
            miter = !layer.stroke->round_join;
        }
        c = union_outlines(c, TRY(stroke_footprint(open, h, miter)));
    }
    return c;
}

// The order matters: fill, image and stroke are joined first and cut afterwards, so a stroke or
// image reaching past the clip or trim reserves nothing there.
Result<Outline> shape_piece(const SceneShape& shape, const std::optional<Outline>& trim, std::string& notes)
{
    Outline f = TRY(check_path_complexity(shape.rings));
    if (shape.image) {
        const Affine& m = shape.image->transform;
        for (const double v : m)
            if (!width_ok(v))
                return fail("Invalid image placement");
        const double w = shape.image->width;
        const double h = shape.image->height;
        const auto [a, b, c, d, e, g] = m;
        // The image's corners through its matrix, with g standing for the last entry because f is
        // the outline. For a = 2, d = 3, b = c = 0, e = 10, g = 20 and an image of 4 by 5, the
        // corners are (10,20), (18,20), (18,35) and (10,35).
        const Polyline quad{{e, g}, {e + a * w, g + b * w}, {e + a * w + c * h, g + b * w + d * h}, {e + c * h, g + d * h}};
        f = union_outlines(f, clean_outline({quad}));
    }
    if (shape.stroke) {
        if (!width_ok(shape.stroke->width))
            return fail("Invalid artwork stroke width");
        f = union_outlines(f, TRY(stroke_footprint(shape.rings, std::fabs(shape.stroke->width) / 2.0,
                                                   !shape.stroke->round_join)));
        // Replaces the text instead of adding to it, so every shape has to be handled before the
        // first note is appended.
        notes = kStrokeNote;
    }
    // A clip that is absent leaves the piece alone; one that is present but empty removes it.
    if (shape.clip)
        f = intersect(f, TRY(check_path_complexity(*shape.clip)));
    if (trim)
        f = intersect(f, *trim);
    return f;
}

std::size_t points_of(const Outline& o)
{
    std::size_t n = 0;
    for (const Polygon& s : o)
        for (const Polyline& c : s)
            n += c.size();
    return n;
}

// Reads the page without changing it and only appends to notes. The second try block is needed
// because qpdf resolves objects lazily, so a damaged object can still throw after the file has
// been opened.
Result<void> check_pdf(const std::string& bytes, const Scene& scene, std::string& notes)
{
    QPDF pdf;
    try {
        // Has to be set before parsing, which is when most warnings arise.
        pdf.setSuppressWarnings(true);
        // qpdf reads from this buffer without copying it, so bytes must outlive pdf.
        pdf.processMemoryFile("prepared.pdf", bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        return fail(std::string("Prepared PDF is invalid: ") + import::pdf_error_text(e));
    }
    try {
        const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
        if (pages.size() != 1)
            return fail("Varov Azar requires a single prepared PDF page.");
        QPDFObjectHandle page = pages.front();
        if (!page.isInitialized() || page.isNull())
            return fail("Missing PDF page");
        if (!page.isDictionary())
            return fail("expected dictionary, found " + std::string(page.getTypeName()));

        // Read from the page object alone. The walk up the parents further down covers scaling,
        // rotation and annotations, not this box.
        QPDFObjectHandle box = page.hasKey("/MediaBox") ? page.getKey("/MediaBox") : QPDFObjectHandle::newNull();
        auto array = import::pdf_array(box);
        if (!array)
            return fail("Missing PDF media box: " + array.error().message);
        if (array->getArrayNItems() != 4)
            return fail("Invalid PDF media box");
        double v[4];
        for (int i = 0; i < 4; ++i) {
            auto n = import::pdf_array_number(*array, i);
            if (!n)
                return fail(n.error());
            if (!std::isfinite(*n))
                return fail(kDimensions);
            v[i] = *n;
        }
        // The trim box, if there is one, takes the place of the page size as the expected
        // dimensions.
        double w = scene.page_size.width;
        double h = scene.page_size.height;
        if (scene.trim_box) {
            w = scene.trim_box->max.x - scene.trim_box->min.x;
            h = scene.trim_box->max.y - scene.trim_box->min.y;
        }
        // PDF points to px is 4/3, so 612 points must match 816 px within 0.1. The differences are
        // signed, so a box with its corners reversed fails, and the negated comparisons make NaN
        // fail as well.
        if (!(std::fabs((v[2] - v[0]) * 4.0 / 3.0 - w) <= 0.1) || !(std::fabs((v[3] - v[1]) * 4.0 / 3.0 - h) <= 0.1))
            return fail(kDimensions);

        bool rotated = false;
        bool annotated = false;
        QPDFObjectHandle node = page;
        // Walks from the page up through its parents. The cap ends the walk even when the parent
        // links form a loop.
        for (int visited = 0; visited < 32; ++visited) {
            if (node.hasKey("/UserUnit")) {
                auto unit = import::pdf_number(node.getKey("/UserUnit"));
                if (!unit)
                    return fail(unit.error());
                if (*unit != 1.0)
                    return fail("PDF UserUnit page scaling is unsupported. Normalise the source page before nesting.");
            }
            if (!rotated && node.hasKey("/Rotate")) {
                QPDFObjectHandle r = node.getKey("/Rotate");
                if (r.isNumber()) {
                    const double value = r.isInteger() ? static_cast<double>(r.getIntValue()) : r.getNumericValue();
                    // Fractions are cut off and a value that isn't finite counts as 0, so 360.5
                    // brings no note while 90 and -90 do.
                    const double whole = std::isfinite(value) ? std::trunc(value) : 0.0;
                    if (std::fmod(whole, 360.0) != 0.0) {
                        notes += kRotateNote;
                        rotated = true;
                    }
                }
            }
            if (node.hasKey("/Annots")) {
                QPDFObjectHandle annots = node.getKey("/Annots");
                if (annots.isArray()) {
                    // Printing annotations stop the preparation; others only bring a note, and the
                    // flag keeps that note from appearing twice.
                    if (has_printing_annotations(annots, pdf))
                        return fail("This PDF has printing stamps or markup (annotations). Flatten them into the "
                                    "artwork before nesting.");
                    if (annots.getArrayNItems() > 0 && !annotated) {
                        notes += kAnnotNote;
                        annotated = true;
                    }
                }
            }
            if (!node.hasKey("/Parent"))
                break;
            QPDFObjectHandle parent = node.getKey("/Parent");
            // A direct parent ends the walk quietly, while a reference to something other than a
            // dictionary is an error.
            if (!parent.isIndirect())
                break;
            if (!parent.isDictionary())
                return fail("expected dictionary, found " + std::string(parent.getTypeName()));
            node = parent;
        }

        QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary())
            return fail("the trailer's /Root is not a reference to a dictionary");
        // The presence of the entry is enough to refuse, whether or not a layer is hidden.
        if (root.hasKey("/OCProperties"))
            return fail("PDF optional-content layers must be flattened before nesting so hidden content cannot "
                        "reappear.");
    } catch (const std::exception& e) {
        return fail(import::pdf_error_text(e));
    }
    return {};
}

} // namespace

// Scene and PDF text are taken by value and the scene is moved into the design at the end, after
// the last check that reads it. An error at any step returns before a design exists.
Result<NestDesign> prepare_nest_design(std::string name, Scene scene, std::string pdf)
{
    if (scene.cut_layers.empty())
        return fail("This design has no cut line yet. Create a closed cut line before adding it.");
    // From here on the page read from the PDF is used: it is searched for live text, checked, and
    // stored with the design.
    std::string source = TRY(read_source_page_for_nest(pdf));
    std::vector<Outline> pieces{TRY(cut_outline(scene))};
    // A stroke width that is not a finite number would grow the footprint
    // without end: layers with closed paths only are refused as well.
    for (const CutLayer& layer : scene.cut_layers)
        if (layer.stroke && !width_ok(layer.stroke->width))
            return fail("Invalid cut line stroke width");
    std::string notes = kBaseNote;
    std::optional<Outline> trim;
    if (scene.trim_path)
        trim = TRY(check_path_complexity(*scene.trim_path));
    for (const SceneShape& shape : scene.shapes)
        pieces.push_back(TRY(shape_piece(shape, trim, notes)));
    // Bleed and ink shapes get no trim, so they are reserved beyond the trim path; their own clips
    // still apply.
    for (const SceneShape& shape : scene.bleed)
        pieces.push_back(TRY(shape_piece(shape, std::nullopt, notes)));
    for (const InkLayer& ink : scene.ink_layers)
        for (const SceneShape& shape : ink.shapes)
            pieces.push_back(TRY(shape_piece(shape, std::nullopt, notes)));
    Outline u = union_outline_list(std::move(pieces));

    if (scene.seam_stroke_width && !width_ok(*scene.seam_stroke_width))
        return fail("Invalid artwork stroke width");
    const double art = scene.seam_stroke_width ? std::fabs(*scene.seam_stroke_width) / 2.0 : 0.0;
    // The larger of the two reserves counts, not their sum: a cut reserve of 0.5 and a seam stroke
    // of 3 wide give 1.5 + 0.15 = 1.65.
    u = offset_outline(u, std::max(cut_stroke_reserve(scene.cut_layers), art) + 0.15);

    if (has_live_text(source)) {
        Point lo{0.0, 0.0};
        Point hi{scene.page_size.width, scene.page_size.height};
        if (scene.trim_box) {
            lo = scene.trim_box->min;
            hi = scene.trim_box->max;
        }
        u = union_outlines(u, offset_outline(rect_outline(lo, hi), 0.15));
        notes += kTextNote;
    }

    // Runs after the growth and the text rectangle, so holes that those steps leave or create are
    // dropped too, and nothing is nested inside a design.
    u = clean_outline(rings_of(keep_outer_rings(std::move(u))));

    const OutlineBox box = outline_bounds(u);
    // Catches an outline without usable bounds before the size test; the negated area test also
    // refuses NaN.
    if (!std::isfinite(box.min_x) || !std::isfinite(box.max_x) || !std::isfinite(box.min_y) ||
        !std::isfinite(box.max_y) || !(outline_area(u) > 0.0))
        return fail(kEmpty);
    if (box.max_x - box.min_x > kMaxSide || box.max_y - box.min_y > kMaxSide)
        return fail("This design is too large for Varov Azar (over 5.29 m). Scale it down or split it into smaller "
                    "designs.");

    // The hull spans all shapes at once, so gaps between separate parts become reserved as well.
    // It is then limited in turn, since a hull of many points can itself have many corners.
    if (points_of(u) >= kNestMaxFlatPoints + 1) {
        std::vector<Point> all;
        for (const Polygon& s : u)
            for (const Polyline& c : s)
                all.insert(all.end(), c.begin(), c.end());
        u = clean_outline({limit_hull_vertices(convex_hull(std::move(all)))});
        // Tested again because the outline has just been replaced.
        if (!(outline_area(u) > 0.0))
            return fail(kEmpty);
        notes += kHullNote;
    }

    // Comes after the shapes so that its notes follow theirs.
    TRY(check_pdf(source, scene, notes));

    NestDesign design;
    design.scene = std::move(scene);
    design.name = std::move(name);
    design.source_pdf = std::move(source);
    design.footprint = std::move(u);
    design.notes = std::move(notes);
    // One copy, the least that expand_nest_copies accepts per design.
    design.copies = 1;
    return design;
}

} // namespace tracer
