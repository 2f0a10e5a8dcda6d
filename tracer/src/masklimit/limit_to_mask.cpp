// Limiting a traced scene to a mask. Three steps keep the polygon work to the
// shapes that need it:
//
// 1. Regions without a single pixel centre inside the mask are left out before
//    the scene is built, so seamless shapes open the holes where such regions
//    lay, exactly as they do for removed background.
// 2. The mask's edge is marked on a coarse grid. A shape whose box (grown by a
//    pixel, more than the two flattenings of the mask differ) meets no marked
//    cell has the edge nowhere near it: it lies wholly on one side, and since
//    its region kept a pixel centre inside, that side is the inside.
// 3. Every other shape is intersected with the mask's part inside the shape's
//    box. When the part inside has the shape's whole area the edge only passed
//    close by and the shape stays as fitted; when it has none the shape goes;
//    otherwise the shape becomes that part and counts as cut at the edge.
#include "tracer/mask_limit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tracer/polygon.h"
#include "tracer/scene_build.h"

namespace tracer {
namespace {

// Areas within this many px² of each other are taken as equal: far above the
// rounding of the polygon layer's integer grid, far below a visible sliver.
constexpr double kAreaTolerance = 1e-3;

// Grid cells along the longer side of the image.
constexpr double kGridCells = 128;

struct Box {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;

    void add(const Point& p)
    {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
};

// The control points of a path enclose its curves, so their box is the path's.
Box box_of(const std::vector<ScenePath>& rings)
{
    Box box;
    for (const ScenePath& ring : rings) {
        box.add(ring.start);
        for (const PathSegment& s : ring.segments) {
            if (s.is_cubic()) {
                box.add(s.as_cubic().control1);
                box.add(s.as_cubic().control2);
            }
            box.add(s.end());
        }
    }
    return box;
}

// Which cells of a square grid over the image the mask's edge passes through,
// summed so that a box of cells is asked in four look-ups.
class EdgeGrid {
public:
    EdgeGrid(const PolygonSet& mask, double width, double height)
        : cell_(std::max(1.0, std::max(width, height) / kGridCells)),
          columns_(std::size_t(std::ceil(width / cell_)) + 1), rows_(std::size_t(std::ceil(height / cell_)) + 1),
          sums_((columns_ + 1) * (rows_ + 1), 0)
    {
        std::vector<std::uint8_t> marked(columns_ * rows_, 0);
        for (const Polygon& polygon : mask)
            for (const Polyline& ring : polygon)
                for (std::size_t i = 0; i < ring.size(); ++i)
                    mark_edge(marked, ring[i], ring[(i + 1) % ring.size()]);
        for (std::size_t r = 0; r < rows_; ++r)
            for (std::size_t c = 0; c < columns_; ++c)
                sums_[(r + 1) * (columns_ + 1) + c + 1] = marked[r * columns_ + c] + sums_[r * (columns_ + 1) + c + 1]
                                                         + sums_[(r + 1) * (columns_ + 1) + c]
                                                         - sums_[r * (columns_ + 1) + c];
    }

    bool touches(const Box& box) const
    {
        const std::size_t c0 = column(box.x0), c1 = column(box.x1) + 1;
        const std::size_t r0 = row(box.y0), r1 = row(box.y1) + 1;
        const auto at = [&](std::size_t r, std::size_t c) { return sums_[r * (columns_ + 1) + c]; };
        return at(r1, c1) - at(r0, c1) - at(r1, c0) + at(r0, c0) > 0;
    }

private:
    // Points beyond the grid fall into its border cells; that keeps every
    // overlap of a box and an edge an overlap of their cells.
    std::size_t index(double v, std::size_t count) const
    {
        const double i = std::floor(v / cell_);
        if (!(i > 0))
            return 0;
        return i >= double(count - 1) ? count - 1 : std::size_t(i);
    }
    std::size_t column(double x) const { return index(x, columns_); }
    std::size_t row(double y) const { return index(y, rows_); }

    // Long edges are walked in pieces no longer than a cell, each marking the
    // cells of its own box.
    void mark_edge(std::vector<std::uint8_t>& marked, const Point& a, const Point& b) const
    {
        const double steps = std::ceil(std::hypot(b.x - a.x, b.y - a.y) / cell_);
        const std::size_t pieces = std::size_t(std::clamp(steps, 1.0, 1e6));
        for (std::size_t k = 0; k < pieces; ++k) {
            const double t0 = double(k) / double(pieces), t1 = double(k + 1) / double(pieces);
            const Point p{a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0};
            const Point q{a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1};
            for (std::size_t r = row(std::min(p.y, q.y)); r <= row(std::max(p.y, q.y)); ++r)
                for (std::size_t c = column(std::min(p.x, q.x)); c <= column(std::max(p.x, q.x)); ++c)
                    marked[r * columns_ + c] = 1;
        }
    }

