// Offset cut lines: every outline and hole moved by the cut offset, refitted
// with curves, and short notes for the user on what the offset did to the
// number of cut lines.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "cut/refit.h"
#include "tracer/cutline.h"
#include "tracer/fit.h"

namespace tracer {
namespace {

// Offsets the prepared polygons in pixels, drops rings with next to no area and has the rest
// refitted as curves by cut::refit_rings. Ring counts from before and after the offset then choose
// the messages, so these compare totals and not single shapes. A distance of practically zero
// skips all of this and hands back the input paths without a message.
constexpr double kRefitCornerAngle = 20.0;
constexpr double kRefitTolerance = 0.04;

// Millimetres to one decimal place; `plus` writes "+" before values that are not negative.
std::string mm(double value, bool plus = false)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    std::string text(buf, r.ptr);
    // A small negative rounds to a signed zero: -0.04 prints as "-0.0". Clearing the sign first
    // lets the `plus` form come out as "+0.0".
    if (text == "-0.0")
        text = "0.0";
    if (plus && text.front() != '-')
        text.insert(text.begin(), '+');
    return text;
}

std::string count(std::size_t n) { return std::to_string(n); }

} // namespace

OffsetCutResult offset_cut_lines(const CutOutline& outline, bool with_holes, double distance_mm,
                                 double px_per_mm, std::uint8_t corner_style, std::uint64_t point_limit)
{
    OffsetCutResult out;
    if (std::fabs(distance_mm) < 1e-9) {
        out.outlines = outline.outers;
        if (with_holes)
            out.holes = outline.holes;
        return out;
    }

    const PreparedPolygons prepared = prepare_cut_polygons(outline, with_holes);
    const std::size_t h = prepared.outer_rings.size();
    const std::size_t c = prepared.inner_rings.size();
    // The sign is kept: positive grows the outlines, negative shrinks them. At -2 mm and 10 px per
    // mm, d is -20.
    const double d = distance_mm * px_per_mm;
    const CutJoin join = corner_style == 0   ? CutJoin::round(round_join_step(d))
                         : corner_style == 1 ? CutJoin::miter(kMiterLimitAngle)
                                             : CutJoin::bevel();
    const PolygonSet result = offset_polygons_split(prepared.polygons, {join, d, d}, point_limit);

    // Rings to refit, in result order; rings and their spans are fitted in parallel.
    struct Kept {
        // Points into `result`, which must stay alive and unchanged until the refit is done.
        const Polyline* ring;
        bool outer;
    };
    std::vector<Kept> kept;
    std::size_t left_out = 0;
    for (const Polygon& polygon : result)
        for (std::size_t r = 0; r < polygon.size(); ++r) {
            const Polyline& ring = polygon[r];
            if (ring.size() <= 2 || std::fabs(signed_ring_area(ring)) < 1e-6)
                continue;
            // Ring 0 of a polygon is its outer ring, the others are holes. With holes off they are
            // only counted, for the last message.
            if (r == 0 || with_holes)
                kept.push_back({&ring, r == 0});
            else
                ++left_out;
        }
    std::vector<const Polyline*> rings;
    rings.reserve(kept.size());
    for (const Kept& k : kept)
        rings.push_back(k.ring);
    std::vector<ScenePath> fitted = cut::refit_rings(rings, kRefitCornerAngle, kRefitTolerance);
    // Relies on refit_rings returning one path per ring in the same order, so fitted[k] belongs to
    // kept[k].
    for (std::size_t k = 0; k < kept.size(); ++k)
        (kept[k].outer ? out.outlines : out.holes).push_back(std::move(fitted[k]));

    const std::size_t i = out.outlines.size();
    const std::size_t j = out.holes.size();
    const std::string arrow = " \u2192 ";
    // The collapse is tested first because i < h holds for it too. Growing closes a gap from both
    // sides, hence the doubled distance: 5 outlines that become 3 at 2 mm report shapes closer
    // than 4.0 mm.
    if (h > 0 && i == 0)
        out.messages.push_back("The cut line collapsed: " + mm(std::fabs(distance_mm)) +
                               " mm inward is larger than the artwork.");
    else if (i < h && distance_mm > 0)
        out.messages.push_back("Cut lines merged: " + count(h) + arrow + count(i) +
                               " (shapes closer than " + mm(2 * distance_mm) +
                               " mm now share one cut line).");
    else if (i < h)
        out.messages.push_back(count(h - i) + " small cut line(s) disappeared at " + mm(distance_mm) + " mm.");
    else if (i > h)
        out.messages.push_back("A cut line split into pieces: " + count(h) + arrow + count(i) +
                               " (a narrow part is thinner than " + mm(2 * std::fabs(distance_mm)) + " mm).");

    if (with_holes) {
        if (j < c)
            out.messages.push_back(count(c - j) + " interior hole(s) closed at " + mm(distance_mm, true) + " mm.");
        else if (j > c)
            out.messages.push_back(count(j - c) + " new enclosed gap(s) are cut as holes.");
    } else if (left_out >= 1) {
        out.messages.push_back(count(left_out) +
                               " enclosed gap(s) formed by the offset are not cut (interior holes off).");
    }
    return out;
}

} // namespace tracer
