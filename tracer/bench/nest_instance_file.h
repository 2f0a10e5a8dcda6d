// Reading the shared strip-packing instances for the nest benchmarks: the file form,
// the scaling to a 1000 mm roll and the rotation settings an instance runs with.
#pragma once
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracer/nest/design.h"
#include "tracer/nest/layout.h"
#include "tracer/scene.h"

namespace tracer::nest_bench {

inline constexpr double kRollMm = 1000.0;

struct Known {
    const char* name;
    double best_known; // percent
};

inline const Known kShared[] = {{"fu", 92.40}, {"jakobs1", 89.25}, {"shirts", 90.92}, {"trousers", 92.62}, {"swim", 79.83}};

enum class Rotation { none, quarter_turns, steps_15 };

inline const char* rotation_name(Rotation r)
{
    switch (r) {
    case Rotation::none: return "no rotation";
    case Rotation::quarter_turns: return "quarter turns";
    case Rotation::steps_15: return "15-degree steps";
    }
    return "";
}

struct Instance {
    std::string label;
    std::string path;
    std::optional<double> best_known;
};

struct Loaded {
    std::vector<NestDesign> designs;
    std::vector<std::set<long>> allowed; // per design, whole degrees in [0, 360)
    double width_px = 0.0;
    double spacing_px = 0.0;
    double margin_px = 0.0; // at every edge of the roll
};

inline std::string fixed(double v, int digits)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return std::string(buf, r.ptr);
}

inline std::string pad(std::string s, std::size_t width)
{
    if (s.size() < width)
        s.insert(0, width - s.size(), ' ');
    return s;
}

inline long whole_degrees(double angle)
{
    long d = std::lround(std::fmod(angle, 360.0));
    return d < 0 ? d + 360 : d;
}

inline std::optional<Loaded> load(const std::string& path, std::string& why)
{
    std::ifstream in(path);
    if (!in) {
        why = "the file cannot be opened";
        return std::nullopt;
    }
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        why = "the file is not JSON";
        return std::nullopt;
    }
    try {
        Loaded out;
        const double strip = doc.at("strip_height").get<double>();
        if (!(strip > 0.0) || !std::isfinite(strip)) {
            why = "strip_height is not a positive number";
            return std::nullopt;
        }
        const double scale = kRollMm / strip * kPxPerMm;
        out.width_px = strip * scale;
        out.spacing_px = doc.value("spacing_mm", 0.0) * kPxPerMm;
        out.margin_px = doc.value("margin_mm", 0.0) * kPxPerMm;
        if (!(out.spacing_px >= 0.0) || !(out.margin_px >= 0.0) || !(2.0 * out.margin_px < out.width_px)) {
            why = "spacing_mm or margin_mm is negative or leaves no room across the roll";
            return std::nullopt;
        }
        for (const auto& item : doc.at("items")) {
            NestDesign d;
            d.name = item.contains("id") ? item.at("id").dump() : std::to_string(out.designs.size());
            d.copies = item.at("demand").get<std::uint64_t>();
            const auto& shape = item.at("shape");
            const std::string type = shape.value("type", std::string("simple_polygon"));
            if (type != "simple_polygon" && type != "polygon") {
                why = "an item's shape is neither a simple polygon nor a polygon with holes";
                return std::nullopt;
            }
            // The shared form's strip runs along x with strip_height across it; our
            // roll runs along y with its width across x. Each point is mirrored over
            // the diagonal (and each ring reversed to keep its turning), so the roll
            // holds the same problem, every layout mirrored: read as they stand, the
            // pieces lay across the roll, a different problem from the one the
            // best-known figures were set on wherever rotation is restricted.
            const auto read_ring = [&](const nlohmann::json& points) {
                Polyline ring;
                for (const auto& p : points)
                    ring.push_back({p.at(1).get<double>() * scale, p.at(0).get<double>() * scale});
                if (ring.size() > 1 && ring.front() == ring.back())
                    ring.pop_back();
                std::reverse(ring.begin(), ring.end());
                return ring;
            };
            // A polygon with holes: {"outer": ring, "inner": [ring, ...]}, the holes
            // turning against the outer ring.
            const bool holed = type == "polygon";
            std::vector<Polyline> rings{read_ring(holed ? shape.at("data").at("outer") : shape.at("data"))};
            if (holed && shape.at("data").contains("inner"))
                for (const auto& hole : shape.at("data").at("inner"))
                    rings.push_back(read_ring(hole));
            if (std::any_of(rings.begin(), rings.end(), [](const Polyline& r) { return r.size() < 3; })) {
                why = "an item's polygon has fewer than three points";
                return std::nullopt;
            }
            d.footprint = {rings};
            std::set<long> allowed;
            if (item.contains("allowed_orientations"))
                for (const auto& a : item.at("allowed_orientations"))
                    allowed.insert(whole_degrees(a.get<double>()));
            if (allowed.empty())
                allowed.insert(0);
            out.designs.push_back(std::move(d));
            out.allowed.push_back(std::move(allowed));
        }
        if (out.designs.empty()) {
            why = "the instance has no items";
            return std::nullopt;
        }
        return out;
    } catch (const nlohmann::json::exception& e) {
        why = std::string("a field is missing or of the wrong kind (") + e.what() + ")";
        return std::nullopt;
    }
}

