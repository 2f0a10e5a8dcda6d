// The image service behind image, colorimage and imagemask.
#pragma once

#include "tracer/postscript/interpreter.h"

namespace tracer::postscript {

enum class ImageMode : std::uint8_t { image, colorimage, imagemask };

// Pops the operands of the mode's form (or one image dictionary), reads the
// samples, adds the image to the page and paints it under the image matrix and CTM.
OperatorOutcome draw_image(PsInterpreter& ps, ImageMode mode);

} // namespace tracer::postscript
