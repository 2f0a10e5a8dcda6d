/*
 * Rebuilds what the preview and the exports show after a setting changes: cut lines, bleed, inks,
 * page fit, hints and overlay. refresh_view_now starts from the prepared scene, adds layers and
 * stores the result as the document's output scene. Slow parts may go to workers: offsetting the
 * cut lines ends the refresh early and pump_cut_preview runs it again when they land, while the
 * copy of a large scene comes last and lands through the same pump. Hash keys decide whether a
 * cached silhouette, offset or bleed still fits. Results that no longer match the document are
 * dropped, with large ones handed to release_later.
 */
#include "document/view_refresh.h"

#include "app/log_status.h"
#include "document/preview_render.h"
#include "rasterio/release_later.h"
#include "document/scene_drawing.h"
#include "document/scene_rebuild.h"
#include "document/texts.h"
#include "document/view_hints.h"
#include "document/wizard_flow.h"
#include "tracer/cutline.h"
#include "tracer/layers.h"
#include "tracer/number_format.h"
#include "tracer/polygon.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"
#include "tracer/trace.h"

#include <algorithm>
#include <utility>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace kl {

namespace {

// 96 pixels per inch divided by 25.4 mm per inch, the inverse of the 25.4 / 96 that
// refresh_view_now uses to give the page size in mm. Images of another resolution multiply it by
// their scale.
constexpr double kPxPerMm = 3.7795275590551185;

// The count must lie between 1 and 63: at 0 the right shift would be by 64 bits, which is
// undefined. The calls here use 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The additions, rotations and their order are those of SipHash. Caches compare keys made at
// different moments, so each caller has to go through this same round.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

} // namespace

// One round per word, against three in finish: the 1 and the 3 of the name.
void SipHasher13::compress(std::uint64_t m)
{
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t b : bytes) {
        // Bytes fill the pending word from its low end: 0x01 then 0x02 give 0x0201. length_ counts
        // the bytes of the whole input, so its remainder by 8 is the next free place, and tail_ is
        // zero whenever that remainder is.
        tail_ |= std::uint64_t(b) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
}

