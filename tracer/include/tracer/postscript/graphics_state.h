// The interpreter's graphics state: colour, line style, the current path and the
// clip list, all held in device space, and the CTM. Copied whole by gsave and save.
#pragma once

#include "tracer/postscript/value.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tracer::postscript {

struct PsPathElement {
    enum class Type : std::uint8_t { move, line, curve, close };
    Type type = Type::move;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0; // move and line use x1, y1
};

enum class PsFillRule : std::uint8_t { nonzero, even_odd };

struct PsClipEntry {
    std::vector<PsPathElement> path;
    std::uint64_t sequence = 0;
    PsFillRule rule = PsFillRule::nonzero;
};

struct PsColourSpace {
    enum class Type : std::uint8_t { gray, rgb, cmyk, separation };
    Type type = Type::gray;
    std::string colorant;                 // separation only
    std::array<double, 4> full_tint_cmyk{}; // separation only
};

struct PsColour {
    enum class Type : std::uint8_t { gray, rgb, cmyk, spot, pattern };
    Type type = Type::gray;
    std::array<double, 4> values{}; // gray: [0]; rgb: [0..2]; cmyk and spot's full tint: [0..3]
    double tint = 1.0;              // spot only
    std::string colorant;           // spot only
    Handle pattern = 0;             // pattern only
};

using PsClipList = std::vector<std::shared_ptr<const PsClipEntry>>;

struct PsGraphicsState {
    PsColourSpace colour_space;
    PsColour fill_colour;
    PsColour stroke_colour;
    std::vector<double> dash;
    double dash_phase = 0;
    std::vector<PsPathElement> path;
    PsClipList clips;
    std::vector<PsClipList> saved_clips;
    std::array<double, 6> ctm{1, 0, 0, 1, 0, 0};
    double line_width = 1;
    int line_cap = 0;
    int line_join = 0;
    double miter_limit = 10;
    std::optional<Handle> font; // the current font in the arena; none at the start
};

} // namespace tracer::postscript
