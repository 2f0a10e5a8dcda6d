// Timed harness for the nest search on the shared strip-packing instances.
//
//   bench_nest_search_bench [seconds=60] [threads=8] [instance ...]
//
// Each instance is scaled so that its strip is a 1000 mm roll (margins and
// spacing 0); the search runs for the budget, its best layout is validated,
// and density, length, complete evaluations per second and the ratio to the
// best-known density are printed. Quarter turns are used throughout; the
// instances that allow only 0 and 180 degrees are also run without rotation
// and are marked as not directly comparable.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <optional>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracer/nest/placement.h"
#include "tracer/nestsearch/driver.h"

namespace {

using namespace tracer;

struct Instance {
    std::string name;
    double best_known = 0.0; // percent
    bool quarter_turns = true;
};

const std::vector<Instance> kInstances = {
    {"fu", 92.40, true},       {"jakobs1", 89.25, true}, {"shirts", 90.92, false},
    {"trousers", 92.62, false}, {"swim", 79.83, false},
};

constexpr double kRollMm = 1000.0;

std::string fixed(double v, int digits)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return std::string(buf, r.ptr);
}

std::string pad(std::string s, std::size_t width)
{
    if (s.size() < width)
        s.insert(0, width - s.size(), ' ');
    return s;
}

bool load(const std::string& name, std::vector<NestDesign>& designs, double& width_px)
{
    std::ifstream in(std::string(KL_SHARED_DIR) + "/bench/nest/" + name + ".json");
    if (!in)
        return false;
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded())
        return false;
    const double strip = doc.at("strip_height").get<double>();
    const double scale = kRollMm / strip * kPxPerMm;
    width_px = strip * scale;
    for (const auto& item : doc.at("items")) {
        NestDesign d;
        d.name = std::to_string(item.at("id").get<int>());
        d.copies = item.at("demand").get<std::uint64_t>();
        Polyline ring;
        for (const auto& p : item.at("shape").at("data"))
            ring.push_back({p.at(0).get<double>() * scale, p.at(1).get<double>() * scale});
        if (ring.size() > 1 && ring.front() == ring.back())
            ring.pop_back();
        d.footprint = {{ring}};
        designs.push_back(std::move(d));
    }
    return true;
}

void run(const Instance& inst, bool rotate, double seconds, std::size_t threads)
{
    std::vector<NestDesign> designs;
    double width = 0.0;
    if (!load(inst.name, designs, width)) {
        std::fputs((inst.name + " could not be read\n").c_str(), stdout);
        return;
    }
    NestMedia media;
    media.width = width;
    media.quality = 3;
    media.allow_rotation = rotate;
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
    const std::string label = inst.name + (rotate ? " 90" : " 0");
    if (!best) {
        std::fputs((label + "  no layout\n").c_str(), stdout);
        return;
    }
    const auto valid = validate_layout(designs, *best);
    const double density = 100.0 * nest_design_area(designs) / (width * best->length);
    const bool comparable = inst.quarter_turns;
    std::string line = label;
    line.resize(std::max<std::size_t>(line.size(), 12), ' ');
    line += pad(fixed(density, 2), 7) + " %" + pad(fixed(best->length / kPxPerMm, 1), 10) + " mm" +
            pad(fixed(static_cast<double>(control.evaluations) / elapsed, 1), 10) + " eval/s" +
            pad(fixed(density / inst.best_known, 3), 8) + " of best-known";
    if (!comparable)
        line += "  (not directly comparable)";
    if (!valid)
        line += "  INVALID: " + valid.error().message;
    std::fputs((line + "\n").c_str(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as soon as it is measured
    double seconds = 60.0;
    std::size_t threads = 8;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i == 1 && std::from_chars(arg.data(), arg.data() + arg.size(), seconds).ec == std::errc{})
            continue;
        if (i == 2 && std::from_chars(arg.data(), arg.data() + arg.size(), threads).ec == std::errc{})
            continue;
        names.emplace_back(arg);
    }
    std::fputs(("nest search, " + fixed(seconds, 1) + " s on " + std::to_string(threads) + " threads\n").c_str(),
               stdout);
    for (const Instance& inst : kInstances) {
        if (!names.empty() && std::find(names.begin(), names.end(), inst.name) == names.end())
            continue;
        run(inst, true, seconds, threads);
        if (!inst.quarter_turns)
            run(inst, false, seconds, threads);
    }
    return 0;
}