inline std::set<long> angles_of(Rotation r)
{
    switch (r) {
    case Rotation::none: return {0};
    case Rotation::quarter_turns: return {0, 90, 180, 270};
    case Rotation::steps_15: {
        std::set<long> s;
        for (long k = 0; k < 24; ++k)
            s.insert(15 * k);
        return s;
    }
    }
    return {0};
}

// The settings to run with, each with whether its results compare with the best-known figure.
inline std::vector<std::pair<Rotation, bool>> settings_for(const std::vector<std::set<long>>& allowed)
{
    std::set<long> all;
    for (const auto& s : allowed)
        all.insert(s.begin(), s.end());
    for (Rotation r : {Rotation::none, Rotation::quarter_turns, Rotation::steps_15})
        if (all == angles_of(r) && std::all_of(allowed.begin(), allowed.end(), [&](const auto& s) { return s == all; }))
            return {{r, true}};
    const auto within = [&](Rotation r) {
        const std::set<long> a = angles_of(r);
        return std::includes(a.begin(), a.end(), all.begin(), all.end());
    };
    const Rotation wider = within(Rotation::quarter_turns) ? Rotation::quarter_turns : Rotation::steps_15;
    return {{Rotation::none, false}, {wider, false}};
}

inline Instance instance_of(const std::string& arg)
{
    for (const Known& k : kShared)
        if (arg == k.name)
            return {k.name, std::string(KL_SHARED_DIR) + "/bench/nest/" + k.name + ".json", k.best_known};
    Instance inst;
    std::string path = arg;
    if (const auto eq = arg.rfind('='); eq != std::string::npos) {
        double best = 0.0;
        const char* first = arg.data() + eq + 1;
        const char* last = arg.data() + arg.size();
        if (auto r = std::from_chars(first, last, best); r.ec == std::errc{} && r.ptr == last && best > 0.0) {
            inst.best_known = best;
            path = arg.substr(0, eq);
        }
    }
    inst.path = path;
    std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.size() > 5 && base.ends_with(".json"))
        base.resize(base.size() - 5);
    inst.label = base;
    return inst;
}

// The roll an instance is nested on, with the rotation setting it runs under.
inline NestMedia media_for(const Loaded& loaded, Rotation rotation)
{
    NestMedia media;
    media.width = loaded.width_px;
    media.spacing = loaded.spacing_px;
    media.end_margin = media.left_margin = media.right_margin = loaded.margin_px;
    media.quality = 3;
    media.allow_rotation = rotation != Rotation::none;
    media.free_angles = rotation == Rotation::steps_15;
    return media;
}

// The command line "[FIRST] [SECOND] [instance ...]": the first two arguments set
// `first` and `second` when they read as numbers, every other one names an instance.
template <class First, class Second>
std::vector<Instance> numbers_then_instances(int argc, char** argv, First& first, Second& second)
{
    std::vector<Instance> instances;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* last = arg.data() + arg.size();
        if (i == 1 && std::from_chars(arg.data(), last, first).ptr == last)
            continue;
        if (i == 2 && std::from_chars(arg.data(), last, second).ptr == last)
            continue;
        instances.push_back(instance_of(std::string(arg)));
    }
    return instances;
}

} // namespace tracer::nest_bench