void SipHasher13::write(std::string_view text)
{
    // Only the characters go in, without a length or an end mark, so "ab" then "c" hashes like "a"
    // then "bc". A caller feeding several texts has to separate them itself.
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The bit pattern is hashed, not the value, so 0.0 and -0.0 give different keys. For a cache that
// costs a recomputation, not a wrong hit.
void SipHasher13::write_f64(double v) { write_u64(std::bit_cast<std::uint64_t>(v)); }

// The rings' own numbers: a cache key of a large design's outline without writing it out as text.
// Counts lead each list, so lists fed one after another need no separator, and the words stay aligned.
void SipHasher13::write_rings(std::span<const tracer::ScenePath> rings)
{
    write_u64(rings.size());
    for (const auto& ring : rings) {
        write_f64(ring.start.x);
        write_f64(ring.start.y);
        write_u64(ring.segments.size());
        for (const auto& segment : ring.segments) {
            if (const auto* cubic = std::get_if<tracer::CubicSegment>(&segment.value)) {
                // The leading 1 or 0 tells a curve of seven words from a line of three, so the
                // coordinates of one can't be read as the other.
                write_u64(1);
                for (const auto& point : {cubic->control1, cubic->control2, cubic->end}) {
                    write_f64(point.x);
                    write_f64(point.y);
                }
            } else {
                const auto& line = std::get<tracer::LineSegment>(segment.value);
                write_u64(0);
                write_f64(line.end.x);
                write_f64(line.end.y);
            }
        }
    }
}

std::uint64_t cut_outline_hash(const std::vector<tracer::ScenePath>& outers, const std::vector<tracer::ScenePath>& holes)
{
    // Each list brings its own count, so a ring moved from the outers to the holes changes the
    // hash although the coordinates stay the same.
    SipHasher13 h;
    h.write_rings(outers);
    h.write_rings(holes);
    return h.finish();
}

void SipHasher13::write_u64(std::uint64_t v)
{
    // On a word boundary tail_ is empty and the value can be compressed directly. Otherwise it
    // goes in byte by byte, lowest first, which gives the same hash as if all the input had come
    // as bytes.
    if (length_ % 8 == 0) {
        compress(v);
        length_ += 8;
        return;
    }
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = std::uint8_t(v >> (8 * i));
    write(std::span(bytes, 8));
}

std::uint64_t SipHasher13::finish() const
{
    // Works on copies, so the hasher is unchanged and can be fed further or asked again.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The low byte of the length takes the top eight bits and the at most seven pending bytes lie
    // below it, so they don't overlap. After 11 bytes the top holds 11 and the low 24 bits hold
    // the last three.
    const std::uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// Builds a function that says what lies at a point: paint that can be extended, something
// unsupported, or nothing. The first set is searched completely before the second, so a hit there
// wins even where the second set has a shape too.
tracer::BleedSampler make_artwork_bleed_sampler(const tracer::import::ImportedArtwork& artwork,
                                                tracer::import::ArtworkShapeSet first,
                                                tracer::import::ArtworkShapeSet second)
{
    struct Layer {
        tracer::import::ArtworkShapeSet set;
        tracer::BoxGrid grid;
    };
    const auto make_layer = [](tracer::import::ArtworkShapeSet set) {
        Layer layer{std::move(set), {}};
        // Without bounds there is nothing to find. The grid of 0 by 0 cells marks that, and the
        // lookup skips such a layer before it computes a cell.
        if (!layer.set.bounds) {
            layer.grid = tracer::make_box_grid({0, 0}, 1, 0, 0);
            return layer;
        }
        const auto& b = *layer.set.bounds;
        const double span = std::max({b.max.x - b.min.x, b.max.y - b.min.y, 1.0});
        // The longer side is split into about 64 cells, none smaller than 4 units. A box of 640 by
        // 320 gets cells of 10, hence 65 columns and 33 rows; the extra one holds points exactly
        // on the far edge.
        const double cell = std::max(span / 64, 4.0);
        const auto cols = std::uint64_t(std::ceil((b.max.x - b.min.x) / cell)) + 1;
        const auto rows = std::uint64_t(std::ceil((b.max.y - b.min.y) / cell)) + 1;
        layer.grid = tracer::make_box_grid(b.min, cell, cols, rows);
        // Shapes are put in by rising index and the lookup walks a cell's list backwards, so among
        // overlapping shapes the later one is tried first.
        for (std::size_t i = 0; i < layer.set.shapes.size(); ++i)
            tracer::box_grid_insert(layer.grid, std::uint32_t(i), layer.set.shapes[i].bounds.min,
                                    layer.set.shapes[i].bounds.max);
        return layer;
    };
    // Both grids sit behind one shared pointer, so copying the returned function doesn't copy
    // them.
    auto layers = std::make_shared<std::array<Layer, 2>>(
        std::array<Layer, 2>{make_layer(std::move(first)), make_layer(std::move(second))});
    std::vector<bool> has_fill;
    // The function keeps this list of flags, not the reference to the artwork, to know which
    // objects have a fill. It is indexed by object number, as shape.index is.
    for (const auto& o : artwork.objects)
        has_fill.push_back(o.fill.has_value());
    return [layers, has_fill](double x, double y) -> tracer::BleedSample {
        for (const Layer& layer : *layers) {
            const auto& g = layer.grid;
            if (g.cols == 0 || g.rows == 0)
                continue;
            const auto cell_of = [](double v, double origin, double cell, std::uint64_t n) {
                // Points outside the grid are drawn to the nearest edge cell and then fail the
                // bounds test below. The negated comparison also sends a NaN to cell 0 instead of
                // casting it to an integer, which would be undefined.
                const double c = std::floor((v - origin) / cell);
                if (!(c > 0))
                    return std::uint64_t(0);
                return std::min(std::uint64_t(c), n - 1);
            };
            const std::uint64_t cx = cell_of(x, g.origin.x, g.cell, g.cols), cy = cell_of(y, g.origin.y, g.cell, g.rows);
            const auto& indices = g.cells[cx + cy * g.cols];
            for (std::size_t k = indices.size(); k-- > 0;) {
                const auto& shape = layer.set.shapes[indices[k]];
                const auto& b = shape.bounds;
                if (!(x >= b.min.x && x <= b.max.x && y >= b.min.y && y <= b.max.y))
                    continue;
                // Each ring around the point flips the answer: inside the outer ring alone gives
                // true, inside a hole of it as well gives false again. Rings of fewer than three
                // points enclose no area and are passed over.
                bool inside = false;
                for (const auto& ring : shape.rings)
                    if (ring.size() >= 3 && tracer::point_in_ring({x, y}, ring))
                        inside = !inside;
                if (!inside)
                    continue;
                // The topmost shape settles the answer. One without a fill gives unsupported, and
                // the search doesn't go on to a shape beneath it.
                const bool filled = shape.index < has_fill.size() && has_fill[shape.index];
                if (!filled)
                    return {tracer::kBleedUnsupported, shape.index};
                // Paint values 0 and 1 can be extended past the cut; higher ones are reported as
                // unsupported, which bleed_note later turns into a warning.
                return {std::uint8_t(shape.paint) < 2 ? tracer::kBleedPaint : tracer::kBleedUnsupported, shape.index};
            }
        }
        return {tracer::kBleedNothing, 0};
    };
}

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A copy of the window's settings, read once at the start of a refresh so that its steps work from
// the same values.
struct ViewSettings {
    bool cut_enabled = false;
    // 2 gives the spot PerfCutContour; any other value gives CutContour.
    int cut_type = 0;
    bool cut_holes = false;
    double cut_offset_mm = 0;
    // Values other than 1 and 2 are taken as 0 before the offset is made.
    int cut_corner = 0;
    // 1 joins the shapes into an outer silhouette before offsetting; otherwise each outline is
    // offset by itself.
    int cut_mode = 0;
    double cut_join_mm = 0;
    double cut_smooth_mm = 0;
    bool cut_trim = false;
    double cut_bleed_mm = 0;
    bool bg_remove = false;
    bool use_file_cut_lines = false;
    bool ink_white = false, ink_gloss = false;
    // 0 lays the ink over the whole printed outline, 1 over the picked shapes. Where shapes can't
    // be picked the scope is ignored and the whole outline is used.
    int ink_white_scope = 0, ink_gloss_scope = 0;
    // 0 is no picking, 1 picks for white and 2 for gloss: one more than the ink's index in the
    // two-element arrays.
    int ink_pick_mode = 0;
    bool show_inks = false;
    bool cut_editor_open = false;
};

ViewSettings read_settings(const MainWindow& w)
{
    ViewSettings s;
    s.cut_enabled = w.get_cut_enabled();
    s.cut_type = w.get_cut_type();
    s.cut_holes = w.get_cut_holes();
    s.cut_offset_mm = w.get_cut_offset_mm();
    s.cut_corner = w.get_cut_corner();
    s.cut_mode = w.get_cut_mode();
    s.cut_join_mm = w.get_cut_join_mm();
    s.cut_smooth_mm = w.get_cut_smooth_mm();
    s.cut_trim = w.get_cut_trim();
    s.cut_bleed_mm = w.get_cut_bleed_mm();
    s.bg_remove = w.get_bg_remove();
    s.use_file_cut_lines = w.get_use_file_cut_lines();
    s.ink_white = w.get_ink_white();
    s.ink_gloss = w.get_ink_gloss();
    s.ink_white_scope = w.get_ink_white_scope();
    s.ink_gloss_scope = w.get_ink_gloss_scope();
    s.ink_pick_mode = w.get_ink_pick_mode();
    s.show_inks = w.get_show_inks_in_preview();
    s.cut_editor_open = w.get_cut_editing();
    return s;
}

std::string file_spot(const tracer::import::FileCutLayer& layer)
{
    // A layer without a spot name counts as CutContour, so it is among the standard lines that can
    // be cut as they are.
    return layer.spot_name.value_or("CutContour");
}

bool is_standard(const std::string& name) { return name == "CutContour" || name == "PerfCutContour"; }

// The box of the printed objects, as their clips leave them, within the page;
// none when nothing prints.
std::optional<std::pair<tracer::Point, tracer::Point>> printed_box(const tracer::import::ImportedArtwork& art,
                                                                   const std::vector<std::uint8_t>& mask,
                                                                   tracer::PageSize page)
{
    const auto expanded = tracer::import::expand_removal_mask(art.objects, mask);
    bool any = false;
    tracer::Point lo, hi;
    tracer::import::PrintedBounds printed;
    for (std::size_t i = 0; i < art.objects.size(); ++i) {
        const auto& o = art.objects[i];
        // The expanded mask marks a removed object with 1, and the size check lets an object
        // beyond the mask's end count as kept. Objects the file itself hides or doesn't print are
        // left out too, as they can't form a bleed.
        if ((i < expanded.size() && expanded[i] == 1) || o.removed || o.non_printing || o.always_removed)
            continue;
        // What a clip hides is not printed past the cut.
        const auto box = printed(o);
        if (!box)
            continue;
        const tracer::Point bmin{std::max(box->min.x, 0.0), std::max(box->min.y, 0.0)};
        const tracer::Point bmax{std::min(box->max.x, page.width), std::min(box->max.y, page.height)};
        if (!any) {
            lo = bmin;
            hi = bmax;
            any = true;
        } else {
            lo = {std::min(lo.x, bmin.x), std::min(lo.y, bmin.y)};
            hi = {std::max(hi.x, bmax.x), std::max(hi.y, bmax.y)};
        }
    }
    if (!any)
        return std::nullopt;
    return std::pair{lo, hi};
}

// How far the printed objects (their box) run past the cut on their narrowest side, in mm.
// The cut is measured where its curves reach: an offset line's control points stand
// well outside it and would make the file's bleed look narrower than it prints.
std::optional<double> own_bleed_mm(const std::optional<std::pair<tracer::Point, tracer::Point>>& printed,
                                   const std::vector<tracer::ScenePath>& outers)
{
    const auto cut = tracer::import::extent_of(outers);
    if (!cut || !printed)
        return std::nullopt;
    const tracer::Point clo = cut->min, chi = cut->max;
    const auto& [lo, hi] = *printed;
    // The narrowest side decides, as the bleed is only as good as its weakest edge. With an
    // overhang of 11.34 on three sides and 7.56 on the fourth, the result is 7.56 / 3.78, about
    // 2.0 mm.
    const double overhang = std::min({clo.x - lo.x, clo.y - lo.y, hi.x - chi.x, hi.y - chi.y}) / kPxPerMm;
    // Less than a quarter millimetre isn't taken for a bleed. The negated form also turns away a
    // NaN.
    if (!(overhang >= 0.25))
        return std::nullopt;
    return overhang;
}

} // namespace

KeptArtworkFacts artwork_facts(const std::shared_ptr<const PreparedScene>& prepared,
                               const std::shared_ptr<const tracer::import::ImportedArtwork>& art)
{
    KeptArtworkFacts facts;
    facts.prepared = prepared;
    facts.artwork = art;
    facts.white = tracer::import::artwork_uses_spot_colour(*art, prepared->removal_mask, "RUR_White");
    facts.gloss = tracer::import::artwork_uses_spot_colour(*art, prepared->removal_mask, "RUR_Gloss");
    facts.printed_box = printed_box(*art, prepared->removal_mask, prepared->scene.page_size);
    return facts;
}

namespace {

// What the kept objects of opened artwork bring, the same for every refresh of
// one prepared design: worked out once per design (a scan of 600 000 objects
// took tens of milliseconds of each cut change).
KeptArtworkFacts kept_artwork_facts(const DocumentContext& ctx, const std::shared_ptr<const PreparedScene>& prepared,
                                    const std::shared_ptr<const tracer::import::ImportedArtwork>& art)
{
    {
        const auto doc = ctx.document->borrow();
        // The cache holds weak pointers, so it keeps no old design alive. A design that is gone
        // locks to null and can't match, even if a new one was given the same address.
        if (const auto& c = doc->kept_artwork_facts;
            c && c->prepared.lock() == prepared && c->artwork.lock() == art)
            return *c;
    }
    // Worked out with no borrow held, since the scan may be long, and then stored in a short one
    // of its own.
    const KeptArtworkFacts facts = artwork_facts(prepared, art);
    ctx.document->borrow_mut()->kept_artwork_facts = facts;
    return facts;
}

// The paths clipped to the trim outline, as straight-line rings.
std::vector<tracer::ScenePath> clip_to(const std::vector<tracer::ScenePath>& paths,
                                       const std::vector<tracer::ScenePath>& clip)
{
    // Flattens the curves and leaves out rings with fewer than three points, as these enclose
    // nothing to intersect.
    const auto polygon_of = [](const std::vector<tracer::ScenePath>& rings) {
        tracer::Polygon polygon;
        for (const auto& ring : rings)
            if (auto flat = tracer::flatten_path(ring, tracer::kFlattenContour); flat.size() >= 3)
                polygon.push_back(std::move(flat));
        return polygon;
    };
    std::vector<tracer::ScenePath> out;
    if (paths.empty())
        return out;
    // Each list goes in as one polygon of many rings, so holes stay holes in the result.
    for (const auto& polygon : tracer::intersect_polygons({polygon_of(paths)}, {polygon_of(clip)}))
        for (const auto& ring : polygon) {
            if (ring.size() < 3)
                continue;
            // The first point becomes the start and the others become lines, so a ring of 4 points
            // gives 3 segments. The side back to the start isn't stored and is drawn by closing
            // the path.
            tracer::ScenePath path;
            path.start = ring.front();
            for (std::size_t i = 1; i < ring.size(); ++i)
                path.segments.push_back(tracer::PathSegment::line(ring[i]));
            out.push_back(std::move(path));
        }
    return out;
}

std::string overlay_path(const std::string& d, const std::string& attributes)
{
    return "<path d=\"" + d + "\" " + attributes + "/>";
}

std::string num(double v) { return tracer::format_number(v); }

// Widths and dashes grow with the scale, so the line looks alike on small and large pages: at 1
// the dash is 4 and 2.5 at width 1, at 3 it is 12 and 7.5 at width 3.
std::string cut_style(const std::string& spot, double s)
{
    if (spot == "PerfCutContour")
        return "fill=\"none\" stroke=\"#ff7800\" stroke-dasharray=\"" + num(4 * s) + " " + num(2.5 * s)
               + "\" stroke-width=\"" + num(s) + "\" stroke-linejoin=\"round\"";
    return "fill=\"none\" stroke=\"#ec008c\" stroke-width=\"" + num(s) + "\" stroke-linejoin=\"round\"";
}

std::string ink_overlay(const tracer::InkLayer& layer, double s)
{
    std::vector<tracer::ScenePath> paths;
    for (const auto& shape : layer.shapes)
        paths.insert(paths.end(), shape.rings.begin(), shape.rings.end());
    const std::string d = tracer::svg_path_data(paths, true);
    // Gloss is drawn as slanted stripes, 3 units wide in a tile of 8, so that it can be told apart
    // from white and the artwork shows between the stripes.
    if (layer.gloss)
        return "<defs><pattern id=\"gl\" width=\"" + num(8 * s) + "\" height=\"" + num(8 * s)
               + "\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><rect width=\"" + num(3 * s)
               + "\" height=\"" + num(8 * s) + "\" fill=\"#3cc8ff\" fill-opacity=\"0.45\"/></pattern></defs>"
               + overlay_path(d, "fill=\"url(#gl)\" fill-rule=\"evenodd\" stroke=\"#3cc8ff\" stroke-width=\"" + num(s) + "\"");
    return overlay_path(d, "fill=\"#ffffff\" fill-opacity=\"0.45\" fill-rule=\"evenodd\" stroke=\"#4a8cff\" stroke-width=\""
                               + num(s) + "\" stroke-dasharray=\"" + num(4 * s) + " " + num(3 * s) + "\"");
}

// The cut line `i` as shown: straightened by hand, or as offset.
const tracer::ScenePath& shown_path(const CutOffsetCache& lines, const std::map<std::uint64_t, tracer::ScenePath>& edits,
                                    std::size_t i)
{
    // The result refers into the cache or the edits map, so it is valid only while both stay alive
    // and unchanged.
    const auto edit = edits.find(i);
    return edit == edits.end() ? lines.entries[i].path : edit->second;
}

// What the preview overlay is written from, in the order it is written: the
// prepared scene's and Smart Select's marks, the shown inks, the ink picks, the
// bleed's outline, the cut lines (the file's own, or the new ones with the
// editor's marks), then the straighten tool's marks.
struct OverlayParts {
    std::string head;
    std::vector<tracer::InkLayer> inks;
    std::string picks;
    std::vector<tracer::ScenePath> bleed_outlines;
    std::vector<tracer::CutLayer> own_layers;
    // Shared with the cache instead of copied; the edits and sets below are copies. Text written
    // later therefore still shows the state this refresh saw.
    std::shared_ptr<const CutOffsetCache> lines;
    std::map<std::uint64_t, tracer::ScenePath> edits;
    std::set<std::uint64_t> removed, selected;
    bool editor_active = false;
    std::string spot;
    double scale = 1;
    tracer::PageSize page;
    std::string tail;

    bool empty() const
    {
        // Has to agree with overlay_text about what gets drawn. A removed line shows only while
        // the editor is active, so with all lines removed and the editor closed there is nothing
        // to draw, though the list isn't empty.
        bool any_line = false;
        for (std::size_t i = 0; lines && i < lines->entries.size() && !any_line; ++i)
            any_line = editor_active || !removed.contains(i);
        return head.empty() && inks.empty() && picks.empty() && bleed_outlines.empty() && own_layers.empty()
               && !any_line && tail.empty();
    }
};

std::string overlay_text(const OverlayParts& parts)
{
    const double s = parts.scale;
    std::string body = parts.head;
    // Gloss goes first so that white lies above it in the preview. This is the drawing order
    // alone; the order of the layers in the output scene is unaffected.
    for (const auto& layer : parts.inks)
        if (layer.gloss)
            body += ink_overlay(layer, s);
    for (const auto& layer : parts.inks)
        if (!layer.gloss)
            body += ink_overlay(layer, s);
    body += parts.picks;
    if (!parts.bleed_outlines.empty())
        body += overlay_path(tracer::svg_path_data(parts.bleed_outlines, true),
                             "fill=\"none\" stroke=\"#5b6b82\" stroke-width=\"" + num(0.6 * s) + "\" stroke-dasharray=\""
                                 + num(2 * s) + " " + num(1.5 * s) + "\"");
    for (const auto& layer : parts.own_layers) {
        const std::string name = layer.stroke && layer.stroke->colour.is_spot() ? layer.stroke->colour.as_spot().name : "CutContour";
        body += overlay_path(tracer::svg_path_data(layer.rings, !layer.open), cut_style(name, s));
    }
    const std::size_t count = parts.lines ? parts.lines->entries.size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Index i is the line's number before any deletion, so a removed line is passed over, not
        // erased, and the numbers of the lines after it stay valid.
        if (parts.removed.contains(i) && !parts.editor_active)
            continue;
        const std::string d = tracer::svg_path_data(std::span(&shown_path(*parts.lines, parts.edits, i), 1), true);
        if (parts.removed.contains(i)) {
            body += overlay_path(d, "fill=\"none\" stroke=\"#9aa0aa\" stroke-opacity=\"0.6\" stroke-width=\""
                                        + num(0.7 * s) + "\" stroke-dasharray=\"" + num(1.5 * s) + " " + num(2 * s) + "\"");
            continue;
        }
        // Two wider strokes lie under the cut line, white at 4 and blue at 2.2. The line itself,
        // of width 1, is drawn on top and keeps its spot colour.
        if (parts.editor_active && parts.selected.contains(i))
            body += overlay_path(d, "fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + num(4 * s) + "\" stroke-linejoin=\"round\"")
                    + overlay_path(d, "fill=\"none\" stroke=\"#00b7ff\" stroke-width=\"" + num(2.2 * s) + "\" stroke-linejoin=\"round\"");
        body += overlay_path(d, cut_style(parts.spot, s));
    }
    body += parts.tail;
    if (body.empty())
        return {};
    const std::string w = num(parts.page.width), h = num(parts.page.height);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w
           + "\" height=\"" + h + "\">" + body + "</svg>";
}

} // namespace

