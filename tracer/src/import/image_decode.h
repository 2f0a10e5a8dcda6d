// Image XObjects decoded to RGBA through qpdf's filters (Flate, LZW, run
// length, ASCII and DCT), fax and JBIG2 decoding, their colour space mapped to
// screen RGB and their soft mask or stencil turned into alpha.
#pragma once

#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

#include "colour_space.h"
#include "tracer/error.h"
#include "tracer/raster.h"

namespace tracer::import {

// Filters no decoder here handles: the image is counted as not kept.
bool image_filter_unsupported(QPDFObjectHandle dictionary);

// The image as RGBA; `stencil_colour` paints an image mask; `max_bytes` bounds
// the decoded data of the image and of its soft mask.
Result<RgbaRaster> decode_image(QPDFObjectHandle image, QPDFObjectHandle colour_spaces,
                                const RgbColour& stencil_colour, std::size_t max_bytes);

} // namespace tracer::import
