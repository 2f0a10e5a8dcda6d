// Fax-compressed (CCITT Group 3 and 4) image data, as scanners of black and
// white pages write it, decoded to rows of one bit per pixel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"

namespace tracer::import {

// The data under the stream's decode parameters (K, Columns, Rows,
// EncodedByteAlign, EndOfLine, BlackIs1) as rows of `width` pixels, each row padded to
// whole bytes, 0 for black unless BlackIs1 asks for 1: what the filter gives
// a PDF reader. `height` is the image's, for data that does not say its rows.
Result<std::string> decode_fax(std::string_view data, QPDFObjectHandle parameters, int width, int height,
                               std::size_t max_bytes);

} // namespace tracer::import
