// Tracing a raster image into a scene of filled shapes by colour. The stages run
// in a fixed order on the caller's thread (only segmentation starts workers):
// colour segmentation, boundary following, sub-pixel placement and curve
// fitting of every boundary chain (once, shared by the regions on both sides),
// the TraceResult, the first scene and its preview SVG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tracer/error.h"
#include "tracer/raster.h"
#include "tracer/scene.h"
#include "tracer/segment.h"
#include "tracer/topology.h"

namespace tracer {

// The most shapes a trace builds. Photos of 10 megapixels, grainy or with 128
// colours, trace to 35,000 shapes or fewer and logos to a few hundred; a
// picture of noise gives a shape for every few pixels (640,000 at 9 MP), and
// the boundaries, curves, scene and preview of such counts take gigabytes.
// Past this count the trace stops right after segmentation, before those are
// built.
inline constexpr std::uint64_t kTraceShapeLimit = 200'000;

struct TraceOptions {
    std::optional<std::uint64_t> colours;  // palette size 2..128; absent: automatic
    std::optional<double> smoothing;       // curve-fit smoothing; absent: from the edge width
    std::optional<double> tolerance;       // simplification; absent: from the smoothing
    std::optional<std::uint32_t> noise;    // minimum region size in pixels; absent: automatic
    double corner_angle = 22.0;            // degrees (22 for the window's default corners of 76)
    bool remove_colour = false;            // the alpha analysis chose a matte to remove
    RgbColour removed_colour;              // that matte
    float merge_radius = 8.0f;             // L*a*b* radius of a palette cluster
    bool seamless = false;                 // output style 0: shapes overlap along their seams
    bool subpixel_edges = true;            // place boundary points between pixels by colour
    std::uint64_t shape_limit = kTraceShapeLimit; // more regions than this are refused (see trace_image)
    bool preview = true;                   // write TraceOutput::svg; callers that read only the scene skip it
    friend bool operator==(const TraceOptions&, const TraceOptions&) = default;
};

struct TracePaletteEntry {
    RgbColour rgb;                 // 255, 255, 255 for a removed colour
    std::uint64_t pixel_count = 0;
    friend bool operator==(const TracePaletteEntry&, const TracePaletteEntry&) = default;
};

struct TraceOutput {
    Scene scene;
    std::string svg;                          // the preview: scene without embedded images (empty without preview)
    std::vector<TracePaletteEntry> palette;   // segmentation's palette, in order
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t colours_used = 0;           // palette colours with pixels
    std::uint64_t path_count = 0;             // shapes of the scene
    std::uint64_t line_count = 0;
    std::uint64_t curve_count = 0;
    std::uint64_t svg_length = 0;             // bytes
    double segmentation_ms = 0.0;
    double vectorise_ms = 0.0;
    double edge_width = 0.0;
    double smoothing = 0.0;                   // as used for fitting
    double tolerance = 0.0;
    std::uint32_t min_region_size = 0;
    TraceResult result;                       // kept for every later scene rebuild
    friend bool operator==(const TraceOutput&, const TraceOutput&) = default;
};

// Traces `image`. An empty optional means the trace was cancelled: the flag is
// read inside every stage, so a stop is answered within a fraction of a second.
// The error is an image that cannot be traced: too large (see
// check_traceable_size), or segmented into more regions than the options'
// shape_limit (see too_many_shapes_message).
// `unflattened`, where given, is the image before the alpha analysis
// flattened it (4 bytes a pixel, the same size): the cover of the pixels it
// gave the matte places the edges beside the matte, and shows a rim's blend
// that the flattened image does not, so crisp artwork anti-aliased only by a
// rim under half opacity is not taken for pixel art.
Result<std::optional<TraceOutput>> trace_image(const RgbRaster& image, const TraceOptions& options,
                                               const CancelFlag& cancel, const RgbaRaster* unflattened = nullptr);

// The refusal of a picture that segments into `shapes` regions, more than the
// limit: the count rounded to two figures, and the one option that lowers it.
std::string too_many_shapes_message(std::uint64_t shapes);

// The same with a cancel flag that nothing sets.
Result<TraceOutput> trace_image_uncancellable(const RgbRaster& image, const TraceOptions& options,
                                              const RgbaRaster* unflattened = nullptr);

// The polyline that curve fitting receives for one boundary chain: the step
// midpoints, moved along the step's normal towards where the two pixels'
// colours say the edge lies (when subpixel is set and the two region colours
// are far apart); an open chain keeps its two end points exactly. `marks`
// flags, per region, the small marks that lie in one colour alone (from
// lone_marks): where such a mark is one pixel wide, its two sides share the
// pixel's missing ink. `letters` flags the same way the regions of up to a
// letter's pixels (from lone_marks with a larger limit): the end pixel of such
// a letter's stroke shares its missing ink between its end side and the sides
// along the stroke.
// The transparent ground of an image flattened over a matte that the trace
// removes: per palette colour, 1 for the matte; and the image before it was
// flattened (4 bytes a pixel, the traced image's size), none where it is not
// at hand. An edge beside the matte is placed as it shows on white, which the
// transparent ground shows as: the matte side's colour is white, and its
// pixels' colours are their own over white (white where the image before is
// not at hand), so a faint rim the flattening gave the matte still moves the
// edge out by its cover.
struct ClearGround {
    std::span<const std::uint8_t> removed;
    const RgbaRaster* unflattened = nullptr;
    // The scene is drawn seamless: each kept shape half the seam stroke inside
    // its side beside the ground, its underlay stroke reaching back out.
    bool seamless = false;
};

// `side_shifts`, where given, takes each step's move along its normal.
// Regions flagged in `lines` are thin lines drawn in the shade of their
// middle: a pixel of one that is one pixel wide shares what it misses
// between its two sides.
std::vector<Point> boundary_chain_points(const BoundaryChain& chain, const RgbRaster& image,
                                         const RegionMap& segmentation, bool subpixel,
                                         std::span<const std::uint8_t> marks = {},
                                         std::span<const std::uint8_t> letters = {}, ClearGround ground = {},
                                         std::vector<double>* side_shifts = nullptr,
                                         std::span<const std::uint8_t> lines = {});

// Moves the ends of the open chains (`points[c]` from boundary_chain_points
// for `chains[c]`, whose steps moved by `shifts[c]`) off the pixel corner of
// their junction to where the straight sides running from it were placed:
// held there, a straight chain between two junctions was fitted as the line
// on the pixel edge whatever its sides said. Every chain meeting at a
// junction gets the same point, so the regions still meet exactly.
void place_junctions(std::span<const BoundaryChain> chains, std::span<std::vector<Point>> points,
                     std::span<const std::vector<double>> shifts);

// Per region, 1 for a region of a few pixels (a dot, a small letter) whose
// neighbours all have one colour, or two colours a few shades apart (a page
// and a tint on it); `topology` is the segmentation's chains.
// `most` is the largest region flagged, 0 for the size of a small mark.
std::vector<std::uint8_t> lone_marks(const RegionMap& segmentation, const TopologyResult& topology,
                                     std::uint64_t most = 0);

// A small mark of thin text (a stop, a light letter) whose pixels are each a
// blend of its ink with its ground takes the mean of those blends for its
// colour, paler than the ink its core shows: drawn in that colour it had no
// pixel as dark as the picture's. Such a mark (its darkest pixel well past
// its colour from its ground, and one colour all around it) takes, of its
// colour and the palette colours its colour and its core are blends of with
// the ground, the one that draws its pixels nearest to the picture, its
// sides placed by the cover of each pixel (within the fit's tolerance) and
// its inner pixels drawn whole. `removed` flags the palette colours the
// trace removes; a mark of one, or on one, keeps its colour, and so does
// every region of a photograph (a palette of its shades). With `new_inks`,
// where many such marks of one colour on one ground have cores that no
// palette colour is near and that agree, their median core is added to the
// palette as one more ink they may take.
void ink_of_pale_marks(RegionMap& segmentation, const RgbRaster& image, const TopologyResult& topology,
                       std::span<const std::uint8_t> removed, bool new_inks);

// A dot of text (an i's or a colon's, a stop; at most a few pixels across
// and down) whose few pixels, none of them flat, took a colour from another
// ink's blend or the ground's takes the colour of the letters about it,
// where that draws its pixels nearer the picture. `removed` as above.
void inks_of_dots_beside_letters(RegionMap& segmentation, const RgbRaster& image, const TopologyResult& topology,
                                 std::span<const std::uint8_t> removed);

// A dot of text given its ink by the steps above (its colour before them in
// `colours_before`, per region), split from its ground by a halo (a lighter
// blend of that ink with the ground) along part of its outline, has all its
// chains' fitted `paths` spread alike from its centre until it holds the ink
// of its pixels, as a dot parted from its ground by one ring is.
void grow_dots_amid_halos(const RegionMap& segmentation, const RgbRaster& image, const TopologyResult& topology,
                          std::span<const std::uint8_t> removed, std::span<const std::uint16_t> colours_before,
                          std::vector<ScenePath>& paths);

// A region of a few pixels whose fitted chains enclose next to no area (each
// drawn as the straight line between its ends) has them drawn along its
// pixels' sides instead; given the `image`, so has a dot of ink whose chains
// were fitted as a sliver holding much less of it than its pixels do.
void unflatten_small_marks(const RegionMap& segmentation, const TopologyResult& topology,
                           std::vector<ScenePath>& paths, const RgbRaster* image = nullptr);

} // namespace tracer
