// Colour segmentation: divides an RGB raster into regions, 4-connected sets of
// pixels that carry one palette colour each. It is the first stage of tracing;
// region topology turns the labels into boundaries and the pipeline colours the
// shapes from the palette.
//
// The work is a fixed sequence of passes: an edge-preserving smoothing filter,
// the mask of flat pixels, the palette clustered from the flat pixels, nearest-
// colour assignment (flat pixels first, the others from colours found near them),
// two majority-filter passes, the strong-edge band width, and the merging of
// regions below a minimum size into their neighbours. The per-pixel passes run on
// worker threads in bands of rows; every pass reads only data that no worker of
// that pass writes, so the result is the same for every thread count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tracer/color.h"
#include "tracer/error.h"
#include "tracer/raster.h"
#include "tracer/scene.h"

namespace tracer {

// Set by another thread (Stop, or a newer trace); the engine only reads it.
using CancelFlag = std::atomic<bool>;

// The result of segmentation. Region ids are numbered from 0 in raster order of
// each region's first pixel; the colour of region r is
// palette[region_colour_index[r]].rgb.
struct RegionMap {
    std::vector<PaletteColour> palette;              // position = colour index
    std::vector<std::uint32_t> labels;               // region id per pixel, row-major
    std::vector<std::uint16_t> region_colour_index;  // per region
    std::vector<std::uint32_t> region_sizes;         // pixels per region
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double edge_width = 2.0;          // median width in px of the soft band across colour boundaries
    std::uint32_t min_region_size = 0; // regions below it were merged into a neighbour
    // Per palette colour, the colour an edge beside it is placed by: a soft
    // edge's shade, drawn on one side of the ramp's middle, stands for that
    // side. Empty, or short of the palette, where each stands for itself.
    std::vector<std::uint16_t> edge_side;
    friend bool operator==(const RegionMap&, const RegionMap&) = default;
};

// 4-connected regions of equal colour index. region_pixels lists each region's
// pixels in flood-fill order, the first being its first pixel in raster order.
struct RegionSet {
    std::vector<std::uint32_t> labels;
    std::vector<std::uint32_t> region_sizes;
    std::vector<std::vector<std::uint32_t>> region_pixels;
    friend bool operator==(const RegionSet&, const RegionSet&) = default;
};

// The engine numbers pixels, region ids and the edges of the pixel-corner grid
// with unsigned 32-bit integers: an image whose grid has more edges than that
// (about 2,147 million pixels) cannot be traced. Refused with a plain sentence.
Result<void> check_traceable_size(std::uint64_t width, std::uint64_t height);

// Segments `image`. The error is a refused input (see check_traceable_size, or a
// buffer that does not hold 3 bytes per pixel), checked before any allocation;
// an empty optional means the run was cancelled.
//  merge_radius: L*a*b* distance within which a colour joins a palette cluster (8 when tracing)
//  colour_count: merge the palette down to at most max(colour_count, 2) colours
//  min_region_size: the noise option; computed from the image when absent
//  threads: worker count (trace_thread_count); 0 or 1 runs every pass on the calling thread
//  see_through: the colour that transparent pixels were given (the matte the
//    trace removes); the artwork's rims were blended with white instead, so
//    rim pixels are judged as blends with white
//  photo_regions: a photograph keeps its own shades in small patches only while
//    they leave no more regions than this; past it, it is segmented as a
//    picture of fewer shades, with artwork's smallest region
//  pixel_art: the picture is made of square blocks of flat colour (an enlarged
//    sprite): every block keeps its own colour, as nothing in it is a blend,
//    a line stepping across corners or noise
inline constexpr std::uint64_t kUnboundedPhotoRegions = std::numeric_limits<std::uint64_t>::max();
Result<std::optional<RegionMap>> segment_image(const RgbRaster& image, float merge_radius,
                                               std::optional<std::uint64_t> colour_count,
                                               std::optional<std::uint32_t> min_region_size,
                                               std::uint64_t threads, const CancelFlag& cancel,
                                               std::optional<RgbColour> see_through = std::nullopt,
                                               std::uint64_t photo_regions = kUnboundedPhotoRegions,
                                               bool pixel_art = false);

// Regions of a colour index map (one index per pixel, row-major).
RegionSet find_regions(std::span<const std::uint16_t> colour_index, std::uint32_t width,
                       std::uint32_t height);

// The minimum region size used when the noise option is absent: grows with the
// image size and with the measured edge width; at least 4.
std::uint32_t auto_min_region_size(std::uint64_t width, std::uint64_t height, double edge_width);

// Tracing's worker count: TRACE_THREADS when it is an unsigned decimal number
// (0 gives 1, at most 64), otherwise one less than the logical processors, 1..8.
std::uint64_t trace_thread_count();

// The same rule with the variable's text (nullptr when unset) and the processor
// count handed in.
std::uint64_t trace_thread_count_from(const char* variable, std::uint64_t processors);

// One band of rows handed to a row function: its first row and the part of the
// pass's output buffer that holds its rows.
template <typename T>
using RowFunction = std::function<void(std::size_t first_row, std::span<T> rows)>;

// Starts a worker running `body`, or throws when no thread can be started (as
// std::thread does). Empty means std::thread.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Runs `row_function` over all rows of `output` (rows x row_length elements),
// in consecutive chunks of ceil(rows / t) rows on up to `workers` scoped threads
// when the pass is large enough (size_units, in the pass's unit, at least 65,536),
// otherwise once on the calling thread. A chunk whose thread cannot be started
// runs on the calling thread instead, so the result never depends on it. An
// exception from a row function is raised again once every worker has joined.
// Row functions poll the cancel flag before each row themselves.
template <typename T>
void run_row_chunks(std::span<T> output, std::size_t rows, std::size_t row_length,
                    std::uint64_t size_units, std::uint64_t workers,
                    const RowFunction<T>& row_function, const ThreadStarter& starter = {});

// The chunk layout run_row_chunks uses: the rows per chunk (0 when the pass runs
// on the calling thread in one piece).
std::size_t row_chunk_rows(std::size_t rows, std::uint64_t size_units, std::uint64_t workers);

} // namespace tracer
