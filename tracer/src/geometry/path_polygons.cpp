// Conversions between the scene's paths and the polygon form. These callers
// hand in flattened, finite rings only, which the polygon layer cannot fail
// on; a failure here is therefore a broken invariant.
#include "tracer/polygon.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tracer {
namespace {

PolygonSet must(Result<PolygonSet> result)
{
    if (!result) {
        std::fprintf(stderr, "polygon operation failed on clean input: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(*result);
}

// A NaN or infinite coordinate makes the polygon layer return an error, which must() turns into an
// abort, so rings are screened with this first.
bool finite_ring(const Polyline& ring)
{
    for (const Point& p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    return true;
}

} // namespace

// All paths go into one even-odd union, so they interact: a square inside another path's square
// becomes a hole, and two identical paths cancel to nothing.
PolygonSet paths_to_polygons(const std::vector<ScenePath>& paths)
{
    std::vector<Polyline> rings;
    for (const ScenePath& path : paths) {
        Polyline ring = flatten_path(path, kFlattenContour);
        // Rings of fewer than three points enclose no area; these and non-finite ones are dropped
        // without notice.
        if (ring.size() > 2 && finite_ring(ring))
            rings.push_back(std::move(ring));
    }
    if (rings.empty())
        return {};
    return must(polygon_union(rings, FillRule::EvenOdd));
}

// Outer rings and holes become separate paths with no link between them; even-odd filling of the
// whole list brings the holes back.
std::vector<ScenePath> polygons_to_paths(const PolygonSet& polygons)
{
    std::vector<ScenePath> paths;
    for (const Polygon& polygon : polygons) {
        for (const Polyline& ring : polygon) {
            if (ring.size() <= 2)
                continue;
            ScenePath path;
            path.start = ring.front();
            // The edge back to the start is left implicit: a ring of four points gives a start and
            // three lines.
            path.segments.reserve(ring.size() - 1);
            for (std::size_t i = 1; i < ring.size(); ++i)
                path.segments.push_back(PathSegment::line(ring[i]));
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

std::vector<ScenePath> intersect_path_areas(const std::vector<ScenePath>& paths,
                                            const std::vector<ScenePath>& clip)
{
    const PolygonSet clip_area = paths_to_polygons(clip);
    const PolygonSet subject_area = paths_to_polygons(paths);
    if (subject_area.empty() || clip_area.empty())
        return {};
    // Nonzero works here because the unions above wind holes opposite to their outer rings, so a
    // hole's winding number is 1 - 1 = 0.
    return polygons_to_paths(
        must(polygon_intersection(rings_of(subject_area), rings_of(clip_area), FillRule::NonZero)));
}

} // namespace tracer
