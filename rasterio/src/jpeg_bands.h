// Cutting a large baseline JPEG into bands that decode on threads of their
// own. The entropy-coded data of a JPEG without restart markers can only be
// decoded in order, but reading it for its block boundaries alone is a small
// part of a decode, and that reading is itself split over threads (see
// RowFinder): it finds where each row of blocks starts and what the DC
// predictions are there, and each band becomes a JPEG of its own (the file's
// tables, a row of blocks that brings the predictions to where the band
// starts, then the band's own coded data) that the JPEG library decodes as
// it would the whole file. Where smooth chroma upsampling reads the rows
// above and below, each band also holds a row of blocks either side, so that
// it sees the same neighbours; those rows are decoded and dropped. With
// restart markers the predictions start again at each restart, found by a
// plain search for the markers: a band starts at one, after flat intervals
// that bring its rows to the start of a row of blocks. The pixels are the
// whole file's, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct jpeg_decompress_struct;

namespace kl::jpeg {

// The big-endian 16-bit value at `p`.
inline unsigned be16(const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

// The marker segment whose marker stands at `pos` of the `size` bytes at
// `data`: where its body begins, its body's size and its length as the file
// gives it; nothing where that length is short or runs past the data.
struct Segment {
    const std::uint8_t* body;
    std::size_t size;
    std::size_t length;
};
inline std::optional<Segment> segment_at(const std::uint8_t* data, std::size_t size, std::size_t pos)
{
    if (pos + 4 > size)
        return std::nullopt;
    const std::size_t length = be16(data + pos + 2);
    if (length < 2 || pos + 2 + length > size)
        return std::nullopt;
    return Segment{data + pos + 4, length - 2, length};
}

struct Band {
    std::vector<std::uint8_t> stream; // a JPEG of its own
    std::size_t height = 0;           // the stream's rows
    std::size_t skip = 0;             // rows of the stream's top to drop
    std::size_t first = 0;            // the first row of the image it gives
    std::size_t rows = 0;             // how many rows of the image it gives
    bool complete = true;             // the stream ends where its rows' codes do
    // Where set, the stream carries no coefficients of its own but reads
    // those of the image it comes from: this is run on the decompressor
    // once the stream's header is read, before the decode starts.
    std::function<void(jpeg_decompress_struct&)> prepare;
};

enum class Banded { declined, failed, done };

// Decodes the JPEG in `data` in bands: `decode(band)` for each, on up to
// `threads` threads besides this one. Declined, with no band handed over,
// where the file is not one this can cut (progressive, arithmetic coded,
// several scans, too few rows of blocks, restart intervals that do not
// come back to the start of a row within a few rows) or its codes do not
// read as a whole image; failed where a band's decode returned false (some
// bands may have been decoded). Either way the whole-file decode then reads it.
Banded decode_in_bands(const std::uint8_t* data, std::size_t size, std::size_t threads,
                       const std::function<bool(const Band&)>& decode);

// The same for a progressive grey or colour JPEG whose every coefficient is
// brought to its last bit: its scans are decoded side by side, each on a
// thread of its own, and each band, a JPEG whose decode reads their
// coefficients (Band::prepare), is handed to `decode` as soon as every scan
// is past its rows (see jpeg_progressive.cpp). Declined for any other file, one
// of very many scans, one whose coefficients would take more than a few
// hundred MB, or one whose scans do not decode without a warning; failed as
// above.
Banded decode_progressive_in_bands(const std::uint8_t* data, std::size_t size, std::size_t threads,
                                   const std::function<bool(const Band&)>& decode);

} // namespace kl::jpeg
