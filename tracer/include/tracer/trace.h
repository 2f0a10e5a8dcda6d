// Tracing a raster image into a scene of filled shapes by colour: the options of
// one trace, as the document controller fills them from the main window (or the
// artwork import for images inside PDF pages).
#pragma once

#include <cstdint>
#include <optional>

#include "tracer/scene.h"

namespace tracer {

struct TraceOptions {
    std::optional<std::uint64_t> colours;  // palette size 2..128; absent: automatic
    std::optional<double> smoothing;       // curve-fit smoothing; absent: from the edge width
    std::optional<double> tolerance;       // simplification; absent: from the smoothing
    std::optional<std::uint32_t> noise;    // minimum region size in pixels; absent: automatic
    double corner_angle = 22.0;            // degrees (22 for the window's default corners of 76)
    bool remove_colour = false;            // the alpha analysis chose a matte to remove
    RgbColour removed_colour;              // that matte
    float merge_radius = 8.0f;             // L*a*b* radius of a palette cluster
    bool seamless = false;                 // output style 0: shapes overlap along their seams
    bool subpixel_edges = true;            // place boundary points between pixels by colour
    friend bool operator==(const TraceOptions&, const TraceOptions&) = default;
};

} // namespace tracer