void refresh_wizard_steps(const DocumentContext& ctx)
{
    if (ctx.steps && ctx.steps->refresh_wizard_steps)
        ctx.steps->refresh_wizard_steps(ctx);
}

void refresh_svg_source(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    // Mode 3 is the source view. In the others the text is cleared, so the window doesn't hold a
    // large SVG nobody sees.
    if (window->get_preview_mode() != 3) {
        window->set_output_svg_text(QString());
        return;
    }
    std::string text;
    {
        auto doc = ctx.document->borrow_mut();
        if (!doc->output_scene)
            return;
        OutputScene& output = *doc->output_scene;
        // Written at the first need and kept in the output scene, which also gives
        // start_svg_size_count its length for nothing. The shortened text below is for display;
        // the kept one stays whole.
        if (output.svg.empty())
            output.svg = tracer::write_scene_svg(output.scene, false).value_or(std::string());
        text = tracer::shorten_data_uris(output.svg);
    }
    window->set_output_svg_text(q(text));
}

namespace {

void set_svg_size_texts(MainWindow& window, std::uint64_t size, const std::string& head, const std::string& tail)
{
    window.set_result_stats_5(q(size_text(size)));
    window.set_vector_summary_text(q(head + size_text(size) + tail));
}

// Counting the bytes of 20 000 paths takes longer than the rest of a refresh, so
// it runs on a thread of its own, from the prepared scene (kept alive by the
// count) and a copy of what the refresh added to it. While the source view
// shows, the text is written anyway and its length is the size.
void start_svg_size_count(const DocumentContext& ctx, const std::shared_ptr<const PreparedScene>& prepared,
                          std::string head, std::string tail)
{
    const auto window = ctx.window_here();
    std::shared_ptr<SvgSizeCount> replaced;
    std::optional<std::uint64_t> known;
    {
        auto doc = ctx.document->borrow_mut();
        // The old count is only moved out here and released after the borrow ends. Its task may
        // still be running, and waiting for it must not block the document.
        replaced = std::move(doc->pending_svg_size.count);
        doc->pending_svg_size = PendingSvgSize{};
        const tracer::Scene& out = doc->output_scene->scene;
        if (!doc->output_scene->svg.empty()) {
            known = doc->output_scene->svg.size();
        } else {
            // The refresh only appends shapes to the prepared ones.
            const auto& base = prepared->scene.shapes;
            tracer::Scene added;
            added.seam_stroke_width = out.seam_stroke_width;
            added.trim_box = out.trim_box;
            // Copies just what the refresh appended: with 20 000 prepared shapes and 20 003 in the
            // output, three. The task reads the others from the prepared scene, which it keeps
            // alive.
            added.shapes.assign(out.shapes.begin() + std::ptrdiff_t(std::min(base.size(), out.shapes.size())),
                                out.shapes.end());
            added.ink_layers = out.ink_layers;
            added.cut_layers = out.cut_layers;
            added.bleed = out.bleed;
            added.bleed_sources = out.bleed_sources;
            added.trim_path = out.trim_path;
            added.page_size = out.page_size;
            auto count = std::make_shared<SvgSizeCount>();
            // The task belongs to the count, so it takes a plain pointer: a shared one would make
            // the count own itself, and it would not be freed.
            SvgSizeCount* c = count.get();
            c->task = tracer::HelperTask([c, prepared, added = std::move(added)]() mutable {
                {
                    tracer::Scene scene = std::move(added);
                    if (scene.shapes.empty())
                        scene.shapes = prepared->scene.shapes; // shared, not copied
                    else
                        scene.shapes.insert(scene.shapes.begin(), prepared->scene.shapes.begin(),
                                            prepared->scene.shapes.end());
                    c->size = tracer::scene_svg_size(scene).value_or(0);
                } // the copy goes first: the pump waits for the task's end once it sees done
                // Pairs with the acquire load in raise_counted_svg_size: whoever sees done as true
                // also sees the size written before it.
                c->done.store(true, std::memory_order_release);
            });
            // The address and number of the shapes identify the scene that was counted, so a
            // result can be dropped if another output has taken its place.
            doc->pending_svg_size = PendingSvgSize{std::move(count), out.shapes.data(), out.shapes.size(),
                                                   std::move(head), std::move(tail)};
        }
    }
    // A count still running is waited for on the releasing thread, not here.
    if (replaced)
        release_later(std::move(replaced));
    // The head and tail are still intact here, because they are moved away only when a count is
    // started.
    if (known && window)
        set_svg_size_texts(*window, *known, head, tail);
}

// The prepared shapes, then the ones the refresh added, copied and counted on a
// worker, which gives up at a stop; anything that escapes ends the task without
// a message, which the pump reads as a lost copy.
void start_output_copy(const DocumentContext& ctx, std::shared_ptr<const PreparedScene> prepared, tracer::Scene added,
                       std::string size_head, std::string size_tail, std::optional<std::uint8_t> wizard_choice)
{
    auto channel = tracer::make_channel<OutputCopyMessage>();
    StopFlag stop = make_stop_flag();
    std::uint64_t job = 0;
    {
        auto doc = ctx.document->borrow_mut();
        drop_output_copy(*doc);
        // Nothing may use the output of the settings before; it is let go off this thread.
        if (doc->output_scene)
            release_later(doc->output_scene.release());
        // A new number for each copy. The message carries it back, and the pump accepts only the
        // one its current job asks for.
        job = ++doc->output_copy_counter;
        // Stored before the task starts, so that the receiver and stop flag are in place for the
        // pump and for a refresh that supersedes this one.
        doc->output_copy_job = OutputCopyJob{std::move(channel.receiver), job, stop, prepared, std::move(size_head),
                                             std::move(size_tail)};
    }
    if (auto window = ctx.window_here())
        window->set_busy(true);
    // The design's drawing, which the Wizard's drawing of an output that adds no
    // shapes shows under its lines.
    std::shared_ptr<const PreviewDrawing> design = wizard_choice ? ctx.drawings->borrow()->preview_tree : nullptr;
    ctx.run_task([prepared = std::move(prepared), added = std::move(added), sender = std::move(channel.sender), stop,
                  job, wizard_choice, design = std::move(design)]() mutable {
        try {
            auto output = std::make_shared<OutputScene>(OutputScene{std::move(added), {}});
            tracer::Scene& scene = output->scene;
            const auto& base = prepared->scene.shapes;
            if (scene.shapes.empty()) {
                // Nothing added: the output holds the prepared shapes themselves.
                scene.shapes = base;
            } else {
                std::vector<tracer::SceneShape> shapes;
                shapes.reserve(base.size() + scene.shapes.size());
                for (std::size_t i = 0; i < base.size(); ++i) {
                    // The flag is read every 512 shapes: often enough to give up soon, seldom
                    // enough not to slow the copy. Returning sends nothing, and whoever set the
                    // flag has already let the job go.
                    if (i % 512 == 0 && stop->load(std::memory_order_relaxed))
                        return;
                    shapes.push_back(base[i]);
                }
                // The added shapes are moved, not copied, and go after the prepared ones, the
                // order start_svg_size_count relies on when it splits the two.
                auto added_shapes = std::move(scene.shapes).take();
                shapes.insert(shapes.end(), std::make_move_iterator(added_shapes.begin()),
                              std::make_move_iterator(added_shapes.end()));
                scene.shapes = std::move(shapes);
            }
            OutputCopyMessage message{job, output, 0, 0, nullptr};
            for (const auto& shape : scene.shapes)
                for (const auto& ring : shape.rings)
                    for (const auto& seg : ring.segments)
                        ++(seg.is_cubic() ? message.curves : message.lines);
            // The Wizard's drawing of the output, for what it showed when the refresh ran.
            if (wizard_choice && !stop->load(std::memory_order_relaxed)) {
                output->wizard_drawing =
                    wizard_choice_drawing(std::shared_ptr<const tracer::Scene>(output, &output->scene), *wizard_choice,
                                          std::move(design));
                output->wizard_choice = *wizard_choice;
            }
            // The preview shows the bleed and trim in its drawing: made here too.
            const auto& out = scene;
            // Without bleed or trim the message keeps its null drawing, so redraw_cut_preview is
            // told there is no new one.
            if ((!out.bleed.empty() || out.trim_path) && !stop->load(std::memory_order_relaxed))
                if (auto drawing = SceneDrawing::make(std::shared_ptr<const tracer::Scene>(prepared, &prepared->scene),
                                                      {}, {}, out.bleed, std::optional(out.trim_path)))
                    message.drawing = *drawing;
            if (!stop->load(std::memory_order_relaxed))
                sender.send(std::move(message));
        } catch (...) {
        }
    });
}

// The cut lines offset from `outline`, smoothed, with their entries for the cut
// editor: one function for the worker and the in-place route, so both give the same lines.
CutOffsetCache make_cut_lines(const tracer::CutOutline& outline, bool holes, double offset_mm, double px_per_mm,
                              std::uint8_t corner, double smooth_mm)
{
    CutOffsetCache made;
    made.offset = tracer::offset_cut_lines(outline, holes, offset_mm, px_per_mm, corner, tracer::kCutPointLimit);
    // Smoothing below 0.05 mm is switched off. offset_for_refresh uses the same limit for its key,
    // and the two must change together, or settings that give equal lines would get different
    // keys.
    if (smooth_mm >= 0.05) {
        const double d = smooth_mm * px_per_mm;
        for (auto& path : made.offset.outlines)
            path = tracer::smooth_cut_path(path, d, 55);
        for (auto& path : made.offset.holes)
            path = tracer::smooth_cut_path(path, d, 55);
    }
    // Outer lines come first, then holes: 3 outlines and 2 holes get the numbers 0 to 2 and 3 to
    // 4. Hand edits, deletions and selections are stored under these numbers, so a change of order
    // would move them to other lines.
    made.entries.reserve(made.offset.outlines.size() + made.offset.holes.size());
    for (const auto& path : made.offset.outlines)
        made.entries.push_back(tracer::make_cut_path_entry(path, tracer::kCutOuter));
    for (const auto& path : made.offset.holes)
        made.entries.push_back(tracer::make_cut_path_entry(path, tracer::kCutInternal));
    // Lets a refresh tell whether the lines are still those the hand edits were made on.
    made.signature = tracer::cut_lines_signature(made.entries);
    return made;
}

// The cut lines offset from `source`: from the cache, or made here. Where the
// window keeps long work off its thread and they are not cached, they are offset
// on a worker and there are none yet: the refresh ends, and runs again when they
// land (see pump_cut_offset). One worker offsets at a time: while one runs, the
// refresh it lands into offsets for the settings of then, so a slider dragged
// through many values starts no pile of workers. The window is not made busy:
// its sliders stay live, and exports wait for the output (it is let go here).
// `source_hash` is the hash of the source's rings (cut_outline_hash), made where
// the source was: the key costs this thread nothing however large the outline.
std::shared_ptr<const CutOffsetCache> offset_for_refresh(const DocumentContext& ctx, const tracer::CutOutline& source,
                                                         std::uint64_t source_hash, bool holes, double offset_mm,
                                                         double px_per_mm, std::uint8_t corner, double smooth_mm)
{
    // In place nothing is cached: the lines are made anew for each refresh, and the result is
    // never null.
    if (!ctx.long_work_on_workers || !ctx.run_task)
        return std::make_shared<const CutOffsetCache>(
            make_cut_lines(source, holes, offset_mm, px_per_mm, corner, smooth_mm));
    SipHasher13 h;
    h.write_u64(source_hash);
    h.write_byte(holes ? 1 : 0);
    h.write_byte(source.covers_image ? 1 : 0);
    h.write_byte(corner);
    h.write_f64(offset_mm);
    h.write_f64(px_per_mm);
    // Values below the smoothing limit all enter as 0, so moving the slider from 0 to 0.04 still
    // finds the cached lines.
    h.write_f64(smooth_mm >= 0.05 ? smooth_mm : 0);
    const std::uint64_t key = h.finish();
    auto channel = tracer::make_channel<std::shared_ptr<const CutOffsetCache>>();
    StopFlag stop = make_stop_flag();
    {
        auto doc = ctx.document->borrow_mut();
        if (doc->cut_offset_cache && doc->cut_offset_cache->key == key)
            return doc->cut_offset_cache;
        // Nothing may use the output of the settings before; it is let go off this thread.
        if (doc->output_scene)
            release_later(doc->output_scene.release());
        // A worker is already busy, perhaps with other settings. Null ends this refresh; when that
        // worker lands, the refresh runs again, misses the cache if the key has changed and starts
        // the next one.
        if (doc->cut_offset_job)
            return nullptr;
        doc->cut_offset_job = CutOffsetJob{std::move(channel.receiver), key, stop};
    }
    // The outline is captured as a copy, since the caller's is a local that ends with the refresh
    // while the worker may run on.
    ctx.run_task([source, key, holes, offset_mm, px_per_mm, corner, smooth_mm, stop,
                  sender = std::move(channel.sender)] {
        // Anything that escapes ends the task without a message: the pump reads a lost offset.
        try {
            auto made = std::make_shared<CutOffsetCache>(
                make_cut_lines(source, holes, offset_mm, px_per_mm, corner, smooth_mm));
            made->key = key;
            if (!stop->load(std::memory_order_relaxed))
                sender.send(std::shared_ptr<const CutOffsetCache>(std::move(made)));
        } catch (...) {
        }
    });
    return nullptr;
}

// For the result pump: the cut lines of a worker in the cache and the refresh run
// again with them; whether a result (or its loss) was taken.
bool pump_cut_offset(const DocumentContext& ctx, MainWindow& window)
{
    std::shared_ptr<const CutOffsetCache> made;
    {
        auto doc = ctx.document->borrow_mut();
        if (!doc->cut_offset_job)
            return false;
        auto received = doc->cut_offset_job->receiver.try_recv();
        if (!received.has_value() && !received.closed())
            return false;
        // A result under another key isn't put in the cache and is treated below like a lost one.
        if (received.has_value() && (*received.value)->key == doc->cut_offset_job->key)
            made = std::move(*received.value);
        cancel_job(doc->cut_offset_job);
        if (made)
            doc->cut_offset_cache = made;
    }
    if (!made) {
        append_log(ctx.app, "[cut] offsetting the cut lines stopped unexpectedly", ctx.environment());
        show_status(ctx.app, "The cut preview couldn't be updated; change a setting to try again.");
    } else {
        // Runs with no borrow held and the new lines already in the cache, so the refresh finds
        // them under its key instead of starting another worker.
        refresh_cut_preview(ctx);
    }
    const auto doc = ctx.document->borrow();
    if (!doc->open_job && !doc->trace_job && !design_preparation_pending(*doc))
        window.set_busy(false);
    return true;
}

} // namespace

