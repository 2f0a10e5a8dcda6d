// JPEG 2000 data of a PDF image (JPXDecode) decoded through OpenJPEG to 8-bit
// samples, colour and opacity apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tracer/error.h"

namespace tracer::import {

struct JpxSamples {
    int width = 0;
    int height = 0;
    int components = 0;   // colour components, interleaved in `colour`
    std::string colour;   // width * height * components bytes
    std::string alpha;    // width * height bytes, or empty without an opacity channel
    bool ycc = false;     // the data says its three components are YCbCr
};

// `max_bytes` bounds the decoder's own buffers as well as the result.
Result<JpxSamples> decode_jpx(std::string_view data, std::size_t max_bytes);

} // namespace tracer::import
