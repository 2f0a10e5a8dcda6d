// Decoding a stream's data with a ceiling on its decoded size, so a small
// compressed stream that would inflate to gigabytes is refused while it is
// being inflated rather than after.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"

namespace tracer::import {

inline constexpr const char* kStreamTooLarge =
    "this PDF holds a compressed stream that expands far beyond a normal size, so it was not opened";

// The decoded data (the filters qpdf handles in general: Flate, LZW, ASCII,
// run length), or an error: over `max_bytes`, or filters it cannot undo.
Result<std::string> decode_stream(QPDFObjectHandle stream, std::size_t max_bytes);

// The content streams of a page in order: its /Contents stream, or the streams
// of its /Contents array; anything else in their place is passed over.
std::vector<QPDFObjectHandle> content_streams(QPDFObjectHandle page);

} // namespace tracer::import
