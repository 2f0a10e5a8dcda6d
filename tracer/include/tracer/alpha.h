// Alpha analysis of an opened image: flattens RGBA to the RGB image that is
// traced, and decides whether the transparent area gets a matte colour that the
// trace then removes. A matte is used whenever transparent pixels lie beside
// opaque ones, so the transparent area is never traced as a white shape and
// white artwork next to it keeps its own outline. The matte is the candidate
// colour farthest from every colour of the image.
// Pixels under half opacity are transparent, except those of a thin stroke: a
// hairline or the stem of small text may cover every pixel it crosses by less
// than half, and is plainly visible on white. Such pixels are flattened over
// white like the opaque ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tracer/raster.h"
#include "tracer/scene.h"

namespace tracer {

// Pixels under this opacity are transparent: flattened to the matte, but for
// a thin stroke's, flattened over white.
inline constexpr std::uint8_t kOpaqueFrom = 128;

struct AlphaAnalysis {
    RgbRaster image;          // the input flattened: over white, or the matte where transparent
    bool matte = false;
    RgbColour matte_colour;   // meaningful only when matte is true
    friend bool operator==(const AlphaAnalysis&, const AlphaAnalysis&) = default;
};

// `image` must hold 4 bytes per pixel. `storage`, where it holds 3 bytes per
// pixel already, becomes the flattened image's samples instead of fresh memory.
AlphaAnalysis analyse_alpha(const RgbaRaster& image, FreshBytes storage = {});

// What the matte choice learns from the pixels: for each candidate colour, how
// near the nearest sampled pixel is. Gathered over spans of an image in any
// order and merged, it chooses as the analysis of the whole image does.
class MatteChoice {
public:
    MatteChoice();
    // Looks at the sampled pixels among `count` RGBA pixels, the first of them
    // pixel `first` of an image of `pixels` pixels.
    void sample(const std::uint8_t* rgba, std::size_t count, std::size_t first, std::size_t pixels);
    void merge(const MatteChoice& other);
    // The candidate farthest from every pixel sampled.
    RgbColour best() const;
    bool empty() const { return !seen_; }

private:
    std::array<std::int32_t, 8> nearest_;
    // Colours sampled lately, by a hash of the colour; kNoColour where none.
    static constexpr unsigned kRecentBits = 6;
    static constexpr std::uint32_t kNoColour = 1u << 24;
    std::array<std::uint32_t, std::size_t(1) << kRecentBits> recent_;
    bool seen_ = false;
};

// Where a flattening found the transparent pixels: runs along the rows, as
// (first pixel, count), listed while there are at most `limit` of them; and
// the faint ones among them (a visible share of coverage, which a thin stroke
// may have all along it), listed while there are at most `limit` of those.
struct ClearRuns {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t limit = 0;
    bool complete = true; // false: more runs than the limit, the list is cut
    std::vector<std::size_t> faint;
    bool faint_complete = true; // false: more faint pixels than the limit
    bool ordered = true;        // false: a run was listed that lies before one listed earlier
    // The faint pixels listed at most. Once cut, every faint pixel is found
    // again, all of them listed, so a list need not be cut for memory's sake.
    std::size_t faint_limit = std::numeric_limits<std::size_t>::max();
};

// A flattening a decoder writes as the pixels come out, while they are still
// in cache, so the analysis need not read the whole image again: every pixel
// as flatten_pixels writes it, and, where it was gathered, every pixel's
// sample for the matte choice.
struct Flattening {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    FreshBytes rgb; // 3 bytes a pixel
    RgbColour matte;               // what the transparent pixels were given
    std::size_t transparent = 0;   // pixels below half opacity
    std::vector<ClearRuns> clear;  // where they are, in any order
    MatteChoice seen;              // empty: not gathered
};

// The matte a flattening gives the transparent pixels; when the analysis
// chooses another, it writes them again.
inline constexpr RgbColour kGuessedMatte{255, 0, 255};

// Flattens `count` RGBA pixels, the first of them pixel `first` of the image,
// into `rgb` (3 bytes each, no byte past them written): over white, but
// transparent pixels become `matte` and are added to `found` up to the list's
// limit, for the analysis to give them another matte. Returns how many were
// transparent.
std::size_t flatten_pixels(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count, RgbColour matte,
                           std::size_t first, ClearRuns& found);

// The analysis of `image`, whose flattening `ahead` holds for every pixel; the
// same result as analyse_alpha(image). A flattening of another size is only
// storage.
AlphaAnalysis analyse_alpha(const RgbaRaster& image, Flattening ahead);

} // namespace tracer
