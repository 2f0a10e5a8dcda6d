// One stroke of many short relative segments that cross each other everywhere
// (the EPS of long_stroke_eps.h), at 20,000 to 200,000 segments. Three figures
// per size, in one run:
// - open + outline: the file opened as the program opens it, and its cut
//   outline built (what the user waits for);
// - band: the area the line covers alone, as the program now works it out;
// - band, one run: the same area in one run of the offset engine over the whole
//   line, the route it replaced (left out past 100,000 segments, where it takes
//   minutes), with the ratio to the new route.
//   bench_long_stroke_bench [largest size of the old route, default 100000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <clipper.hpp>

#include "long_stroke_eps.h"
#include "tracer/flatten.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/polygon.h"

namespace {

using namespace tracer;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The replaced route: the whole line in one run of the engine, round joins and ends.
std::size_t one_run_band(const Polyline& line, double width)
{
    namespace cl = ClipperLib;
    double largest = 0;
    for (const Point& p : line)
        largest = std::max({largest, std::abs(p.x), std::abs(p.y)});
    int e = 0;
    std::frexp(largest + width, &e);
    const int exponent = 29 - e;
    cl::Path path;
    for (const Point& p : line) {
        const cl::IntPoint q(std::llround(std::ldexp(p.x, exponent)), std::llround(std::ldexp(p.y, exponent)));
        if (path.empty() || !(path.back() == q))
            path.push_back(q);
    }
    cl::ClipperOffset offset;
    offset.ArcTolerance = std::ldexp(0.25, exponent);
    offset.AddPath(path, cl::jtRound, cl::etOpenRound);
    cl::PolyTree tree;
    offset.Execute(tree, std::ldexp(width / 2, exponent));
    return std::size_t(tree.Total());
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t old_up_to = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    std::printf("%10s %16s %10s %16s %8s\n", "segments", "open+outline s", "band s", "band, one run s", "ratio");
    for (const std::size_t segments : {20'000u, 50'000u, 100'000u, 200'000u}) {
        import::PosixFileSource files;
        auto start = Clock::now();
        const auto art = import::import_eps_bytes(testing::long_stroke_eps(segments), std::nullopt, true, files);
        if (!art || art->objects.size() != 1)
            return 1;
        const auto outline = import::outline_artwork(*art, {}, {});
        const double whole = seconds_since(start);
        if (!outline || outline->outers.empty())
            return 1;

        const import::ArtworkObject& o = art->objects[0];
        const Polyline line = flatten_path(o.paths[0], 0.1);
        const double width = std::max(o.stroke_width, 1.0);
        start = Clock::now();
        StrokeStyle style;
        const auto band = stroke_rings({line}, {false}, width, style, 0, StopProbe{});
        const double now = seconds_since(start);
        if (!band || !*band)
            return 1;

        if (segments <= old_up_to) {
            start = Clock::now();
            const std::size_t rings = one_run_band(line, width);
            const double old = seconds_since(start);
            std::printf("%10zu %16.2f %10.3f %16.2f %8.1f   (%zu and %zu rings)\n", segments, whole, now, old,
                        old / now, (*band)->size(), rings);
        } else {
            std::printf("%10zu %16.2f %10.3f %16s %8s\n", segments, whole, now, "-", "-");
        }
        std::fflush(stdout);
    }
    return 0;
}
