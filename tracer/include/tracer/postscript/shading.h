// Colour spaces and gradients: the Separation reader shared by setcolorspace and
// shadings, the conversion of PostScript gradient definitions into PDF objects,
// the shading reader, and the Illustrator custom-colour operands.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/graphics_state.h"
#include "tracer/postscript/value.h"

// qpdf asks which of its smart-pointer transitions the code is written for.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDFObjectHandle.hh>

#include <expected>

namespace tracer::postscript {

class PsInterpreter;
struct OperatorOutcome;

// Readers that run PostScript (tint transforms) fail with the outcome of that run,
// so that exit, stop and the run's limits keep their meaning.
template <typename T>
using PsResult = std::expected<T, OperatorOutcome>;

// [/Separation colorant alternate tint-transform]: runs the tint transform at full
// tint and keeps the CMYK equivalent.
PsResult<PsColourSpace> read_separation(PsInterpreter& ps, Handle array);

// The PDF form of one value of a gradient definition.
Result<QPDFObjectHandle> gradient_value_to_pdf(PsInterpreter& ps, const PsValue& value, int depth);

// A shading dictionary as a PDF object of the page's document; returns its reference.
PsResult<QPDFObjectHandle> read_shading(PsInterpreter& ps, const PsValue& value);

// The operands c m y k name tint of the custom-colour operators, as a spot colour.
Result<PsColour> pop_custom_colour(PsInterpreter& ps);

// The Separation colour space of a page resource: tint mapped to its CMYK equivalent.
QPDFObjectHandle separation_resource(const std::string& name, const std::array<double, 4>& cmyk);

// The colour of A, B and C in a CIEBasedABC space (its dictionary given) as sRGB:
// its decoding procedures and matrices to CIE XYZ, scaled from its white point to
// daylight's, then to sRGB. Fails with the error of a procedure that fails.
PsResult<std::array<double, 3>> cie_abc_to_rgb(PsInterpreter& ps, Handle dict, std::array<double, 3> abc);

} // namespace tracer::postscript
