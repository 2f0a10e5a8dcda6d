#include "shading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "colour_space.h"
#include "pdf_function.h"

namespace tracer::import {

namespace {

// Enough stops that a ramp of a few segments keeps its shape on screen.
constexpr int kStops = 17;
// A ramp stitched from more pieces than this is sampled evenly instead.
constexpr std::size_t kMaxBreakpoints = 512;

} // namespace

Result<ShapeGradient> read_shading(QPDFObjectHandle shading, QPDFObjectHandle colour_spaces, const Affine& to_px)
{
    try {
        QPDFObjectHandle dict = shading.isStream() ? shading.getDict() : shading;
        if (!dict.isDictionary())
            return fail("a shading is not a dictionary");
        QPDFObjectHandle type = dict.getKey("/ShadingType");
        if (!type.isInteger() || (type.getIntValue() != 2 && type.getIntValue() != 3))
            return fail("only axial and radial shadings are kept");
        bool radial = type.getIntValue() == 3;
        ColourSpacePtr space = TRY(read_colour_space(dict.getKey("/ColorSpace"), colour_spaces));
        if (space->family == ColourSpace::Family::Pattern || space->family == ColourSpace::Family::Indexed)
            return fail("a shading has an unusable colour space");
        QPDFObjectHandle coords = dict.getKey("/Coords");
        std::size_t count = radial ? 6 : 4;
        if (!coords.isArray() || static_cast<std::size_t>(coords.getArrayNItems()) != count)
            return fail("a shading has no usable Coords");
        ShapeGradient gradient;
        gradient.radial = radial;
        for (std::size_t i = 0; i < count; ++i) {
            QPDFObjectHandle v = coords.getArrayItem(static_cast<int>(i));
            if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
                return fail("a shading has no usable Coords");
            gradient.geometry[i] = v.getNumericValue();
        }
        double t0 = 0, t1 = 1;
        QPDFObjectHandle domain = dict.getKey("/Domain");
        if (domain.isArray() && domain.getArrayNItems() == 2 && domain.getArrayItem(0).isNumber() &&
            domain.getArrayItem(1).isNumber()) {
            t0 = domain.getArrayItem(0).getNumericValue();
            t1 = domain.getArrayItem(1).getNumericValue();
            if (!std::isfinite(t0) || !std::isfinite(t1)) {
                t0 = 0;
                t1 = 1;
            }
        }
        PdfFunction function = TRY(PdfFunction::parse(dict.getKey("/Function")));
        const auto colour_at = [&](double t) {
            std::vector<double> components = function.evaluate(std::span<const double>(&t, 1));
            RgbColour rgb = display_rgb(process_colour(*space, components));
            return std::array<std::uint8_t, 3>{rgb.red, rgb.green, rgb.blue};
        };
        // Even samples, and both sides of every place where the ramp jumps or
        // turns: a repeated or reflected gradient is stitched from many short
        // pieces, and a hard stop is a jump that even samples would smooth away.
        const double lo = std::min(t0, t1), hi = std::max(t0, t1);
        std::vector<double> knots = function.breakpoints(lo, hi, kMaxBreakpoints);
        for (int i = 0; i < kStops; ++i)
            knots.push_back(t0 + static_cast<double>(i) / (kStops - 1) * (t1 - t0));
        std::sort(knots.begin(), knots.end());
        if (t1 < t0)
            std::reverse(knots.begin(), knots.end());
        const double nudge = (hi - lo) * 1e-9;
        for (double t : knots) {
            const double offset = std::clamp(t1 == t0 ? 0.0 : (t - t0) / (t1 - t0), 0.0, 1.0);
            // Coming from the start's side of t, then t itself.
            const auto before = colour_at(t1 >= t0 ? t - nudge : t + nudge);
            const auto at = colour_at(t);
            if (!gradient.stops.empty() && before != at)
                gradient.stops.push_back(GradientStop{offset, before});
            if (gradient.stops.empty() || gradient.stops.back().offset != offset || gradient.stops.back().colour != at)
                gradient.stops.push_back(GradientStop{offset, at});
        }
        // Unset, neither end goes on: what lies past them is left unpainted.
        QPDFObjectHandle extend = dict.getKey("/Extend");
        const auto extends = [&](int i) {
            return extend.isArray() && extend.getArrayNItems() == 2 && extend.getArrayItem(i).isBool() &&
                   extend.getArrayItem(i).getBoolValue();
        };
        gradient.extend_start = extends(0);
        gradient.extend_end = extends(1);
        gradient.transform = to_px;
        return gradient;
    } catch (const std::exception& error) {
        return fail(std::string("a shading can't be read (") + error.what() + ")");
    }
}

} // namespace tracer::import