    double cell_;
    std::size_t columns_, rows_;
    std::vector<std::uint32_t> sums_;
};

// The rings cut to an axis-aligned box, one pass per side. Inside the box every
// point keeps its winding number, which is all the nonzero rule reads, so the
// mask's part inside a shape's box stands in for the whole mask at a fraction
// of the points.
std::vector<Polyline> rings_in_box(const std::vector<Polyline>& rings, const Box& box)
{
    std::vector<Polyline> out;
    for (const Polyline& ring : rings) {
        Box own;
        for (const Point& p : ring)
            own.add(p);
        if (own.x1 < box.x0 || own.x0 > box.x1 || own.y1 < box.y0 || own.y0 > box.y1)
            continue;
        if (own.x0 >= box.x0 && own.x1 <= box.x1 && own.y0 >= box.y0 && own.y1 <= box.y1) {
            out.push_back(ring);
            continue;
        }
        Polyline piece = ring;
        // Each side: the signed distance inside it, and where an edge crosses it.
        const auto cut = [&](auto inside, auto crossing) {
            Polyline next;
            for (std::size_t i = 0; i < piece.size(); ++i) {
                const Point& a = piece[i];
                const Point& b = piece[(i + 1) % piece.size()];
                const bool ia = inside(a), ib = inside(b);
                if (ia)
                    next.push_back(a);
                if (ia != ib)
                    next.push_back(crossing(a, b));
            }
            piece = std::move(next);
        };
        const auto at_x = [](double x) {
            return [x](const Point& a, const Point& b) { return Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
        };
        const auto at_y = [](double y) {
            return [y](const Point& a, const Point& b) { return Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
        };
        cut([&](const Point& p) { return p.x >= box.x0; }, at_x(box.x0));
        cut([&](const Point& p) { return p.x <= box.x1; }, at_x(box.x1));
        cut([&](const Point& p) { return p.y >= box.y0; }, at_y(box.y0));
        cut([&](const Point& p) { return p.y <= box.y1; }, at_y(box.y1));
        if (piece.size() > 2)
            out.push_back(std::move(piece));
    }
    return out;
}

} // namespace

std::optional<MaskLimitedScene> limit_trace_to_mask(const TraceResult& result,
                                                    const std::vector<ScenePath>& mask_rings, bool seamless)
{
    const PolygonSet mask = paths_to_polygons(mask_rings);
    if (mask.empty() || result.width == 0 || result.height == 0)
        return std::nullopt;

    const std::vector<std::uint8_t> pixels = cut_area_mask(mask_rings, result.width, result.height);
    const std::size_t region_count = result.region_rings.size();
    std::vector<std::uint8_t> outside(region_count, 1);
    const std::size_t count = std::min(result.labels.size(), pixels.size());
    for (std::size_t i = 0; i < count; ++i)
        if (pixels[i] && result.labels[i] < region_count)
            outside[result.labels[i]] = 0;

    // The shapes are cut along the mask below, across which the seam stroke
    // reaches anyway: they keep their traced edges beside what is left out.
    SceneBuild build = *build_scene(result, outside, seamless, [] { return false; }, false);
    const EdgeGrid grid(mask, double(result.width), double(result.height));
    const std::vector<Polyline> mask_area = rings_of(mask);

    MaskLimitedScene out;
    std::vector<SceneShape> kept;
    kept.reserve(build.scene.shapes.size());
    for (SceneShape& shape : build.scene.shapes.edit()) {
        if (shape.rings.empty())
            continue;
        Box box = box_of(shape.rings);
        box.x0 -= 1, box.y0 -= 1, box.x1 += 1, box.y1 += 1;
        if (!grid.touches(box)) {
            kept.push_back(std::move(shape));
            continue;
        }
        const PolygonSet area = paths_to_polygons(shape.rings);
        if (area.empty())
            continue;
        const std::vector<Polyline> local_mask = rings_in_box(mask_area, box);
        if (local_mask.empty())
            continue;
        auto inside = polygon_intersection(rings_of(area), local_mask, FillRule::NonZero);
        if (!inside) {
            // Both operands are clean polygons of finite points.
            std::fprintf(stderr, "clipping a shape to the mask failed: %s\n", inside.error().message.c_str());
            std::abort();
        }
        const double inside_area = signed_area(*inside);
        if (inside_area <= kAreaTolerance)
            continue;
        if (inside_area >= signed_area(area) - kAreaTolerance) {
            kept.push_back(std::move(shape));
            continue;
        }
        shape.rings = polygons_to_paths(*inside);
        shape.even_odd = false;
        ++out.edge_count;
        kept.push_back(std::move(shape));
    }
    if (kept.empty())
        return std::nullopt;
    out.scene = std::move(build.scene);
    out.scene.shapes = std::move(kept);
    return out;
}

} // namespace tracer
