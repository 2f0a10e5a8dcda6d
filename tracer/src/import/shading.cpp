#include "shading.h"

#include <cmath>

#include "colour_space.h"
#include "pdf_function.h"

namespace tracer::import {

namespace {

// Enough stops that a ramp of a few segments keeps its shape on screen.
constexpr int kStops = 17;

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
        }
        PdfFunction function = TRY(PdfFunction::parse(dict.getKey("/Function")));
        for (int i = 0; i < kStops; ++i) {
            double offset = static_cast<double>(i) / (kStops - 1);
            double t = t0 + offset * (t1 - t0);
            std::vector<double> components = function.evaluate(std::span<const double>(&t, 1));
            RgbColour rgb = display_rgb(process_colour(*space, components));
            gradient.stops.push_back(GradientStop{offset, {rgb.red, rgb.green, rgb.blue}});
        }
        gradient.transform = to_px;
        return gradient;
    } catch (const std::exception& error) {
        return fail(std::string("a shading can't be read (") + error.what() + ")");
    }
}

} // namespace tracer::import
