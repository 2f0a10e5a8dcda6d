// Background detection and region picking: which regions of a traced image form
// its background (the colour that owns most of the image frame), the region
// under a point, which stored picks hit the same target as a new click, and a
// scene colour as plain RGB.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tracer/scene.h"
#include "tracer/topology.h"

namespace tracer {

struct Background {
    std::vector<std::uint32_t> regions; // ascending
    double share = 0.0;                 // the colour's part of the frame, 0..1
    RgbColour colour;
    friend bool operator==(const Background&, const Background&) = default;
};

// A background, or none with the best share found (0 when nothing touches the
// frame). A colour needs at least 60 % of the frame.
struct BackgroundDetection {
    std::optional<Background> background;
    double best_share = 0.0;
};

inline constexpr double kBackgroundMinShare = 0.6;

BackgroundDetection detect_background(const TraceResult& result);

// The region whose pixel holds (x, y); none outside the image or for
// coordinates that are not finite.
std::optional<std::uint32_t> region_at_point(const TraceResult& result, double x, double y);

// The hit test of imported artwork: the topmost object at (x, y), if any.
using ObjectHitTest = std::function<std::optional<std::uint32_t>(double x, double y)>;

// What the document's picks are made on: imported artwork, a traced image, or neither.
using PickArtwork = std::variant<std::monostate, ObjectHitTest, std::reference_wrapper<const TraceResult>>;

// One byte per point: 1 when the point hits the same object or region as
// `target`, or hits nothing when `target` is absent.
std::vector<std::uint8_t> same_target_flags(const PickArtwork& artwork, std::span<const Point> points,
                                            std::optional<std::uint32_t> target);

// red | green << 8 | blue << 16
std::uint32_t colour_to_rgb(const SceneColour& colour);

// "#rrggbb", lower-case.
std::string colour_to_hex(const SceneColour& colour);

} // namespace tracer
