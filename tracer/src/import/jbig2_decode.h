// JBIG2 data of a PDF image (JBIG2Decode), as scanners and page compressors
// write black and white pages, decoded through jbig2dec to rows of one bit per
// pixel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tracer/error.h"

namespace tracer::import {

// The page that `data` (embedded segments, no file header) draws, with the
// segments it shares with other images (`globals`, the JBIG2Globals stream's
// data; may be empty), as `height` rows of `width` pixels, each row padded to
// whole bytes, 0 for black: what the filter gives a PDF reader. Rows the page
// does not reach are white. `max_bytes` bounds the decoder's memory.
Result<std::string> decode_jbig2(std::string_view data, std::string_view globals, int width, int height,
                                 std::size_t max_bytes);

} // namespace tracer::import
