// The CCITTFaxDecode filter: fax (Group 3 one- and two-dimensional, Group 4)
// coded bitmaps decoded into rows of one bit per pixel, as image and imagemask read them.
#pragma once

#include "tracer/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tracer::postscript {

// A CCITTFaxDecode filter's parameter dictionary, with its defaults.
struct PsFaxParameters {
    int k = 0; // < 0: two-dimensional only; 0: one-dimensional; > 0: mixed, a tag bit per row
    int columns = 1728;
    int rows = 0; // 0: as many as the data holds
    bool encoded_byte_align = false;
    bool end_of_line = false;
    bool end_of_block = true;
    bool black_is_1 = false;
    int damaged_rows_before_error = 0;
};

// Decodes `in` into rows of (columns + 7) / 8 bytes. A damaged row is an error,
// unless rows start with end-of-line codes and fewer than `damaged_rows_before_error`
// rows were damaged so far: such a row repeats the one above it.
Result<std::string> decode_ccitt_fax(std::string_view in, const PsFaxParameters& parameters, std::size_t limit);

} // namespace tracer::postscript