std::string overlay_svg_text(const DocumentState& doc)
{
    return doc.overlay_svg ? doc.overlay_svg->text() : std::string();
}

bool output_copy_pending(const DocumentState& doc)
{
    // A running offset counts as well: the output scene was let go when it started, and there is
    // none until the refresh after it ends.
    return doc.output_copy_job.has_value() || doc.cut_offset_job.has_value();
}

// Stops both kinds of background work, offsetting included, and returns whether either was under
// way, so that the caller knows a busy state may have to be cleared.
bool drop_output_copy(DocumentState& doc)
{
    const bool offsetting = doc.cut_offset_job.has_value();
    cancel_job(doc.cut_offset_job);
    if (!doc.output_copy_job)
        return offsetting;
    // The flag is set before the job is handed over, so the worker can give up while the job waits
    // to be freed.
    doc.output_copy_job->stop->store(true);
    // A finished copy waiting in the channel is a whole scene: freed off this thread.
    release_later(std::make_shared<const OutputCopyJob>(std::move(*doc.output_copy_job)));
    doc.output_copy_job.reset();
    return true;
}

void pump_cut_preview(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    // A landed offset restarts the whole refresh, so there is nothing more for this call to do.
    if (pump_cut_offset(ctx, *window))
        return;
    std::optional<OutputCopyMessage> message;
    std::shared_ptr<const PreparedScene> prepared;
    std::string size_head, size_tail;
    bool lost = false;
    {
        auto doc = ctx.document->borrow_mut();
        if (!doc->output_copy_job)
            return;
        auto received = doc->output_copy_job->receiver.try_recv();
        // Three outcomes: a message of the current job is kept and one of another is released, a
        // closed channel without a message means the worker failed, and anything else means it is
        // still at work.
        if (received.has_value()) {
            if (received.value->job == doc->output_copy_job->job)
                message = std::move(received.value);
            else
                release_later(std::make_shared<const OutputCopyMessage>(std::move(*received.value)));
        } else if (received.closed()) {
            lost = true;
        } else {
            return;
        }
        prepared = doc->output_copy_job->prepared;
        // The texts are taken before drop_output_copy, which destroys the job that holds them.
        size_head = std::move(doc->output_copy_job->size_head);
        size_tail = std::move(doc->output_copy_job->size_tail);
        drop_output_copy(*doc);
        // Landed on the prepared scene it was made from, or not at all.
        if (message && doc->prepared != prepared) {
            release_later(std::make_shared<const OutputCopyMessage>(std::move(*message)));
            message.reset();
        }
        if (message)
            doc->output_scene.put(std::move(message->output));
    }
    bool busy = false;
    {
        const auto doc = ctx.document->borrow();
        busy = doc->open_job || doc->trace_job || design_preparation_pending(*doc);
    }
    if (!busy)
        window->set_busy(false);
    if (lost) {
        append_log(ctx.app, "[cut] the cut preview's output stopped unexpectedly", ctx.environment());
        show_status(ctx.app, "The cut preview couldn't be updated; change a setting to try again.");
        return;
    }
    // The message was stale: its scene was made from a design that is no longer shown, so the
    // window's texts stay as they are.
    if (!message)
        return;
    window->set_result_stats_4(q(std::to_string(message->lines) + " / " + std::to_string(message->curves)));
    // Comes after the output scene was stored, because the count reads it from the document. The
    // wizard's checks at the end need it too.
    start_svg_size_count(ctx, prepared, std::move(size_head), std::move(size_tail));
    refresh_svg_source(ctx);
    redraw_cut_preview(ctx, std::move(message->drawing));
    refresh_wizard_steps(ctx);
}

