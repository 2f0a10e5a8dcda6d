// Timed harness for the nest search on strip-packing instances.
//
//   bench_nest_search_bench [seconds=60] [threads=8] [instance ...]
//
// An instance is a JSON file in the shared strip-packing form (strip_height, items with
// demand, allowed_orientations and a simple_polygon shape, or a polygon shape whose data
// holds an outer ring and a list of inner rings, its holes), optionally followed by
// "=BEST" (its best-known density in percent, e.g. fu.json=92.40), or the name of one of
// the shared instances (fu, jakobs1, shirts, trousers, swim), whose best-known figures
// are built in. Without instances, the shared five run.
//
// Each instance is scaled so that its strip is a 1000 mm roll (margins and spacing 0,
// unless the file gives spacing_mm or margin_mm, in millimetres of that roll) and runs with the rotation setting of the media settings that matches its allowed
// orientations: none, quarter turns or 15-degree steps. A set that no setting expresses
// (e.g. 0 and 180 degrees) runs twice, without rotation and with the smallest setting
// that contains it, both marked as not directly comparable. The best layout is
// validated; the line gives density, length, the ratio to the best-known density,
// complete evaluations and exact collision queries per second, then the length against
// a lower bound (design area over the usable width, or the longest design's shortest
// extent along the roll, with both end margins) and against a simple baseline, a
// bottom-left skyline placement by decreasing area (also validated). The program
// exits with 1 when an instance cannot be read or a layout is invalid. With
// NEST_BENCH_DRAW=DIR in the environment, each best layout is also drawn to
// DIR/NAME-SETTING.svg, to see where its density goes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracer/nest/placement.h"
#include "tracer/nestsearch/collision.h"
#include "tracer/nestsearch/driver.h"
#include "tracer/nestsearch/evaluate.h"

#include "nest_instance_file.h"

