// Axial and radial shadings read as scene gradients: the colour ramp sampled
// through the shading's function and colour space, the geometry in shading
// space with the matrix that takes it to px.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"
#include "tracer/scene.h"

namespace tracer::import {

// Types 2 and 3; other shading types fail with a short reason.
Result<ShapeGradient> read_shading(QPDFObjectHandle shading, QPDFObjectHandle colour_spaces, const Affine& to_px);

} // namespace tracer::import