// Shows the finished byte count and returns whether it did. With `wait` it blocks until the count
// is done; without, an unfinished one stays for the next call.
bool raise_counted_svg_size(const DocumentContext& ctx, bool wait)
{
    PendingSvgSize pending;
    {
        auto doc = ctx.document->borrow_mut();
        if (!doc->pending_svg_size.count)
            return false;
        if (!wait && !doc->pending_svg_size.count->done.load(std::memory_order_acquire))
            return false;
        // Taken out of the document first, so the wait below holds no borrow.
        pending = std::move(doc->pending_svg_size);
        doc->pending_svg_size = PendingSvgSize{};
        // Dropped when the scene it was counted for is no longer the output.
        if (!doc->output_scene || doc->output_scene->scene.shapes.data() != pending.shapes
            || doc->output_scene->scene.shapes.size() != pending.shape_total) {
            release_later(std::move(pending.count));
            return false;
        }
    }
    pending.count->task.wait_quietly();
    const auto window = ctx.window_here();
    if (!window || !window->get_result_ready())
        return false;
    set_svg_size_texts(*window, pending.count->size, pending.head, pending.tail);
    return true;
}

void keep_cut_offset_text(MainWindow& window)
{
    const auto write = [&window] { window.set_cut_offset_text(q(signed_mm_text(window.get_cut_offset_mm()))); };
    // The window is also the connection's context object, so the connection ends with it and the
    // captured reference can't outlive it. The call below writes the starting value, for which no
    // signal comes.
    QObject::connect(&window, &MainWindow::cut_offset_mm_changed, &window, write);
    write();
}