namespace {

using namespace tracer;
using namespace tracer::nest_bench;

struct Extent {
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
};

Extent extent_of(const Outline& outline)
{
    Extent e;
    for (const auto& shape : outline)
        for (const Polyline& ring : shape)
            for (const Point& p : ring) {
                e.min_x = std::min(e.min_x, p.x);
                e.max_x = std::max(e.max_x, p.x);
                e.min_y = std::min(e.min_y, p.y);
                e.max_y = std::max(e.max_y, p.y);
            }
    return e;
}

// No layout is shorter: the designs' area spread over the usable width, and no design
// shorter along the roll than its flattest allowed turn.
double lower_bound(const std::vector<NestDesign>& designs, const NestMedia& media)
{
    const double usable = media.width - media.left_margin - media.right_margin;
    double longest = 0.0;
    for (const NestDesign& d : designs) {
        if (d.copies == 0)
            continue;
        double flattest = std::numeric_limits<double>::infinity();
        for (double a : search_angles(media)) {
            const Extent e = extent_of(place_footprint(d.footprint, a, 0.0, 0.0));
            if (e.max_x - e.min_x <= usable + 1e-7)
                flattest = std::min(flattest, e.max_y - e.min_y);
        }
        longest = std::max(longest, flattest);
    }
    return 2.0 * media.end_margin + std::max(nest_design_area(designs) / usable, longest);
}

// The layout's footprints on the roll, the used length marked.
void draw_layout(const std::string& path, const std::vector<NestDesign>& designs, const NestLayout& layout)
{
    std::ofstream out(path);
    const double w = layout.media.width, h = layout.length;
    out << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << fixed(w, 1) << " " << fixed(h, 1)
        << "' width='" << fixed(w / h * 1200.0, 0) << "' height='1200'>\n<rect width='" << fixed(w, 1)
        << "' height='" << fixed(h, 1) << "' fill='#fff' stroke='#000' stroke-width='" << fixed(w / 400.0, 2)
        << "'/>\n";
    for (const NestInstance& p : layout.instances) {
        if (p.design >= designs.size())
            continue;
        out << "<path fill='#8ab' fill-rule='evenodd' stroke='#234' stroke-width='" << fixed(w / 800.0, 2) << "' d='";
        for (const auto& shape : place_footprint(designs[p.design], p))
            for (const Polyline& ring : shape) {
                for (std::size_t i = 0; i < ring.size(); ++i)
                    out << (i == 0 ? "M" : "L") << fixed(ring[i].x, 2) << " " << fixed(ring[i].y, 2) << " ";
                out << "Z ";
            }
        out << "'/>\n";
    }
    out << "</svg>\n";
}

// Returns false when the layout is invalid.
bool run(const Instance& inst, const Loaded& loaded, Rotation rotation, bool comparable, double seconds,
         std::size_t threads)
{
    const std::vector<NestDesign>& designs = loaded.designs;
    const NestMedia media = media_for(loaded, rotation);
    SharedBest shared;
    NestControl control;
    NestHandoffSlot slot;
    auto channel = make_channel<NestSearchMessage>();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    run_nest_search(designs, media, shared, control, start, deadline, threads, 0.0, std::move(channel.sender), slot);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::optional<NestLayout> best;
    for (;;) {
        auto r = channel.receiver.try_recv();
        if (!r.has_value())
            break;
        if (!best || r.value->layout.length < best->length)
            best = std::move(r.value->layout);
    }
    std::string line = inst.label;
    line.resize(std::max<std::size_t>(line.size(), 14), ' ');
    line += std::string(rotation_name(rotation));
    line.resize(std::max<std::size_t>(line.size(), 31), ' ');
    if (!best) {
        std::fputs((line + "  no layout\n").c_str(), stdout);
        return true;
    }
    const auto valid = validate_layout(designs, *best);
    if (const char* dir = std::getenv("NEST_BENCH_DRAW")) {
        std::string setting = rotation_name(rotation);
        std::replace(setting.begin(), setting.end(), ' ', '-');
        draw_layout(std::string(dir) + "/" + inst.label + "-" + setting + ".svg", designs, *best);
    }
    std::size_t outside = 0;
    for (const NestInstance& p : best->instances)
        if (p.design < loaded.allowed.size() && !loaded.allowed[p.design].contains(whole_degrees(p.rotation)))
            ++outside;
    const double density = 100.0 * nest_design_area(designs) / (loaded.width_px * best->length);
    line += pad(fixed(density, 2), 7) + " %" + pad(fixed(best->length / kPxPerMm, 1), 9) + " mm";
    if (inst.best_known)
        line += pad(fixed(density / *inst.best_known, 3), 7) + " of best-known";
    line += pad(fixed(static_cast<double>(control.evaluations) / elapsed, 1), 9) + " eval/s" +
            pad(fixed(static_cast<double>(control.collision_queries) / elapsed, 0), 11) + " queries/s";
    const double bound = lower_bound(designs, media);
    line += pad(fixed(best->length / bound, 3), 7) + " of bound";
    const auto baseline = skyline_baseline(designs, media); // the search's own baseline, as a fresh run
    bool baseline_valid = true;
    if (baseline) {
        const auto checked = validate_layout(designs, *baseline);
        baseline_valid = static_cast<bool>(checked);
        line += pad(fixed(best->length / baseline->length, 3), 7) + " of skyline";
        if (!checked)
            line += "  SKYLINE INVALID: " + checked.error().message;
    }
    line += pad(fixed(elapsed, 1), 6) + " s";
    if (!comparable)
        line += "  (not directly comparable)";
    if (outside > 0)
        line += "  " + std::to_string(outside) + " copies turned outside the instance's orientations";
    if (!valid)
        line += "  INVALID: " + valid.error().message;
    std::fputs((line + "\n").c_str(), stdout);
    return static_cast<bool>(valid) && baseline_valid;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as soon as it is measured
    double seconds = 60.0;
    std::size_t threads = 8;
    std::vector<Instance> instances = numbers_then_instances(argc, argv, seconds, threads);
    if (instances.empty())
        for (const Known& k : kShared)
            instances.push_back(instance_of(k.name));
    std::fputs(("nest search, " + fixed(seconds, 1) + " s on " + std::to_string(threads) + " threads\n").c_str(),
               stdout);
    bool ok = true;
    for (const Instance& inst : instances) {
        std::string why;
        const auto loaded = load(inst.path, why);
        if (!loaded) {
            std::fputs((inst.label + "  cannot be read: " + why + "\n").c_str(), stdout);
            ok = false;
            continue;
        }
        for (const auto& [rotation, comparable] : settings_for(loaded->allowed))
            ok = run(inst, *loaded, rotation, comparable, seconds, threads) && ok;
    }
    return ok ? 0 : 1;
}
