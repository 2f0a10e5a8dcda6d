// An EPS file of one stroked path of many short relative segments that wander
// over the page and cross each other again and again, as a plotter's output or
// a handwriting capture brings them: the case where the area a stroke covers
// used to take minutes.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tracer::testing {

inline std::string long_stroke_eps(std::size_t segments, double width = 1.0)
{
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n";
    char number[32];
    const auto put = [&](double v) {
        eps.append(number, std::to_chars(number, number + sizeof number, v, std::chars_format::fixed, 2).ptr);
        eps += ' ';
    };
    put(width);
    eps += "setlinewidth 1 setlinejoin newpath 300 300 moveto\n";
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53) * 6 - 3; // -3 to 3
    };
    double x = 300, y = 300;
    for (std::size_t i = 0; i < segments; ++i) {
        double dx = next(), dy = next();
        if (x + dx < 10 || x + dx > 590)
            dx = -dx;
        if (y + dy < 10 || y + dy > 590)
            dy = -dy;
        // What the file says is what the reader adds up, to the hundredth.
        dx = double(std::int64_t(dx * 100)) / 100;
        dy = double(std::int64_t(dy * 100)) / 100;
        x += dx;
        y += dy;
        put(dx);
        put(dy);
        eps += "rlineto\n";
    }
    eps += "stroke\nshowpage\n%%EOF\n";
    return eps;
}

// A spiral line out from the middle of a 600 pt page: `turns` turns `gap` pt
// apart from the middle outwards, starting 20 pt out, drawn with `segments`
// absolute straight segments. The turns of a fine line lie a hair apart, so the
// line's outline is one long band that winds round itself. `points` gets the
// line in pt as the file says it (to the thousandth, y up).
struct SpiralEps {
    std::string eps;
    std::vector<std::pair<double, double>> points;
};

inline SpiralEps spiral_eps(int segments, double turns, double gap, double width)
{
    SpiralEps out;
    out.eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n%%EndComments\n";
    char number[32];
    const auto put = [&](double v) {
        out.eps.append(number, std::to_chars(number, number + sizeof number, v, std::chars_format::fixed, 3).ptr);
        out.eps += ' ';
    };
    put(width);
    out.eps += "setlinewidth 1 setlinejoin 0 setlinecap newpath\n";
    for (int i = 0; i <= segments; ++i) {
        const double a = 2 * 3.141592653589793 * turns * i / segments;
        const double r = 20 + gap * turns * i / segments;
        const double x = std::round((300 + r * std::cos(a)) * 1000) / 1000;
        const double y = std::round((300 + r * std::sin(a)) * 1000) / 1000;
        out.points.emplace_back(x, y);
        put(x);
        put(y);
        out.eps += i == 0 ? "moveto\n" : "lineto\n";
    }
    out.eps += "stroke\nshowpage\n%%EOF\n";
    return out;
}

} // namespace tracer::testing