// The order matters: the cut lines decide the trim outline, which limits the bleed and the inks,
// and all of them come before the page fit and the hints. With no prepared scene nothing changes.
// If the cut lines have to come from a worker, it returns early and the pump runs it again.
void refresh_view_now(const DocumentContext& ctx)
{
    const auto window = ctx.window_here();
    if (!window)
        return;
    const double ppi = [&] {
        const auto drawings = ctx.drawings->borrow();
        return drawings->source_image && drawings->source_image->source_image ? drawings->source_image->ppi : 96.0;
    }();
    // Turns 96-per-inch units into image pixels: at 300 ppi it is 3.125, so 1 mm is about 11.8
    // pixels. Without a source image it is 1.
    const double scale = ppi / 96;
    const ViewSettings set = read_settings(*window);

    std::shared_ptr<const PreparedScene> prepared;
    std::shared_ptr<const tracer::import::ImportedArtwork> art;
    std::shared_ptr<const tracer::TraceResult> trace;
    bool subject_applied = false;
    {
        const auto doc = ctx.document->borrow();
        prepared = doc->prepared;
        art = doc->artwork;
        trace = doc->trace_result;
        subject_applied = doc->smart_select_subject.has_value();
    }
    if (!prepared)
        return;
    std::array<std::vector<ShapePick>, 2> ink_picks = ctx.app.state->borrow()->ink_picks;

    const PreparedScene& p = *prepared;
    // The output scene is the prepared one with layers added. Its shapes are copied
    // on another thread while this one works out the cut, bleed and inks, which
    // never read them; shapes the refresh adds go after them.
    // Binding every field by name stops the build when the scene gains one that is not copied here.
    const auto& [seam_stroke_width, trim_box, shapes_copied_behind, ink_layers, cut_layers, bleed, bleed_sources,
                 trim_path, page_size] = p.scene;
    // Its shapes stay empty for now and collect only what this refresh adds; the prepared ones
    // join at the end, here or on the worker.
    tracer::Scene out;
    out.seam_stroke_width = seam_stroke_width;
    out.trim_box = trim_box;
    out.ink_layers = ink_layers;
    out.cut_layers = cut_layers;
    out.bleed = bleed;
    out.bleed_sources = bleed_sources;
    out.trim_path = trim_path;
    out.page_size = page_size;
    std::vector<tracer::SceneShape> base_shapes;
    // Lines and curves of the output's shapes, counted beside the copy.
    std::uint64_t lines = 0, curves = 0;
    const auto count_segments = [&lines, &curves](const std::vector<tracer::SceneShape>& shapes) {
        for (const auto& shape : shapes)
            for (const auto& ring : shape.rings)
                for (const auto& seg : ring.segments)
                    ++(seg.is_cubic() ? curves : lines);
    };
    // Runs on the helper thread and writes base_shapes and both counters, so this thread must
    // leave those alone until shape_copy.wait().
    const auto copy_shapes = [&] {
        base_shapes = p.scene.shapes;
        count_segments(base_shapes);
    };
    // A large scene is copied on a worker after the rest of the refresh, which
    // lands with it (see pump_cut_preview): copying 20 000 shapes held the window
    // for most of a second.
    const bool copy_on_worker = p.scene.shapes.size() >= ctx.worker_rebuild_shapes && ctx.run_task;
    // Declared after the vectors and counters its task writes, so on an early return it is
    // destroyed before they are.
    tracer::HelperTask shape_copy;
    if (!copy_on_worker)
        shape_copy = tracer::HelperTask(copy_shapes);
    const std::string spot = set.cut_type == 2 ? "PerfCutContour" : "CutContour";

    // The file's own lines.
    std::vector<tracer::import::FileCutLayer> file_lines;
    if (art)
        file_lines = tracer::import::extract_file_cut_lines(*art, p.removal_mask);
    std::vector<tracer::CutLayer> standard_layers, all_layers;
    std::vector<tracer::import::FileCutLayer> other_lines;
    for (const auto& layer : file_lines) {
        auto shape = tracer::new_cut_layer(file_spot(layer), layer.paths);
        if (!shape)
            continue;
        shape->open = layer.open;
        all_layers.push_back(*shape);
        // Standard lines can serve as the cut. The others are kept apart, because they are drawn
        // as artwork when the file's lines are used and left out when a new cut is made.
        if (is_standard(file_spot(layer)))
            standard_layers.push_back(*shape);
        else
            other_lines.push_back(layer);
    }
    std::vector<std::string> other_names;
    for (const auto& [name, n] : cut_layer_path_counts(all_layers))
        if (!is_standard(name))
            other_names.push_back(name);
    const bool file_has_cut_lines = !standard_layers.empty();
    // own_lines and new_cut exclude each other, and both are false when cutting is off. A file
    // without standard lines gets a new cut even with its own lines asked for.
    const bool own_lines = set.use_file_cut_lines && set.cut_enabled && file_has_cut_lines;
    const bool new_cut = set.cut_enabled && !own_lines;

    // True when single shapes can be picked for ink: with artwork, or with a trace that no Smart
    // Select subject has replaced.
    const bool S = art ? true : (trace && !subject_applied);
    const std::optional<KeptArtworkFacts> kept = art ? std::optional(kept_artwork_facts(ctx, prepared, art)) : std::nullopt;
    const bool file_white = kept && kept->white;
    const bool file_gloss = kept && kept->gloss;
    // An ink the file already brings isn't added a second time, even when its setting is on;
    // hint_notes tells the user why.
    const bool effective[2] = {set.ink_white && !file_white, set.ink_gloss && !file_gloss};
    const int scope[2] = {set.ink_white_scope, set.ink_gloss_scope};

    HintText hint;
    std::shared_ptr<const CutOffsetCache> cut_lines; // the new cut lines, before the hand edits
    std::map<std::uint64_t, tracer::ScenePath> edits;
    std::set<std::uint64_t> removed;
    std::uint64_t dropped_edits = 0;
    bool bleed_made = false, bleed_available = false;
    std::optional<double> own_bleed;
    std::string bleed_note_text, bleed_log;
    std::vector<tracer::ScenePath> bleed_outlines;
    bool bleed_warning = false;
    CutSummaryFacts summary;
    const auto old_trim = out.trim_box;

    if (own_lines) {
        auto doc = ctx.document->borrow_mut();
        doc->cut_editor.selected.clear();
        out.cut_layers = standard_layers;
        // These go in as ordinary shapes, so they print as drawn but are not among the cut layers.
        for (const auto& layer : other_lines)
            if (auto shape = tracer::new_cut_layer(file_spot(layer), layer.paths)) {
                shape->open = layer.open;
                out.shapes.push_back(*shape);
            }
        OwnLinesFacts facts;
        facts.standard_counts = cut_layer_path_counts(standard_layers);
        facts.other_names = other_names;
        facts.dashed_cut_lines = art && art->dashed_cut_lines;
        facts.bleed_mm = set.cut_bleed_mm;
        hint.text = own_lines_hint(facts);
    } else if (!new_cut) {
        ctx.document->borrow_mut()->cut_editor.selected.clear();
    } else {
        tracer::CutOutline source{p.cut_outline.outers, p.cut_outline.holes, p.cut_outline.page_edge};
        // Hashed beside the prepared scene; only a scene made elsewhere (a copy) is hashed here.
        const auto key = p.cut_outline_key.get();
        const std::uint64_t source_hash = key ? *key : cut_outline_hash(p.cut_outline.outers, p.cut_outline.holes);
        std::uint64_t outline_hash = source_hash; // of the outline the cut lines are offset from
        if (set.cut_mode == 1) {
            // The join distance is hashed after scaling, as build_cut_lines gets it, so the same
            // setting at another resolution has its own entry.
            SipHasher13 h;
            h.write_u64(source_hash);
            h.write_f64(set.cut_join_mm * scale);
            h.write_byte(set.cut_holes ? 1 : 0);
            const std::uint64_t key = h.finish();
            std::optional<SilhouetteCache> silhouette;
            {
                const auto doc = ctx.document->borrow();
                if (doc->silhouette_cache && doc->silhouette_cache->key == key)
                    silhouette = doc->silhouette_cache;
            }
            if (!silhouette) {
                auto outline = tracer::build_cut_lines(source, set.cut_join_mm * scale, set.cut_holes);
                const std::uint64_t outline_key = cut_outline_hash(outline.outers, outline.holes);
                silhouette = SilhouetteCache{key, std::move(outline), outline_key};
                ctx.document->borrow_mut()->silhouette_cache = silhouette;
            }
            summary.silhouette = true;
            // Read before the outline is moved into `source` below. The move empties only the
            // local copy; the document's cache keeps its own.
            summary.silhouette_empty = silhouette->outline.outers.empty();
            source = std::move(silhouette->outline);
            outline_hash = silhouette->outline_key;
        }
        const std::uint8_t corner = set.cut_corner == 1 || set.cut_corner == 2 ? std::uint8_t(set.cut_corner) : 0;
        cut_lines = offset_for_refresh(ctx, source, outline_hash, set.cut_holes, set.cut_offset_mm, kPxPerMm * scale,
                                   corner, set.cut_smooth_mm);
        if (!cut_lines) {
            // The rest waits for the worker's cut lines; the offset shown is the one asked
            // for, and the Wizard's next step waits for the output too.
            window->set_cut_offset_text(q(signed_mm_text(set.cut_offset_mm)));
            refresh_wizard_steps(ctx);
            return;
        }
        const tracer::OffsetCutResult& offset = cut_lines->offset;
        {
            auto doc = ctx.document->borrow_mut();
            // Compared before reset_cut_edits, which is given the new signature. A half-made
            // straightening points into the old lines by number, so it goes when they change.
            if (doc->cut_editor.signature != cut_lines->signature)
                doc->straighten = StraightenState{};
            dropped_edits = tracer::reset_cut_edits(doc->cut_editor, cut_lines->signature);
            // Copied after the reset, so that edits made on other lines can't be applied to these.
            edits = doc->cut_editor.edits;
            removed = doc->cut_editor.removed;
        }
        std::vector<tracer::ScenePath> edited, list_a, list_b;
        // Sorts the lines still shown into outers and holes. Deleted ones are missing from the cut
        // layer, the trim outline and the bleed alike.
        for (std::size_t i = 0; i < cut_lines->entries.size(); ++i) {
            if (removed.contains(i))
                continue;
            const tracer::ScenePath& path = shown_path(*cut_lines, edits, i);
            edited.push_back(path);
            (cut_lines->entries[i].kind == tracer::kCutOuter ? list_a : list_b).push_back(path);
        }
        if (auto layer = tracer::new_cut_layer(spot, edited)) {
            if (layer->stroke)
                layer->stroke->width *= scale;
            out.cut_layers = {*layer};
        }
        // Only an opened file can bring a bleed of its own: a traced image's shapes
        // stop at the image's own edges, whatever the offset.
        if (art && art->kind != tracer::import::ArtworkKind::Traced && !list_a.empty())
            own_bleed = own_bleed_mm(kept->printed_box, list_a);
        // A kept background with trimming on is clipped to the cut lines, holes included. The
        // file's own bleed lies past that clip and no longer prints, so it is forgotten.
        if (p.background_kept && set.cut_trim && !list_a.empty()) {
            std::vector<tracer::ScenePath> clip = list_a;
            clip.insert(clip.end(), list_b.begin(), list_b.end());
            out.trim_path = std::move(clip);
            own_bleed.reset();
        }
        if (!art || (!out.trim_path && p.background_kept && !set.bg_remove))
            bleed_available = false;
        else if (p.cut_outline.page_edge)
            bleed_available = p.single_shape_page;
        else
            bleed_available = true;
        if (bleed_available && set.cut_bleed_mm >= 0.05 && !list_a.empty()) {
            // The key holds all that shapes the bleed except the artwork itself; whoever swaps the
            // artwork has to clear the cache. The mask's size goes before its bytes, so that they
            // can't run into another part.
            SipHasher13 h;
            h.write_rings(list_a);
            h.write_rings(list_b);
            h.write_f64(set.cut_bleed_mm);
            h.write_u64(p.removal_mask.size());
            h.write(p.removal_mask);
            const std::uint64_t key = h.finish();
            std::optional<BleedCache> cached;
            {
                const auto doc = ctx.document->borrow();
                if (doc->bleed_cache && doc->bleed_cache->key == key)
                    cached = doc->bleed_cache;
            }
            if (!cached) {
                const auto started = std::chrono::steady_clock::now();
                std::vector<tracer::StickerOutline> stickers;
                for (auto& nested : nest_holes_in_outers(list_a, list_b))
                    stickers.push_back({std::move(nested.outer), std::move(nested.holes)});
                const auto sources = tracer::import::bleed_source_mask(*art, p.removal_mask);
                const auto expanded = tracer::import::expand_removal_mask(art->objects, p.removal_mask);
                // Turns the removal mask round: 1 for removed becomes 0, everything else 1, the
                // form artwork_shape_set is given here.
                std::vector<std::uint8_t> kept(expanded.size());
                for (std::size_t i = 0; i < expanded.size(); ++i)
                    kept[i] = expanded[i] == 1 ? 0 : 1;
                // The objects chosen as bleed sources are asked first, then all the kept ones, so
                // a point missed by the first set can still find paint in the second.
                const auto sampler = make_artwork_bleed_sampler(*art, tracer::import::artwork_shape_set(*art, sources),
                                                                tracer::import::artwork_shape_set(*art, kept));
                cached = BleedCache{key, tracer::build_bleed(stickers, set.cut_bleed_mm * scale, sampler),
                                    stickers.size()};
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
                ctx.document->borrow_mut()->bleed_cache = cached;
                bleed_log = "[bleed] " + fixed_text(set.cut_bleed_mm, 1) + " mm: " + std::to_string(cached->result.pieces.size())
                            + " piece(s) for " + std::to_string(cached->stickers) + " sticker(s) in "
                            + std::to_string(ms.count()) + " ms";
            }
            const auto& r = cached->result;
            for (const auto& piece : r.pieces) {
                tracer::SceneShape shape;
                shape.rings = piece.paths;
                // The piece's key is the number of the object it continues. It is checked against
                // the object count, and a piece without a usable fill stays in the list with no
                // colour. out.bleed and bleed_sources grow together, entry for entry.
                if (piece.key < art->objects.size() && art->objects[piece.key].fill)
                    shape.fill = tracer::import::scene_colour(*art->objects[piece.key].fill);
                out.bleed.push_back(std::move(shape));
                out.bleed_sources.push_back(piece.key);
            }
            bleed_made = !out.bleed.empty();
            bleed_outlines = r.outlines;
            const HintText note = bleed_note(set.cut_bleed_mm, {r.edge_length, r.coloured_length, r.blank_length,
                                                                r.unsupported_length, r.shortened_length});
            bleed_note_text = note.text;
            bleed_warning = note.warning;
        }
        // Counts the lines as offset, before hand deletions, so the hint doesn't change when the
        // user deletes one; cut_edits_text reports those.
        summary.outer_count = offset.outlines.size();
        summary.hole_count = offset.holes.size();
        summary.offset_mm = set.cut_offset_mm;
        summary.join_mm = set.cut_join_mm;
        summary.holes_on = set.cut_holes;
        summary.single_shape_page = p.single_shape_page;
        summary.page_edge = p.cut_outline.page_edge;
        summary.vector_artwork = art != nullptr;
        summary.spot = spot;
        summary.offset_messages = offset.messages;
        summary.other_names = other_names;
    }

    // Page fit.
    tracer::fit_bounds_to_layers(out, (bleed_made ? 1 + set.cut_bleed_mm : 1.0) * scale);
    const bool page_enlarged = out.trim_box != old_trim;
    std::string file_bleed_note;
    if (new_cut) {
        // Only worth saying when both bleeds really print: ours was made, the file has one, and no
        // trim outline cuts it off.
        if (!out.trim_path && bleed_made && own_bleed)
            file_bleed_note = pdf_bleed_note(*own_bleed, true, set.cut_bleed_mm, page_enlarged, "Set Bleed to Off");
        summary.page_enlarged = page_enlarged;
        if (out.trim_box) {
            // Back from pixels to mm: at scale 1 a width of 378 gives 378 * 25.4 / 96, about 100
            // mm.
            summary.page_width_mm = (out.trim_box->max.x - out.trim_box->min.x) * 25.4 / 96 / scale;
            summary.page_height_mm = (out.trim_box->max.y - out.trim_box->min.y) * 25.4 / 96 / scale;
        }
        hint = cut_summary_hint(summary);
    }
    HintNoteFacts notes;
    notes.new_cut = new_cut;
    notes.file_ink_state = p.file_ink_state;
    notes.background_kept = p.background_kept;
    notes.cut_page_edge = p.cut_outline.page_edge;
    notes.has_clip = out.trim_path.has_value();
    for (int i = 0; i < 2; ++i)
        if (effective[i] && (scope[i] == 0 || !S))
            notes.ink_covers_everything = true;
    notes.print_page_edge = p.print_outline.page_edge;
    notes.single_shape_page = p.single_shape_page;
    notes.file_has_white = file_white;
    notes.file_has_gloss = file_gloss;
    notes.ink_white = set.ink_white;
    notes.ink_gloss = set.ink_gloss;
    const HintText tail = hint_notes(notes);
    hint.text += tail.text;
    hint.warning = hint.warning || tail.warning || bleed_warning;

    // Special inks, white first.
    std::string pick_overlay;
    int pick_counts[2] = {0, 0};
    const double s = p.overlay_scale;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint64_t> picked;
        // Picks are stored as points and resolved against the current design at each refresh, so
        // they survive a retrace that numbers its shapes anew.
        if (S && scope[i] == 1) {
            const auto doc = ctx.document->borrow();
            for (const auto& pick : ink_picks[std::size_t(i)])
                for (auto index : shapes_at_point(*doc, p.removal_mask, pick.point.x, pick.point.y, pick.keep))
                    picked.push_back(index);
            // Two picks can cover the same shape: 4, 7 and 7, 9 become 4, 7, 9, and the count
            // shown is 3, not 4.
            std::sort(picked.begin(), picked.end());
            picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
            pick_counts[i] = int(picked.size());
        }
        const bool picking = set.ink_pick_mode == i + 1;
        // Also entered while picking with the ink switched off, so the picked shapes are still
        // marked in the preview; the ink layer itself needs the ink to be in effect.
        if (S && scope[i] == 1 && (picking || effective[i])) {
            std::vector<tracer::ScenePath> paths;
            if (art) {
                paths = tracer::import::artwork_shape_paths(
                    *art, picked, tracer::import::expand_removal_mask(art->objects, p.removal_mask));
            } else if (trace) {
                std::vector<std::uint32_t> regions(picked.begin(), picked.end());
                paths = tracer::region_ring_paths(*trace, regions);
            }
            if (out.trim_path)
                paths = clip_to(paths, *out.trim_path);
            if (picking && !paths.empty()) {
                const std::string d = tracer::svg_path_data(paths, true);
                const std::string c = set.ink_pick_mode == 1 ? "#4a8cff" : "#00b7d8";
                pick_overlay = overlay_path(d, "fill=\"" + c + "\" fill-opacity=\"0.28\" fill-rule=\"evenodd\" stroke=\"#ffffff\" stroke-width=\"" + num(2.2 * s) + "\"")
                               + overlay_path(d, "fill=\"none\" stroke=\"" + c + "\" stroke-width=\"" + num(1.1 * s) + "\"");
            }
            if (effective[i])
                if (auto layer = tracer::import::new_picked_ink_layer(std::uint32_t(i), picked, paths))
                    out.ink_layers.push_back(std::move(*layer));
        } else if (effective[i]) {
            // The trim outline already includes its holes, so the second list stays empty then.
            // Passing the print outline's holes too would mix outlines of different extent.
            const auto& first = out.trim_path ? *out.trim_path : p.print_outline.outers;
            const std::vector<tracer::ScenePath> none;
            const auto& second = out.trim_path ? none : p.print_outline.holes;
            if (auto layer = tracer::new_ink_layer(first, second, i == 1))
                out.ink_layers.push_back(std::move(*layer));
        }
    }

    // The preview overlay: its text is written when the pane first draws it (see
    // overlay_text); only what cannot wait (the editor's marks, the picks) is put together here.
    OverlayParts parts;
    parts.head = p.overlay_svg + ctx.app.state->borrow()->smart_select_overlay_svg;
    // The switch hides the inks in the preview alone; the output scene keeps its ink layers.
    if (set.show_inks)
        parts.inks = out.ink_layers;
    parts.picks = std::move(pick_overlay);
    parts.bleed_outlines = std::move(bleed_outlines);
    parts.editor_active = set.cut_editor_open && set.cut_enabled && !own_lines;
    parts.spot = spot;
    parts.scale = s;
    parts.page = p.scene.page_size;
    StraightenState straighten;
    {
        const auto doc = ctx.document->borrow();
        if (parts.editor_active)
            parts.selected = doc->cut_editor.selected;
        straighten = doc->straighten;
    }
    if (own_lines) {
        parts.own_layers = std::move(standard_layers);
    } else if (cut_lines) {
        parts.lines = cut_lines;
        parts.edits = edits;
        parts.removed = removed;
    }
    const auto marker = [&](const tracer::Point& pt) {
        return "<circle cx=\"" + fixed_text(pt.x, 2) + "\" cy=\"" + fixed_text(pt.y, 2) + "\" r=\"" + num(3 * s)
               + "\" fill=\"#19c37d\" stroke=\"#ffffff\" stroke-width=\"" + num(0.8 * s) + "\"/>";
    };
    const std::size_t line_count = cut_lines ? cut_lines->entries.size() : 0;
    // The stored line number may be out of date, so it is checked against the current lines before
    // anything is drawn from it.
    const bool picked_path = parts.editor_active && straighten.path_index < line_count && straighten.first;
    if (picked_path && straighten.stage == StraightenState::Stage::section_chosen && straighten.second) {
        const auto i = straighten.path_index;
        // The picked points were found on the line as edited by hand, so the section has to be
        // measured on that version; the offset line's segments may not match them.
        const auto edit = edits.find(i);
        const auto section = tracer::section_polyline(
            edit == edits.end() ? cut_lines->entries[i] : tracer::make_cut_path_entry(edit->second, cut_lines->entries[i].kind),
            *straighten.first, *straighten.second, straighten.direction);
        std::string d;
        // Writes the section as one open path, M for the first point and L for the rest, such as
        // "M10.00 5.00L12.50 5.00".
        for (std::size_t k = 0; k < section.size(); ++k)
            d += (k == 0 ? "M" : "L") + fixed_text(section[k].x, 2) + " " + fixed_text(section[k].y, 2);
        const auto& a = straighten.first->point;
        const auto& b = straighten.second->point;
        parts.tail += overlay_path(d, "fill=\"none\" stroke=\"#ffd400\" stroke-opacity=\"0.85\" stroke-width=\"" + num(4 * s)
                                          + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"")
                      + overlay_path("M" + fixed_text(a.x, 2) + " " + fixed_text(a.y, 2) + "L" + fixed_text(b.x, 2) + " "
                                         + fixed_text(b.y, 2),
                                     "fill=\"none\" stroke=\"#19c37d\" stroke-width=\"" + num(1.6 * s)
                                         + "\" stroke-dasharray=\"" + num(3 * s) + " " + num(2 * s) + "\"")
                      + marker(b);
    }
    if (picked_path && straighten.stage != StraightenState::Stage::idle)
        parts.tail += marker(straighten.first->point);
    std::shared_ptr<const TextWhenRead> overlay;
    if (!parts.empty())
        overlay = std::make_shared<const TextWhenRead>(
            [parts = std::make_shared<const OverlayParts>(std::move(parts))] { return overlay_text(*parts); });

    // The cut editor.
    if (own_lines && set.cut_editor_open) {
        // The file's own lines can't be edited here, so an open editor is closed and its tool
        // reset.
        window->set_cut_editing(false);
        ctx.document->borrow_mut()->straighten = StraightenState{};
    }
    if (dropped_edits > 0) {
        ctx.document->borrow_mut()->straighten = StraightenState{};
        show_status_owned(ctx.app, "Cut lines regenerated: " + std::to_string(dropped_edits)
                                       + " manual edit(s) (deletions/straightening) were reset.");
        append_log_owned(ctx.app, "[cut] geometry changed; " + std::to_string(dropped_edits)
                                      + " manual cut line edit(s) reset",
                         ctx.environment());
    }
    std::uint64_t deleted = 0, straightened = 0, selected_count = 0;
    StraightenState::Stage stage = StraightenState::Stage::idle;
    {
        auto doc = ctx.document->borrow_mut();
        deleted = doc->cut_editor.removed.size();
        straightened = doc->cut_editor.edits.size();
        selected_count = doc->cut_editor.selected.size();
        stage = doc->straighten.stage;
        doc->cut_paths.clear();
        if (cut_lines) {
            // The entries are stored as offset, without the hand edits: shown_cut_lines puts those
            // on top at each click, so an undone edit needs no new offset.
            doc->cut_path_entries = cut_lines->entries;
            for (const auto& e : cut_lines->entries)
                doc->cut_paths.push_back(e.path);
        } else {
            doc->cut_path_entries.clear();
        }
        doc->cut_editor_has_edits = deleted + straightened > 0;
    }

    // The overlay tree, parsed by the pane that draws it. The SVG text itself is
    // written only for the source view, and its size is counted behind (see
    // start_svg_size_count).
    std::shared_ptr<const PreviewDrawing> overlay_tree;
    if (overlay)
        overlay_tree = svg_parsed_when_drawn(overlay, p.scene.page_size.width, p.scene.page_size.height);
    // The old overlay holds the old cut lines: let go off this thread.
    release_later(std::exchange(ctx.drawings->borrow_mut()->vector_overlay_tree, overlay_tree));

    // out.shapes still holds only the added ones, so the sum is the full count. It must be taken
    // before the scene is moved away below.
    const std::uint64_t shape_count = p.scene.shapes.size() + out.shapes.size();
    const bool has_clip = out.trim_path.has_value();
    std::string size_head = std::to_string(shape_count) + (art ? " shapes · " : " paths · ");
    std::string size_tail = set.bg_remove ? " · background removed" : "";
    if (copy_on_worker) {
        start_output_copy(ctx, prepared, std::move(out), std::move(size_head), std::move(size_tail),
                          wizard_drawing_choice(*window));
    } else {
        // From here on base_shapes and the counters are free for this thread, and the added shapes
        // can be counted and appended.
        shape_copy.wait();
        count_segments(out.shapes);
        base_shapes.insert(base_shapes.end(), std::make_move_iterator(out.shapes.begin()),
                           std::make_move_iterator(out.shapes.end()));
        out.shapes = std::move(base_shapes);
        // A dropped worker copy leaves no message for the pump, and it was the pump that would
        // have cleared the busy state. So this refresh has to do it.
        bool superseded = false;
        {
            auto doc = ctx.document->borrow_mut();
            // A copy still running for an earlier refresh is superseded by this one.
            superseded = drop_output_copy(*doc);
            // The old output scene goes on the releasing thread, not in this frame.
            if (doc->output_scene)
                release_later(doc->output_scene.release());
            doc->output_scene = OutputScene{std::move(out), {}};
        }
        if (superseded) {
            const auto doc = ctx.document->borrow();
            if (!doc->open_job && !doc->trace_job && !design_preparation_pending(*doc))
                window->set_busy(false);
        }
    }
    release_later(std::exchange(ctx.document->borrow_mut()->overlay_svg, std::move(overlay)));
    std::uint32_t revision = 0;
    {
        auto state = ctx.app.state->borrow_mut();
        state->prepared_uses_file_cut_lines = own_lines;
        // The design has just changed, so the path of the last saved file no longer stands for
        // what is shown.
        state->saved_design_path.reset();
        revision = ++state->preview_revision;
    }

    const auto editor_stage = stage == StraightenState::Stage::first_point      ? StraightenStage::first_point
                              : stage == StraightenState::Stage::section_chosen ? StraightenStage::section_chosen
                                                                                : StraightenStage::idle;
    window->set_cut_section_ready(editor_stage == StraightenStage::section_chosen);
    window->set_cut_tool_hint(q(cut_editor_hint(editor_stage)));
    window->set_cut_selected_count(int(selected_count));
    window->set_cut_deleted_count(int(deleted));
    window->set_cut_edits_text(q(cut_edits_text(deleted, straightened)));
    window->set_result_ready(true);
    window->set_render_revision(int(revision));
    window->set_saved_path_note(QString());
    window->set_result_stats_3(q(std::to_string(shape_count)));
    if (!copy_on_worker) {
        // Comes before the size count: if the source view is open, the text is written here and
        // its length is the size, with no thread needed.
        refresh_svg_source(ctx);
        window->set_result_stats_4(q(std::to_string(lines) + " / " + std::to_string(curves)));
        start_svg_size_count(ctx, prepared, std::move(size_head), std::move(size_tail));
    }
    if (!bleed_log.empty())
        append_log_owned(ctx.app, bleed_log, ctx.environment());
    window->set_cut_note_text(q(hint.text));
    window->set_ink_shapes_available(S);
    window->set_ink_white_picks(S && scope[0] == 1 ? pick_counts[0] : 0);
    window->set_ink_gloss_picks(S && scope[1] == 1 ? pick_counts[1] : 0);
    window->set_background_kept(new_cut && p.background_kept);
    window->set_bleed_available(new_cut && bleed_available);
    window->set_file_cut_lines_found(file_has_cut_lines);
    std::string others;
    for (const auto& n : other_names)
        others += (others.empty() ? "" : ", ") + n;
    window->set_other_spot_names_text(q(others));
    window->set_bleed_note_text(q(bleed_note_text));
    window->set_file_bleed_note_text(q(file_bleed_note));
    window->set_cut_hint_warning(hint.warning);
    {
        auto state = ctx.app.state->borrow_mut();
        // The file's bleed counts as found only with a new cut and no trim outline, the case in
        // which it really prints past the line. Otherwise the width is set to 0, so no old value
        // remains.
        const bool found = new_cut && own_bleed.has_value() && !has_clip;
        state->file_bleed_found = found;
        state->file_bleed_mm = found ? *own_bleed : 0;
    }
    window->set_cut_offset_text(q(signed_mm_text(set.cut_offset_mm)));
    window->set_saved_file_text(QString());
    // The Wizard's checks read the output scene: with a copy running they run when it lands.
    if (!copy_on_worker)
        refresh_wizard_steps(ctx);
}

} // namespace kl
