// The trace pipeline.
#include "tracer/trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "segment/parallel.h"
#include "segment/polling.h"
#include "segment/regions.h"
#include "tracer/alpha.h"
#include "tracer/fit.h"
#include "tracer/scene_build.h"
#include "tracer/svg_writer.h"

namespace tracer {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool cancelled(const CancelFlag& cancel)
{
    return cancel.load(std::memory_order_relaxed);
}

// A palette colour closer than 7 in RGB to the removed colour is removed too:
// segmentation moves colours slightly, and the matte must go whatever it became.
constexpr int kRemovedDistanceSq = 49;

constexpr double kLeastChainSmoothing = 0.3;
constexpr std::uint64_t kEarlyRefusalMargin = 2; // times the shape limit that a sampled estimate refuses
// A photograph's own shades in small patches are kept within this share of
// the shape limit. A busier one is traced as a picture of fewer shades: it is
// not refused where that would be traced, and its file and memory stay
// near a calmer photo's.
constexpr std::uint64_t kPhotoLimitDivisor = 2;
constexpr std::int64_t kBlendReach = 3; // pixels on either side of an edge
constexpr double kBlendPure = 0.9;       // of the blend: a pixel this near its region's colour ends the band
constexpr double kThinSmoothingShare = 0.2; // of a region's thickness
constexpr double kThinToleranceShare = 0.2; // of a region's thickness
constexpr double kLeastChainTolerance = 0.15;
constexpr double kSoftCornerThickness = 4.0; // px: the thinnest region whose chains are fitted as blurred edges
// A chain draws each straight run of at least kLeastStraightRun as a line
// and fits its bends apart: a cubic fitted across from halfway round a
// rounded corner swung past the side it ran on into. On a box's or a
// plan's stroke that inked the white beside it a third of its width; on a
// broad rounded square it bowed the sides out more than half a pixel.
// A span of a small letter's outline that holds an extreme (see
// kLetterExtremeHold) is fitted through it instead, with no runs.
constexpr double kLeastStraightRun = 20.0; // px
// A junction is placed by the straight runs of at least kJunctionRun sides
// leaving it, each read from its second side on, up to its sixth and short of
// its last.
constexpr std::size_t kJunctionRun = 3;
constexpr std::size_t kJunctionRunRead = 6;
constexpr double kJunctionSpread = 0.2; // of a pixel: the most the moves along such a run may differ
// The most pixels of a mark whose sides share a pixel's missing ink (see
// boundary_chain_points): a dot, a comma or a letter of text up to 14 px
// with its paler edge pixels. A larger shape's thin ends are few among its
// sides and are left as they were: moved, they only shift how its spans
// are fitted.
constexpr std::uint64_t kSliverMarkSize = 36;
// The most pixels of a letter whose stroke ends share their ink between the
// end side and the sides along the stroke (see boundary_chain_points): a
// letter of text up to about 24 px, whose stroke ends are a pixel or two.
constexpr std::uint64_t kLetterSize = 150;
// The fit tolerance of the outline of a letter of small text or a mark
// (see kLetterSize), in pixels. Its ring's points are each placed to hold
// the ink of their pixel; a curve let off them by the tolerance of thin
// shapes moved a tenth or two of a pixel's ink off a faint tip or a dot's
// lighter half, and those pixels, drawn a shade too light, were lost from
// sight.
constexpr double kLetterTolerance = 0.1;
// How near the outermost points of a letter's bumps its path keeps, in
// pixels: its tips and the outer pixels of its bowls hold their ink.
constexpr double kLetterExtremeHold = 0.02;
// A letter's flag for a straight stroke, a rule or hatch line among letters'
// sizes (see mark_straight_strokes). Its sides move as a letter's do, but its
// pixels' cover is not held against the corners the ring cuts: along a slanted
// line one pixel wide those cuts are where its ink lies between pixels, and
// holding each pixel's full cover moved the sides out into the paler pixels
// beside by twice their ink, a hairline drawn wider and paler than it is.
constexpr std::uint8_t kStraightLetter = 2;

std::vector<std::uint8_t> removed_palette_colours(const RegionMap& seg, const TraceOptions& options)
{
    std::vector<std::uint8_t> removed(seg.palette.size());
    if (!options.remove_colour)
        return removed;
    const RgbColour& m = options.removed_colour;
    for (std::size_t c = 0; c < seg.palette.size(); ++c) {
        const auto& rgb = seg.palette[c].rgb;
        const int dr = int(rgb[0]) - m.red, dg = int(rgb[1]) - m.green, db = int(rgb[2]) - m.blue;
        removed[c] = dr * dr + dg * dg + db * db < kRemovedDistanceSq;
    }
    return removed;
}

constexpr double kSoftEdgeTolerance = 0.2;

FitSettings fit_settings(const TraceOptions& options, const RegionMap& seg)
{
    FitSettings s;
    s.smoothing = options.smoothing.value_or(std::clamp((seg.edge_width - 3.0) * 0.25 + 1.0, 1.0, 2.5));
    s.tolerance = options.tolerance.value_or((s.smoothing - 1.0) * 0.25 + 0.5);
    // Points placed between pixels on a soft edge (a scan's blur) follow the
    // edge itself, with no pixel staircase to smooth over: a curve let stray
    // over half a pixel from them draws a contrasty edge off its place along
    // whole spans. From a band of 3 px to one of 4 the tolerance comes down
    // to kSoftEdgeTolerance.
    if (!options.tolerance && options.subpixel_edges && seg.edge_width > 3.0)
        s.tolerance = std::min(s.tolerance, 0.5 - (0.5 - kSoftEdgeTolerance) * std::clamp(seg.edge_width - 3.0, 0.0, 1.0));
    s.corner_angle = options.corner_angle;
    const double longer = double(std::max(seg.width, seg.height));
    s.corner_window = std::uint64_t(std::clamp(std::round(longer / 300.0) + 4.0, 5.0, 12.0));
    s.line_tolerance = 0.45;
    s.soft_edges = options.subpixel_edges && seg.edge_width > 3.0;
    return s;
}

// The smoothing and tolerance of each chain: a shape a few pixels thick
// (small text, thin strokes, hairlines) is rounded away by the smoothing that
// suits the image's broad shapes, and a curve bowed by the tolerance of broad
// shapes thins a hairline to a lighter line along the whole span, so a chain
// is smoothed and fitted within at most a fifth each of the
// thickness of the thinner region beside it (twice its area over its
// outline's length). Values given by the user hold as they are.
struct ChainFit {
    std::vector<double> smoothing, tolerance;
    std::vector<double> thickness; // of the thinner region beside each chain
};

// Whether palette colour `c` is a scan's soft-edge shade, which stands for
// the side of the edge it was drawn on rather than for itself.
bool is_edge_shade(const RegionMap& seg, std::uint16_t c)
{
    return c < seg.edge_side.size() && seg.edge_side[c] != c;
}

ChainFit thin_chain_fit(const TopologyResult& topology, const RegionMap& seg, const FitSettings& fit,
                        bool fixed_smoothing, bool fixed_tolerance)
{
    ChainFit out{std::vector<double>(topology.chains.size(), fit.smoothing),
                 std::vector<double>(topology.chains.size(), fit.tolerance),
                 std::vector<double>(topology.chains.size(), std::numeric_limits<double>::infinity())};
    const auto chain_length = [&](std::uint32_t edge) {
        return double(std::max<std::size_t>(topology.chains[edge].points.size(), 1) - 1);
    };
    for (std::size_t r = 0; r < topology.region_rings.size(); ++r) {
        // A scan's soft-edge shade, a band a pixel wide beside the shape it
        // was blended from, is read as that shape's colour where its edges
        // are placed: it is no thin shape for the edges beside it to follow.
        if (r < seg.region_colour_index.size() && is_edge_shade(seg, seg.region_colour_index[r]))
            continue;
        const RegionRings& rings = topology.region_rings[r];
        double outline = 0.0;
        const auto add = [&](const Ring& ring) {
            for (const EdgeRef& ref : ring.refs)
                outline += chain_length(ref.edge);
        };
        if (rings.outer)
            add(*rings.outer);
        for (const Ring& ring : rings.others)
            add(ring);
        if (outline <= 0.0)
            continue;
        const double thickness = 2.0 * double(seg.region_sizes[r]) / outline;
        const auto note = [&](const Ring& ring) {
            for (const EdgeRef& ref : ring.refs)
                out.thickness[ref.edge] = std::min(out.thickness[ref.edge], thickness);
        };
        if (rings.outer)
            note(*rings.outer);
        for (const Ring& ring : rings.others)
            note(ring);
        if (fixed_smoothing && fixed_tolerance)
            continue;
        const double smoothing = fixed_smoothing ? fit.smoothing
                                                 : std::max(thickness * kThinSmoothingShare, kLeastChainSmoothing);
        const double tolerance = fixed_tolerance ? fit.tolerance
                                                 : std::max(thickness * kThinToleranceShare, kLeastChainTolerance);
        if (smoothing >= fit.smoothing && tolerance >= fit.tolerance)
            continue;
        const auto cap = [&](const Ring& ring) {
            for (const EdgeRef& ref : ring.refs) {
                out.smoothing[ref.edge] = std::min(out.smoothing[ref.edge], smoothing);
                out.tolerance[ref.edge] = std::min(out.tolerance[ref.edge], tolerance);
            }
        };
        if (rings.outer)
            cap(*rings.outer);
        for (const Ring& ring : rings.others)
            cap(ring);
    }
    return out;
}

// "963,455" as "960,000": the count is an estimate, two figures say enough.
std::string rounded_count_text(std::uint64_t n)
{
    std::uint64_t unit = 1;
    while (n / unit >= 100)
        unit *= 10;
    const std::uint64_t rounded = (n + unit / 2) / unit * unit;
    std::string digits = std::to_string(rounded);
    for (std::ptrdiff_t at = std::ptrdiff_t(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), 1, ',');
    return digits;
}

RgbColour to_rgb(const std::array<std::uint8_t, 3>& c)
{
    return {c[0], c[1], c[2]};
}

// L*a*b* distance within which pixel art's shades join: about the least
// difference the eye tells apart between two patches side by side, as a
// stepped gradient's bands are. At twice that, a ramp of shades 1.5 apart
// was drawn in half as many bands.
constexpr float kPixelArtMergeRadius = 1.0f;

// The side of the square blocks a picture enlarged without smoothing is made
// of (pixel art): every colour change between neighbours falls on a grid of
// that many pixels. 1 for any other picture, which most show within a row.
// `unflattened`, where given, is the picture before its alpha was flattened:
// a change of opacity that shows on white is a change too. A rim under half
// opacity took the matte whole, so a crisp bar anti-aliased only by such a
// rim flattened to blocks and lost its rim's cover; its alpha shows the
// blend. Opacity a few units apart is noise of the ground, no blend.
constexpr int kShownOpacityStep = 24; // of 255: a tenth of a colour shows on white

std::uint32_t block_size(const RgbRaster& image, const RgbaRaster* unflattened = nullptr)
{
    const std::size_t w = image.width, h = image.height;
    if (image.data.size() < 3 * w * h)
        return 1;
    const std::uint8_t* d = image.data.data();
    // The gcd of every change position's distance from the first one, across
    // columns and down rows, in every `step`-th row; 0 while no change is seen.
    // `alpha`, where given, holds 4 bytes a pixel whose fourth is read.
    const auto changes_gcd = [&](std::size_t step, const std::uint8_t* alpha) {
        std::size_t first_x = 0, first_y = 0;
        bool seen_x = false, seen_y = false;
        std::size_t g = 0;
        const auto note = [&](std::size_t at, std::size_t& first, bool& seen) {
            if (!seen) {
                first = at;
                seen = true;
            } else {
                g = std::gcd(g, at > first ? at - first : first - at);
            }
        };
        for (std::size_t y = 0; y < h && g != 1; y += step) {
            const std::uint8_t* row = d + 3 * w * y;
            const std::uint8_t* opacity = alpha ? alpha + 4 * w * y + 3 : nullptr;
            for (std::size_t x = 1; x < w && g != 1; ++x)
                if (std::memcmp(row + 3 * (x - 1), row + 3 * x, 3) != 0 ||
                    (opacity && std::abs(int(opacity[4 * (x - 1)]) - int(opacity[4 * x])) >= kShownOpacityStep))
                    note(x, first_x, seen_x);
            if (y == 0)
                continue;
            bool changed = std::memcmp(row - 3 * w, row, 3 * w) != 0;
            const std::uint8_t* above = opacity ? opacity - 4 * w : nullptr;
            for (std::size_t x = 0; opacity && !changed && x < w; ++x)
                changed = std::abs(int(above[4 * x]) - int(opacity[4 * x])) >= kShownOpacityStep;
            if (changed)
                note(y, first_y, seen_y);
        }
        return g;
    };
    // A few rows tell most pictures apart; only a grid they do not rule out
    // is checked on every row, and only then the opacity: a picture that
    // shows a blend already is no pixel art whatever its alpha.
    constexpr std::size_t kFirstRows = 64;
    std::size_t g = changes_gcd(std::max<std::size_t>(h / kFirstRows, 1), nullptr);
    if (g != 1)
        g = changes_gcd(1, nullptr);
    const bool alpha = unflattened && unflattened->width == w && unflattened->height == h &&
                       unflattened->data.size() >= 4 * w * h;
    if (g != 1 && alpha)
        g = changes_gcd(1, unflattened->data.data());
    // The grids across and down may start anywhere; with too few changes to
    // tell, the picture is traced as any other.
    return g == 0 ? 1 : std::uint32_t(std::min<std::size_t>(g, 0xFFFFFFFFu));
}

// Pixel art saved as JPEG: no two neighbours are exactly alike any more, but
// its strong colour steps still fall on the grid of its blocks, give or take
// the pixel over which the JPEG's halved colour smears them. Grids finer than
// kLeastLooseBlock are too fine to tell by nearness to their lines.
constexpr std::size_t kLeastLooseBlock = 4;
constexpr std::size_t kMostLooseBlock = 64;
constexpr int kLooseStep = 60;              // summed channels between neighbours: a colour step
constexpr double kLooseOnGridShare = 0.8;   // of the steps, within a pixel of a grid line
// Three pixels of every four, or of every five, lie within a pixel of the
// lines of a grid of blocks 4 or 5 px wide: up to 85 % of a drawing's or a
// scan's steps fall that near some such grid's lines by chance, and 96 %
// and more of JPEG'd pixel art's near its own.
constexpr std::size_t kLeastBroadBlock = 6; // the least side of blocks held to the share above
constexpr double kFineOnGridShare = 0.93;   // of the steps, on a finer grid
// Unless most of the steps lie exactly on the lines, as the JPEG leaves
// them and only one in four or five of a drawing's falls by chance: an
// icon's few steps across, its rims smeared a pixel or two off them.
constexpr double kFineExactNearShare = 0.9;
// A few letters' or marks' sides, a dozen steps, fall that near some fine
// grid's lines by chance; a sprite's steps lie on many of its lines.
constexpr std::size_t kFineLeastSteppedLines = 10;
// Unless nearly every step lies on the lines: a small sprite's 20 blocks
// across may change colour on only 6 of its lines one way, while each side
// of a drawing or a letter falls within a pixel of a fine grid's line by
// chance only about 3 times in 5, and rarely on 12 lines at once.
constexpr double kFineSureShare = 0.97;
constexpr std::size_t kFineSureSteppedLines = 6;
// Pixel art enlarged 3 times: every pixel lies within one of a grid of 3 px,
// so nearness tells nothing there. The JPEG leaves a block's step on its
// line itself, not beside it: two of every three of JPEG'd 3x art's steps
// fall exactly on its lines, and about one in three of a drawing's, a
// letter's or a scan's on those of any such grid.
constexpr std::size_t kLeastTightBlock = 3;
constexpr double kTightOnLineShare = 0.6; // of the steps, exactly on the lines
// A sprite of a few large shapes changes colour on few of its many lines of
// 3 px, or of any grid; where nearly all its steps lie exactly on them, a
// few lines will do.
constexpr double kTightSureShare = 0.9;
// Pixel art enlarged 3 or 4 times, JPEG'd and then shrunk a little (to 90 %
// at the least) has fractional blocks under 4 px wide, on no whole grid;
// its steps still fall exactly on their lines, as on a whole grid of 3 px.
constexpr double kLeastRescaledBlock = 2.6;
// Among the hundreds of such grids a large scan's or drawing's steps fall
// exactly on some one's lines by chance, and as well on a grid of one block
// more or fewer; a sprite's fall on its own grid's lines, and those grids
// drift off them a pixel within a few blocks. Nor do they fall on every
// other line or every third alone, as those of a sprite of blocks two or
// three times as wide do.
constexpr double kRescaledNeighbourShare = 0.8; // of the steps exactly on the lines, the most on a neighbour's
// Pixel art is drawn in many blocks, and most of its grid lines hold steps;
// a drawing's few edges may fall on some grid of few lines by chance.
constexpr std::size_t kLooseLeastBlocks = 8; // blocks across and down, at the least
constexpr std::size_t kLooseLineShare = 3;   // at least one line in this many holds steps
constexpr double kLoosePartedShare = 0.75;   // of the steps on the lines, between blocks of different colours
constexpr std::size_t kLooseSampledLines = 256; // rows and columns, evenly apart, the steps are counted on
// An icon of a few small shapes on a plain ground has steps on only the few
// lines that cross its shapes: over the whole picture its lines fall short
// of the share above. Counted over the lines by its shapes alone they hold
// it; then so many lines must hold steps that a drawing's few edges do not
// fall on them by chance.
constexpr std::size_t kLooseLeastSteppedLines = 5; // each way, where the plain ground's lines are left out
constexpr double kHalvedShare = 0.3; // of the steps on a grid's lines, on the lines halfway between, at the least

struct LooseGrid {
    std::size_t side = 0;            // 0: no grid; else the blocks' side, rounded down
    std::vector<std::size_t> xs, ys; // where the lines lie, each way, inside the picture
    // Whether the grid is a fractional one, its lines from the picture's
    // edge: its blocks are the picture's width over xs.size() + 1 wide.
    bool fractional = false;
};

// The lines of a grid whose blocks are `side` wide, its first line at
// `offset`, over `length` pixels: the picture's ends are lines too. A side
// that is no whole number is the picture enlarged to a size its blocks do
// not divide: nearest-neighbour scaling starts each block at the first pixel
// whose middle lies in it. Where a line falls on a pixel's middle (every
// other line at 7.5 times) the scaler's rounding puts the block's first
// pixel on either side of it, line by line; `later` takes the pixel after.
std::vector<std::size_t> grid_lines(double side, std::size_t offset, std::size_t length, bool later = false)
{
    std::vector<std::size_t> lines;
    for (std::size_t i = 0;; ++i) {
        const double middle = double(offset) + double(i) * side - 0.5;
        const auto at = std::size_t(later ? std::floor(middle + 1e-9) + 1.0 : std::ceil(middle - 1e-9));
        if (at > length)
            break;
        lines.push_back(at);
    }
    return lines;
}

// A fractional grid's lines both ways a tie on a pixel's middle may fall.
std::vector<std::size_t> either_grid_lines(double side, std::size_t length)
{
    std::vector<std::size_t> lines = grid_lines(side, 0, length), later = grid_lines(side, 0, length, true);
    lines.insert(lines.end(), later.begin(), later.end());
    std::ranges::sort(lines);
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// Whether blocks `side` px wide, `across` of them, and `side_down` px high,
// `down` of them, are square blocks enlarged by one factor: the scaler
// rounded each of the picture's sides to a whole pixel, so each way the
// blocks' side may be off the factor by up to a pixel over their count. A
// picture of 44 by 19 blocks at 7.5 times, its height 142.5 rounded down,
// has blocks 7.47 px high and 7.5 px wide.
bool one_block_side(double side, std::size_t across, double side_down, std::size_t down)
{
    return std::fabs(side_down - side) <= 1.0 / double(across) + 1.0 / double(down);
}

// Pixel art enlarged by a factor that is no whole number (7.5 times) has
// blocks a pixel apart in width, so no common divisor of its changes' places
// tells its grid (see block_size). Nearest-neighbour scaling starts the grid
// at the picture's edge, so its lines are set by how many blocks fit across:
// the picture is such blocks when every change, of colour or of an opacity
// that shows, lies on the lines of one such grid both ways. A few rows and
// columns rule out most grids, more rule out most of the rest, and only the
// few left are checked on every row and column.
constexpr std::array<std::size_t, 2> kFractionalSampledLines{64, 512};
constexpr std::size_t kMostFractionalGrids = 4;

bool on_fractional_block_grid(const RgbRaster& image, const RgbaRaster* unflattened)
{
    const std::size_t w = image.width, h = image.height;
    if (w < 4 || h < 4 || image.data.size() < 3 * w * h)
        return false;
    const std::uint8_t* d = image.data.data();
    const std::uint8_t* opacity = unflattened && unflattened->width == w && unflattened->height == h &&
                                          unflattened->data.size() >= 4 * w * h
                                      ? unflattened->data.data() + 3
                                      : nullptr;
    const auto differ = [&](std::size_t p, std::size_t q) {
        return std::memcmp(d + 3 * p, d + 3 * q, 3) != 0 ||
               (opacity && std::abs(int(opacity[4 * p]) - int(opacity[4 * q])) >= kShownOpacityStep);
    };
    // The columns a change falls at (between x - 1 and x) along `lines` rows
    // evenly apart, and the rows one falls at down as many columns; none
    // where a run of one pixel shows between two changes or at an end (an
    // anti-aliased edge's), as no grid of blocks 2 px wide at the least
    // holds them.
    const auto columns = [&](std::size_t lines) -> std::optional<std::vector<std::size_t>> {
        const std::size_t step = std::max<std::size_t>(h / lines, 1);
        std::vector<std::uint8_t> seen(w, 0);
        for (std::size_t y = 0; y < h; y += step) {
            std::size_t last = 0;
            for (std::size_t x = 1; x < w; ++x)
                if (differ(y * w + x - 1, y * w + x)) {
                    if (x - last < 2)
                        return std::nullopt;
                    seen[x] = 1, last = x;
                }
            if (last + 1 == w)
                return std::nullopt;
        }
        std::vector<std::size_t> at;
        for (std::size_t x = 1; x < w; ++x)
            if (seen[x])
                at.push_back(x);
        return at;
    };
    const auto rows = [&](std::size_t lines) -> std::optional<std::vector<std::size_t>> {
        const std::size_t step = std::max<std::size_t>(w / lines, 1);
        std::vector<std::size_t> last((w + step - 1) / step, 0);
        std::vector<std::size_t> at;
        for (std::size_t y = 1; y < h; ++y) {
            bool changed = false;
            for (std::size_t x = 0, i = 0; x < w; x += step, ++i)
                if (differ((y - 1) * w + x, y * w + x)) {
                    if (y - last[i] < 2)
                        return std::nullopt;
                    last[i] = y, changed = true;
                }
            if (changed)
                at.push_back(y);
        }
        for (const std::size_t y : last)
            if (y + 1 == h)
                return std::nullopt;
        return at;
    };
    // The grids, by their blocks across, that hold the changes seen so far.
    std::vector<std::size_t> grids;
    std::optional<std::vector<std::size_t>> some_x = columns(kFractionalSampledLines[0]), some_y;
    if (some_x)
        some_y = rows(kFractionalSampledLines[0]);
    if (!some_x || !some_y || some_x->empty() || some_y->empty())
        return false;
    const auto holds = [&](std::size_t across) {
        // A grid of fewer lines than the changes holds them not.
        if (some_x->size() > across)
            return false;
        const double side = double(w) / double(across);
        if (!std::ranges::includes(either_grid_lines(side, w), *some_x))
            return false;
        // The scaler rounded each way's size on its own: 8 blocks at 4.06
        // times are 32 px wide, 4 px a block, and 61 down 248 px high, on
        // no grid of 4 px down. The blocks down are the nearest count or
        // one either side, as one block side allows.
        const auto nearest = std::size_t(std::lround(double(h) / side));
        for (std::size_t down = std::max<std::size_t>(nearest, 2) - 1; down <= nearest + 1; ++down) {
            if (2 * down > h || some_y->size() > down)
                continue;
            const double side_down = double(h) / double(down);
            if (one_block_side(side, across, side_down, down) &&
                std::ranges::includes(either_grid_lines(side_down, h), *some_y))
                return true;
        }
        return false;
    };
    for (std::size_t across = std::max<std::size_t>(w / kMostLooseBlock, 1);
         2 * across <= w && grids.size() < kMostFractionalGrids; ++across)
        if (holds(across))
            grids.push_back(across);
    for (const std::size_t lines : {kFractionalSampledLines[1], std::max(w, h)}) {
        if (grids.empty())
            return false;
        some_x = columns(lines);
        if (some_x)
            some_y = rows(lines);
        if (!some_x || !some_y)
            return false;
        std::erase_if(grids, [&](std::size_t across) { return !holds(across); });
    }
    return !grids.empty();
}

// Pixel art blurred, or JPEG'd and rescaled, may change colour on too few of
// its lines, or by too little between two neighbours, for the steps to tell
// its grid. Its blocks still explain it: each block's pixels off its sides
// lie near their mean, and half a block over, where every core holds a
// side, they do not. A photo, a drawing or a scan is explained as well by
// any grid shifted half a block as by the grid itself.
constexpr std::size_t kMostExplainedPixels = std::size_t(1) << 21; // larger pictures are not read so
constexpr std::size_t kExplainedSampledLines = 64; // rows and columns, evenly apart, the cells are read on
// A picture of a few exact colours has hard steps, which the step grid
// judges: its cells' cores explain it whatever the grid, and a two-colour
// icon of a few bars was taken for pixel art and drawn in shades it never had.
constexpr std::size_t kMostCrispColours = 16;
// Nor is a picture whose pixels nearly all equal the one before them: no
// blur or JPEG left it so, and its steps are the step grid's to judge. A
// rounded panel's outline on white lay on some grid's lines and its
// anti-aliased corners gave the rest of the sides a sprite's blocks would.
constexpr double kMostExplainedFlatShare = 0.9;
constexpr std::size_t kLeastExplainedBlocks = 4;   // across and down
// Blocks 2.5 px wide are read too; under about 2.2 px a grid is a whole
// one of 2 px, which the JPEG's halved colour draws in every JPEG: a
// JPEG'd logo's cells of 2 px explained it as a sprite's would, and such a
// grid is held to far more (below).
constexpr double kLeastExplainedSide = 2.2;
constexpr std::size_t kMostExplainedSide = 64;
constexpr double kMostExplainedShare = 0.2;   // of the shifted grid's error in the cells' cores, the grid's
constexpr double kLeastShiftedError = 8.0;    // squared channels summed, per core pixel, of the shifted grid
constexpr std::size_t kLeastExplainedWholeSide = 3;
constexpr int kCoreStep = kLooseStep;       // summed channels between neighbours: a step inside a core
constexpr double kMostSteppedShare = 0.1;     // of the shifted grid's cores that steps cross, the grid's
// The scaler starts each block at a pixel, and the blur and the JPEG smear
// its side evenly about it: the steps across a whole grid's lines are
// larger than a pixel either side. A fractional grid's lines fall within a
// pixel of the blended sides.
constexpr double kLeastWholePeak = 1.2;
constexpr double kLeastFractionalPeak = 1.0;
// Blocks 2 px wide are read only where the steps on the lines stand far
// above those between, both ways: the JPEG's halved colour draws a grid of
// 2 px in every JPEG, and logos', drawings' and photos' steps on its lines
// come to at most about 2.3 times those between one way or the other (10
// times one way alone), where JPEG'd sprites' come to 16 times and more.
constexpr std::size_t kLeastFinestSide = 2;
constexpr double kLeastFinestPeak = 8.0;
constexpr double kSidedOverGround = 4.0;
constexpr double kAsNearError = 1.25;         // of the nearest grid's error, a coarser grid's at the most
constexpr double kLeastNearError = 2.0;       // ... give or take this, squared channels summed per pixel

// A start a hair past the picture's edge moves only the lines falling on a
// pixel's middle, to the pixel after: the other way a scaler rounds a tie.
constexpr double kLaterTies = 1e-6;
// Cells narrower have no core: a core leaves out a quarter of each side.
constexpr std::size_t kLeastCoredSide = 3;
// Cells' cores this near flat, against the half-shifted grid's error, with
// the steps on the lines this far above those a pixel off, are a blurred
// sprite's: boxes on a grid's lines beside a disc, JPEG'd, came to 0.04 and
// more, and flat boxes drawn smooth, their sides between pixels, lie as
// flat but off the lines (1.6); blurred sprites of a few blocks came to
// 0.017 at most, their steps 3 times and more above.
constexpr double kMostFlatCoresShare = 0.02;
constexpr double kLeastFlatCoresPeak = 2.5;
// On a grid whose steps stand far above those beside its lines, or whose
// cores are that flat, one line in this many holding a side will do.
constexpr std::size_t kLeastSidedLinesShare = 3;

// A grid's cell bounds over `length` pixels, blocks `side` wide and the first
// line at `start`, as nearest-neighbour scaling places them: a block starts
// at the first pixel whose middle lies in it. The picture's ends bound too.
std::vector<std::size_t> explained_bounds(double side, double start, std::size_t length)
{
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 0;; ++i) {
        const double at = std::ceil(start + double(i) * side - 0.5 - 1e-9);
        if (at >= double(length))
            break;
        if (at > double(bounds.back()))
            bounds.push_back(std::size_t(at));
    }
    bounds.push_back(length);
    return bounds;
}

LooseGrid explained_block_grid(const RgbRaster& image)
{
    const std::size_t w = image.width, h = image.height;
    if (w * h > kMostExplainedPixels || double(w) < kLeastExplainedSide * double(kLeastExplainedBlocks) ||
        double(h) < kLeastExplainedSide * double(kLeastExplainedBlocks) || image.data.size() < 3 * w * h)
        return {};
    const std::uint8_t* d = image.data.data();
    {
        std::vector<std::uint32_t> colours;
        const std::size_t every = std::max<std::size_t>(h / kExplainedSampledLines, 1);
        for (std::size_t y = every / 2; y < h && colours.size() <= kMostCrispColours; y += every)
            for (std::size_t x = 0; x < w && colours.size() <= kMostCrispColours; ++x) {
                const std::uint8_t* px = d + 3 * (y * w + x);
                const std::uint32_t c = std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2];
                if (std::find(colours.begin(), colours.end(), c) == colours.end())
                    colours.push_back(c);
            }
        if (colours.size() <= kMostCrispColours)
            return {};
        std::size_t same = 0, all = 0;
        for (std::size_t y = every / 2; y < h; y += every)
            for (std::size_t x = 1; x < w; ++x, ++all)
                same += std::memcmp(d + 3 * (y * w + x), d + 3 * (y * w + x - 1), 3) == 0;
        if (double(same) >= kMostExplainedFlatShare * double(all))
            return {};
    }
    // Running sums along each sampled row (`rows`) or column of the
    // channels and of their squares: a run's error about its mean in O(1).
    struct Sums {
        std::size_t length = 0;
        std::vector<std::int64_t> sum, squares; // per line, (length + 1) * 3 and length + 1
        std::vector<double> steps; // per pixel boundary, the squared channels' steps summed over the lines
        std::vector<double> steps_before; // per pixel boundary, the steps at it and before it
        double ground = 0.0; // the median of the steps within a pixel of a boundary
        std::vector<std::uint32_t> stepped; // per line, (length + 1): the steps up to each pixel
        std::vector<std::uint16_t> step_size; // per line, length: the summed channels' step before each pixel
    };
    // The steps at boundaries at - 1 to at + 1, summed over the lines.
    const auto window = [](const auto& s, std::size_t at) {
        return s.steps_before[std::min(at + 1, s.length)] - (at >= 2 ? s.steps_before[at - 2] : 0.0);
    };
    const auto sums = [&](bool rows) {
        Sums s;
        const std::size_t length = rows ? w : h, other = rows ? h : w;
        const std::size_t every = std::max<std::size_t>(other / kExplainedSampledLines, 1);
        s.length = length;
        s.steps.assign(length + 1, 0.0);
        for (std::size_t q = every / 2; q < other; q += every) {
            std::array<std::int64_t, 3> run{};
            std::int64_t squared = 0;
            for (std::size_t k = 0; k < 3; ++k)
                s.sum.push_back(0);
            s.squares.push_back(0);
            s.stepped.push_back(0);
            std::uint32_t steps = 0;
            for (std::size_t p = 0; p < length; ++p) {
                const std::uint8_t* px = d + 3 * (rows ? q * w + p : p * w + q);
                const std::uint8_t* before = p > 0 ? d + 3 * (rows ? q * w + p - 1 : (p - 1) * w + q) : px;
                for (std::size_t k = 0; k < 3; ++k) {
                    s.steps[p] += double(int(px[k]) - int(before[k])) * double(int(px[k]) - int(before[k]));
                    run[k] += px[k];
                    squared += std::int64_t(px[k]) * px[k];
                    s.sum.push_back(run[k]);
                }
                s.squares.push_back(squared);
                int summed = 0;
                for (std::size_t k = 0; k < 3; ++k)
                    summed += std::abs(int(px[k]) - int(before[k]));
                steps += summed > kCoreStep;
                s.stepped.push_back(steps);
                s.step_size.push_back(std::uint16_t(summed));
            }
        }
        s.steps_before = s.steps;
        std::partial_sum(s.steps.begin(), s.steps.end(), s.steps_before.begin());
        std::vector<double> near;
        for (std::size_t at = 1; at < length; ++at)
            near.push_back(window(s, at));
        if (!near.empty()) {
            std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
            s.ground = near[near.size() / 2];
        }
        return s;
    };
    const Sums across = sums(true), down = sums(false);
    // The error about their means of the cells' cores along the sampled
    // lines, per core pixel. A core leaves out a quarter of the cell's side
    // at each end, up to 3 px: the blur's and the JPEG's smear.
    const auto core_error = [](const Sums& s, const std::vector<std::size_t>& bounds, bool cores = true) {
        const std::size_t lines = s.squares.size() / (s.length + 1);
        double error = 0.0;
        std::size_t count = 0;
        for (std::size_t l = 0; l < lines; ++l) {
            const std::int64_t* squares = s.squares.data() + l * (s.length + 1);
            const std::int64_t* sum = s.sum.data() + 3 * l * (s.length + 1);
            for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
                const std::size_t width = bounds[i + 1] - bounds[i];
                const std::size_t margin = cores ? std::min<std::size_t>(width / 4, 3) : 0;
                const std::size_t a = bounds[i] + margin, b = bounds[i + 1] - margin;
                if (b < a + 2)
                    continue;
                double e = double(squares[b] - squares[a]);
                const double n = double(b - a);
                for (std::size_t k = 0; k < 3; ++k) {
                    const double t = double(sum[3 * b + k] - sum[3 * a + k]);
                    e -= t * t / n;
                }
                error += e;
                count += b - a;
            }
        }
        return count == 0 ? -1.0 : error / double(count);
    };
    // The cores along the sampled lines that a step crosses. A cell under
    // 4 px wide has no margin to leave out, and the blur or the JPEG smears
    // its sides' steps a pixel into it: a step beside a side's line, no
    // larger than the step on that line, is that side's, not one of its own.
    // A shape's side crossing the cell peaks inside it.
    const auto stepped_cores = [](const Sums& s, const std::vector<std::size_t>& bounds) {
        const std::size_t lines = s.squares.size() / (s.length + 1);
        std::size_t count = 0;
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            const std::size_t width = bounds[i + 1] - bounds[i], margin = std::min<std::size_t>(width / 4, 3);
            const std::size_t a = bounds[i] + margin, b = bounds[i + 1] - margin;
            if (b < a + 2)
                continue;
            for (std::size_t l = 0; l < lines; ++l) {
                const std::size_t base = l * (s.length + 1);
                // Steps between pixels a .. b - 1: at pixels a + 1 to b - 1.
                if (margin > 0) {
                    count += s.stepped[base + b] > s.stepped[base + a + 1];
                    continue;
                }
                const std::uint16_t* size = s.step_size.data() + l * s.length;
                const auto side = [&](std::size_t at) { return at > 0 && at < s.length ? size[at] : std::uint16_t(0); };
                bool own = false;
                for (std::size_t p = a + 1; p < b && !own; ++p)
                    own = size[p] > kCoreStep && (p != a + 1 || size[p] > side(a)) && (p + 1 != b || size[p] > side(b));
                count += own;
            }
        }
        return count;
    };
    // Whether the grid's cores hold hardly any step where the half-shifted
    // grid's hold many: a few long straight sides of a drawing on some
    // grid's lines leave its curves' and its letters' steps in the cores.
    const auto unstepped = [&](const Sums& s, double side, double start) {
        const std::size_t own = stepped_cores(s, explained_bounds(side, start, s.length));
        const std::size_t shifted = stepped_cores(s, explained_bounds(side, start + side / 2.0, s.length));
        return double(own) <= kMostSteppedShare * double(shifted);
    };
    // The steps inside the cores, summed over the sampled lines: a first
    // look, a pixel wide and from the lines' sums alone, at how little the
    // cores hold beside the half-shifted grid's.
    const auto core_steps = [](const Sums& s, const std::vector<std::size_t>& bounds) {
        double on = 0.0;
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            const std::size_t width = bounds[i + 1] - bounds[i], margin = std::min<std::size_t>(width / 4, 3);
            const std::size_t a = bounds[i] + margin, b = bounds[i + 1] - margin;
            if (b >= a + 2)
                on += s.steps_before[b - 1] - s.steps_before[a];
        }
        return on;
    };
    const auto quiet = [&](const Sums& s, double side, double start) {
        return core_steps(s, explained_bounds(side, start, s.length)) <=
               kMostExplainedShare * core_steps(s, explained_bounds(side, start + side / 2.0, s.length));
    };
    // The grid's error over the half-shifted one's, or 2 where the shifted
    // grid's cores are too near flat to tell.
    const auto share = [&](const Sums& s, double side, double start) {
        const double own = core_error(s, explained_bounds(side, start, s.length));
        const double shifted = core_error(s, explained_bounds(side, start + side / 2.0, s.length));
        if (own < 0.0 || shifted < kLeastShiftedError)
            return 2.0;
        return own / shifted;
    };
    // The grids whose cores explain the picture, and the error of each
    // one's cells drawn in their means, over the sampled lines both ways.
    struct Candidate {
        double side_x, start_x, side_y, start_y, error;
    };
    // How much more the steps fall on the lines than a pixel before or after.
    const auto peak = [](const Sums& s, const std::vector<std::size_t>& bounds) {
        double on = 0.0, before = 0.0, after = 0.0;
        for (std::size_t i = 1; i + 1 < bounds.size(); ++i) {
            const std::size_t at = bounds[i];
            on += s.steps[at];
            before += at > 1 ? s.steps[at - 1] : 0.0;
            after += at + 1 < s.length ? s.steps[at + 1] : 0.0;
        }
        return on / std::max({before, after, 1.0});
    };
    // The lines a side lies on: the steps within a pixel of them well above
    // those about most boundaries, the grain's. A box or two of a drawing lie
    // on some grid's few lines; a sprite's blocks' sides on many. `between`
    // takes the grain from the boundaries a pixel or more off every line
    // instead: a tiny sprite's blocks 4 px wide change colour on most of its
    // few lines, so most boundaries lie within a pixel of a side, and the
    // grain so read was a side's.
    const auto sided_lines = [&](const Sums& s, const std::vector<std::size_t>& bounds, bool between = false) {
        std::size_t sided = 0;
        // Cells under 3 px wide have a line within a pixel of every
        // boundary: the step on each line alone against those off the lines.
        // Read by the steps within a pixel of them, a badge's blocks 2.9 px
        // wide held sides on only 4 of its 19 lines across.
        if (bounds.size() > 2 && s.length < kLeastCoredSide * (bounds.size() - 1)) {
            std::vector<std::uint8_t> line(s.length + 1, 0);
            for (std::size_t i = 1; i + 1 < bounds.size(); ++i)
                line[bounds[i]] = 1;
            std::vector<double> off;
            for (std::size_t at = 1; at < s.length; ++at)
                if (!line[at])
                    off.push_back(s.steps[at]);
            if (off.empty())
                return sided;
            std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
            const double ground = off[off.size() / 2];
            for (std::size_t i = 1; i + 1 < bounds.size(); ++i)
                sided += s.steps[bounds[i]] > 0.0 && s.steps[bounds[i]] >= kSidedOverGround * ground;
            return sided;
        }
        double ground = s.ground;
        if (between) {
            std::vector<double> off;
            for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
                for (std::size_t at = bounds[i] + 2; at + 2 <= bounds[i + 1]; ++at)
                    off.push_back(window(s, at));
            if (!off.empty()) {
                std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
                ground = off[off.size() / 2];
            }
        }
        for (std::size_t i = 1; i + 1 < bounds.size(); ++i) {
            const double near = window(s, bounds[i]);
            sided += near > 0.0 && near >= kSidedOverGround * ground;
        }
        return sided;
    };
    // A sprite of fewer than ten blocks has too few lines to hold as many
    // sides: on a grid of 2 px, whose steps stand far above those between,
    // half its lines will do. So does a third on a coarser grid whose steps
    // stand as far above, or whose cores lie near flat (`standing`), the
    // grain read between its lines: a tiny sprite's colours may change on
    // only a third of its lines one way. Not otherwise: a logo's few boxes
    // lay on half the lines of one of 12 px, and JPEG'd boxes on a grid of 4
    // px beside a disc on half of those.
    const auto sided = [&](const Sums& s, const std::vector<std::size_t>& bounds, double side, bool standing) {
        const std::size_t lines = bounds.size() - 2;
        const bool finest = side < double(kLeastExplainedWholeSide) && side == std::floor(side);
        if (finest)
            return sided_lines(s, bounds) >= std::min(kLooseLeastSteppedLines, lines / 2);
        if (standing)
            return sided_lines(s, bounds, true) >= std::min(kLooseLeastSteppedLines, lines / kLeastSidedLinesShare);
        return sided_lines(s, bounds) >= kLooseLeastSteppedLines;
    };
    std::vector<Candidate> held;
    const auto consider = [&](double side_x, double x0, double side_y, double y0) {
        const bool whole = side_x == std::floor(side_x) && side_y == std::floor(side_y);
        const double p = std::min(peak(across, explained_bounds(side_x, x0, w)), peak(down, explained_bounds(side_y, y0, h)));
        const double share_x = share(across, side_x, x0), share_y = share(down, side_y, y0);
        const bool standing = p >= kLeastFinestPeak ||
                              (p >= kLeastFlatCoresPeak && std::max(share_x, share_y) <= kMostFlatCoresShare);
        if (p < (whole ? kLeastWholePeak : kLeastFractionalPeak) || !quiet(down, side_y, y0) ||
            !sided(across, explained_bounds(side_x, x0, w), side_x, standing) ||
            !sided(down, explained_bounds(side_y, y0, h), side_y, standing) ||
            share_x > kMostExplainedShare || share_y > kMostExplainedShare ||
            !unstepped(across, side_x, x0) || !unstepped(down, side_y, y0))
            return;
        const double error = std::max(core_error(across, explained_bounds(side_x, x0, w), false),
                                      core_error(down, explained_bounds(side_y, y0, h), false));
        held.push_back({side_x, x0, side_y, y0, error});
    };
    const std::size_t most = std::min({kMostExplainedSide, w / kLeastExplainedBlocks, h / kLeastExplainedBlocks});
    for (std::size_t k = kLeastFinestSide; k <= most; ++k) {
        double rx = 2.0, ry = 2.0, x0 = 0.0, y0 = 0.0;
        const double least_peak = k < kLeastExplainedWholeSide ? kLeastFinestPeak : kLeastWholePeak;
        // Only offsets whose lines the steps peak on are read cell by cell.
        for (std::size_t o = 0; o < k; ++o) {
            const double x = peak(across, explained_bounds(double(k), double(o), w)) >= least_peak &&
                                     quiet(across, double(k), double(o))
                                 ? share(across, double(k), double(o))
                                 : 2.0;
            const double y = peak(down, explained_bounds(double(k), double(o), h)) >= least_peak &&
                                     quiet(down, double(k), double(o))
                                 ? share(down, double(k), double(o))
                                 : 2.0;
            if (x < rx)
                rx = x, x0 = double(o);
            if (y < ry)
                ry = y, y0 = double(o);
        }
        if (rx <= kMostExplainedShare && ry <= kMostExplainedShare)
            consider(double(k), x0, double(k), y0);
    }
    // Fractional blocks start at the picture's edge; the scaler may have
    // rounded one way's size to a whole number of pixels a block. The
    // blocks across are read once for the counts down they may go with.
    for (std::size_t n = std::max<std::size_t>(w / kMostExplainedSide, kLeastExplainedBlocks);
         double(w) / double(n) >= kLeastExplainedSide; ++n) {
        const double side = double(w) / double(n);
        const auto rows_count = std::size_t(std::lround(double(h) / side));
        if (rows_count < kLeastExplainedBlocks)
            continue;
        // Where lines fall on pixels' middles (every other one at 2.5
        // times), the scaler may have started those blocks at the pixel
        // after: both starts are read, the one explaining more kept, however
        // few lines tie: two of a badge's 16 lines down a pixel off left
        // their steps inside its cells.
        const auto tied = [&](double side_here, std::size_t length) {
            return explained_bounds(side_here, 0.0, length) != explained_bounds(side_here, kLaterTies, length);
        };
        const auto better_start = [&](const Sums& s, double side_here, bool ties) {
            return ties && share(s, side_here, kLaterTies) < share(s, side_here, 0.0) ? kLaterTies : 0.0;
        };
        const double x0 = better_start(across, side, tied(side, w));
        bool read = false;
        for (const std::size_t r : {rows_count - 1, rows_count, rows_count + 1}) {
            const double side_down = double(h) / double(r);
            if (r < kLeastExplainedBlocks || (w % n == 0 && h % r == 0) || !one_block_side(side, n, side_down, r))
                continue;
            if (!read) {
                read = true;
                if (peak(across, explained_bounds(side, x0, w)) < kLeastFractionalPeak || !quiet(across, side, x0) ||
                    share(across, side, x0) > kMostExplainedShare)
                    break;
            }
            consider(side, x0, side_down, better_start(down, side_down, tied(side_down, h)));
        }
    }
    // A grid of blocks a whole number of times finer explains the picture as
    // well as the blocks' own, and one coarser by chance leaves the blocks'
    // sides inside its cells: the coarsest grid drawing the picture about as
    // near as the nearest.
    double nearest = std::numeric_limits<double>::max();
    for (const Candidate& c : held)
        nearest = std::min(nearest, c.error);
    double best_x = 0.0, best_y = 0.0, start_x = 0.0, start_y = 0.0;
    for (const Candidate& c : held)
        if (c.error <= kAsNearError * nearest + kLeastNearError && std::min(c.side_x, c.side_y) > std::min(best_x, best_y))
            best_x = c.side_x, best_y = c.side_y, start_x = c.start_x, start_y = c.start_y;
    if (best_x == 0.0)
        return {};
    LooseGrid grid;
    grid.side = std::size_t(std::min(best_x, best_y));
    grid.fractional = best_x != std::floor(best_x) || best_y != std::floor(best_y);
    const auto inside = [](double side, double start, std::size_t length) {
        std::vector<std::size_t> lines = explained_bounds(side, start, length);
        std::erase_if(lines, [length](std::size_t at) { return at == 0 || at >= length; });
        return lines;
    };
    grid.xs = inside(best_x, start_x, w);
    grid.ys = inside(best_y, start_y, h);
    return grid;
}

LooseGrid loose_block_grid(const RgbRaster& image)
{
    const std::size_t w = image.width, h = image.height;
    if (w < kLooseLeastBlocks * kLeastTightBlock || h < kLooseLeastBlocks * kLeastTightBlock ||
        image.data.size() < 3 * w * h)
        return explained_block_grid(image);
    const std::uint8_t* d = image.data.data();
    const auto step = [](const std::uint8_t* a, const std::uint8_t* b) {
        return std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2]));
    };
    // Steps per column boundary (at x: between x - 1 and x) along rows evenly
    // apart, and per row boundary down as many columns: a grid shows in a
    // few hundred of them, and a large picture is read in a few milliseconds.
    const std::size_t row_step = std::max<std::size_t>(h / kLooseSampledLines, 1);
    const std::size_t column_step = std::max<std::size_t>(w / kLooseSampledLines, 1);
    std::vector<std::uint64_t> across(w + 1, 0), down(h + 1, 0);
    // And the steps the other way in each row and column: where a band of
    // them holds none, it is plain ground.
    std::vector<std::uint64_t> in_row(h + 1, 0), in_column(w + 1, 0);
    for (std::size_t y = 0; y < h; y += row_step) {
        const std::uint8_t* row = d + 3 * w * y;
        for (std::size_t x = 1; x < w; ++x)
            if (step(row + 3 * (x - 1), row + 3 * x) > kLooseStep)
                ++across[x], ++in_row[y];
    }
    for (std::size_t y = 1; y < h; ++y) {
        const std::uint8_t* row = d + 3 * w * y;
        for (std::size_t x = 0; x < w; x += column_step)
            if (step(row - 3 * w + 3 * x, row + 3 * x) > kLooseStep)
                ++down[y], ++in_column[x];
    }
    // The share of a profile's steps within a pixel of the lines, where it
    // is nearly all of them and enough of the lines hold steps: of all the
    // lines, or, given the steps the other way (`other_way`), of the lines
    // by the shapes, a line between two bands of plain ground left out. 0
    // where the lines do not hold them.
    const auto holding = [](const std::vector<std::uint64_t>& at, const std::vector<std::size_t>& lines,
                            const std::vector<std::uint64_t>* other_way, double side) {
        const bool fine = side < double(kLeastBroadBlock);
        const std::uint64_t total = std::accumulate(at.begin(), at.end(), std::uint64_t(0));
        std::uint64_t near = 0;
        std::size_t stepped = 0, counted = 0;
        // Whether the band from line i to the next holds any step.
        const auto busy = [&](std::size_t i) {
            if (i + 1 >= lines.size())
                return false;
            for (std::size_t q = lines[i]; q < lines[i + 1]; ++q)
                if ((*other_way)[q] > 0 || (q > lines[i] && at[q] > 0))
                    return true;
            return false;
        };
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t line = lines[i];
            std::uint64_t here = 0;
            for (std::size_t q = line > 0 ? line - 1 : 0; q <= line + 1 && q < at.size(); ++q)
                here += at[q];
            near += here;
            stepped += here > 0;
            counted += !other_way || here > 0 || busy(i) || (i > 0 && busy(i - 1));
        }
        std::uint64_t exact = 0;
        for (const std::size_t line : lines)
            exact += line < at.size() ? at[line] : 0;
        const double least_share =
            !fine ? kLooseOnGridShare
            : side >= double(kLeastLooseBlock) && double(exact) >= kTightOnLineShare * double(total)
                ? kFineExactNearShare
                : kFineOnGridShare;
        const bool held = total > 0 && double(near) >= least_share * double(total) &&
                          (side >= double(kLeastLooseBlock) || double(exact) >= kTightOnLineShare * double(total)) &&
                          (kLooseLineShare * stepped >= counted ||
                           (stepped >= kFineSureSteppedLines && double(exact) >= kTightSureShare * double(total))) &&
                          (!other_way || stepped >= kLooseLeastSteppedLines) &&
                          (!fine || stepped >= kFineLeastSteppedLines ||
                           (stepped >= kFineSureSteppedLines && double(near) >= kFineSureShare * double(total)));
        return held ? double(near) / double(total) : 0.0;
    };
    const auto on_lines = [](const std::vector<std::uint64_t>& at, const std::vector<std::size_t>& lines) {
        std::uint64_t on = 0;
        for (const std::size_t line : lines)
            on += line < at.size() ? at[line] : 0;
        return on;
    };
    const auto holds = [&](const std::vector<std::uint64_t>& at, const std::vector<std::size_t>& lines, double side) {
        return holding(at, lines, nullptr, side) > 0.0;
    };
    // A step on a line between blocks parts two blocks of different colours,
    // their middles as far apart as the step; a drawing's grid of hairlines
    // has its steps on the lines too, but the same ground on both sides.
    // The share of a way's steps near its lines that part blocks so.
    const auto parting = [&](const std::vector<std::size_t>& grid, std::size_t half, bool rows) {
        const std::size_t length = rows ? w : h, lines = rows ? h : w;
        const auto at = [&](std::size_t along, std::size_t line) {
            return rows ? d + 3 * (w * line + along) : d + 3 * (w * along + line);
        };
        std::uint64_t steps = 0, parted = 0;
        for (std::size_t line = 0; line < lines; line += rows ? row_step : column_step)
            for (const std::size_t g : grid) {
                if (g < half || g + half > length)
                    continue;
                bool stepped = false;
                for (std::size_t q = std::max<std::size_t>(g, 2) - 1; q <= g + 1 && q < length && !stepped; ++q)
                    stepped = step(at(q - 1, line), at(q, line)) > kLooseStep;
                if (!stepped)
                    continue;
                ++steps;
                parted += 2 * step(at(g - half, line), at(g + half - 1, line)) > kLooseStep;
            }
        return steps == 0 ? 0.0 : double(parted) / double(steps);
    };
    // The grid both ways when its lines part blocks; the first grid whose
    // lines hold the steps decides.
    const auto judged = [&](double side, std::vector<std::size_t> xs, std::vector<std::size_t> ys,
                            bool fraction) -> LooseGrid {
        const auto half = std::size_t(side / 2.0);
        if (parting(xs, half, true) < kLoosePartedShare || parting(ys, half, false) < kLoosePartedShare)
            return {};
        // The picture's ends bound no blocks inside it.
        const auto inside = [](std::vector<std::size_t>& lines, std::size_t length) {
            std::erase_if(lines, [length](std::size_t at) { return at == 0 || at >= length; });
        };
        inside(xs, w);
        inside(ys, h);
        return {std::size_t(side), std::move(xs), std::move(ys), fraction};
    };
    // The lines of the offsets that hold the steps, or of the offset a pixel
    // either side of one, that the most steps fall on exactly: a grid a
    // pixel off the blocks' holds their steps within a pixel too, and may
    // be the one that holds where the blocks' own grid has a line more at
    // the picture's end, with no steps, or come first; it drew every block
    // a pixel off.
    const auto first_holding = [&](const std::vector<std::uint64_t>& at, std::size_t k) {
        std::vector<std::size_t> best;
        std::uint64_t most = 0;
        for (std::size_t offset = 0; offset < k; ++offset) {
            if (!holds(at, grid_lines(double(k), offset, at.size() - 1), double(k)))
                continue;
            for (const std::size_t shifted : {offset, (offset + k - 1) % k, (offset + 1) % k}) {
                std::vector<std::size_t> lines = grid_lines(double(k), shifted, at.size() - 1);
                const std::uint64_t on = on_lines(at, lines);
                if (best.empty() || on > most)
                    most = on, best = std::move(lines);
            }
        }
        return best;
    };
    // The largest grid that holds them both ways: one twice as coarse leaves
    // half its blocks' steps off its lines.
    std::size_t whole = 0;
    std::vector<std::size_t> whole_xs, whole_ys;
    for (std::size_t k = std::min({kMostLooseBlock, w / kLooseLeastBlocks, h / kLooseLeastBlocks}); k >= kLeastTightBlock;
         --k) {
        std::vector<std::size_t> xs = first_holding(across, k);
        if (xs.empty())
            continue;
        std::vector<std::size_t> ys = first_holding(down, k);
        if (ys.empty())
            continue;
        whole = k, whole_xs = std::move(xs), whole_ys = std::move(ys);
        break;
    }
    // A sprite of few lines enlarged 3 times holds a grid of 4 or 5 px within
    // a pixel too; its steps lie exactly on its own lines, and on only about
    // a third of those of the coarser grid.
    if (whole > kLeastTightBlock && whole < kLeastBroadBlock) {
        std::vector<std::size_t> xs = first_holding(across, kLeastTightBlock), ys;
        if (!xs.empty())
            ys = first_holding(down, kLeastTightBlock);
        if (!ys.empty() &&
            on_lines(across, xs) + on_lines(down, ys) > on_lines(across, whole_xs) + on_lines(down, whole_ys))
            whole = kLeastTightBlock, whole_xs = std::move(xs), whole_ys = std::move(ys);
    }
    // Pixel art enlarged to a size its blocks do not divide (7.5 times) has
    // blocks a pixel apart in width, on no grid of whole blocks: its lines
    // start at the picture's edge, as many blocks across as the picture
    // holds, and its blocks as wide down as across.
    // Each line that falls on a pixel's middle where more steps lie.
    const auto settled_lines = [](double side, const std::vector<std::uint64_t>& at) {
        std::vector<std::size_t> lines = grid_lines(side, 0, at.size() - 1);
        const std::vector<std::size_t> later = grid_lines(side, 0, at.size() - 1, true);
        for (std::size_t i = 0; i < lines.size() && i < later.size(); ++i)
            if (later[i] != lines[i] && later[i] < at.size() && at[later[i]] > at[lines[i]])
                lines[i] = later[i];
        return lines;
    };
    const auto fractional = [&](const auto& each, double least_side) {
        for (std::size_t across_count = std::max<std::size_t>(w / kMostLooseBlock, kLooseLeastBlocks);
             across_count <= std::size_t(double(w) / least_side); ++across_count) {
            const double side = double(w) / double(across_count);
            const auto down_count = std::size_t(std::lround(double(h) / side));
            if (w % across_count == 0 || down_count < kLooseLeastBlocks)
                continue;
            const double side_down = double(h) / double(down_count);
            if (!one_block_side(side, across_count, side_down, down_count))
                continue;
            if (each(std::min(side, side_down), settled_lines(side, across), settled_lines(side_down, down)))
                return true;
        }
        return false;
    };
    // A fractional grid coarser than the whole one found comes first: blocks
    // 7.5 px wide have every other line on a grid of 5 px, and the rest
    // within a pixel of it. So does one less than a pixel finer on whose
    // lines more steps fall exactly: a sprite enlarged 10 times and then
    // shrunk or grown a little (blocks 10.8 px wide) holds a grid of 11 px
    // within a pixel for a dozen blocks, and drawn on it every later block
    // slid off its own.
    const std::uint64_t on_whole = whole > 0 ? on_lines(across, whole_xs) + on_lines(down, whole_ys) : 0;
    LooseGrid found;
    // Whether a fractional grid under kLeastLooseBlock holds more of the
    // steps exactly than its neighbours both ways, and on all its lines, not
    // on every second or third alone.
    const auto stands_out = [&](const std::vector<std::uint64_t>& at, const std::vector<std::size_t>& lines) {
        const std::size_t blocks = lines.size() - 1, length = at.size() - 1;
        const std::uint64_t on = on_lines(at, lines);
        for (const std::size_t other : {blocks - 1, blocks + 1})
            if (other > 0 && double(on_lines(at, settled_lines(double(length) / double(other), at))) >
                                 kRescaledNeighbourShare * double(on))
                return false;
        for (const std::size_t every : {2, 3})
            for (std::size_t first = 0; first < every; ++first) {
                std::uint64_t some = 0;
                for (std::size_t i = first; i < lines.size(); i += every)
                    some += lines[i] < at.size() ? at[lines[i]] : 0;
                if (double(some) > kRescaledNeighbourShare * double(on))
                    return false;
            }
        return true;
    };
    const bool fractional_held = fractional([&](double side, std::vector<std::size_t> xs, std::vector<std::size_t> ys) {
        if (side + 1.0 <= double(whole) || side == double(whole) || !holds(across, xs, side) || !holds(down, ys, side))
            return false;
        if (side < double(kLeastLooseBlock) && (!stands_out(across, xs) || !stands_out(down, ys)))
            return false;
        if (side < double(whole) && on_lines(across, xs) + on_lines(down, ys) <= on_whole)
            return false;
        found = judged(side, std::move(xs), std::move(ys), true);
        return true;
    }, kLeastRescaledBlock);
    if (whole > 0 && found.side == 0) {
        // Blocks 2 or 3 px wide hold a grid of 3 px within a pixel on every
        // line, and its lines, off theirs, part no blocks: how their cells
        // explain the picture tells their grid still.
        // Pixel art enlarged 2 or 2.5 times holds the grid of its blocks
        // taken two at a time too, the largest holding: its lines between
        // those hold steps as well, where a sprite's of blocks twice as
        // wide hold next to none.
        if (whole > kLeastTightBlock && whole < 2 * kLeastTightBlock && whole_xs.size() > 1 && whole_ys.size() > 1) {
            const auto halved = [&](const std::vector<std::uint64_t>& at, const std::vector<std::size_t>& lines) {
                const std::size_t length = at.size() - 1;
                if (whole % 2 == 0)
                    return grid_lines(double(whole / 2), lines.front() % (whole / 2), length);
                return settled_lines(double(length) / std::round(2.0 * double(length) / double(whole)), at);
            };
            std::vector<std::size_t> xs = halved(across, whole_xs), ys = halved(down, whole_ys);
            const auto between = [&](const std::vector<std::uint64_t>& at, const std::vector<std::size_t>& half,
                                     const std::vector<std::size_t>& lines) {
                return double(on_lines(at, half)) - double(on_lines(at, lines));
            };
            if (!xs.empty() && !ys.empty() &&
                between(across, xs, whole_xs) >= kHalvedShare * double(on_lines(across, whole_xs)) &&
                between(down, ys, whole_ys) >= kHalvedShare * double(on_lines(down, whole_ys))) {
                const double side = double(w) / double(xs.size() - 1);
                LooseGrid half = judged(side, std::move(xs), std::move(ys), whole % 2 != 0);
                if (half.side > 0)
                    return half;
            }
        }
        LooseGrid grid = judged(double(whole), std::move(whole_xs), std::move(whole_ys), false);
        return grid.side > 0 ? grid : explained_block_grid(image);
    }
    if (fractional_held)
        return found;
    // No grid over the whole picture: the lines by its shapes alone. Few
    // lines hold steps there, and a grid a little too wide or narrow drifts
    // off the true one only a pixel over a small icon: the grid whose lines
    // hold the most of the steps, the larger of two holding nearly as many.
    constexpr double kAsNear = 0.02;
    double best = 0.0, best_side = 0.0;
    std::vector<std::size_t> best_xs, best_ys;
    bool best_fractional = false;
    const auto consider = [&](double side, std::vector<std::size_t> xs, std::vector<std::size_t> ys, double x,
                              double y, bool fraction) {
        const double share = std::min(x, y);
        if (x > 0.0 && y > 0.0 && (share > best + kAsNear || (share > best - kAsNear && side > best_side))) {
            best = std::max(best, share), best_side = side, best_fractional = fraction;
            best_xs = std::move(xs), best_ys = std::move(ys);
        }
        return false;
    };
    // The share the lines hold and, as for the whole picture's grid, the
    // lines of that offset or of one a pixel either side that the most steps
    // fall on exactly: a grid a pixel off has a line fewer at the picture's
    // end, and may hold where the blocks' own does not.
    const auto best_offset = [&](const std::vector<std::uint64_t>& at, std::size_t k,
                                 const std::vector<std::uint64_t>& other) {
        std::vector<std::size_t> lines;
        double most = 0.0;
        std::uint64_t most_on = 0;
        std::size_t held = 0;
        for (std::size_t offset = 0; offset < k; ++offset) {
            std::vector<std::size_t> here = grid_lines(double(k), offset, at.size() - 1);
            // Of offsets holding as many, the one the most steps fall on.
            const double share = holding(at, here, &other, double(k));
            const std::uint64_t on = on_lines(at, here);
            if (share > most || (share > 0.0 && share == most && on > most_on))
                most = share, most_on = on, lines = std::move(here), held = offset;
        }
        if (most > 0.0)
            for (const std::size_t shifted : {(held + k - 1) % k, (held + 1) % k}) {
                std::vector<std::size_t> here = grid_lines(double(k), shifted, at.size() - 1);
                const std::uint64_t on = on_lines(at, here);
                if (on > most_on)
                    most_on = on, lines = std::move(here);
            }
        return std::pair{most, std::move(lines)};
    };
    for (std::size_t k = std::min({kMostLooseBlock, w / kLooseLeastBlocks, h / kLooseLeastBlocks}); k >= kLeastTightBlock;
         --k) {
        auto [x, xs] = best_offset(across, k, in_column);
        if (xs.empty())
            continue;
        auto [y, ys] = best_offset(down, k, in_row);
        if (!ys.empty())
            consider(double(k), std::move(xs), std::move(ys), x, y, false);
    }
    // By the shapes alone too few steps tell grids under kLeastLooseBlock
    // from chance, unless they stand out of their neighbours as over the
    // whole picture: a small sprite on a plain ground enlarged 4 times and
    // shrunk a little changes colour on few of its lines.
    fractional([&](double side, std::vector<std::size_t> xs, std::vector<std::size_t> ys) {
        if (side < double(kLeastLooseBlock) && (!stands_out(across, xs) || !stands_out(down, ys)))
            return false;
        const double x = holding(across, xs, &in_column, side), y = holding(down, ys, &in_row, side);
        return consider(side, std::move(xs), std::move(ys), x, y, true);
    }, kLeastRescaledBlock);
    if (best_side == 0.0)
        return explained_block_grid(image);
    return judged(best_side, std::move(best_xs), std::move(best_ys), best_fractional);
}

// A clean icon drawn in shading whose straight sides lie on a unit grid
// holds a grid's steps as pixel art does, but its cells are no flat blocks:
// across a gradient each cell's core slopes as much as the cells' means
// climb from one to the next, and the picture steps as much inside the
// cells as on their lines, where a block's core is flat at its own colour
// and its steps lie on its sides. Read on the lightness, between
// neighbouring cells whose means differ by more than the grain and less
// than a step, several pairs in a row climbing one way, on grids whose
// cells have cores clear of the blur at their sides. The JPEG smooths a
// block's colour over 16 px, and a sprite's rim about as light as its fill
// ramped so across cells of 4.5 px; its lightness it smooths only within
// 8 px. On icons' gradients the cores sloped 0.87 to 1.14 of the climb,
// and the steps on the lines came to 0.55 to 1.2 of those inside. Stepped
// shading of bands a block or two wide, JPEG'd or blurred up to a pixel,
// sloped 0.5 to 0.82 of the climb or stepped 1.19 to 4.7 times as much on
// the lines; a blurred side reaching into the cores sloped up to twice it.
constexpr double kLeastShadedClimb = 1.0;     // levels of lightness between neighbouring cells' means
constexpr double kMostShadedClimb = 12.0;     // ... above which the cells' sides are a step
constexpr std::size_t kLeastShadedRun = 4;    // pairs in a row climbing one way
constexpr std::size_t kLeastShadedPairs = 20; // pairs in such runs, each way read
// A flat icon with a strip of shading a few cells long is blocks nearly
// all over: some way's runs must hold this share of its pairs of cells.
constexpr double kLeastShadedShare = 0.01;
constexpr double kLeastShadedSlope = 0.8;     // of the climb between cells, a core's slope
constexpr double kMostShadedSlope = 1.25;     // ... at the most
constexpr double kMostShadedOnLines = 1.25;   // the steps on the lines over those inside the cells, at the most

// How the cells climb along one way: the cores' slope over the climb
// between neighbouring cells, the steps on the lines between them over
// those inside the cells, and how many pairs of cells they were read on:
// the cells bounded by `lines` (inside the picture) along every sampled
// row, or column.
struct ShadedCells {
    double slope = 0.0, on_lines = 0.0;
    std::size_t pairs = 0, read = 0; // in runs, and of cores read
};

ShadedCells shaded_cells_along(const RgbRaster& image, const std::vector<std::size_t>& lines, bool rows)
{
    const std::size_t w = image.width, h = image.height;
    const std::size_t length = rows ? w : h, other = rows ? h : w;
    std::vector<std::size_t> bounds{0};
    for (const std::size_t at : lines)
        if (at > bounds.back() && at < length)
            bounds.push_back(at);
    bounds.push_back(length);
    const std::uint8_t* d = image.data.data();
    const std::size_t every = std::max<std::size_t>(other / kLooseSampledLines, 1);
    double along = 0.0, climbs = 0.0, on = 0.0, inside = 0.0;
    std::size_t pairs = 0, read = 0, on_count = 0, inside_count = 0;
    struct Core {
        bool read = false;
        double middle = 0.0, mean = 0.0, slope = 0.0;
    };
    std::vector<Core> cores(bounds.size() - 1);
    std::vector<double> lightness(length);
    for (std::size_t q = every / 2; q < other; q += every) {
        for (std::size_t p = 0; p < length; ++p) {
            const std::uint8_t* px = d + 3 * (rows ? q * w + p : p * w + q);
            lightness[p] = (299.0 * px[0] + 587.0 * px[1] + 114.0 * px[2]) / 1000.0;
        }
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            const std::size_t width = bounds[i + 1] - bounds[i], margin = std::min<std::size_t>(width / 4, 3);
            const std::size_t a = bounds[i] + margin, b = bounds[i + 1] - margin;
            Core& core = cores[i];
            core.read = width >= kLeastLooseBlock && b >= a + 2;
            if (!core.read)
                continue;
            core.middle = double(a + b - 1) / 2.0;
            double spread = 0.0, sum = 0.0, moment = 0.0;
            for (std::size_t p = a; p < b; ++p) {
                const double t = double(p) - core.middle;
                spread += t * t;
                sum += lightness[p];
                moment += t * lightness[p];
            }
            core.mean = sum / double(b - a);
            core.slope = moment / spread;
        }
        // A run of pairs climbing one way is shading; each pair's slope,
        // climb and steps are summed.
        std::size_t run = 0, run_on_count = 0, run_inside_count = 0;
        double run_along = 0.0, run_climbs = 0.0, run_on = 0.0, run_inside = 0.0, last = 0.0;
        const auto close_run = [&] {
            if (run >= kLeastShadedRun) {
                along += run_along, climbs += run_climbs, pairs += run;
                on += run_on, inside += run_inside, on_count += run_on_count, inside_count += run_inside_count;
            }
            run = run_on_count = run_inside_count = 0;
            run_along = run_climbs = run_on = run_inside = 0.0;
        };
        for (std::size_t i = 0; i + 1 < cores.size(); ++i) {
            const Core &one = cores[i], &next = cores[i + 1];
            read += one.read && next.read;
            const double rise = next.mean - one.mean;
            if (!one.read || !next.read || std::fabs(rise) < kLeastShadedClimb || std::fabs(rise) > kMostShadedClimb) {
                close_run();
                continue;
            }
            if (run > 0 && rise * last <= 0.0)
                close_run();
            const double between = rise / (next.middle - one.middle);
            run_along += (one.slope + next.slope) / 2.0 * between;
            run_climbs += between * between;
            // The step on the line after the first cell, and those inside it.
            const std::size_t line = bounds[i + 1];
            run_on += std::fabs(lightness[line] - lightness[line - 1]), ++run_on_count;
            for (std::size_t p = bounds[i] + 1; p < line; ++p)
                run_inside += std::fabs(lightness[p] - lightness[p - 1]), ++run_inside_count;
            ++run;
            last = rise;
        }
        close_run();
    }
    ShadedCells out;
    out.pairs = pairs;
    out.read = read;
    out.slope = climbs > 0.0 ? along / climbs : 0.0;
    const double inside_mean = inside_count > 0 ? inside / double(inside_count) : 0.0;
    out.on_lines = on_count == 0 ? 0.0 : inside_mean > 0.0 ? on / double(on_count) / inside_mean : kMostShadedOnLines * 2.0;
    return out;
}

// Cells of 2-3 px have no cores to read a slope on, and a blurred sprite
// is all sides; nor does a hue ramp of nearly one lightness climb on the
// lightness. But a gradient drawn smoothly climbs at every pixel: four
// steps in a row in one channel, each of a few levels, one way and alike,
// and as large on the grid's lines as inside its cells, where a sprite's
// cells step on their lines and a blur spreads a step between far colours
// over a pixel or two. Of the pixel steps changing the colour, icons'
// gradients ramped so on 0.18 to 0.83 of them (JPEG'd, 0.05 to 0.15);
// sprites blurred up to a pixel on none, JPEG'd ones (their noise rarely
// climbs four steps alike) on at most 0.03, and shading stepped 7 to 12
// levels a block or four on at most 0.08. Bands a block wide, 7 levels
// apart and blurred half a pixel, ramp as often, but their steps on the
// lines are 1.28 times those inside; icons' 0.98 to 1.04.
constexpr int kLeastRampStep = 1;          // levels in a channel
constexpr int kMostRampStep = 12;          // ... above which it is a side
constexpr int kMostRampStepsRatio = 2;     // the largest of the four steps over the smallest, at the most
constexpr double kLeastRampedShare = 0.1;  // of the steps changing the colour
constexpr double kMostRampOnLines = 1.15;  // the ramps' steps on the lines over those inside the cells, at the most

// Whether the picture ramps smoothly across the grid's cells (see above),
// read along the rows and columns the cells' climbs are read on.
bool ramped_cells(const RgbRaster& image, const LooseGrid& grid)
{
    const std::size_t w = image.width, h = image.height;
    const std::uint8_t* d = image.data.data();
    constexpr std::size_t kSteps = 4;
    std::size_t ramps = 0, changes = 0, on_count = 0, inside_count = 0;
    double on = 0.0, inside = 0.0;
    for (const bool rows : {true, false}) {
        const std::size_t length = rows ? w : h, other = rows ? h : w;
        // Whether the step into pixel p crosses a line.
        std::vector<bool> on_line(length, false);
        for (const std::size_t at : rows ? grid.xs : grid.ys)
            if (at < length)
                on_line[at] = true;
        const std::size_t every = std::max<std::size_t>(other / kLooseSampledLines, 1);
        const std::size_t stride = rows ? 3 : 3 * w;
        for (std::size_t q = every / 2; q < other; q += every) {
            const std::uint8_t* line = d + (rows ? 3 * q * w : 3 * q);
            for (std::size_t p = 0; p + 1 < length; ++p) {
                const std::uint8_t* px = line + p * stride;
                changes += std::memcmp(px, px + stride, 3) != 0;
                if (p + kSteps >= length)
                    continue;
                for (std::size_t c = 0; c < 3; ++c) {
                    int steps[kSteps], least = kMostRampStep + 1, most = 0;
                    bool one_way = true;
                    for (std::size_t k = 0; k < kSteps; ++k) {
                        steps[k] = int(px[(k + 1) * stride + c]) - int(px[k * stride + c]);
                        least = std::min(least, std::abs(steps[k]));
                        most = std::max(most, std::abs(steps[k]));
                        one_way = one_way && (steps[k] > 0) == (steps[0] > 0);
                    }
                    if (!one_way || least < kLeastRampStep || most > kMostRampStep || most > kMostRampStepsRatio * least)
                        continue;
                    ++ramps;
                    for (std::size_t k = 0; k < kSteps; ++k) {
                        if (on_line[p + 1 + k])
                            on += std::abs(steps[k]), ++on_count;
                        else
                            inside += std::abs(steps[k]), ++inside_count;
                    }
                    break;
                }
            }
        }
    }
    if (changes == 0 || double(ramps) < kLeastRampedShare * double(changes) || on_count == 0 || inside_count == 0)
        return false;
    return on / double(on_count) <= kMostRampOnLines * inside / double(inside_count);
}

// Whether the grid's cells slope with the shading (see above): every way
// read on enough pairs, and at least one over enough of the picture; an
// icon's gradient may climb one way only. Cells too small to read, or
// read on no way, are judged by the pixels' ramps.
bool shaded_cells(const RgbRaster& image, const LooseGrid& grid)
{
    if (image.data.size() < 3 * std::size_t(image.width) * image.height)
        return false;
    if (grid.side < kLeastLooseBlock)
        return ramped_cells(image, grid);
    bool shaded = false, read = false;
    for (const bool rows : {true, false}) {
        const ShadedCells cells = shaded_cells_along(image, rows ? grid.xs : grid.ys, rows);
        if (cells.pairs < kLeastShadedPairs)
            continue;
        if (cells.slope < kLeastShadedSlope || cells.slope > kMostShadedSlope || cells.on_lines > kMostShadedOnLines)
            return false;
        read = true;
        shaded = shaded || double(cells.pairs) >= kLeastShadedShare * double(cells.read);
    }
    return shaded || (!read && ramped_cells(image, grid));
}

// A blurred or JPEG'd sprite's blocks blend into each other over a pixel or
// more, and its flat runs end in a blend; a picture whose flat runs often
// step straight into another far colour's was neither blurred nor JPEG'd,
// and the blends it holds are its own drawing's, a curve's or a rounded
// corner's anti-aliased rim: an icon drawn smooth on a grid of units, not a
// sprite in blocks. Of the steps out of a flat run, JPEG'd and blurred
// sprites stepped so on 0.02 at most, clean icons on 0.14 to 0.93, whose
// corners drawn in blocks lost 5 to 12 dB.
constexpr int kLeastCrispStep = 96;      // summed channels between the two runs' colours
constexpr double kLeastCrispShare = 0.1; // of the steps out of a flat run
// But a JPEG decodes a flat block of 8 px exactly, and two such blocks meet
// in a crisp step: steps on those lines are not read.
constexpr std::size_t kJpegBlock = 8;

bool crisp_stepped(const RgbRaster& image)
{
    const std::size_t w = image.width, h = image.height;
    if (image.data.size() < 3 * w * h)
        return false;
    const std::uint8_t* d = image.data.data();
    const auto same = [d](std::size_t a, std::size_t b) { return std::memcmp(d + 3 * a, d + 3 * b, 3) == 0; };
    const auto apart = [d](std::size_t a, std::size_t b) {
        int sum = 0;
        for (std::size_t k = 0; k < 3; ++k)
            sum += std::abs(int(d[3 * a + k]) - int(d[3 * b + k]));
        return sum;
    };
    std::size_t steps = 0, crisp = 0;
    for (const bool rows : {true, false}) {
        const std::size_t length = rows ? w : h, other = rows ? h : w;
        const std::size_t every = std::max<std::size_t>(other / kLooseSampledLines, 1);
        const std::size_t stride = rows ? 1 : w;
        for (std::size_t q = every / 2; q < other; q += every) {
            const std::size_t base = rows ? q * w : q;
            for (std::size_t at = 2; at + 1 < length; ++at) {
                const std::size_t p = base + at * stride;
                if (at % kJpegBlock == 0 || same(p - stride, p) || !same(p - 2 * stride, p - stride))
                    continue;
                ++steps;
                crisp += same(p, p + stride) && apart(p - stride, p) >= kLeastCrispStep;
            }
        }
    }
    return steps > 0 && double(crisp) >= kLeastCrispShare * double(steps);
}

// The map's regions found anew from each pixel's colour, and the palette's
// counts with them. The run labelling gives the flood fill's ids without
// listing every region's pixels, and spreads its row passes over `threads`.
void relabel_by_colours(RegionMap& seg, std::span<const std::uint16_t> colours, std::uint64_t threads = 1)
{
    RegionLabels regions;
    label_regions(colours, seg.width, seg.height, regions, threads);
    seg.region_colour_index.resize(regions.sizes.size());
    for (std::size_t r = 0; r < regions.sizes.size(); ++r)
        seg.region_colour_index[r] = colours[regions.first_pixel[r]];
    seg.labels = std::move(regions.labels);
    seg.region_sizes = std::move(regions.sizes);
    for (PaletteColour& c : seg.palette)
        c.pixel_count = 0;
    // Counted in bands of pixels on the threads and added up in band order:
    // whole numbers, the same for any banding.
    constexpr std::uint64_t kLeastBandPixels = std::uint64_t(1) << 20;
    const std::size_t bands = std::size_t(std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(threads, colours.size() / kLeastBandPixels), 1, 64));
    if (bands <= 1) {
        for (const std::uint16_t c : colours)
            ++seg.palette[c].pixel_count;
        return;
    }
    std::vector<std::vector<std::uint64_t>> counts(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<std::uint64_t>& count = counts[band];
        count.assign(seg.palette.size(), 0);
        const std::size_t first = colours.size() * band / bands, last = colours.size() * (band + 1) / bands;
        for (std::size_t p = first; p < last; ++p)
            ++count[colours[p]];
    });
    for (const std::vector<std::uint64_t>& count : counts)
        for (std::size_t c = 0; c < count.size(); ++c)
            seg.palette[c].pixel_count += count[c];
}

// Every pixel's palette colour, written in bands of pixels on the threads:
// 16 MP of them on one thread, their fresh pages faulted in one by one, took
// a step 15-20 ms.
FreshVector<std::uint16_t> pixel_colours(const RegionMap& seg, std::uint64_t threads)
{
    FreshVector<std::uint16_t> colours;
    resize_fresh(colours, seg.labels.size(), threads);
    constexpr std::uint64_t kLeastBandPixels = std::uint64_t(1) << 18;
    const std::size_t bands = band_count(threads, colours.size(), kLeastBandPixels);
    run_parts(bands, threads, [&](std::size_t band) {
        const std::size_t first = colours.size() * band / bands, last = colours.size() * (band + 1) / bands;
        for (std::size_t p = first; p < last; ++p)
            colours[p] = seg.region_colour_index[seg.labels[p]];
    });
    return colours;
}

// Pixel art JPEG'd and then shrunk or grown a little has its blocks' sides
// inside pixels, and the scaling blended each such pixel of the two blocks
// in proportion as the side parts it; enlarged to a fractional grid by
// nearest-neighbour scaling alone, each side falls between two pixels, the
// pixel it crosses taking the block its middle lies in. Drawn between
// pixels, a shrunk sprite's every side was a blend off along its length.
// Where a line of a fractional grid crosses a pixel well off its middle,
// the pixel's place between its neighbours' colours tells which: the share
// of the block before it, or all or none.
constexpr double kLeastTellingPart = 0.2;    // of a pixel, the side's least way in from either of its ends
constexpr double kLeastTellingMiddle = 0.05; // ... and from its middle, where the scaler's rounding decides
// A blended side lies where the shares of the block before it in the
// pixels about it sum to, counted from the first: the blur of the scaler
// and of the JPEG spreads it both ways alike. Read off the rows that cross
// it, so a sprite enlarged with its blocks rounded to whole pixels and then
// shrunk has each side drawn where it lies, not where an even grid puts it.
constexpr std::size_t kSideReach = 2;         // pixels each side of the side's own, the blocks' colours read there
constexpr std::size_t kLeastPlacingRows = 4;  // rows crossing a step there, at the least, to place it by

// The share of colour `a` in `m`, between `a` (1) and `b` (0), and whether
// `a` and `b` lie a colour step apart.
double share_between(const std::uint8_t* m, const std::uint8_t* a, const std::uint8_t* b, bool& stepped)
{
    int summed = 0;
    double squared = 0.0, along = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const int d = int(a[k]) - int(b[k]);
        summed += std::abs(d);
        squared += double(d) * double(d);
        along += double(int(m[k]) - int(b[k])) * double(d);
    }
    stepped = summed > kLooseStep;
    return stepped ? along / squared : 0.0;
}

// Where each of a fractional grid's lines `lines` (`rows`: the columns'
// lines, along the rows) lies, placed by the pixels across it as a blended
// side, or where the grid puts it, `length / (lines + 1)` apart from the
// picture's edge; and how far the telling pixels' shares lie off those of
// sides between pixels (`off_whole`) and of blended ones (`off_blended`).
std::vector<double> blended_lines(const RgbRaster& image, const std::vector<std::size_t>& lines, bool rows,
                                  double& off_whole, double& off_blended)
{
    const std::size_t w = image.width, h = image.height, length = rows ? w : h, other = rows ? h : w;
    const double side = double(length) / double(lines.size() + 1);
    const std::size_t every = std::max<std::size_t>(other / kLooseSampledLines, 1);
    const auto pixel = [&](std::size_t along, std::size_t across) {
        return image.data.data() + 3 * (rows ? across * w + along : along * w + across);
    };
    std::vector<double> placed(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double at = double(i + 1) * side;
        placed[i] = at;
        const auto p = std::size_t(at);
        const double part = at - double(p); // of pixel p, before the side
        if (p < kSideReach || p + kSideReach >= length)
            continue;
        const bool telling = part >= kLeastTellingPart && part <= 1.0 - kLeastTellingPart &&
                             std::fabs(part - 0.5) >= kLeastTellingMiddle;
        // The share of the block before the side in pixel p as nearest-
        // neighbour scaling leaves it; blending leaves `part`.
        const double whole = part > 0.5 ? 1.0 : 0.0;
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t q = 0; q < other; q += every) {
            bool stepped = false;
            if (telling) {
                const double share =
                    std::clamp(share_between(pixel(p, q), pixel(p - 1, q), pixel(p + 1, q), stepped), -0.5, 1.5);
                if (stepped) {
                    off_whole += (share - whole) * (share - whole);
                    off_blended += (share - part) * (share - part);
                }
            }
            const std::uint8_t *a = pixel(p - kSideReach, q), *b = pixel(p + kSideReach, q);
            double placing = double(p + 1 - kSideReach);
            for (std::size_t j = p + 1 - kSideReach; j < p + kSideReach; ++j)
                placing += std::clamp(share_between(pixel(j, q), a, b, stepped), 0.0, 1.0);
            if (stepped)
                sum += placing, ++count;
        }
        if (count >= kLeastPlacingRows)
            placed[i] = std::clamp(sum / double(count), at - 1.0, at + 1.0);
    }
    return placed;
}

// The places a fractional grid's blocks' sides are drawn at, by the pixel
// boundary each way (`xs` by x, 0 to the width, `ys` by y): its lines' exact
// places where the picture blends its blocks across them, else each
// boundary's own.
struct SidePlaces {
    std::vector<double> xs, ys;
};

std::optional<SidePlaces> blended_side_places(const RgbRaster& image, const LooseGrid& grid)
{
    if (!grid.fractional || grid.side == 0 || image.data.size() < 3 * std::size_t(image.width) * image.height)
        return std::nullopt;
    double off_whole = 0.0, off_blended = 0.0;
    const std::vector<double> across = blended_lines(image, grid.xs, true, off_whole, off_blended);
    const std::vector<double> down = blended_lines(image, grid.ys, false, off_whole, off_blended);
    if (!(off_blended < off_whole))
        return std::nullopt;
    const auto places = [](const std::vector<std::size_t>& lines, const std::vector<double>& exact,
                           std::size_t length) {
        std::vector<double> at(length + 1);
        for (std::size_t i = 0; i <= length; ++i)
            at[i] = double(i);
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] <= length)
                at[lines[i]] = exact[i];
        return at;
    };
    return SidePlaces{places(grid.xs, across, image.width), places(grid.ys, down, image.height)};
}

// A squared outline, whose corners lie on pixel boundaries or off them by
// its runs' shifts, with each corner on a boundary moved to its place.
ScenePath placed_sides(const ScenePath& path, const SidePlaces& places)
{
    const auto place = [](double v, const std::vector<double>& at) {
        const double whole = std::round(v);
        return whole == v && whole >= 0.0 && whole < double(at.size()) ? at[std::size_t(whole)] : v;
    };
    const auto moved = [&](const Point& p) { return Point{place(p.x, places.xs), place(p.y, places.ys)}; };
    ScenePath out;
    out.start = moved(path.start);
    for (const PathSegment& segment : path.segments)
        out.segments.push_back(PathSegment::line(moved(segment.end())));
    return out;
}

// JPEG'd pixel art's blocks back to their grid: the JPEG blurs each block's
// corners into its neighbours, and the segmentation gave those pixels to the
// neighbour's colour, so blocks came out with notched and rounded corners. A
// pixel by a corner of its block that has the colour one of the blocks
// beyond that corner is mostly of, but not its own block's, takes its own
// block's colour. Ringing shades, which no block is mostly of, stay where
// they are.
constexpr std::size_t kBlockCoreMargin = 4; // of a block's side, each way: its core, where its colour is read
constexpr std::size_t kBlockSpill = 2;      // pixels from both sides of a corner, at most, of a neighbour's colour taken back

// A grid's cells one way, the partial ones at the picture's ends too: cell i
// runs from bounds[i] to bounds[i + 1].
std::vector<std::size_t> cell_bounds(const std::vector<std::size_t>& lines, std::size_t length)
{
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), lines.begin(), lines.end());
    bounds.push_back(length);
    return bounds;
}

bool snap_to_block_grid(RegionMap& seg, const LooseGrid& grid)
{
    const std::size_t w = seg.width, h = seg.height, k = grid.side;
    if (k == 0 || seg.labels.size() != w * h)
        return false;
    const std::vector<std::size_t> bx = cell_bounds(grid.xs, w), by = cell_bounds(grid.ys, h);
    const std::size_t cols = bx.size() - 1, rows = by.size() - 1;
    std::vector<std::size_t> column_cell(w), row_cell(h);
    for (std::size_t i = 0; i < cols; ++i)
        std::fill(column_cell.begin() + std::ptrdiff_t(bx[i]), column_cell.begin() + std::ptrdiff_t(bx[i + 1]), i);
    for (std::size_t i = 0; i < rows; ++i)
        std::fill(row_cell.begin() + std::ptrdiff_t(by[i]), row_cell.begin() + std::ptrdiff_t(by[i + 1]), i);
    const auto colour_at = [&](std::size_t p) { return seg.region_colour_index[seg.labels[p]]; };
    constexpr std::uint16_t kNone = 0xFFFF;
    std::vector<std::uint16_t> own(cols * rows, kNone);
    std::vector<std::pair<std::uint16_t, std::uint32_t>> tally;
    const std::size_t margin = std::max<std::size_t>(k / kBlockCoreMargin, 1);
    for (std::size_t cy = 0; cy < rows; ++cy)
        for (std::size_t cx = 0; cx < cols; ++cx) {
            const std::size_t x0 = bx[cx], x1 = bx[cx + 1], y0 = by[cy], y1 = by[cy + 1];
            if (x1 - x0 <= 2 * margin || y1 - y0 <= 2 * margin)
                continue;
            tally.clear();
            for (std::size_t y = y0 + margin; y < y1 - margin; ++y)
                for (std::size_t x = x0 + margin; x < x1 - margin; ++x) {
                    const std::uint16_t c = colour_at(y * w + x);
                    auto it = std::find_if(tally.begin(), tally.end(), [c](const auto& e) { return e.first == c; });
                    if (it == tally.end())
                        tally.emplace_back(c, 1);
                    else
                        ++it->second;
                }
            const auto most = std::max_element(tally.begin(), tally.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            const std::uint32_t core = std::uint32_t((x1 - x0 - 2 * margin) * (y1 - y0 - 2 * margin));
            if (most != tally.end() && 2 * most->second > core)
                own[cy * cols + cx] = most->first;
        }
    std::vector<std::uint16_t> colours(w * h);
    bool changed = false;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = y * w + x;
            const std::uint16_t c = colour_at(p);
            colours[p] = c;
            const std::size_t cx = column_cell[x], cy = row_cell[y];
            const std::uint16_t mine = own[cy * cols + cx];
            if (mine == kNone || c == mine)
                continue;
            // The block's sides within reach of the pixel, and the blocks across them.
            const int sx = x < bx[cx] + kBlockSpill ? -1 : x + kBlockSpill >= bx[cx + 1] ? 1 : 0;
            const int sy = y < by[cy] + kBlockSpill ? -1 : y + kBlockSpill >= by[cy + 1] ? 1 : 0;
            // Only at its corners: along a side the JPEG's smear is the colour
            // the picture shows there.
            if (sx == 0 || sy == 0)
                continue;
            bool spilled = false;
            for (int dy = std::min(sy, 0); dy <= std::max(sy, 0) && !spilled; ++dy)
                for (int dx = std::min(sx, 0); dx <= std::max(sx, 0) && !spilled; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const std::ptrdiff_t nx = std::ptrdiff_t(cx) + dx, ny = std::ptrdiff_t(cy) + dy;
                    if (nx < 0 || ny < 0 || nx >= std::ptrdiff_t(cols) || ny >= std::ptrdiff_t(rows))
                        continue;
                    spilled = own[std::size_t(ny) * cols + std::size_t(nx)] == c;
                }
            if (spilled) {
                colours[p] = mine;
                changed = true;
            }
        }
    if (!changed)
        return false;
    relabel_by_colours(seg, colours);
    return true;
}

// A half-transparent pixel beside the see-through ground, of the same
// opacity as a neighbour of another colour, is no anti-aliased rim over the
// ground but part of that neighbour's see-through shape: a column of pixel
// art at 40 % whose last pixels a JPEG smeared toward the colour beyond. The
// segmentation read such a pixel as a rim of some far ink at half cover, and
// it was drawn as an opaque sliver of that ink at the shape's side. It takes
// the neighbour's colour where that lies nearer its own than the colour it
// took. A rim of an opaque shape has an opacity of its own, apart from the
// shape's, and keeps its ink.
constexpr int kSeeThroughShadeApart = 24; // channels summed: a flat see-through shade's pixels about its colour

bool same_opacity_neighbours_colours(RegionMap& seg, const RgbRaster& image, const RgbaRaster& unflattened,
                                     const std::vector<std::uint8_t>& removed, std::uint64_t threads)
{
    const std::size_t w = seg.width, h = seg.height;
    if (seg.labels.size() != w * h || image.data.size() < 3 * w * h || unflattened.width != w ||
        unflattened.height != h || unflattened.data.size() < 4 * w * h)
        return false;
    const auto colour_at = [&](std::size_t p) { return seg.region_colour_index[seg.labels[p]]; };
    const auto clear = [&](std::size_t p) {
        const std::uint16_t c = colour_at(p);
        return c < removed.size() && removed[c];
    };
    const auto opacity = [&](std::size_t p) { return int(unflattened.data[4 * p + 3]); };
    const auto apart_sq = [&](std::size_t p, std::uint16_t c) {
        int sum = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const int d = int(image.data[3 * p + k]) - int(seg.palette[c].rgb[k]);
            sum += d * d;
        }
        return sum;
    };
    // The neighbour must lie inside its shade, off the ground, and its
    // colour be its own pixel's as it shows: a rim's ink, drawn at its
    // cover, lies far from the rim's pixels, and the rim's next pixel along
    // the ground is a rim too.
    const auto apart_sum = [&](std::size_t p, std::uint16_t c) {
        int sum = 0;
        for (std::size_t k = 0; k < 3; ++k)
            sum += std::abs(int(image.data[3 * p + k]) - int(seg.palette[c].rgb[k]));
        return sum;
    };
    // A pixel's four neighbours inside the picture, `count` of them.
    const auto neighbours = [&](std::size_t p, std::size_t& count) {
        std::array<std::size_t, 4> next{};
        const std::size_t x = p % w, y = p / w;
        if (x > 0)
            next[count++] = p - 1;
        if (x + 1 < w)
            next[count++] = p + 1;
        if (y > 0)
            next[count++] = p - w;
        if (y + 1 < h)
            next[count++] = p + w;
        return next;
    };
    const auto beside_clear = [&](std::size_t p) {
        std::size_t count = 0;
        const std::array<std::size_t, 4> next = neighbours(p, count);
        return std::any_of(next.begin(), next.begin() + std::ptrdiff_t(count), clear);
    };
    // The pixels that take another colour, and the colour, band by band of
    // rows; most pictures have none, and their pixels are only read for
    // their opacity.
    constexpr std::uint64_t kLeastBandRows = 64;
    const std::size_t bands = band_count(threads, h, kLeastBandRows);
    std::vector<std::vector<std::pair<std::size_t, std::uint16_t>>> taken_in(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<std::pair<std::size_t, std::uint16_t>>& taken = taken_in[band];
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                if (const int a = opacity(p); a == 0 || a == 255 || clear(p))
                    continue;
                std::size_t count = 0;
                const std::array<std::size_t, 4> next = neighbours(p, count);
                if (std::none_of(next.begin(), next.begin() + std::ptrdiff_t(count), clear))
                    continue;
                const std::uint16_t own = colour_at(p);
                std::uint16_t pick = own;
                int best = apart_sq(p, own);
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t q = next[i];
                    const std::uint16_t c = colour_at(q);
                    if (c == own || clear(q) || std::abs(opacity(q) - opacity(p)) >= kShownOpacityStep ||
                        apart_sum(q, c) > kSeeThroughShadeApart || beside_clear(q))
                        continue;
                    if (const int apart = apart_sq(p, c); apart < best)
                        best = apart, pick = c;
                }
                if (pick != own)
                    taken.emplace_back(p, pick);
            }
    });
    if (std::ranges::all_of(taken_in, [](const auto& taken) { return taken.empty(); }))
        return false;
    FreshVector<std::uint16_t> colours = pixel_colours(seg, threads);
    for (const auto& taken : taken_in)
        for (const auto& [p, c] : taken)
            colours[p] = c;
    relabel_by_colours(seg, colours, threads);
    return true;
}

// A thin line over the see-through ground steps from pixel to pixel across
// corners, and the segmentation joins each step through one of the two
// pixels beside it, both of them transparent there and flattened to the same
// matte: it took either, whichever its order met first. A pixel a fifth
// covered was drawn in the line's full ink while the one across, a third
// covered, showed the ground, and the line came out darker and rougher than
// it shows on white. The join moves to the pixel of the two that holds more
// of the line's ink, where the one it leaves juts into the ground alone.
bool join_line_steps_by_cover(RegionMap& seg, const RgbRaster& image, const RgbaRaster& unflattened,
                              const std::vector<std::uint8_t>& removed, RgbColour matte, std::uint64_t threads)
{
    const std::size_t w = seg.width, h = seg.height;
    if (w < 2 || h < 2 || seg.labels.size() != w * h || image.data.size() < 3 * w * h || unflattened.width != w ||
        unflattened.height != h || unflattened.data.size() < 4 * w * h)
        return false;
    std::vector<std::uint16_t> colours;
    const auto colour_at = [&](std::size_t p) {
        return colours.empty() ? seg.region_colour_index[seg.labels[p]] : colours[p];
    };
    const auto clear = [&](std::size_t p) {
        const std::uint16_t c = colour_at(p);
        return c < removed.size() && removed[c];
    };
    const auto opacity = [&](std::size_t p) { return unflattened.data[4 * p + 3]; };
    // Transparent in the picture: flattened to the matte, not over white as
    // a faint stroke's pixels are.
    const auto see_through = [&](std::size_t p) {
        const std::uint8_t* c = image.data.data() + 3 * p;
        return opacity(p) < kOpaqueFrom && c[0] == matte.red && c[1] == matte.green && c[2] == matte.blue;
    };
    // The inked pixels that are transparent, band by band of rows. Such a
    // join has the ground on one side along its row, so only the pixels where
    // a row changes region are read; most pictures have none of them.
    constexpr std::uint64_t kLeastBandRows = 64;
    const std::size_t bands = band_count(threads, h, kLeastBandRows);
    std::vector<std::vector<std::size_t>> inked_in(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<std::size_t>& inked = inked_in[band];
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const std::uint32_t* row = seg.labels.data() + y * w;
            std::size_t next = 0; // the first pixel of the row not yet read
            for (std::size_t x = 1; x < w; ++x) {
                if (row[x] == row[x - 1])
                    continue;
                for (std::size_t q = std::max(next, x - 1); q <= x; ++q)
                    if (see_through(y * w + q) && !clear(y * w + q))
                        inked.push_back(y * w + q);
                next = x + 1;
            }
        }
    });
    bool changed = false;
    for (const std::vector<std::size_t>& inked : inked_in)
        for (const std::size_t p : inked) {
            const std::size_t x = p % w, y = p / w;
            const std::uint16_t v = colour_at(p);
            // p joins the step of v on one of its four corners' diagonals: its
            // two neighbours there, (x + dx, y) and (x, y + dy), hold v and the
            // pixel across, (x + dx, y + dy), is the other one beside the step.
            // Its other two neighbours are the ground, so it leaves no gap in
            // the line nor a pocket of ground behind.
            for (const auto& [dx, dy] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}, std::pair{1, 1}}) {
                const std::int64_t sx = std::int64_t(x) + dx, sy = std::int64_t(y) + dy;
                const std::int64_t ox = std::int64_t(x) - dx, oy = std::int64_t(y) - dy;
                if (sx < 0 || sy < 0 || sx >= std::int64_t(w) || sy >= std::int64_t(h) || ox < 0 || oy < 0 ||
                    ox >= std::int64_t(w) || oy >= std::int64_t(h))
                    continue;
                const std::size_t side = y * w + std::size_t(sx), below = std::size_t(sy) * w + x;
                const std::size_t across = std::size_t(sy) * w + std::size_t(sx);
                if (colour_at(side) != v || colour_at(below) != v || !clear(across) || !see_through(across) ||
                    opacity(across) <= opacity(p) || !clear(y * w + std::size_t(ox)) ||
                    !clear(std::size_t(oy) * w + x))
                    continue;
                if (colours.empty()) {
                    colours.resize(w * h);
                    for (std::size_t q = 0; q < w * h; ++q)
                        colours[q] = seg.region_colour_index[seg.labels[q]];
                }
                colours[across] = v;
                colours[p] = colours[y * w + std::size_t(ox)];
                changed = true;
                break;
            }
        }
    if (changed)
        relabel_by_colours(seg, colours, threads);
    return changed;
}

// The sums of each region's pixels in the picture, channel by channel, and
// their counts; empty when the picture is not the map's.
struct RegionSums {
    std::vector<std::array<std::uint64_t, 3>> rgb;
    std::vector<std::uint64_t> pixels;
};

RegionSums region_sums(const RegionMap& seg, const RgbRaster& picture)
{
    const std::size_t n = seg.labels.size(), regions = seg.region_sizes.size();
    if (picture.data.size() < 3 * n)
        return {};
    RegionSums sums{std::vector<std::array<std::uint64_t, 3>>(regions, {0, 0, 0}),
                    std::vector<std::uint64_t>(regions, 0)};
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint8_t* q = picture.data.data() + 3 * p;
        std::array<std::uint64_t, 3>& r = sums.rgb[seg.labels[p]];
        r[0] += q[0], r[1] += q[1], r[2] += q[2];
        ++sums.pixels[seg.labels[p]];
    }
    return sums;
}

// JPEG'd pixel art's ringing: the JPEG smears each block's colour a pixel or
// two across its sides, and where that smear took a palette colour of its
// own it became a piece that lies along the grid lines alone (a thin rim
// round a dither's block, a sliver beside a block's side), a path of its own
// for every block. No block of the artwork lies there: a piece with no pixel
// of any block's core joins the neighbour whose colour lies nearest its own
// pixels'.
constexpr std::size_t kRingingReach = 2; // pixels either side of a grid line that the smear covers
constexpr double kRingingJoinError = 48.0; // squared channel levels summed, a pixel of a block: 4 levels each

bool join_ringing_pieces(RegionMap& seg, const LooseGrid& grid, const RgbRaster& picture)
{
    const std::size_t w = seg.width, h = seg.height, n = w * h;
    if (grid.side == 0 || seg.labels.size() != n || picture.data.size() < 3 * n)
        return false;
    // Whether each column and row lies within reach of a line; the picture's
    // ends count as lines, so a block cut by them still has a core.
    const std::size_t reach = grid.side >= 3 * kRingingReach ? kRingingReach : 1;
    const auto smeared_of = [reach](const std::vector<std::size_t>& lines, std::size_t length) {
        std::vector<std::uint8_t> near(length, 0);
        const auto mark = [&](std::size_t line) {
            const std::size_t from = line > reach ? line - reach : 0;
            for (std::size_t i = from; i < std::min(line + reach, length); ++i)
                near[i] = 1;
        };
        mark(0);
        for (const std::size_t line : lines)
            mark(line);
        mark(length);
        return near;
    };
    const std::vector<std::uint8_t> smeared_x = smeared_of(grid.xs, w), smeared_y = smeared_of(grid.ys, h);
    const std::size_t regions = seg.region_sizes.size();
    std::vector<std::uint8_t> cored(regions, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (!smeared_x[x] && !smeared_y[y])
                cored[seg.labels[y * w + x]] = 1;
    if (std::ranges::all_of(cored, [](std::uint8_t c) { return c != 0; }))
        return false;
    const RegionSums sums = region_sums(seg, picture);
    // Each coreless piece's neighbour nearest its pixels' mean, over the
    // colours of the pieces it touches.
    std::vector<std::uint16_t> joined(regions, 0xFFFF);
    std::vector<int> apart(regions, std::numeric_limits<int>::max());
    const auto consider = [&](std::uint32_t r, std::uint32_t other) {
        if (cored[r] || r == other)
            return;
        const std::uint16_t c = seg.region_colour_index[other];
        if (c == seg.region_colour_index[r])
            return;
        const std::uint64_t size = std::max<std::uint64_t>(sums.pixels[r], 1);
        int sum = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const int d = int((sums.rgb[r][k] + size / 2) / size) - int(seg.palette[c].rgb[k]);
            sum += d * d;
        }
        if (sum < apart[r])
            apart[r] = sum, joined[r] = c;
    };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t a = seg.labels[y * w + x];
            if (x + 1 < w) {
                const std::uint32_t b = seg.labels[y * w + x + 1];
                consider(a, b), consider(b, a);
            }
            if (y + 1 < h) {
                const std::uint32_t b = seg.labels[(y + 1) * w + x];
                consider(a, b), consider(b, a);
            }
        }
    // Only where the error the join adds over the piece is no more than a
    // block's drawn a few levels off: a dither's rims hold much of its
    // blocks' smeared colour, and joined they cost decibels.
    for (std::size_t r = 0; r < regions; ++r)
        if (double(apart[r]) * double(sums.pixels[r]) > kRingingJoinError * double(grid.side * grid.side))
            joined[r] = 0xFFFF;
    std::vector<std::uint16_t> colours(n);
    bool changed = false;
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t r = seg.labels[p];
        colours[p] = joined[r] != 0xFFFF ? joined[r] : seg.region_colour_index[r];
        changed |= joined[r] != 0xFFFF;
    }
    if (!changed)
        return false;
    relabel_by_colours(seg, colours);
    return true;
}

// JPEG'd pixel art's colours as the picture shows them: the palette's
// colours are the clusters' middles, near the blocks' flat colours, but each
// colour is drawn over all the pixels it took, the JPEG's smear and ringing
// along its blocks' sides too, which lean toward the neighbours' colours
// (most in a dither, whose blocks are all sides). Drawn in the mean of its
// pixels a colour lies nearest them on the whole; drawn in the cluster's
// middle, a small checker's every block was a few levels off.
// With `only`, just the colours it marks.
void mean_colours_of_pixels(RegionMap& seg, const RegionSums& regions, std::span<const std::uint8_t> only = {})
{
    std::vector<std::array<std::uint64_t, 3>> sum(seg.palette.size(), {0, 0, 0});
    std::vector<std::uint64_t> count(seg.palette.size(), 0);
    for (std::size_t r = 0; r < regions.pixels.size(); ++r) {
        const std::uint16_t c = seg.region_colour_index[r];
        for (std::size_t k = 0; k < 3; ++k)
            sum[c][k] += regions.rgb[r][k];
        count[c] += regions.pixels[r];
    }
    for (std::size_t c = 0; c < seg.palette.size(); ++c) {
        if (count[c] == 0 || (!only.empty() && !only[c]))
            continue;
        PaletteColour& colour = seg.palette[c];
        for (std::size_t k = 0; k < 3; ++k)
            colour.rgb[k] = std::uint8_t((sum[c][k] + count[c] / 2) / count[c]);
        colour.lab = srgb_to_lab(float(colour.rgb[0]), float(colour.rgb[1]), float(colour.rgb[2]));
    }
}

// A block of a colour shown nowhere else in JPEG'd pixel art (a highlight,
// an eye) has no cluster of its own: its region took the nearest colour,
// often far off, and the mean of that colour's pixels elsewhere does not
// bring it back. A region whose pixels' mean lies this far from its colour
// (channels summed) is drawn in that mean, a colour of its own; one that
// stands for an edge's side keeps its colour.
constexpr int kOwnColourApart = 24;

// The mean of region `r`'s `pixels` summed pixels, and how far it lies
// from colour `c` (channels summed).
int mean_apart(const RegionSums& sums, std::size_t r, std::uint64_t pixels, const PaletteColour& c, PaletteColour& mean)
{
    int apart = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        mean.rgb[k] = std::uint8_t((sums.rgb[r][k] + pixels / 2) / pixels);
        apart += std::abs(int(mean.rgb[k]) - int(c.rgb[k]));
    }
    return apart;
}

// Region `r` drawn in `own`, a new colour of the palette.
void give_own_colour(RegionMap& seg, std::size_t r, PaletteColour own)
{
    own.lab = srgb_to_lab(float(own.rgb[0]), float(own.rgb[1]), float(own.rgb[2]));
    own.pixel_count = seg.region_sizes[r];
    seg.palette[seg.region_colour_index[r]].pixel_count -= seg.region_sizes[r];
    seg.region_colour_index[r] = std::uint16_t(seg.palette.size());
    seg.palette.push_back(own);
}

void own_colours_of_far_regions(RegionMap& seg, const RegionSums& sums)
{
    constexpr std::size_t kMostColours = 0xFFFF; // indices stay 16-bit
    for (std::size_t r = 0; r < sums.pixels.size() && seg.palette.size() < kMostColours; ++r) {
        const std::uint64_t size = seg.region_sizes[r];
        const std::uint16_t c = seg.region_colour_index[r];
        if (size == 0 || (c < seg.edge_side.size() && seg.edge_side[c] != c))
            continue;
        PaletteColour own;
        if (mean_apart(sums, r, size, seg.palette[c], own) > kOwnColourApart)
            give_own_colour(seg, r, own);
    }
}

// The sums of each region's pixels and of its core: its pixels whose eight
// neighbours lie in it too, away from the blend of its rim. One pass over the
// picture, in bands of rows on the workers that each sum apart; fewer bands
// where the regions are many, so their sums stay small beside the picture.
// The regions `left_out` marks are not summed: over a matte most pixels are
// its ground's, whose sums nothing reads.
struct RegionAndCoreSums {
    RegionSums all;
    RegionSums cores;
    RegionSums opaque; // the pixels `cover` shows fully covered, when given
};

constexpr std::size_t kLeastSumRows = 64;
constexpr std::size_t kMostBandSums = std::size_t(1) << 22; // regions times bands

RegionAndCoreSums region_and_core_sums(const RegionMap& seg, const RgbRaster& picture, std::uint64_t threads,
                                       std::span<const std::uint8_t> left_out = {},
                                       const RgbaRaster* cover = nullptr)
{
    const std::size_t w = seg.width, h = seg.height, regions = seg.region_sizes.size();
    if (seg.labels.size() != w * h || picture.data.size() < 3 * w * h || w < 3 || h < 3)
        return {};
    if (cover && cover->data.size() < 4 * w * h)
        cover = nullptr;
    const std::size_t most = kMostBandSums / std::max<std::size_t>(regions, 1);
    const std::size_t bands = std::clamp<std::size_t>(std::min({std::size_t(threads), h / kLeastSumRows, most}), 1, 64);
    const auto empty = [&] {
        return RegionSums{std::vector<std::array<std::uint64_t, 3>>(regions, {0, 0, 0}),
                          std::vector<std::uint64_t>(regions, 0)};
    };
    std::vector<RegionAndCoreSums> parts(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        RegionAndCoreSums& sums = parts[band];
        sums = {empty(), empty(), cover ? empty() : RegionSums{}};
        const std::uint32_t* labels = seg.labels.data();
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            const bool inner_row = y > 0 && y + 1 < h;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                const std::uint32_t r = labels[p];
                if (!left_out.empty() && left_out[r])
                    continue;
                const std::uint8_t* q = picture.data.data() + 3 * p;
                std::array<std::uint64_t, 3>& a = sums.all.rgb[r];
                a[0] += q[0], a[1] += q[1], a[2] += q[2];
                ++sums.all.pixels[r];
                // Fully covered, and its four neighbours in its region:
                // not a blend with the ground nor with another ink.
                if (cover && cover->data[4 * p + 3] == 255 && inner_row && x > 0 && x + 1 < w &&
                    labels[p - 1] == r && labels[p + 1] == r && labels[p - w] == r && labels[p + w] == r) {
                    std::array<std::uint64_t, 3>& o = sums.opaque.rgb[r];
                    o[0] += q[0], o[1] += q[1], o[2] += q[2];
                    ++sums.opaque.pixels[r];
                }
                if (!inner_row || x == 0 || x + 1 == w)
                    continue;
                const std::uint32_t* up = labels + p - w;
                const std::uint32_t* down = labels + p + w;
                if (up[-1] != r || up[0] != r || up[1] != r || labels[p - 1] != r || labels[p + 1] != r ||
                    down[-1] != r || down[0] != r || down[1] != r)
                    continue;
                std::array<std::uint64_t, 3>& c = sums.cores.rgb[r];
                c[0] += q[0], c[1] += q[1], c[2] += q[2];
                ++sums.cores.pixels[r];
            }
        }
    });
    RegionAndCoreSums out = std::move(parts[0]);
    for (std::size_t band = 1; band < bands; ++band)
        for (std::size_t r = 0; r < regions; ++r) {
            for (std::size_t k = 0; k < 3; ++k) {
                out.all.rgb[r][k] += parts[band].all.rgb[r][k];
                out.cores.rgb[r][k] += parts[band].cores.rgb[r][k];
            }
            out.all.pixels[r] += parts[band].all.pixels[r];
            out.cores.pixels[r] += parts[band].cores.pixels[r];
            if (cover) {
                for (std::size_t k = 0; k < 3; ++k)
                    out.opaque.rgb[r][k] += parts[band].opaque.rgb[r][k];
                out.opaque.pixels[r] += parts[band].opaque.pixels[r];
            }
        }
    return out;
}

// A small shape of a colour no other shape shares (one dot of a confetti of
// many colours) has no cluster of its own in a palette of flat colours: it
// took the nearest one, often far off. A region whose pixels and core both
// lie that far from its colour (see kOwnColourApart) is drawn in its pixels'
// mean. A stroke's blended rim alone leaves its pixels' mean far from its ink
// while its core lies on it; a thick line's core alone lies darker than the
// ink its soft sides draw best with. Either keeps its colour, and so does a
// region of a colour `kept` marks.
// Over a matte, with the picture's `cover`, a region whose pixels fully
// covered and clear of its sides lie on its colour keeps it too: an
// outline's rim beside the ground, half covered and flattened on white, and
// the pixels its steps were joined through, holding the matte, drew its
// pixels' mean and its core's off its ink, and the whole outline was drawn
// in a pale colour of its own, where its rim is drawn at its cover by where
// its side is placed.
constexpr std::uint64_t kLeastOwnCore = 9; // pixels
// A region too thin for that core, a line screen's gap between its lines or
// a stroke's rim the segmentation cut off alone, keeps the colour it took
// where a pixel of it lies near that colour: a blurred stroke's middle does,
// and a thin letter's lies off its ink by no more than a JPEG's spread of
// its chroma (27 to 30 levels in a grained logo). Where none lies within
// kThinOwnColourApart, the colour is none of its pixels' nor a blend
// reaching it, and the region is drawn in its pixels' mean: the gaps of
// dark lines over their own ink's pale tint, the tint in no cluster of the
// palette, took the paper's colour 55 levels a channel over their pixels.
// Only a region at least kLeastThinOwnSpan long: a screen's specks are the
// screen step's, which draws them in its tone, and a speck's mean may pass
// for the page's grain.
constexpr int kThinOwnColourApart = 2 * kOwnColourApart;
constexpr std::uint32_t kLeastThinOwnSpan = 16; // px along the longer side of its box

void own_colours_of_far_thin_regions(RegionMap& seg, const RgbRaster& picture, const RegionSums& all,
                                     const RegionSums& cores, std::span<const std::uint8_t> kept)
{
    constexpr std::size_t kMostColours = 0xFFFF; // indices stay 16-bit
    const std::size_t w = seg.width, regions = cores.pixels.size();
    if (regions == 0 || seg.labels.size() != w * seg.height || picture.data.size() < 3 * seg.labels.size())
        return;
    std::vector<std::uint8_t> thin(regions, 0);
    for (std::size_t r = 0; r < regions; ++r) {
        const std::uint16_t c = seg.region_colour_index[r];
        PaletteColour own;
        thin[r] = cores.pixels[r] < kLeastOwnCore && all.pixels[r] > 0 &&
                  !(c < seg.edge_side.size() && seg.edge_side[c] != c) && !(c < kept.size() && kept[c]) &&
                  mean_apart(all, r, all.pixels[r], seg.palette[c], own) > kOwnColourApart;
    }
    if (std::ranges::none_of(thin, [](std::uint8_t t) { return t != 0; }))
        return;
    // Each such region's pixel nearest its colour, and its box.
    std::vector<int> nearest(regions, std::numeric_limits<int>::max());
    std::vector<std::array<std::size_t, 4>> box(regions, {w, seg.height, 0, 0});
    for (std::size_t p = 0; p < seg.labels.size(); ++p) {
        const std::uint32_t r = seg.labels[p];
        if (!thin[r])
            continue;
        const auto& c = seg.palette[seg.region_colour_index[r]].rgb;
        int d = 0;
        for (std::size_t k = 0; k < 3; ++k)
            d += std::abs(int(picture.data[3 * p + k]) - int(c[k]));
        nearest[r] = std::min(nearest[r], d);
        const std::size_t x = p % w, y = p / w;
        auto& b = box[r];
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    }
    for (std::size_t r = 0; r < regions && seg.palette.size() < kMostColours; ++r) {
        if (!thin[r] || nearest[r] <= kThinOwnColourApart ||
            std::max(box[r][2] - box[r][0], box[r][3] - box[r][1]) + 1 < kLeastThinOwnSpan)
            continue;
        PaletteColour own;
        mean_apart(all, r, all.pixels[r], seg.palette[seg.region_colour_index[r]], own);
        give_own_colour(seg, r, own);
    }
}

void own_colours_of_far_cores(RegionMap& seg, const RgbRaster& picture, std::uint64_t threads,
                              std::span<const std::uint8_t> kept = {}, const RgbaRaster* cover = nullptr)
{
    std::vector<std::uint8_t> left_out;
    if (!kept.empty()) {
        left_out.resize(seg.region_sizes.size());
        for (std::size_t r = 0; r < left_out.size(); ++r) {
            const std::uint16_t c = seg.region_colour_index[r];
            left_out[r] = c < kept.size() && kept[c];
        }
    }
    const auto [all, cores, opaque] = region_and_core_sums(seg, picture, threads, left_out, cover);
    if (cores.pixels.empty())
        return;
    constexpr std::size_t kMostColours = 0xFFFF; // indices stay 16-bit
    // Not over a matte, whose flattened rims lie off their ink by their cover.
    if (!cover)
        own_colours_of_far_thin_regions(seg, picture, all, cores, kept);
    for (std::size_t r = 0; r < cores.pixels.size() && seg.palette.size() < kMostColours; ++r) {
        const std::uint16_t c = seg.region_colour_index[r];
        if (cores.pixels[r] < kLeastOwnCore || (c < seg.edge_side.size() && seg.edge_side[c] != c) ||
            (c < kept.size() && kept[c]))
            continue;
        PaletteColour core, own;
        const int core_apart = mean_apart(cores, r, cores.pixels[r], seg.palette[c], core),
                  own_apart = mean_apart(all, r, all.pixels[r], seg.palette[c], own);
        if (core_apart <= kOwnColourApart || own_apart <= kOwnColourApart)
            continue;
        if (PaletteColour inked; !opaque.pixels.empty() && opaque.pixels[r] >= kLeastOwnCore &&
                                 mean_apart(opaque, r, opaque.pixels[r], seg.palette[c], inked) <= kOwnColourApart)
            continue;
        // A blurred line's dark middle and its pale rims lie on either side
        // of its colour, which is their blend: its pixels' mean would draw
        // it paler than the ink. A dot's core and pixels lie off together.
        int between = 0;
        for (std::size_t k = 0; k < 3; ++k)
            between += std::abs(int(core.rgb[k]) - int(own.rgb[k]));
        if (between < std::min(core_apart, own_apart))
            give_own_colour(seg, r, own);
    }
}

// A block of JPEG'd pixel art in a shade the segmentation took as a blend
// of its neighbours (a pale rim of blocks round a shape, drawn half
// opaque and flattened) went to the shape beside it, and the shape was
// drawn in the mean of both. A block whose core's pixels lie far from the
// colours drawn over them takes a colour near its core's mean (one of the
// palette's, or one of its own that blocks like it share) where the
// colour at its middle was drawn.
constexpr int kFarBlockApart = 32;
// A block nearer than that to its drawn colour whose core is flat, its
// pixels spread about their mean a third as far as the mean lies off, is a
// shade the segmentation joined with a close one (two dark greys 16 levels
// apart, drawn both in the grey between); a core as far off but mottled by
// the JPEG's ringing (a white block by a purple one) keeps its colour. A
// core of fewer pixels than a 3 by 3 (blocks 4 px wide) is flat by chance,
// its ringing too.
constexpr int kFlatFarBlockApart = 12;
constexpr std::uint64_t kFlatSpreadTimes = 3;
constexpr std::uint64_t kFlatLeastCore = 9;

bool recolour_far_blocks(RegionMap& seg, const LooseGrid& grid, const RgbRaster& picture, bool blended_sides = false)
{
    const std::size_t w = seg.width, h = seg.height, k = grid.side;
    if (k == 0 || seg.labels.size() != w * h || picture.data.size() < 3 * w * h)
        return false;
    const std::vector<std::size_t> bx = cell_bounds(grid.xs, w), by = cell_bounds(grid.ys, h);
    const std::size_t margin = std::max<std::size_t>(k / kBlockCoreMargin, 1);
    const auto colour_at = [&](std::size_t p) { return seg.region_colour_index[seg.labels[p]]; };
    std::vector<std::uint16_t> colours(w * h);
    for (std::size_t p = 0; p < w * h; ++p)
        colours[p] = colour_at(p);
    bool changed = false;
    for (std::size_t cy = 0; cy + 1 < by.size(); ++cy)
        for (std::size_t cx = 0; cx + 1 < bx.size(); ++cx) {
            const std::size_t x0 = bx[cx], x1 = bx[cx + 1], y0 = by[cy], y1 = by[cy + 1];
            if (x1 - x0 <= 2 * margin || y1 - y0 <= 2 * margin)
                continue;
            std::array<std::uint64_t, 3> shown{}, drawn{};
            std::uint64_t count = 0;
            for (std::size_t y = y0 + margin; y < y1 - margin; ++y)
                for (std::size_t x = x0 + margin; x < x1 - margin; ++x, ++count) {
                    const std::size_t p = y * w + x;
                    for (std::size_t c = 0; c < 3; ++c) {
                        shown[c] += picture.data[3 * p + c];
                        drawn[c] += seg.palette[colours[p]].rgb[c];
                    }
                }
            std::array<std::uint8_t, 3> mean{};
            int apart = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                mean[c] = std::uint8_t((shown[c] + count / 2) / count);
                apart += std::abs(int(shown[c]) - int(drawn[c])) / int(count);
            }
            if (apart <= kFlatFarBlockApart)
                continue;
            // Where a rescaling blended the sides, a core smaller than that
            // is part blend itself (2-3 px blocks): it tells no block's shade.
            if (blended_sides && count < kFlatLeastCore)
                continue;
            if (apart <= kFarBlockApart) {
                if (count < kFlatLeastCore)
                    continue;
                // How far the core's pixels lie from their mean, on average,
                // in whole levels.
                std::uint64_t spread = 0;
                for (std::size_t y = y0 + margin; y < y1 - margin; ++y)
                    for (std::size_t x = x0 + margin; x < x1 - margin; ++x)
                        for (std::size_t c = 0; c < 3; ++c)
                            spread += std::uint64_t(std::abs(int(picture.data[3 * (y * w + x) + c]) - int(mean[c])));
                if (kFlatSpreadTimes * (spread / count) > std::uint64_t(apart))
                    continue;
            }
            // A region no larger than its block is drawn in its pixels' own
            // mean where it lies far from its colour (see
            // own_colours_of_far_regions); nearer, a flat one is taken here.
            const std::size_t middle = ((y0 + y1) / 2) * w + (x0 + x1) / 2;
            if (seg.region_sizes[seg.labels[middle]] <= (x1 - x0) * (y1 - y0) && apart > kOwnColourApart)
                continue;
            // The palette's colour nearest the core's mean, nearer than the
            // one drawn, or a new one.
            std::size_t best = seg.palette.size();
            int nearest = std::min(kOwnColourApart + 1, apart);
            for (std::size_t c = 0; c < seg.palette.size(); ++c) {
                int d = 0;
                for (std::size_t i = 0; i < 3; ++i)
                    d += std::abs(int(seg.palette[c].rgb[i]) - int(mean[i]));
                if (d < nearest)
                    nearest = d, best = c;
            }
            if (best == seg.palette.size()) {
                if (seg.palette.size() >= 0xFFFF)
                    continue;
                PaletteColour own;
                own.rgb = mean;
                own.lab = srgb_to_lab(float(mean[0]), float(mean[1]), float(mean[2]));
                seg.palette.push_back(own);
            }
            // The pixels of the colour at the core's middle; the smear's
            // pieces along the block's sides keep theirs.
            const std::uint16_t wrong = colours[middle];
            for (std::size_t y = y0; y < y1; ++y)
                for (std::size_t x = x0; x < x1; ++x)
                    if (colours[y * w + x] == wrong)
                        colours[y * w + x] = std::uint16_t(best);
            changed = true;
        }
    if (!changed)
        return false;
    relabel_by_colours(seg, colours);
    return true;
}

// JPEG'd pixel art's sides are soft: the JPEG smears each block's colour a
// pixel across its side, the more the lower its quality, and by much the
// same shade wherever a block of one colour meets one of another. Drawn in
// the block's colour up to the side, the pixels along it kept most of the
// trace's error (q 70-80 rims and outlines 0.5-1.5 dB further from the
// JPEG). Each colour's pixels beside one other colour are a band of their
// own, drawn in their mean where that lies far from the block's: one band
// for every pair of colours that meet. A band stands for its block's side
// of the soft edge, so the edges beside it are placed by the block's colour.
// A picture rescaled after its JPEG blended its sides by how far each lies
// into its pixels, a different share along the side: its band's pixels lie
// nearly as far from their mean as that from the block's colour, and the
// side is better drawn where the blend places it than as one shade.
constexpr int kSoftSideApart = 24;               // channels summed, the band's mean from its block's colour
// The pixels next inside a band stand apart from their block only where a
// blur wider than a pixel carried the step there, a smaller share of it
// than the side's first pixels hold.
constexpr int kInnerSoftSideApart = 16;
constexpr std::size_t kLeastSoftSidePixels = 16; // pixels of a pair's band, at the least, to read its mean by
constexpr double kSoftSideSpread = 0.65;         // of that, its pixels' mean distance from their own mean, at most

void shade_soft_sides(RegionMap& seg, const RgbRaster& picture)
{
    const std::size_t w = seg.width, h = seg.height, n = w * h;
    if (seg.labels.size() != n || picture.data.size() < 3 * n || seg.palette.size() >= 0xFFFF)
        return;
    std::vector<std::uint16_t> colours(n);
    for (std::size_t p = 0; p < n; ++p)
        colours[p] = seg.region_colour_index[seg.labels[p]];
    // Each pixel's band by its colour and the first of its neighbours' that
    // differs (at a corner, it has two).
    constexpr std::uint64_t kNone = ~std::uint64_t(0);
    std::vector<std::uint64_t> band_of(n, kNone);
    struct Band {
        std::array<std::uint64_t, 3> sum{};
        std::uint64_t count = 0, spread = 0;
        std::array<std::uint8_t, 3> mean{};
        std::uint16_t colour = 0;
    };
    std::unordered_map<std::uint64_t, Band> bands;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = y * w + x;
            const std::uint16_t own = colours[p];
            std::uint64_t other = kNone;
            for (const std::size_t q : {x > 0 ? p - 1 : p, x + 1 < w ? p + 1 : p, y > 0 ? p - w : p,
                                        y + 1 < h ? p + w : p})
                if (other == kNone && colours[q] != own)
                    other = colours[q];
            if (other == kNone)
                continue;
            band_of[p] = (std::uint64_t(own) << 16) | other;
            Band& band = bands[band_of[p]];
            for (std::size_t c = 0; c < 3; ++c)
                band.sum[c] += picture.data[3 * p + c];
            ++band.count;
        }
    // A blur wider than a pixel carries the other colour a pixel further
    // into the block: the pixels next inside a band are a band of their own,
    // kept apart from it by the bit above the pair.
    constexpr std::uint64_t kInner = std::uint64_t(1) << 32;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = y * w + x;
            if (band_of[p] != kNone)
                continue;
            std::uint64_t outer = kNone;
            for (const std::size_t q : {x > 0 ? p - 1 : p, x + 1 < w ? p + 1 : p, y > 0 ? p - w : p,
                                        y + 1 < h ? p + w : p})
                if (outer == kNone && q != p && band_of[q] != kNone && !(band_of[q] & kInner))
                    outer = band_of[q];
            if (outer == kNone)
                continue;
            band_of[p] = outer | kInner;
            Band& band = bands[band_of[p]];
            for (std::size_t c = 0; c < 3; ++c)
                band.sum[c] += picture.data[3 * p + c];
            ++band.count;
        }
    for (auto& [key, band] : bands)
        for (std::size_t c = 0; c < 3; ++c)
            band.mean[c] = std::uint8_t((band.sum[c] + band.count / 2) / band.count);
    for (std::size_t p = 0; p < n; ++p)
        if (band_of[p] != kNone) {
            Band& band = bands[band_of[p]];
            for (std::size_t c = 0; c < 3; ++c)
                band.spread += std::uint64_t(std::abs(int(picture.data[3 * p + c]) - int(band.mean[c])));
        }
    // In a fixed order, so the palette comes out the same from run to run.
    std::vector<std::uint64_t> keys;
    keys.reserve(bands.size());
    for (const auto& [key, band] : bands)
        keys.push_back(key);
    std::ranges::sort(keys);
    const std::size_t before = seg.palette.size();
    for (const std::uint64_t key : keys) {
        Band& band = bands[key];
        band.colour = std::uint16_t((key >> 16) & 0xFFFF);
        if (band.count < kLeastSoftSidePixels || seg.palette.size() >= 0xFFFF)
            continue;
        PaletteColour mean;
        mean.rgb = band.mean;
        int apart = 0;
        for (std::size_t c = 0; c < 3; ++c)
            apart += std::abs(int(mean.rgb[c]) - int(seg.palette[band.colour].rgb[c]));
        if (apart < (key & kInner ? kInnerSoftSideApart : kSoftSideApart) || double(band.spread) > kSoftSideSpread * double(apart) * double(band.count))
            continue;
        mean.lab = srgb_to_lab(float(mean.rgb[0]), float(mean.rgb[1]), float(mean.rgb[2]));
        if (seg.edge_side.size() < seg.palette.size()) {
            const std::size_t from = seg.edge_side.size();
            seg.edge_side.resize(seg.palette.size());
            std::iota(seg.edge_side.begin() + std::ptrdiff_t(from), seg.edge_side.end(), std::uint16_t(from));
        }
        seg.edge_side.push_back(seg.edge_side[band.colour]);
        band.colour = std::uint16_t(seg.palette.size());
        seg.palette.push_back(mean);
    }
    if (seg.palette.size() == before)
        return;
    for (std::size_t p = 0; p < n; ++p)
        if (band_of[p] != kNone)
            colours[p] = bands[band_of[p]].colour;
    relabel_by_colours(seg, colours);
}

// Dithered and error-diffused pictures: a share of their pixels are dots far
// darker or lighter than all four neighbours, in the channels summed (of 765)
// or in one channel alone, amid neighbours of one level there: an ordered
// dither of a few levels a channel steps by a level in one channel at a time,
// far less than a dot on all three, while random grain, whose neighbours
// differ as much, is no dither. Small text has a few at its joins, a flat or
// anti-aliased picture hardly any.
constexpr int kDotContrast = 450;
constexpr int kChannelDotContrast = 64;
constexpr int kChannelDotSpread = 24; // how far apart the neighbours of a one-channel dot may lie
constexpr double kDitheredShare = 0.03;
// About this many pixels, in rows evenly apart, are looked at.
constexpr std::size_t kDitherSamples = 1 << 18;

bool dithered(const RgbRaster& image)
{
    const std::size_t w = image.width, h = image.height;
    if (w < 3 || h < 3 || image.data.size() < 3 * w * h)
        return false;
    const std::uint8_t* d = image.data.data();
    const auto sum = [&](std::size_t p) { return int(d[3 * p]) + int(d[3 * p + 1]) + int(d[3 * p + 2]); };
    // Whether the value at `c` stands above or below all of `n` by `contrast`.
    const auto dot = [](int c, const std::array<int, 4>& n, int contrast, int spread) {
        const int low = std::min({n[0], n[1], n[2], n[3]}), high = std::max({n[0], n[1], n[2], n[3]});
        return high - low <= spread && (c - high >= contrast || low - c >= contrast);
    };
    // A pixel of a one-pixel line at 45 degrees (a hatch) stands apart from
    // its four neighbours as a dot does, but it runs on in its colour along
    // one diagonal, while the other diagonal is the ground: a dither's dots
    // either touch dots on both diagonals (a checker) or on neither.
    const auto like = [&](std::size_t p, std::ptrdiff_t dx, std::ptrdiff_t dy) {
        const std::uint8_t* a = d + 3 * p;
        const std::uint8_t* b = d + 3 * std::ptrdiff_t(p) + 3 * (dy * std::ptrdiff_t(w) + dx);
        return std::abs(int(a[0]) - int(b[0])) <= kChannelDotSpread && std::abs(int(a[1]) - int(b[1])) <= kChannelDotSpread &&
               std::abs(int(a[2]) - int(b[2])) <= kChannelDotSpread;
    };
    const auto on_hairline = [&](std::size_t x, std::size_t y) {
        if (x < 2 || y < 2 || x + 2 >= w || y + 2 >= h)
            return false;
        const std::size_t p = y * w + x;
        for (const std::ptrdiff_t s : {1, -1})
            if (like(p, s, 1) && like(p, -s, -1) && like(p, 2 * s, 2) && like(p, -2 * s, -2) && !like(p, -s, 1) &&
                !like(p, s, -1))
                return true;
        return false;
    };
    // The same for a line at any slant: within the 5 x 5 pixels about it, the
    // dot's like pixels run on along one direction, two or more either side,
    // while those one to two pixels across that direction are all the ground.
    // A dither's lattice or scatter has like pixels across every direction.
    struct Direction {
        std::uint32_t ahead = 0, behind = 0, across = 0; // bits of the 5 x 5 window, row by row
    };
    std::array<Direction, 16> directions{};
    for (std::size_t j = 0; j < directions.size(); ++j) {
        const double t = std::numbers::pi * double(j) / double(directions.size());
        const double cx = std::cos(t), sy = std::sin(t);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const std::uint32_t bit = 1u << ((dy + 2) * 5 + dx + 2);
                const double off = std::abs(dy * cx - dx * sy), along = dx * cx + dy * sy;
                if ((dx == 0 && dy == 0) || (off > 0.6 && off < 1.2) || off > 1.8)
                    continue;
                (off >= 1.2 ? directions[j].across : along > 0 ? directions[j].ahead : directions[j].behind) |= bit;
            }
    }
    const auto on_line = [&](std::size_t x, std::size_t y) {
        if (x < 2 || y < 2 || x + 2 >= w || y + 2 >= h)
            return false;
        const std::size_t p = y * w + x;
        std::uint32_t mask = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if ((dx != 0 || dy != 0) && like(p, dx, dy))
                    mask |= 1u << ((dy + 2) * 5 + dx + 2);
        return std::any_of(directions.begin(), directions.end(), [&](const Direction& r) {
            return std::popcount(mask & r.ahead) >= 2 && std::popcount(mask & r.behind) >= 2 && (mask & r.across) == 0;
        });
    };
    const std::size_t rows = std::clamp<std::size_t>(kDitherSamples / w, 1, h - 2);
    const std::size_t step = std::max<std::size_t>((h - 2) / rows, 1);
    std::uint64_t looked = 0, dots = 0;
    for (std::size_t y = 1; y + 1 < h; y += step) {
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const std::size_t p = y * w + x;
            const std::uint8_t* c = d + 3 * p;
            const std::uint8_t* l = c - 3;
            if (std::abs(int(c[0]) - int(l[0])) < kChannelDotContrast && std::abs(int(c[1]) - int(l[1])) < kChannelDotContrast &&
                std::abs(int(c[2]) - int(l[2])) < kChannelDotContrast) // most pixels: no dot
                continue;
            bool found = dot(sum(p), {sum(p - 1), sum(p + 1), sum(p - w), sum(p + w)}, kDotContrast, 765);
            for (std::size_t k = 0; k < 3 && !found; ++k)
                found = dot(c[k], {l[k], c[3 + k], c[k - 3 * w], c[k + 3 * w]}, kChannelDotContrast, kChannelDotSpread);
            dots += found && !on_hairline(x, y) && !on_line(x, y);
        }
        looked += w - 2;
    }
    return double(dots) >= kDitheredShare * double(looked);
}

// The picture with each channel averaged over 5 x 5 pixels, twice: a dither's
// dots become the shade they stand for, which the palette can hold.
RgbRaster descreened(const RgbRaster& image)
{
    constexpr std::ptrdiff_t kRadius = 2;
    const auto w = std::ptrdiff_t(image.width), h = std::ptrdiff_t(image.height);
    RgbRaster out = image;
    std::vector<std::uint8_t> scratch(out.data.size());
    // One pass along rows or down columns, the edge pixels repeated.
    const auto pass = [&](std::span<const std::uint8_t> from, std::span<std::uint8_t> to, bool rows) {
        const std::ptrdiff_t lines = rows ? h : w, length = rows ? w : h;
        const std::ptrdiff_t along = rows ? 3 : 3 * w, across = rows ? 3 * w : 3;
        for (std::ptrdiff_t line = 0; line < lines; ++line)
            for (std::ptrdiff_t c = 0; c < 3; ++c) {
                const std::uint8_t* in = from.data() + line * across + c;
                std::uint8_t* o = to.data() + line * across + c;
                const auto at = [&](std::ptrdiff_t i) { return int(in[std::clamp<std::ptrdiff_t>(i, 0, length - 1) * along]); };
                int total = 0;
                for (std::ptrdiff_t i = -kRadius; i <= kRadius; ++i)
                    total += at(i);
                for (std::ptrdiff_t i = 0; i < length; ++i) {
                    o[i * along] = std::uint8_t((total + int(kRadius)) / int(2 * kRadius + 1));
                    total += at(i + kRadius + 1) - at(i - kRadius);
                }
            }
    };
    for (int round = 0; round < 2; ++round) {
        pass(out.data, scratch, true);
        pass(scratch, out.data, false);
    }
    return out;
}


// How many bands of rows a walk over every pixel is split into: one a
// worker, at most eight, none under 64 rows.
std::size_t row_bands(std::uint64_t threads, std::size_t height)
{
    return std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, height / 64), 1, 8));
}

// A scan grained so heavily that no pixel is flat: the palette found only its
// paper, and the trace took it for a photograph, thousands of shades and
// shapes for a few flat inks. It is smoothed before it is segmented, each
// pixel the mean of the pixels about it within a few grains of it, so an
// ink's edge against another stays where it is. Past a few tens of levels
// the noise is the picture, not a scan's grain over inks.
constexpr std::array<double, 2> kGrainQuarterShare{0.35, 0.6}; // of the middle residual
constexpr double kHeavyGrain = 12.0;           // levels of a channel's noise, at least
constexpr double kMostGrain = 32.0;            // and at most
// A small scan's grain reads as a large one's off every one of its rows;
// under a few thousand pixels the marks are too many of them to tell.
constexpr std::size_t kLeastGrainedPixels = 1 << 12;
constexpr std::size_t kEveryRowGrainPixels = 1 << 16; // below, every row is sampled
constexpr std::size_t kGrainRowStep = 4;       // rows sampled, at least, from there
constexpr std::size_t kGrainSamples = 1 << 20; // pixels sampled, about; enough for a middle
constexpr std::ptrdiff_t kDegrainRadius = 2;   // px
constexpr double kDegrainReach = 2.5;          // grains from the pixel, at most
constexpr int kDegrainPasses = 2;
// Lighter grain splits a scan's paper and inks into specks of a few shades
// each; it is smoothed too where the picture is of a few flat inks. At three
// levels a lossless scan's lit paper still broke into blotches.
constexpr double kLightGrain = 3.0;            // levels, at least
constexpr int kFlatInkBin = 16;                // levels of a channel
constexpr std::size_t kFlatInkColours = 16;
constexpr double kFlatInkShare = 0.75;         // of the pixels, at least
// Or where the picture's shading under the grain is smooth: a sky's, a
// backdrop's or a skin's, its pixels a few apart differing hardly more than
// neighbours do. Traced as a photograph its grain was drawn, thousands of
// blotches of a few pixels; a photograph whose shading turns within a few
// pixels keeps its shades.
constexpr std::size_t kShadingSpan = 8;        // px along a row
constexpr double kSmoothShading = 1.25;        // the span's middle difference over a neighbour's, at most
// A JPEG's compression smooths grain over neighbouring pixels: a backdrop
// grained by 7 levels and saved at quality 65 read 2.0 off the neighbours,
// and grain and shading read alike there, so it was traced ungrained, its
// shading in bands of ragged blotches. Read off the pixels two apart the
// grain it kept shows (3.7); that reading is taken where it stands well past
// the neighbours' and the shading is smooth at its scale. Compression only
// lowers grain: a reading two apart past heavy grain is a texture's pitch (a
// weave's, a screen's), not grain it hid, and so is one where pixels
// kShadingSpan apart differ less than pixels two apart do: two grains apart
// and eight are alike, half a weave's pitch and a whole are not (a cloth
// woven every 4 px, 0.75). Nor is it grain where the picture holds a
// screen's tiles (see screen_tile): a screen's dots every 4 px, a third of
// the way across a row at 30 degrees, read past its paper's grain two apart
// and alike at eight.
constexpr std::size_t kSoftenedGrainApart = 2; // px
constexpr double kSoftenedGrainShare = 1.25;   // of the reading off the neighbours, at least
constexpr double kSoftenedGrainLeastShading = 0.85; // the span's middle difference over two apart, at least
constexpr double kSoftenedGrainScreenShare = 0.1;   // of the tiles looked at, at most
// Harder compression keeps only the grain's coarser part, and the reading
// two apart stays under light grain too: a backdrop grained by 10 levels,
// downscaled and saved at quality 69, read 1.3 off the neighbours and 2.3
// two apart, and its shading came out in blotches a few levels off it. Three
// apart the grain it kept reads whole (2.7, as at four); that reading is
// taken where it stands well past the neighbours' and the shading is smooth
// at its scale, the same guards as two apart. Under a level and a half it is
// a JPEG's own ringing over flat ink, not grain.
constexpr std::size_t kFarGrainApart = 3; // px
constexpr double kFarGrainShare = 1.4;    // of the reading off the neighbours, at least
constexpr double kLeastFarGrain = 1.5;    // levels, at least
constexpr std::size_t kScreenShareTiles = 4096;     // tiles looked at, about

// Two histograms a band of rows gathers at once, each of values from 0 to
// its size less one.
using CountPair = std::array<std::vector<std::uint64_t>, 2>;

// The value below which `share` of the counts of each band's `which`
// histogram lie, summed over the bands.
double summed_quantile(const std::vector<CountPair>& bands, std::size_t which, double share)
{
    std::vector<std::uint64_t> all(bands.empty() ? 0 : bands[0][which].size(), 0);
    std::uint64_t total = 0;
    for (const CountPair& band : bands)
        for (std::size_t k = 0; k < all.size(); ++k)
            all[k] += band[which][k], total += band[which][k];
    std::uint64_t below = 0;
    std::size_t k = 0;
    while (k + 1 < all.size() && double(below + all[k]) < share * double(total))
        below += all[k++];
    return double(k);
}

// Every how many rows a picture's grain is read.
std::size_t grain_row_step(std::size_t w, std::size_t h)
{
    if (w * h < kEveryRowGrainPixels)
        return 1;
    return std::max(kGrainRowStep, (w * h + kGrainSamples - 1) / kGrainSamples);
}

// A picture's grain, in levels of a channel, read off the neighbours, off
// the pixels kSoftenedGrainApart apart and off those kFarGrainApart apart.
struct Grain {
    double near = 0.0;
    double softened = 0.0;
    double far = 0.0;
};

// A scan's grain: the noise each channel of a pixel carries on its own,
// read off how far pixels lie from their four neighbours' mean, at the
// middle of all pixels so edges and fine marks do not count. Artwork's and
// a JPEG's flat areas leave most pixels there at 0. It is read off the four
// pixels two and three apart too.
Grain grain_level(const RgbRaster& image, std::uint64_t threads)
{
    const std::size_t w = image.width, h = image.height;
    if (w < 3 || h < 3 || image.data.size() < 3 * w * h)
        return {};
    constexpr int kMostResidual = 4 * 255;
    const std::size_t bands = row_bands(threads, h - 2);
    const std::size_t step = grain_row_step(w, h);
    using Counts = CountPair; // one apart, D apart
    std::vector<Counts> counts(bands, Counts{std::vector<std::uint64_t>(kMostResidual + 1, 0),
                                             std::vector<std::uint64_t>(kMostResidual + 1, 0)});
    std::vector<Counts> far_counts = counts;
    run_parts(bands, threads, [&](std::size_t band) {
        Counts& count = counts[band];
        const std::size_t rows = h - 2;
        for (std::size_t y = 1 + rows * band / bands; y < 1 + rows * (band + 1) / bands; ++y) {
            if (y % step != 0)
                continue;
            const std::uint8_t* row = image.data.data() + 3 * y * w;
            const std::uint8_t* up = row - 3 * w;
            const std::uint8_t* down = row + 3 * w;
            for (std::size_t i = 3; i < 3 * (w - 1); ++i) {
                const int r = 4 * int(row[i]) - int(row[i - 3]) - int(row[i + 3]) - int(up[i]) - int(down[i]);
                ++count[0][std::size_t(std::min(std::abs(r), kMostResidual))];
            }
            const auto apart = [&](std::size_t D, std::vector<std::uint64_t>& into) {
                if (y < D || y + D >= h || w <= 2 * D)
                    return;
                const std::uint8_t* far_up = row - 3 * D * w;
                const std::uint8_t* far_down = row + 3 * D * w;
                for (std::size_t i = 3 * D; i < 3 * (w - D); ++i) {
                    const int r = 4 * int(row[i]) - int(row[i - 3 * D]) - int(row[i + 3 * D]) - int(far_up[i]) -
                                  int(far_down[i]);
                    ++into[std::size_t(std::min(std::abs(r), kMostResidual))];
                }
            };
            apart(kSoftenedGrainApart, count[1]);
            apart(kFarGrainApart, far_counts[band][0]);
        }
    });
    const auto level = [](const std::vector<Counts>& counts, std::size_t which) {
        const double middle = summed_quantile(counts, which, 0.5), quarter = summed_quantile(counts, which, 0.25);
        // Grain spreads the residuals as a bell does, its quarter near half its
        // middle; artwork's flat areas hold a quarter or more at 0 however many
        // of its pixels are edges, and a fine hatch over all of it leaves every
        // pixel one residual.
        if (quarter < kGrainQuarterShare[0] * middle || quarter > kGrainQuarterShare[1] * middle)
            return 0.0;
        // |4a - b - c - d - e| of independent noise: its median is 0.6745 of sqrt(20) sigma.
        return middle / (0.6745 * std::sqrt(20.0));
    };
    return {level(counts, 0), level(counts, 1), level(far_counts, 0)};
}

// The share of a picture's pixels, each the mean of the nine about it, that
// lie in its commonest few colours, each kFlatInkBin levels a channel: a scan
// of a few flat inks holds nearly all its pixels there, however grained, its
// edges' blends a sliver of them; a photograph's shading spreads its pixels
// over hundreds of colours.
double flat_ink_share(const RgbRaster& image, std::uint64_t threads)
{
    const std::size_t w = image.width, h = image.height;
    if (w < 3 || h < 3 || image.data.size() < 3 * w * h)
        return 0.0;
    constexpr int kBinsPerChannel = 256 / kFlatInkBin;
    constexpr std::size_t kBins = std::size_t(kBinsPerChannel) * kBinsPerChannel * kBinsPerChannel;
    const std::size_t bands = row_bands(threads, h - 2);
    const std::size_t step = grain_row_step(w, h);
    std::vector<std::vector<std::uint32_t>> counts(bands, std::vector<std::uint32_t>(kBins, 0));
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<std::uint32_t>& count = counts[band];
        const std::size_t rows = h - 2;
        for (std::size_t y = 1 + rows * band / bands; y < 1 + rows * (band + 1) / bands; ++y) {
            if (y % step != 0)
                continue;
            const std::uint8_t* row = image.data.data() + 3 * y * w;
            for (std::size_t x = 1; x + 1 < w; ++x) {
                std::size_t bin = 0;
                for (std::size_t c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (const std::uint8_t* r : {row - 3 * w, row, row + 3 * w})
                        sum += int(r[3 * x + c - 3]) + int(r[3 * x + c]) + int(r[3 * x + c + 3]);
                    bin = bin * kBinsPerChannel + std::size_t(sum / 9 / kFlatInkBin);
                }
                ++count[bin];
            }
        }
    });
    std::vector<std::uint64_t> all(kBins, 0);
    std::uint64_t total = 0;
    for (const auto& count : counts)
        for (std::size_t k = 0; k < kBins; ++k)
            all[k] += count[k], total += count[k];
    if (total == 0)
        return 0.0;
    std::partial_sort(all.begin(), all.begin() + kFlatInkColours, all.end(), std::greater<>());
    return double(std::accumulate(all.begin(), all.begin() + kFlatInkColours, std::uint64_t(0))) / double(total);
}

// The middle of the summed channel differences between pixels kShadingSpan
// apart along the sampled rows, over that between pixels `apart` apart, as
// far as the grain reaches: near 1 where grain makes all the difference,
// more where the shading turns.
double shading_past_grain(const RgbRaster& image, std::size_t apart, std::uint64_t threads)
{
    const std::size_t w = image.width, h = image.height;
    if (w <= kShadingSpan || apart >= kShadingSpan || h == 0 || image.data.size() < 3 * w * h)
        return std::numeric_limits<double>::infinity();
    constexpr int kMostDifference = 3 * 255;
    const std::size_t bands = row_bands(threads, h);
    const std::size_t step = grain_row_step(w, h);
    using Counts = CountPair; // neighbours, the span
    std::vector<Counts> counts(bands, Counts{std::vector<std::uint64_t>(kMostDifference + 1, 0),
                                             std::vector<std::uint64_t>(kMostDifference + 1, 0)});
    run_parts(bands, threads, [&](std::size_t band) {
        Counts& count = counts[band];
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y) {
            if (y % step != 0)
                continue;
            const std::uint8_t* row = image.data.data() + 3 * y * w;
            const auto difference = [&](std::size_t x, std::size_t span) {
                const std::uint8_t *p = row + 3 * x, *q = p + 3 * span;
                return std::size_t(std::abs(int(p[0]) - int(q[0])) + std::abs(int(p[1]) - int(q[1])) +
                                   std::abs(int(p[2]) - int(q[2])));
            };
            for (std::size_t x = 0; x + kShadingSpan < w; ++x) {
                ++count[0][difference(x, apart)];
                ++count[1][difference(x, kShadingSpan)];
            }
        }
    });
    const double near = summed_quantile(counts, 0, 0.5);
    return near > 0.0 ? summed_quantile(counts, 1, 0.5) / near : std::numeric_limits<double>::infinity();
}

RgbRaster degrained(const RgbRaster& image, double grain, std::uint64_t threads)
{
    const auto w = std::ptrdiff_t(image.width), h = std::ptrdiff_t(image.height);
    RgbRaster out = image;
    RgbRaster from = image;
    double reach = kDegrainReach * grain;
    for (int pass = 0; pass < kDegrainPasses; ++pass) {
        const std::size_t bands = row_bands(threads, std::size_t(h));
        const int most = int(std::lround(reach));
        run_parts(bands, threads, [&](std::size_t band) {
            for (std::ptrdiff_t y = h * std::ptrdiff_t(band) / std::ptrdiff_t(bands);
                 y < h * std::ptrdiff_t(band + 1) / std::ptrdiff_t(bands); ++y)
                for (std::ptrdiff_t x = 0; x < w; ++x) {
                    const std::uint8_t* c = from.data.data() + 3 * (y * w + x);
                    int sum[3] = {0, 0, 0}, n = 0;
                    for (std::ptrdiff_t yy = std::max<std::ptrdiff_t>(y - kDegrainRadius, 0);
                         yy <= std::min(y + kDegrainRadius, h - 1); ++yy)
                        for (std::ptrdiff_t xx = std::max<std::ptrdiff_t>(x - kDegrainRadius, 0);
                             xx <= std::min(x + kDegrainRadius, w - 1); ++xx) {
                            const std::uint8_t* q = from.data.data() + 3 * (yy * w + xx);
                            if (std::abs(int(q[0]) - int(c[0])) > most || std::abs(int(q[1]) - int(c[1])) > most ||
                                std::abs(int(q[2]) - int(c[2])) > most)
                                continue;
                            sum[0] += q[0], sum[1] += q[1], sum[2] += q[2], ++n;
                        }
                    std::uint8_t* o = out.data.data() + 3 * (y * w + x);
                    for (int k = 0; k < 3; ++k)
                        o[k] = std::uint8_t((sum[k] + n / 2) / n);
                }
        });
        // The next pass sees a quarter of the grain or less (a mean of 16
        // pixels or more).
        reach /= 4.0;
        if (pass + 1 < kDegrainPasses)
            from.data = out.data;
    }
    return out;
}

// A screen printed and then scanned: its dots are blurred and grained, too
// soft for dithered() to see, and a part of the picture only. The palette took
// the dots and the gaps between them as two colours, the gaps went to the
// dots as specks, and the screen was drawn in its dots' ink, tens of levels
// darker than its tone, or its pale dots on the paper were traced one by one.
// A tile of a screen is like itself shifted by one step of its lattice and
// unlike itself shifted by half a step, along two directions apart; grain is
// like itself at no shift, an edge or a stroke is as like at half a step
// along itself as at a whole one, and a hatch repeats across one direction
// only.
constexpr std::ptrdiff_t kScreenTile = 16;         // px
constexpr std::ptrdiff_t kScreenReach = 9;         // px: the longest lattice step looked for
constexpr double kScreenLeastStep = 2.5;           // px: shorter steps are grain or a dither
constexpr std::uint64_t kScreenLeastSpread = 150;  // a tile's variance of its channels' sum, at least
constexpr double kScreenLike = 0.35;               // correlation at a whole step, at least
constexpr double kScreenUnlike = 0.0;              // correlation at half a step, at most
constexpr double kScreenLinesReach = 1.5;          // of the step: the longest shift along lines looked at

// The shortest step of the lattice of the screen the tile at (x0, y0) is
// of, in `v` (channels summed); 0 where it is no screen's. Where `lines` is
// given, it tells whether the screen is of lines: like itself along them at
// half a step as at a whole one, where a dot screen is unlike itself at half
// of every step of about its lattice's length.
double screen_tile(std::span<const int> v, std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t x0, std::ptrdiff_t y0,
                   bool* lines = nullptr)
{
    const std::ptrdiff_t x1 = std::min(x0 + kScreenTile, w), y1 = std::min(y0 + kScreenTile, h);
    if (x1 - x0 < kScreenTile || y1 - y0 < kScreenTile)
        return 0.0;
    std::int64_t total = 0;
    for (std::ptrdiff_t y = y0; y < y1; ++y)
        for (std::ptrdiff_t x = x0; x < x1; ++x)
            total += v[std::size_t(y * w + x)];
    const std::int64_t n = (x1 - x0) * (y1 - y0);
    const double mean = double(total) / double(n);
    double spread = 0.0;
    for (std::ptrdiff_t y = y0; y < y1; ++y)
        for (std::ptrdiff_t x = x0; x < x1; ++x) {
            const double d = double(v[std::size_t(y * w + x)]) - mean;
            spread += d * d;
        }
    if (spread < double(kScreenLeastSpread) * double(n))
        return 0.0;
    constexpr std::ptrdiff_t R = kScreenReach, side = 2 * R + 1;
    std::array<double, side * side> like{};
    std::array<std::uint8_t, side * side> done{};
    const auto correlation = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
        const std::size_t k = std::size_t((dy + R) * side + dx + R);
        if (done[k])
            return like[k];
        double s = 0.0;
        for (std::ptrdiff_t y = y0; y < y1; ++y) {
            const std::ptrdiff_t yy = std::clamp<std::ptrdiff_t>(y + dy, 0, h - 1);
            for (std::ptrdiff_t x = x0; x < x1; ++x) {
                const std::ptrdiff_t xx = std::clamp<std::ptrdiff_t>(x + dx, 0, w - 1);
                s += (double(v[std::size_t(y * w + x)]) - mean) * (double(v[std::size_t(yy * w + xx)]) - mean);
            }
        }
        done[k] = 1;
        return like[k] = s / spread;
    };
    // Steps of the lattice: shifts like at the whole and unlike at both
    // roundings of the half.
    std::vector<std::array<std::ptrdiff_t, 2>> steps;
    for (std::ptrdiff_t dy = 0; dy <= R; ++dy)
        for (std::ptrdiff_t dx = -R; dx <= R; ++dx) {
            if (dy == 0 && dx <= 0)
                continue;
            const double length = std::hypot(double(dx), double(dy));
            if (length < kScreenLeastStep || length > double(R))
                continue;
            if (correlation(dx, dy) < kScreenLike)
                continue;
            const auto half = [](std::ptrdiff_t a, bool up) { return up ? (a + (a > 0)) / 2 : (a - (a < 0)) / 2; };
            bool unlike = true;
            for (const bool up : {false, true})
                unlike = unlike && correlation(half(dx, up), half(dy, up)) <= kScreenUnlike;
            if (unlike)
                steps.push_back({dx, dy});
        }
    // How coarse the screen is: the shortest step of the pairs two
    // directions apart, or the longer of half their sum and half their
    // difference where both repeat the tile too. A screen turned 37 degrees
    // was found by its diagonals alone, its own steps rounding to pixels too
    // far off for the test at half a step; a hatch's steps across its lines
    // differ by steps along them, and half their sum, across the lines, is
    // no shorter than the lines' spacing. Each step is placed between the
    // pixels by the correlation's peak about it along each axis: whole pixel
    // steps round a screen of 3.9 px and one of 4.8 px alike to 4.
    const auto at = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
        return std::abs(dx) <= R && std::abs(dy) <= R ? correlation(dx, dy) : 0.0;
    };
    const auto peak = [](double before, double here, double after) {
        const double bend = before - 2.0 * here + after;
        return bend < 0.0 ? std::clamp(0.5 * (before - after) / bend, -0.5, 0.5) : 0.0;
    };
    // The length of the step nearest (x, y), twice over, that repeats the
    // tile; 0 where none does.
    const auto placed = [&](std::ptrdiff_t x2, std::ptrdiff_t y2) {
        std::ptrdiff_t sx = 0, sy = 0;
        double best = -1.0;
        for (const std::ptrdiff_t x : {x2 / 2, (x2 + (x2 > 0) - (x2 < 0)) / 2})
            for (const std::ptrdiff_t y : {y2 / 2, (y2 + (y2 > 0) - (y2 < 0)) / 2})
                if (at(x, y) > best)
                    best = at(x, y), sx = x, sy = y;
        if (best < kScreenLike)
            return 0.0;
        const double ox = peak(at(sx - 1, sy), best, at(sx + 1, sy));
        const double oy = peak(at(sx, sy - 1), best, at(sx, sy + 1));
        return std::hypot(double(sx) + ox, double(sy) + oy);
    };
    double shortest = 0.0;
    const auto take = [&](double step) {
        if (step > 0.0 && (shortest == 0.0 || step < shortest))
            shortest = step;
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
        for (std::size_t j = i + 1; j < steps.size(); ++j) {
            const auto [a, b] = steps[i];
            const auto [c, d] = steps[j];
            if (std::abs(double(a * d - b * c)) <
                0.5 * std::hypot(double(a), double(b)) * std::hypot(double(c), double(d)))
                continue;
            take(placed(2 * a, 2 * b));
            take(placed(2 * c, 2 * d));
            const double sum = placed(a + c, b + d), difference = placed(a - c, b - d);
            if (sum >= kScreenLeastStep && difference >= kScreenLeastStep)
                take(std::max(sum, difference));
        }
    if (lines != nullptr && shortest > 0.0) {
        // Both halves of the shift rounded alike, toward 0 or away, stay on
        // its line.
        const auto half = [](std::ptrdiff_t a, bool away) { return away ? (a + (a > 0) - (a < 0)) / 2 : a / 2; };
        *lines = false;
        for (std::ptrdiff_t dy = 0; !*lines && dy <= R; ++dy)
            for (std::ptrdiff_t dx = -R; !*lines && dx <= R; ++dx) {
                const double length = std::hypot(double(dx), double(dy));
                if ((dy == 0 && dx <= 0) || length < shortest || length > kScreenLinesReach * shortest ||
                    correlation(dx, dy) < kScreenLike)
                    continue;
                *lines = correlation(half(dx, false), half(dy, false)) >= kScreenLike &&
                         correlation(half(dx, true), half(dy, true)) >= kScreenLike;
            }
    }
    return shortest;
}

// The share of a picture's tiles, evenly apart, that are a screen's.
double screen_tile_share(const RgbRaster& image, std::uint64_t threads)
{
    const auto w = std::ptrdiff_t(image.width), h = std::ptrdiff_t(image.height);
    const std::ptrdiff_t tw = w / kScreenTile, th = h / kScreenTile;
    if (tw == 0 || th == 0 || image.data.size() < std::size_t(3 * w * h))
        return 0.0;
    std::vector<int> v(std::size_t(w * h));
    for (std::size_t p = 0; p < v.size(); ++p)
        v[p] = int(image.data[3 * p]) + int(image.data[3 * p + 1]) + int(image.data[3 * p + 2]);
    const std::size_t tiles = std::size_t(tw * th);
    const std::size_t stride = std::max<std::size_t>(tiles / kScreenShareTiles, 1);
    const std::size_t looked = (tiles + stride - 1) / stride;
    std::vector<std::uint8_t> screen(looked, 0);
    const std::size_t parts = std::size_t(std::clamp<std::uint64_t>(threads, 1, 8));
    run_parts(parts, threads, [&](std::size_t part) {
        for (std::size_t i = looked * part / parts; i < looked * (part + 1) / parts; ++i) {
            const auto t = std::ptrdiff_t(i * stride);
            screen[i] = screen_tile(v, w, h, (t % tw) * kScreenTile, (t / tw) * kScreenTile) > 0.0;
        }
    });
    return double(std::ranges::count(screen, std::uint8_t(1))) / double(looked);
}

// The regions a screen's dots and gaps were joined in are drawn in their
// pixels' mean, the screen's tone, where that lies far from the colour they
// took (see kOwnColourApart). Only where most of a region lies on the tiles
// of a screen: a stroke's or a hairline's pixels' mean lies off its ink by
// its blended rim, and it keeps its ink. Dots the trace drew one by one lie
// near their own colours and keep them.
constexpr double kScreenRegionShare = 0.5;
constexpr std::uint64_t kScreenRegionLeast = 4 * kScreenTile * kScreenTile; // pixels
constexpr std::uint64_t kScreenCoreLeast = kScreenTile * kScreenTile / 2; // pixels
// A faint screen on a small patch over the paper: its dots joined the paper,
// and one or two tiles of it lie whole inside the patch. The tint is drawn on
// them and on the pixels about them, to a tile off, whose own
// neighbourhood's mean lies nearer the tint than the paper, so the patch is
// drawn to its edge rather than as its tiles' squares.
constexpr std::uint64_t kScreenPartLeast = kScreenTile * kScreenTile; // pixels
constexpr std::ptrdiff_t kScreenSpread = kScreenTile;                 // px
constexpr std::ptrdiff_t kScreenToneRadius = 2;                       // px

// A fine screen under grain is segmented dot by dot: its dots, its gaps and
// the blends between them fall in specks and small regions of several
// colours, drawn as a moire no cutter or printer can use. On each run of a
// screen's tiles, the pixels of small regions whose neighbourhood's mean
// lies near the run's tone are drawn in that tone; a stroke or a letter's
// pixels, their neighbourhood darkened by their ink, and the large regions
// keep their colours. The tone is read from the pixels about which lie near
// the run's mean, so letters over the screen do not shift it. Returns
// whether any pixel took a tone.
constexpr std::ptrdiff_t kSpeckToneRadius = 2; // px: about one period of the finest screens
constexpr int kSpeckToneApart = kOwnColourApart;
constexpr double kSpeckToneShare = 0.6;
constexpr double kSpeckFlatShare = 0.5;
constexpr double kSpeckDistinctShare = 0.05; // a tile's colours of its pixels, at least
// A run of one tile is no screen to draw specks in: a label's lines of
// stems on a tint repeat like a screen's dots over a tile, and its i's dots,
// colons and stops were drawn in the tint.
constexpr std::uint64_t kSpeckRunLeast = 2 * kScreenTile * kScreenTile; // pixels: two tiles, at least
// A scan's grain scatters its pixels off the line of blends between its
// inks, where clean artwork's blended pixels lie on it (within rounding): a
// run is grained where most of its tiles' pixels vary this much at least
// across every direction of colour.
constexpr double kScanGrainLeast = 2.0; // levels squared
// Under grain, a screen of 3 px and more beats with the five pixels of a
// speck's neighbourhood: its mean swings by tens of levels across the
// screen, and the specks where it swings just past the tone's reach were
// drawn as a moire of the dots. There a neighbourhood of two periods and
// more is read too; not where the near one lies twice as far, a stroke's
// or a letter's, whose ink the wide one would thin.
constexpr std::ptrdiff_t kSpeckWideRadius = 4; // px
// A region further from the first region's colour than this may be another
// screen's or ink's, drawn apart by right.
constexpr int kSpeckJoinApart = kSpeckToneApart / 2;
// A coarser screen's dots and gaps, blurred less than a pixel, are each a
// few pixels across and segmented whole, large enough to print or cut:
// they are drawn as they are, where a tone laid over them drew the screen
// flat, 1 to 1.6 dB under its dots (two screens of 4.6 px overprinted).
// Finer screens under grain fall apart into specks and keep the tone.
// So are a line screen's lines at any spacing, most of its run's tiles
// of lines: each is segmented as a stroke along its length, not in specks,
// where the tone drew a 45 degree screen of 3.4 px over its own ink's tint
// flat, a dB and more under its lines across the patch.
constexpr double kSpeckDrawnStep = 4.0; // px: a run's lattice step, at least

// Sums of pixels' channels, their squares and their products.
struct ChannelMoments {
    double n = 0.0, r = 0.0, g = 0.0, b = 0.0, rr = 0.0, gg = 0.0, bb = 0.0, rg = 0.0, rb = 0.0, gb = 0.0;
    void add(const std::uint8_t* q)
    {
        const double x = q[0], y = q[1], z = q[2];
        n += 1.0, r += x, g += y, b += z, rr += x * x, gg += y * y, bb += z * z, rg += x * y, rb += x * z, gb += y * z;
    }
    // The least variance along any direction of colour: the least
    // eigenvalue of the channels' covariance.
    double least_variance() const
    {
        if (n < 2.0)
            return 0.0;
        const double mr = r / n, mg = g / n, mb = b / n;
        const double xx = rr / n - mr * mr, yy = gg / n - mg * mg, zz = bb / n - mb * mb;
        const double xy = rg / n - mr * mg, xz = rb / n - mr * mb, yz = gb / n - mg * mb;
        const double q = (xx + yy + zz) / 3.0;
        const double p = std::sqrt(((xx - q) * (xx - q) + (yy - q) * (yy - q) + (zz - q) * (zz - q) +
                                    2.0 * (xy * xy + xz * xz + yz * yz)) /
                                   6.0);
        if (p < 1e-9)
            return q;
        const double a = (xx - q) / p, d = (yy - q) / p, f = (zz - q) / p, u = xy / p, v = xz / p, t = yz / p;
        const double det = a * (d * f - t * t) - u * (u * f - t * v) + v * (u * t - d * v);
        const double phi = std::acos(std::clamp(det / 2.0, -1.0, 1.0)) / 3.0;
        return std::max(0.0, q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0));
    }
};

bool draw_screen_specks_in_tint(RegionMap& seg, const RgbRaster& picture, const std::vector<std::uint8_t>& screen,
                                const std::vector<float>& steps, const std::vector<std::uint8_t>& lines,
                                std::ptrdiff_t tw, std::ptrdiff_t th,
                                std::vector<std::uint16_t>& colours)
{
    constexpr std::size_t kMostColours = 0xFFFF; // indices stay 16-bit
    const auto w = std::ptrdiff_t(seg.width), h = std::ptrdiff_t(seg.height);
    // Runs of screen tiles, eight-connected.
    std::vector<std::int32_t> run(screen.size(), -1);
    std::int32_t runs = 0;
    for (std::size_t t0 = 0; t0 < screen.size(); ++t0) {
        if (!screen[t0] || run[t0] >= 0)
            continue;
        std::vector<std::size_t> stack{t0};
        run[t0] = runs;
        while (!stack.empty()) {
            const std::size_t t = stack.back();
            stack.pop_back();
            const std::ptrdiff_t tx = std::ptrdiff_t(t) % tw, ty = std::ptrdiff_t(t) / tw;
            for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
                for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) {
                    const std::ptrdiff_t x = tx + dx, y = ty + dy;
                    if (x < 0 || y < 0 || x >= tw || y >= th)
                        continue;
                    const std::size_t u = std::size_t(y * tw + x);
                    if (screen[u] && run[u] < 0) {
                        run[u] = runs;
                        stack.push_back(u);
                    }
                }
        }
        ++runs;
    }
    // The tiles beside a run reach it: a patch's edge, or a stroke across the
    // screen, leaves a tile only partly screened and unlike a screen's, and
    // its dots were drawn one by one. Its pixels are judged by their
    // neighbourhood as the run's are; the run's tone is read on its own
    // tiles only.
    std::vector<std::int32_t> reach = run;
    for (std::size_t t = 0; t < run.size(); ++t) {
        if (run[t] >= 0)
            continue;
        const std::ptrdiff_t tx = std::ptrdiff_t(t) % tw, ty = std::ptrdiff_t(t) / tw;
        for (std::ptrdiff_t dy = -1; reach[t] < 0 && dy <= 1; ++dy)
            for (std::ptrdiff_t dx = -1; reach[t] < 0 && dx <= 1; ++dx) {
                const std::ptrdiff_t x = tx + dx, y = ty + dy;
                if (x >= 0 && y >= 0 && x < tw && y < th)
                    reach[t] = run[std::size_t(y * tw + x)];
            }
    }
    // The mean of the pixels within `radius` about each pixel of the tiles
    // whose run `counts`, a row's columns summed first.
    std::vector<std::uint32_t> columns(3 * std::size_t(w));
    const auto box_means = [&](std::ptrdiff_t radius, const auto& counts) {
        std::vector<std::uint8_t> out(3 * std::size_t(w * h), 0);
        for (std::ptrdiff_t ty = 0; ty < th; ++ty) {
            if (std::none_of(reach.begin() + ty * tw, reach.begin() + (ty + 1) * tw, counts))
                continue;
            for (std::ptrdiff_t y = ty * kScreenTile; y < (ty + 1 == th ? h : (ty + 1) * kScreenTile); ++y) {
                const std::ptrdiff_t ya = std::max<std::ptrdiff_t>(y - radius, 0);
                const std::ptrdiff_t yb = std::min(y + radius, h - 1);
                std::ranges::fill(columns, 0u);
                for (std::ptrdiff_t yy = ya; yy <= yb; ++yy)
                    for (std::size_t i = 0; i < columns.size(); ++i)
                        columns[i] += picture.data[3 * std::size_t(yy * w) + i];
                for (std::ptrdiff_t x = 0; x < w; ++x) {
                    if (!counts(reach[std::size_t(ty * tw + std::min(x / kScreenTile, tw - 1))]))
                        continue;
                    const std::ptrdiff_t xa = std::max<std::ptrdiff_t>(x - radius, 0);
                    const std::ptrdiff_t xb = std::min(x + radius, w - 1);
                    const std::uint32_t n = std::uint32_t((yb - ya + 1) * (xb - xa + 1));
                    for (std::size_t k = 0; k < 3; ++k) {
                        std::uint32_t sum = 0;
                        for (std::ptrdiff_t xx = xa; xx <= xb; ++xx)
                            sum += columns[3 * std::size_t(xx) + k];
                        out[3 * std::size_t(y * w + x) + k] = std::uint8_t((sum + n / 2) / n);
                    }
                }
            }
        }
        return out;
    };
    const std::vector<std::uint8_t> means = box_means(kSpeckToneRadius, [](std::int32_t r) { return r >= 0; });
    const auto about = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        const std::uint8_t* m = means.data() + 3 * std::size_t(y * w + x);
        return std::array<int, 3>{m[0], m[1], m[2]};
    };
    const auto apart = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    // Each run's tone: the mean of its pixels' neighbourhoods, then again of
    // those near it, twice.
    std::vector<std::array<int, 3>> tone(std::size_t(runs), {0, 0, 0});
    std::vector<std::array<std::int64_t, 4>> sums(std::size_t(runs), std::array<std::int64_t, 4>{});
    for (int pass = 0; pass < 3; ++pass) {
        std::ranges::fill(sums, std::array<std::int64_t, 4>{0, 0, 0, 0});
        for (std::ptrdiff_t y = 0; y < th * kScreenTile; ++y)
            for (std::ptrdiff_t x = 0; x < tw * kScreenTile; ++x) {
                const std::int32_t r = run[std::size_t((y / kScreenTile) * tw + x / kScreenTile)];
                if (r < 0)
                    continue;
                const std::array<int, 3> m = about(x, y);
                if (pass > 0 && apart(m, tone[std::size_t(r)]) > (pass == 1 ? 2 : 1) * kSpeckToneApart)
                    continue;
                for (std::size_t k = 0; k < 3; ++k)
                    sums[std::size_t(r)][k] += m[k];
                ++sums[std::size_t(r)][3];
            }
        for (std::size_t r = 0; r < tone.size(); ++r)
            if (sums[r][3] > 0)
                for (std::size_t k = 0; k < 3; ++k)
                    tone[r][k] = int((sums[r][k] + sums[r][3] / 2) / sums[r][3]);
    }
    // Only runs most of whose pixels lie about the tone: a hatch's or a
    // diagram's tiles like a screen's lie far from their mean but along
    // their lines.
    // Nor runs of clean artwork, a fine hatch or pattern drawn as it is: its
    // tiles hold a few exact colours, where a scan's dots, blurred and
    // grained, spread each tile over a hundred and more.
    std::vector<std::uint64_t> tiled(std::size_t(runs), 0), distinct(std::size_t(runs), 0), grained(std::size_t(runs), 0);
    {
        std::vector<std::uint32_t> tile;
        for (std::size_t t = 0; t < run.size(); ++t) {
            if (run[t] < 0)
                continue;
            const std::ptrdiff_t x0 = std::ptrdiff_t(t) % tw * kScreenTile, y0 = std::ptrdiff_t(t) / tw * kScreenTile;
            tile.clear();
            for (std::ptrdiff_t y = y0; y < y0 + kScreenTile; ++y)
                for (std::ptrdiff_t x = x0; x < x0 + kScreenTile; ++x) {
                    const std::uint8_t* q = picture.data.data() + 3 * std::size_t(y * w + x);
                    tile.push_back(std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2]);
                }
            ChannelMoments moments;
            for (std::ptrdiff_t y = y0; y < y0 + kScreenTile; ++y)
                for (std::ptrdiff_t x = x0; x < x0 + kScreenTile; ++x)
                    moments.add(picture.data.data() + 3 * std::size_t(y * w + x));
            grained[std::size_t(run[t])] += moments.least_variance() >= kScanGrainLeast;
            std::ranges::sort(tile);
            tiled[std::size_t(run[t])] += kScreenTile * kScreenTile;
            distinct[std::size_t(run[t])] += std::uint64_t(std::ranges::distance(tile.begin(), std::ranges::unique(tile).begin()));
        }
    }
    // A tile alone is too few to tell grain by.
    const auto grained_run = [&](std::size_t r) {
        return grained[r] >= 2 && 2 * grained[r] * kScreenTile * kScreenTile > tiled[r];
    };
    // Nor runs whose pixels lie at their tone themselves: a ground under a
    // few fine lines, whose tiles the lines made like a screen's, or a tint
    // under a light face's words, whose stems repeat like a screen's dots.
    // A screen's tone lies between its dots and its gaps, and few of its
    // pixels lie at it; the words' tint held two thirds or more of theirs,
    // and the dots of their i's and stops were drawn in the tint.
    std::vector<std::uint64_t> flat(std::size_t(runs), 0);
    for (std::ptrdiff_t y = 0; y < th * kScreenTile; ++y)
        for (std::ptrdiff_t x = 0; x < tw * kScreenTile; ++x) {
            const std::int32_t r = run[std::size_t((y / kScreenTile) * tw + x / kScreenTile)];
            if (r < 0)
                continue;
            const std::uint8_t* q = picture.data.data() + 3 * std::size_t(y * w + x);
            flat[std::size_t(r)] += apart({q[0], q[1], q[2]}, tone[std::size_t(r)]) <= kSpeckToneApart / 2;
        }
    // A screen's gaps may have joined into one large region on the run,
    // drawn in their own mean near the tone: the run's specks take its
    // colour, as one tone with it, where a tint of their own a few levels
    // off would show every dot on it.
    std::vector<std::uint32_t> near_region(std::size_t(runs), ~0u);
    // The other large regions lying mostly on the run near its tone, gaps
    // of the screen joined apart, each drawn in its own mean a few levels
    // off the first: each stood apart with the dots' specks round it. They
    // take its colour too, where they lie that near it (see
    // kSpeckJoinApart). By region: the run it lies on most.
    std::unordered_map<std::uint32_t, std::pair<std::size_t, std::uint64_t>> joined;
    {
        std::vector<std::uint64_t> most(std::size_t(runs), 0);
        std::unordered_map<std::uint64_t, std::uint64_t> on_run;
        for (std::ptrdiff_t y = 0; y < th * kScreenTile; ++y)
            for (std::ptrdiff_t x = 0; x < tw * kScreenTile; ++x) {
                const std::int32_t r = run[std::size_t((y / kScreenTile) * tw + x / kScreenTile)];
                const std::uint32_t l = seg.labels[std::size_t(y * w + x)];
                if (r >= 0 && seg.region_sizes[l] >= kScreenRegionLeast)
                    ++on_run[std::uint64_t(r) << 32 | l];
            }
        for (const auto& [key, n] : on_run) {
            const std::size_t r = std::size_t(key >> 32);
            const std::uint32_t l = std::uint32_t(key);
            const auto& c = seg.palette[seg.region_colour_index[l]].rgb;
            if (apart({c[0], c[1], c[2]}, tone[r]) > kSpeckToneApart)
                continue;
            if (n > most[r]) {
                most[r] = n;
                near_region[r] = l;
            }
            if (double(n) < kScreenRegionShare * double(seg.region_sizes[l]))
                continue;
            auto& j = joined[l];
            if (n > j.second)
                j = {r, n};
        }
    }
    // Each run's step: the median of its tiles'.
    std::vector<std::vector<float>> run_steps(static_cast<std::size_t>(runs));
    for (std::size_t t = 0; t < run.size(); ++t)
        if (run[t] >= 0)
            run_steps[std::size_t(run[t])].push_back(steps[t]);
    std::vector<float> step(std::size_t(runs), 0.0f);
    std::vector<std::uint64_t> of_lines(std::size_t(runs), 0);
    for (std::size_t t = 0; t < run.size(); ++t)
        if (run[t] >= 0)
            of_lines[std::size_t(run[t])] += lines[t];
    for (std::size_t r = 0; r < step.size(); ++r) {
        auto& s = run_steps[r];
        std::ranges::nth_element(s, s.begin() + std::ptrdiff_t(s.size() / 2));
        step[r] = s[s.size() / 2];
    }
    const auto coarse = [&](std::int32_t r) {
        return double(step[std::size_t(r)]) >= kSpeckDrawnStep ||
               2 * of_lines[std::size_t(r)] > run_steps[std::size_t(r)].size();
    };
    std::vector<std::uint16_t> tint(std::size_t(runs), 0);
    for (std::size_t r = 0; r < tint.size() && seg.palette.size() < kMostColours; ++r) {
        if (double(flat[r]) > kSpeckFlatShare * double(tiled[r]) || tiled[r] < kSpeckRunLeast)
            continue;
        if (sums[r][3] == 0 || double(sums[r][3]) < kSpeckToneShare * double(tiled[r]) ||
            double(distinct[r]) < kSpeckDistinctShare * double(tiled[r]))
            continue;
        if (near_region[r] != ~0u) {
            tint[r] = seg.region_colour_index[near_region[r]];
            continue;
        }
        // A coarse run's specks keep their colours: only its large region
        // near the tone takes a colour below.
        if (coarse(std::int32_t(r)))
            continue;
        PaletteColour own;
        for (std::size_t k = 0; k < 3; ++k)
            own.rgb[k] = std::uint8_t(tone[r][k]);
        own.lab = srgb_to_lab(float(own.rgb[0]), float(own.rgb[1]), float(own.rgb[2]));
        tint[r] = std::uint16_t(seg.palette.size());
        seg.palette.push_back(own);
    }
    // The wide neighbourhood's mean about each pixel of the grained runs
    // that take a tint.
    std::vector<std::uint8_t> wide;
    const auto widened = [&](std::int32_t r) { return r >= 0 && tint[std::size_t(r)] != 0 && grained_run(std::size_t(r)); };
    if (std::ranges::any_of(reach, widened))
        wide = box_means(kSpeckWideRadius, widened);
    // The strips past the last whole tiles, at the picture's right and
    // bottom edges, reach the tiles they border.
    bool any = false;
    for (std::ptrdiff_t y = 0; y < h; ++y)
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            const std::int32_t r =
                reach[std::size_t(std::min(y / kScreenTile, th - 1) * tw + std::min(x / kScreenTile, tw - 1))];
            const std::size_t p = std::size_t(y * w + x);
            const std::uint32_t l = seg.labels[p];
            if (r < 0 || tint[std::size_t(r)] == 0 || coarse(r) || seg.region_sizes[l] >= kScreenRegionLeast ||
                colours[p] != seg.region_colour_index[l])
                continue;
            const int near = apart(about(x, y), tone[std::size_t(r)]);
            if (near > kSpeckToneApart &&
                (!widened(r) || near > 2 * kSpeckToneApart ||
                 apart({wide[3 * p], wide[3 * p + 1], wide[3 * p + 2]}, tone[std::size_t(r)]) > kSpeckToneApart))
                continue;
            colours[p] = tint[std::size_t(r)];
            any = true;
        }
    for (std::size_t p = 0; p < colours.size(); ++p) {
        const auto it = joined.find(seg.labels[p]);
        if (it == joined.end() || near_region[it->second.first] == ~0u || tint[it->second.first] == 0 ||
            coarse(std::int32_t(it->second.first)) ||
            colours[p] != seg.region_colour_index[seg.labels[p]] || colours[p] == tint[it->second.first])
            continue;
        const auto& own = seg.palette[colours[p]].rgb;
        const auto& first = seg.palette[tint[it->second.first]].rgb;
        if (apart({own[0], own[1], own[2]}, {first[0], first[1], first[2]}) > kSpeckJoinApart)
            continue;
        colours[p] = tint[it->second.first];
        any = true;
    }
    // The large region near the tone was drawn in its own mean, but the
    // specks and the other gaps it now holds lie off it, the screen's dots
    // darker or a weave's threads apart: the colour of all it holds is the
    // mean of its pixels, else the whole cell is drawn levels off. So too on
    // a coarse screen, its dots left as they are: where the blur joined
    // them into the region, its colour lay levels off their mean.
    std::unordered_map<std::uint16_t, std::array<std::uint64_t, 5>> held; // sums, pixels, moved
    std::unordered_set<std::uint16_t> on_coarse;
    for (std::size_t r = 0; r < tint.size(); ++r)
        if (near_region[r] != ~0u && tint[r] != 0) {
            held[tint[r]] = {0, 0, 0, 0, 0};
            if (coarse(std::int32_t(r)))
                on_coarse.insert(tint[r]);
        }
    if (held.empty() || (!any && on_coarse.empty()))
        return any;
    std::vector<std::uint8_t> near(seg.region_sizes.size(), 0);
    for (std::size_t r = 0; r < tint.size(); ++r)
        if (near_region[r] != ~0u && tint[r] == seg.region_colour_index[near_region[r]])
            near[near_region[r]] = 1;
    const auto holds = [&](std::size_t p) {
        return near[seg.labels[p]] || colours[p] != seg.region_colour_index[seg.labels[p]];
    };
    for (std::size_t p = 0; p < colours.size(); ++p) {
        const auto it = held.find(colours[p]);
        if (it == held.end() || !holds(p))
            continue;
        for (std::size_t k = 0; k < 3; ++k)
            it->second[k] += picture.data[3 * p + k];
        ++it->second[3];
        it->second[4] += !near[seg.labels[p]];
    }
    std::unordered_map<std::uint16_t, std::uint16_t> mean_of;
    for (const auto& [c, sum] : held) {
        if ((sum[4] == 0 && !on_coarse.contains(c)) || sum[3] == 0 || seg.palette.size() >= kMostColours)
            continue;
        PaletteColour own;
        for (std::size_t k = 0; k < 3; ++k)
            own.rgb[k] = std::uint8_t((sum[k] + sum[3] / 2) / sum[3]);
        if (own.rgb == seg.palette[c].rgb)
            continue;
        own.lab = srgb_to_lab(float(own.rgb[0]), float(own.rgb[1]), float(own.rgb[2]));
        mean_of[c] = std::uint16_t(seg.palette.size());
        seg.palette.push_back(own);
    }
    if (!mean_of.empty())
        for (std::size_t p = 0; p < colours.size(); ++p) {
            const auto it = mean_of.find(colours[p]);
            if (it != mean_of.end() && holds(p))
                colours[p] = it->second;
        }
    return any || !mean_of.empty();
}

void tone_colours_of_screens(RegionMap& seg, const RgbRaster& picture, std::uint64_t threads)
{
    const auto w = std::ptrdiff_t(seg.width), h = std::ptrdiff_t(seg.height);
    if (w < kScreenTile || h < kScreenTile || picture.data.size() < std::size_t(3 * w * h) ||
        seg.labels.size() != std::size_t(w * h))
        return;
    std::vector<int> v(std::size_t(w * h));
    for (std::size_t p = 0; p < v.size(); ++p)
        v[p] = int(picture.data[3 * p]) + int(picture.data[3 * p + 1]) + int(picture.data[3 * p + 2]);
    const std::ptrdiff_t tw = w / kScreenTile, th = h / kScreenTile;
    std::vector<std::uint8_t> screen(std::size_t(tw * th), 0);
    std::vector<float> steps(std::size_t(tw * th), 0.0f);
    std::vector<std::uint8_t> lines(std::size_t(tw * th), 0);
    // Each tile is judged on its own: bands of tile rows go to the workers.
    const std::size_t bands = row_bands(threads, std::size_t(th) * kScreenTile);
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::ptrdiff_t ty = th * std::ptrdiff_t(band) / std::ptrdiff_t(bands);
             ty < th * std::ptrdiff_t(band + 1) / std::ptrdiff_t(bands); ++ty)
            for (std::ptrdiff_t tx = 0; tx < tw; ++tx) {
                bool of_lines = false;
                if (const double step = screen_tile(v, w, h, tx * kScreenTile, ty * kScreenTile, &of_lines);
                    step > 0.0) {
                    screen[std::size_t(ty * tw + tx)] = 1;
                    lines[std::size_t(ty * tw + tx)] = of_lines;
                    steps[std::size_t(ty * tw + tx)] = float(step);
                }
            }
    });
    if (std::ranges::none_of(screen, [](std::uint8_t s) { return s != 0; }))
        return;
    std::vector<std::uint64_t> on(seg.region_sizes.size(), 0);
    for (std::ptrdiff_t y = 0; y < th * kScreenTile; ++y)
        for (std::ptrdiff_t x = 0; x < tw * kScreenTile; ++x)
            if (screen[std::size_t((y / kScreenTile) * tw + x / kScreenTile)])
                ++on[seg.labels[std::size_t(y * w + x)]];
    const RegionSums all = region_sums(seg, picture);
    // The sums of each region's pixels on the tiles, and of its core there:
    // its pixels whose eight neighbours lie in it too, away from the dots'
    // rims, blends that the dots' own edges already stand for.
    RegionSums tiled{std::vector<std::array<std::uint64_t, 3>>(on.size(), {0, 0, 0}), on};
    RegionSums cores{std::vector<std::array<std::uint64_t, 3>>(on.size(), {0, 0, 0}),
                     std::vector<std::uint64_t>(on.size(), 0)};
    for (std::ptrdiff_t y = 0; y < th * kScreenTile; ++y)
        for (std::ptrdiff_t x = 0; x < tw * kScreenTile; ++x) {
            if (!screen[std::size_t((y / kScreenTile) * tw + x / kScreenTile)])
                continue;
            const std::size_t p = std::size_t(y * w + x);
            const std::uint32_t l = seg.labels[p];
            for (std::size_t k = 0; k < 3; ++k)
                tiled.rgb[l][k] += picture.data[3 * p + k];
            bool core = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
            for (std::ptrdiff_t dy = -1; core && dy <= 1; ++dy)
                for (std::ptrdiff_t dx = -1; core && dx <= 1; ++dx)
                    core = seg.labels[std::size_t((y + dy) * w + x + dx)] == l;
            if (!core)
                continue;
            ++cores.pixels[l];
            for (std::size_t k = 0; k < 3; ++k)
                cores.rgb[l][k] += picture.data[3 * p + k];
        }
    constexpr std::size_t kMostColours = 0xFFFF; // indices stay 16-bit
    // Regions whose part on the tiles takes a colour of its own, by region.
    std::vector<std::uint16_t> tiled_colour(on.size(), 0);
    bool split = false;
    // Region r's sums off the tiles, and its split: the rest drawn in the
    // rest's mean (the region's colour held the part on the tiles too), the
    // part on the tiles in its own.
    const auto off_tiles = [&](std::size_t r, std::uint64_t off) {
        RegionSums rest{{all.rgb[r]}, {off}};
        for (std::size_t k = 0; k < 3; ++k)
            rest.rgb[0][k] -= tiled.rgb[r][k];
        return rest;
    };
    const auto split_region = [&](std::size_t r, std::uint16_t c, const PaletteColour& beside, PaletteColour own) {
        if (beside.rgb != seg.palette[c].rgb)
            give_own_colour(seg, r, beside);
        own.lab = srgb_to_lab(float(own.rgb[0]), float(own.rgb[1]), float(own.rgb[2]));
        tiled_colour[r] = std::uint16_t(seg.palette.size());
        seg.palette.push_back(own);
        split = true;
    };
    for (std::size_t r = 0; r < on.size() && seg.palette.size() < kMostColours; ++r) {
        const std::uint64_t size = all.pixels[r];
        const std::uint16_t c = seg.region_colour_index[r];
        if (size < kScreenRegionLeast || (c < seg.edge_side.size() && seg.edge_side[c] != c))
            continue;
        PaletteColour own;
        if (double(on[r]) >= kScreenRegionShare * double(size)) {
            // A flat ink runs on under a screen printed over a part of it, one
            // region mostly on the tiles: drawn in its mean, the flat part
            // off the tiles took the screened part's tone, tens of levels
            // off its pixels. Where the two parts lie that far apart, each
            // is drawn in its own mean.
            const std::uint64_t off = size - on[r];
            if (off >= kScreenPartLeast) {
                PaletteColour beside, core;
                mean_apart(off_tiles(r, off), 0, off, seg.palette[c], beside);
                if (cores.pixels[r] >= kScreenCoreLeast &&
                    mean_apart(cores, r, cores.pixels[r], beside, core) > kOwnColourApart &&
                    mean_apart(tiled, r, on[r], beside, own) > kOwnColourApart) {
                    split_region(r, c, beside, own);
                    continue;
                }
            }
            if (mean_apart(all, r, size, seg.palette[c], own) > kOwnColourApart)
                give_own_colour(seg, r, own);
            continue;
        }
        // A screen's gaps run on into the solid ink beside it, one region
        // mostly off the tiles and drawn in the solid's colour. Where the
        // gaps' core lies far from that colour and the rest of the region
        // near it, the part on the tiles is drawn in its own mean, the
        // screen's tone between its dots; where only the dots' rims darken
        // the gaps, the dots drawn on their own already show them.
        const std::uint64_t part = on[r];
        PaletteColour core;
        if (part < kScreenPartLeast || cores.pixels[r] < kScreenCoreLeast ||
            mean_apart(cores, r, cores.pixels[r], seg.palette[c], core) <= kOwnColourApart)
            continue;
        mean_apart(tiled, r, part, seg.palette[c], own);
        PaletteColour beside;
        if (mean_apart(off_tiles(r, size - part), 0, size - part, seg.palette[c], beside) > kOwnColourApart)
            continue;
        split_region(r, c, beside, own);
    }
    std::vector<std::uint16_t> colours(seg.labels.size());
    for (std::size_t p = 0; p < colours.size(); ++p)
        colours[p] = seg.region_colour_index[seg.labels[p]];
    const bool specks = draw_screen_specks_in_tint(seg, picture, screen, steps, lines, tw, th, colours);
    if (!split) {
        if (specks)
            relabel_by_colours(seg, colours, threads);
        return;
    }
    // Whether the pixels about (x, y) lie nearer `tint` than the colour its
    // region took.
    const auto nearer_tint = [&](std::ptrdiff_t x, std::ptrdiff_t y, std::uint16_t tint) {
        int sum[3] = {0, 0, 0}, n = 0;
        for (std::ptrdiff_t yy = std::max<std::ptrdiff_t>(y - kScreenToneRadius, 0);
             yy <= std::min(y + kScreenToneRadius, h - 1); ++yy)
            for (std::ptrdiff_t xx = std::max<std::ptrdiff_t>(x - kScreenToneRadius, 0);
                 xx <= std::min(x + kScreenToneRadius, w - 1); ++xx, ++n)
                for (std::size_t k = 0; k < 3; ++k)
                    sum[k] += picture.data[3 * std::size_t(yy * w + xx) + k];
        const PaletteColour& own = seg.palette[tint];
        const PaletteColour& was = seg.palette[seg.region_colour_index[seg.labels[std::size_t(y * w + x)]]];
        int to_tint = 0, to_was = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const int mean = (sum[k] + n / 2) / n;
            to_tint += std::abs(mean - int(own.rgb[k]));
            to_was += std::abs(mean - int(was.rgb[k]));
        }
        return to_tint < to_was;
    };
    const auto on_screen = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        return x >= 0 && y >= 0 && x < tw * kScreenTile && y < th * kScreenTile &&
               screen[std::size_t((y / kScreenTile) * tw + x / kScreenTile)];
    };
    for (std::ptrdiff_t y = 0; y < h; ++y)
        for (std::ptrdiff_t x = 0; x < w; ++x) {
            const std::size_t p = std::size_t(y * w + x);
            const std::uint32_t l = seg.labels[p];
            const std::uint16_t tint = tiled_colour[l];
            if (tint == 0)
                continue;
            // A few tiles' part of a region may hold a tile of the paper
            // beside the screen, or one the letters over it made like a
            // screen's: there, and off the tiles, only pixels whose
            // neighbourhood lies nearer the tint take it.
            if (on_screen(x, y)) {
                if (on[l] >= kScreenRegionLeast || nearer_tint(x, y, tint))
                    colours[p] = tint;
                continue;
            }
            bool near = false;
            for (std::ptrdiff_t dy = -kScreenSpread; !near && dy <= kScreenSpread; dy += kScreenSpread / 2)
                for (std::ptrdiff_t dx = -kScreenSpread; !near && dx <= kScreenSpread; dx += kScreenSpread / 2)
                    near = on_screen(x + dx, y + dy);
            if (near && nearer_tint(x, y, tint))
                colours[p] = tint;
        }
    relabel_by_colours(seg, colours, threads);
}

// A boundary between blocks as its corners, exactly: no curve fitting would
// keep them square, and the subpixel placement would cut each corner.
ScenePath block_outline(const BoundaryChain& chain)
{
    std::vector<GridPoint> p = chain.points;
    if (chain.closed && p.size() > 1 && p.front() == p.back())
        p.pop_back();
    ScenePath path;
    const auto at = [](const GridPoint& g) { return Point{double(g.x), double(g.y)}; };
    if (p.size() < 3) {
        path.start = p.empty() ? Point{0.0, 0.0} : at(p.front());
        path.segments.push_back(PathSegment::line(p.empty() ? path.start : at(p.back())));
        return path;
    }
    const std::size_t n = p.size();
    const auto turns = [&](std::size_t j) {
        const GridPoint& a = p[(j + n - 1) % n];
        const GridPoint& b = p[j];
        const GridPoint& c = p[(j + 1) % n];
        return (b.x - a.x) != (c.x - b.x) || (b.y - a.y) != (c.y - b.y);
    };
    if (!chain.closed) {
        path.start = at(p.front());
        for (std::size_t j = 1; j + 1 < n; ++j)
            if (turns(j))
                path.segments.push_back(PathSegment::line(at(p[j])));
        path.segments.push_back(PathSegment::line(at(p.back())));
        return path;
    }
    std::size_t first = 0;
    while (first < n && !turns(first))
        ++first;
    if (first == n)
        first = 0;
    path.start = at(p[first]);
    for (std::size_t k = 1; k < n; ++k)
        if (turns((first + k) % n))
            path.segments.push_back(PathSegment::line(at(p[(first + k) % n])));
    path.segments.push_back(PathSegment::line(path.start));
    return path;
}

// The outline of a chain of JPEG'd pixel art's blocks: each straight run of
// its steps is drawn as one line, moved by the mean of its steps' shifts
// (`shifts`, along each step's normal, from boundary_chain_points), and two
// runs meet where their lines cross, in a square corner. An open chain runs
// between its placed ends (the first and last of `points`).
ScenePath squared_outline(const BoundaryChain& chain, const std::vector<Point>& points,
                          const std::vector<double>& shifts)
{
    const std::vector<GridPoint>& p = chain.points;
    if (p.size() < 2 || points.size() < 2)
        return block_outline(chain);
    const std::size_t steps = p.size() - 1;
    struct Run {
        int dx, dy;
        double at; // y of a run across, x of a run down, moved by its steps' mean shift
    };
    std::vector<Run> runs;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < steps; ++j) {
        const int dx = p[j + 1].x - p[j].x, dy = p[j + 1].y - p[j].y;
        sum += j < shifts.size() ? shifts[j] : 0.0;
        ++count;
        const bool last = j + 1 == steps || p[j + 2].x - p[j + 1].x != dx || p[j + 2].y - p[j + 1].y != dy;
        if (!last)
            continue;
        const double e = sum / double(count);
        runs.push_back({dx, dy, dy == 0 ? double(p[j].y) + e * double(dx) : double(p[j].x) - e * double(dy)});
        sum = 0.0, count = 0;
    }
    const auto corner = [](const Run& a, const Run& b) {
        return a.dy == 0 ? Point{b.at, a.at} : Point{a.at, b.at};
    };
    ScenePath path;
    if (chain.closed) {
        if (runs.size() > 1 && runs.front().dx == runs.back().dx && runs.front().dy == runs.back().dy) {
            runs.front().at = (runs.front().at + runs.back().at) / 2.0;
            runs.pop_back();
        }
        if (runs.size() < 4)
            return block_outline(chain);
        path.start = corner(runs.back(), runs.front());
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
            path.segments.push_back(PathSegment::line(corner(runs[i], runs[i + 1])));
        path.segments.push_back(PathSegment::line(path.start));
        return path;
    }
    path.start = points.front();
    for (std::size_t i = 0; i + 1 < runs.size(); ++i)
        path.segments.push_back(PathSegment::line(corner(runs[i], runs[i + 1])));
    path.segments.push_back(PathSegment::line(points.back()));
    return path;
}

// The pixels left and right of the step from (x, y) by (dx, dy), y pointing down.
struct StepSides {
    std::int64_t lx, ly, rx, ry;
};

StepSides step_sides(std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy)
{
    if (dx == 1)
        return {x, y - 1, x, y};
    if (dx == -1)
        return {x - 1, y, x - 1, y - 1};
    if (dy == 1)
        return {x, y, x - 1, y};
    return {x - 1, y - 1, x, y - 1};
}

// The regions left and right of a chain, read off its first step (a chain
// parts the same two regions all along); none where a side lies off the
// picture.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parted_regions(const RegionMap& seg, const BoundaryChain& chain)
{
    if (chain.points.size() < 2)
        return std::nullopt;
    const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
    const GridPoint a = chain.points[0], b = chain.points[1];
    const auto [lx, ly, rx, ry] = step_sides(a.x, a.y, b.x - a.x, b.y - a.y);
    if (lx < 0 || ly < 0 || rx < 0 || ry < 0 || lx >= w || rx >= w || ly >= h || ry >= h)
        return std::nullopt;
    return std::pair{seg.labels[std::size_t(ly * w + lx)], seg.labels[std::size_t(ry * w + rx)]};
}

// Whether a chain parts a region flagged in `marks` (see lone_marks) from what
// is around it: a chain parts the same two regions all along, so its first
// step names them.
bool beside_mark(const BoundaryChain& chain, const RegionMap& seg, std::span<const std::uint8_t> marks)
{
    if (marks.empty() || chain.points.size() < 2)
        return false;
    const GridPoint a = chain.points[0], b = chain.points[1];
    const auto [lx, ly, rx, ry] = step_sides(a.x, a.y, b.x - a.x, b.y - a.y);
    const auto mark_at = [&](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x >= std::int64_t(seg.width) || y >= std::int64_t(seg.height))
            return false;
        const std::uint32_t region = seg.labels[std::size_t(y) * seg.width + std::size_t(x)];
        return region < marks.size() && marks[region];
    };
    return mark_at(lx, ly) || mark_at(rx, ry);
}

// A dot of small text is a ring of a few pixel sides, and the polyline
// through their midpoints cuts every corner of it: a one-pixel dot keeps
// half its area, and a dot of a light shade drawn that small hardly shows.
// The fitted ring of so few points is rounder than that polygon, and how
// much rounder depends on the fit, so it is the fitted path that is spread
// from the ring's centre until the dot holds the ink the picture has there:
// the cover of its own colour over the colour around it, summed over its
// pixels and those beside them (the shift of each side toward the blend
// already holds it along a side, not at a corner). A dot that holds as much
// keeps its path, and so does one beside a removed colour, which the
// picture's pixels are no blend with. Without the placement between pixels,
// every point stays a side's midpoint. The spread goes as far as the
// pixels whose ink it counts and no further: a dot of one faint pixel is
// placed far inside it (each side moves in by half of what the pixel misses)
// and needs a spread of two or three to hold its ink again, where a fixed
// limit of one and a half drew it at half its ink or less.
constexpr std::size_t kDotRingSides = 8;
constexpr int kDotCurveSamples = 8; // points weighed along each curve of a dot
constexpr double kDotClearCover = 0.1; // of a pixel beside a dot, most that still reads as clear ground
constexpr double kDotLeastContrast = 30.0; // of the dot's colour against the ground's, to weigh its pixels by
// Of a ground pixel beside both the dot and another mark (the row between
// an i's dot and its stem), the share of its ink counted as the dot's.
constexpr double kDotSharedCover = 0.7;

struct DotInk {
    Point centre;
    double held;       // px of the dot's full colour
    Point low, high;   // the box of the pixels counted
    Point darkest;     // the centre of the dot's pixels of most cover
    Point weighted;    // the centre of the counted ink
    std::vector<double> cover; // of each pixel in the box, row by row
    bool clear = true;         // the box holds no ink but the dot's counted pixels'
};

std::optional<DotInk> dot_ink(const BoundaryChain& chain, const RgbRaster& image, const RegionMap& seg,
                              std::span<const std::uint8_t> removed, std::span<const Point> points)
{
    const std::size_t n = points.size();
    if (!chain.closed || n < 4 || n > kDotRingSides || chain.points.size() != n + 1)
        return std::nullopt;
    const std::int64_t w = image.width, h = image.height;
    // The pixels on either side of the first step: the dot is the smaller region.
    const GridPoint a = chain.points[0], b = chain.points[1];
    const auto [lx, ly, rx, ry] = step_sides(a.x, a.y, b.x - a.x, b.y - a.y);
    const auto inside = [&](std::int64_t x, std::int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
    if (!inside(lx, ly) || !inside(rx, ry))
        return std::nullopt;
    std::uint32_t dot = seg.labels[std::size_t(ly * w + lx)], around = seg.labels[std::size_t(ry * w + rx)];
    if (seg.region_sizes[around] < seg.region_sizes[dot])
        std::swap(dot, around);
    if (removed[seg.region_colour_index[dot]] || removed[seg.region_colour_index[around]])
        return std::nullopt;
    const auto colour = [&](std::uint32_t region) {
        const auto& c = seg.palette[seg.region_colour_index[region]].rgb;
        return std::array<double, 3>{double(c[0]), double(c[1]), double(c[2])};
    };
    const std::array<double, 3> ink = colour(dot), ground = colour(around);
    double contrast = 0.0;
    for (std::size_t k = 0; k < 3; ++k)
        contrast += (ink[k] - ground[k]) * (ink[k] - ground[k]);
    if (contrast <= kDotLeastContrast * kDotLeastContrast)
        return std::nullopt;
    std::int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (const GridPoint& g : chain.points) {
        x0 = std::min<std::int64_t>(x0, g.x), y0 = std::min<std::int64_t>(y0, g.y);
        x1 = std::max<std::int64_t>(x1, g.x), y1 = std::max<std::int64_t>(y1, g.y);
    }
    // A pixel beside the dot counts only amid the ground: the outer rim of
    // a letter around a counter is a blend with what lies beyond the letter.
    const auto amid_ground = [&](std::int64_t x, std::int64_t y) {
        for (std::int64_t ny = y - 1; ny <= y + 1; ++ny)
            for (std::int64_t nx = x - 1; nx <= x + 1; ++nx)
                if (inside(nx, ny)) {
                    const std::uint32_t l = seg.labels[std::size_t(ny * w + nx)];
                    if (l != dot && l != around)
                        return false;
                }
        return seg.labels[std::size_t(y * w + x)] == around;
    };
    // A ground pixel beside the dot and beside another mark holds the blur of
    // both: the row between a small i's dot and its stem often holds a third
    // of the dot. Left out, the dot was grown to the ink of its other rows
    // about them alone and drawn as a flat sliver off its place, its middle
    // white; such a pixel counts for a share of its ink.
    const auto beside_dot = [&](std::int64_t x, std::int64_t y) {
        const auto of_dot = [&](std::int64_t nx, std::int64_t ny) {
            return inside(nx, ny) && seg.labels[std::size_t(ny * w + nx)] == dot;
        };
        return of_dot(x - 1, y) || of_dot(x + 1, y) || of_dot(x, y - 1) || of_dot(x, y + 1);
    };
    // A pixel of the dot is often no exact blend of the dot's colour with the
    // ground's: that colour is the palette's, standing for several shades,
    // and a JPEG keeps colour at half the resolution. Weighed along the
    // colour from the ground to the dot's, a one-pixel dot of a coloured ink
    // counted under half of the ink it shows and rendered too light to be
    // seen. Its cover is read from its lightness, where the two colours
    // differ enough in it.
    const auto luma = [](const std::array<double, 3>& v) { return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]; };
    const double luma_step = luma(ink) - luma(ground);
    const bool by_luma = std::fabs(luma_step) >= kDotLeastContrast;
    double held = 0.0;
    // The pixels counted: the dot's box and one more on every side, within the picture.
    const std::int64_t bx = std::max<std::int64_t>(x0 - 1, 0), by = std::max<std::int64_t>(y0 - 1, 0);
    const std::int64_t ex = std::min<std::int64_t>(x1 + 1, w), ey = std::min<std::int64_t>(y1 + 1, h);
    const std::int64_t bw = ex - bx;
    std::vector<double> covers(std::size_t(bw * (ey - by)), 0.0);
    double most = -1.0;
    Point darkest{0.0, 0.0}, weighted{0.0, 0.0};
    int darkest_count = 0;
    bool clear = true;
    for (std::int64_t y = by; y < ey; ++y)
        for (std::int64_t x = bx; x < ex; ++x) {
            const std::size_t p = std::size_t(y * w + x);
            const std::uint8_t* c = image.data.data() + 3 * p;
            double cover = 0.0;
            if (by_luma) {
                cover = (luma({double(c[0]), double(c[1]), double(c[2])}) - luma(ground)) / luma_step;
            } else {
                for (std::size_t k = 0; k < 3; ++k)
                    cover += (double(c[k]) - ground[k]) * (ink[k] - ground[k]);
                cover /= contrast;
            }
            cover = std::clamp(cover, 0.0, 1.0);
            if (seg.labels[p] != dot && !amid_ground(x, y)) {
                // Left out of the count, or counted in part, it is read as
                // clear ground: so it must be, of the ground's region and
                // showing none of the ink.
                clear = clear && seg.labels[p] == around && cover <= kDotClearCover;
                if (seg.labels[p] != around || !beside_dot(x, y))
                    continue;
                cover *= kDotSharedCover;
            }
            held += cover;
            weighted.x += cover * (double(x) + 0.5), weighted.y += cover * (double(y) + 0.5);
            covers[std::size_t((y - by) * bw + (x - bx))] = cover;
            if (seg.labels[p] != dot)
                continue;
            if (cover > most + 1e-9) {
                most = cover, darkest = {0.0, 0.0}, darkest_count = 0;
            }
            if (cover > most - 1e-9) {
                darkest.x += double(x) + 0.5, darkest.y += double(y) + 0.5;
                ++darkest_count;
            }
        }
    Point centre{0.0, 0.0};
    for (const Point& p : points) {
        centre.x += p.x / double(n);
        centre.y += p.y / double(n);
    }
    if (darkest_count == 0)
        darkest = centre;
    else
        darkest = {darkest.x / darkest_count, darkest.y / darkest_count};
    weighted = held > 0.0 ? Point{weighted.x / held, weighted.y / held} : centre;
    return DotInk{centre, held, {double(bx), double(by)}, {double(ex), double(ey)}, darkest, weighted, std::move(covers),
                  clear};
}

// The area a closed path of lines and cubics encloses, either way round.
double path_area(const ScenePath& path)
{
    const auto cross = [](Point a, Point b) { return a.x * b.y - a.y * b.x; };
    double twice = 0.0;
    Point from = path.start;
    for (const PathSegment& s : path.segments) {
        const Point to = s.end();
        if (s.is_cubic()) {
            const Point c1 = s.as_cubic().control1, c2 = s.as_cubic().control2;
            twice += 0.6 * cross(from, c1) + 0.3 * cross(from, c2) + 0.1 * cross(from, to) + 0.3 * cross(c1, c2) +
                     0.3 * cross(c1, to) + 0.6 * cross(c2, to);
        } else {
            twice += cross(from, to);
        }
        from = to;
    }
    return std::abs(twice) / 2.0;
}

// A dot's path as a polyline, its curves taken at `per_curve` points each.
std::vector<Point> dot_outline(const ScenePath& path, int per_curve = kDotCurveSamples)
{
    std::vector<Point> poly{path.start};
    Point from = path.start;
    for (const PathSegment& s : path.segments) {
        if (s.is_cubic()) {
            const CubicSegment c = s.as_cubic();
            for (int k = 1; k < per_curve; ++k) {
                const double t = double(k) / per_curve, u = 1.0 - t;
                const double a = u * u * u, b = 3.0 * u * u * t, d = 3.0 * u * t * t, e = t * t * t;
                poly.push_back({a * from.x + b * c.control1.x + d * c.control2.x + e * c.end.x,
                                a * from.y + b * c.control1.y + d * c.control2.y + e * c.end.y});
            }
        }
        from = s.end();
        poly.push_back(from);
    }
    return poly;
}

// A dot's path drawn as lines through points of its curves, a few to a
// curve. A dot's curves span a pixel or less, and a renderer flattens a
// curve that short to little more than its chord: a one-pixel dot drawn on
// screen as a square of four such curves showed nine tenths of its area and
// of the ink it was grown to hold. As lines its area is the same however it
// is drawn, and it stays within a hundredth of a pixel of its curves.
constexpr int kDotLinesPerCurve = 4;

void dot_as_lines(ScenePath& path)
{
    const std::vector<Point> poly = dot_outline(path, kDotLinesPerCurve);
    PathSegments lines;
    for (std::size_t i = 1; i < poly.size(); ++i)
        lines.push_back(PathSegment::line(poly[i]));
    path.segments = std::move(lines);
}

// How far an outline of `area` is spread from `about` to hold the dot's
// ink, at least 1 and no further than the pixels whose ink it counts.
double dot_spread(const DotInk& dot, const std::vector<Point>& outline, double area, Point about)
{
    double room = std::numeric_limits<double>::infinity();
    const auto axis = [&](double v, double c, double lo, double hi) {
        if (v > c + 1e-9)
            room = std::min(room, (hi - c) / (v - c));
        else if (v < c - 1e-9)
            room = std::min(room, (c - lo) / (c - v));
    };
    for (const Point& p : outline) {
        axis(p.x, about.x, dot.low.x, dot.high.x);
        axis(p.y, about.y, dot.low.y, dot.high.y);
    }
    return std::max(1.0, std::min(std::sqrt(dot.held / area), room));
}

// Every point of the path, control points too, passed through `move`.
template <class Move> void move_path_points(ScenePath& path, Move&& move)
{
    move(path.start);
    for (PathSegment& s : path.segments) {
        if (s.is_cubic()) {
            CubicSegment c = s.as_cubic();
            move(c.control1);
            move(c.control2);
            move(c.end);
            s = PathSegment::cubic(c.control1, c.control2, c.end);
        } else {
            Point e = s.end();
            move(e);
            s = PathSegment::line(e);
        }
    }
}

// Every point of the path, control points too, moved `spread` times as far from `about`.
void spread_path(ScenePath& path, Point about, double spread)
{
    move_path_points(path, [&](Point& p) {
        p = {about.x + (p.x - about.x) * spread, about.y + (p.y - about.y) * spread};
    });
}

// The path, control points too, moved by `by`.
ScenePath moved_path(const ScenePath& original, Point by)
{
    ScenePath path = original;
    move_path_points(path, [&](Point& p) { p = {p.x + by.x, p.y + by.y}; });
    return path;
}

// The dot's path spread from `about` until it holds the dot's ink, within
// the pixels whose ink it counts, its curves weighed at a few points each.
ScenePath grown_dot(const DotInk& dot, const ScenePath& original, double area, Point about)
{
    ScenePath path = original;
    spread_path(path, about, dot_spread(dot, dot_outline(path), area, about));
    return path;
}

// The summed square of how far the path's cover of each pixel of the dot's
// box, from 8 x 8 samples, is from the cover the picture has there. A
// sample's winding number counts only the edges that cross its row, so
// those are found once a row.
double cover_error(const DotInk& dot, const ScenePath& path)
{
    const std::vector<Point> poly = dot_outline(path);
    const std::int64_t bw = std::int64_t(dot.high.x - dot.low.x), bh = std::int64_t(dot.high.y - dot.low.y);
    if (bw <= 0 || bh <= 0)
        return 0.0;
    constexpr int kSub = 8;
    std::vector<int> hits(std::size_t(bw * bh), 0);
    std::vector<std::pair<Point, Point>> crossing;
    for (std::int64_t y = 0; y < bh; ++y)
        for (int sy = 0; sy < kSub; ++sy) {
            const double py = dot.low.y + double(y) + (sy + 0.5) / kSub;
            crossing.clear();
            for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
                const Point a = poly[i], b = poly[i + 1];
                if ((a.y <= py && b.y > py) || (a.y > py && b.y <= py))
                    crossing.emplace_back(a, b);
            }
            if (crossing.empty())
                continue;
            for (std::int64_t x = 0; x < bw; ++x)
                for (int sx = 0; sx < kSub; ++sx) {
                    const double px = dot.low.x + double(x) + (sx + 0.5) / kSub;
                    int wn = 0;
                    for (const auto& [a, b] : crossing) {
                        const double cr = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
                        if (a.y <= py) {
                            if (cr > 0)
                                ++wn;
                        } else if (cr < 0) {
                            --wn;
                        }
                    }
                    hits[std::size_t(y * bw + x)] += wn != 0;
                }
        }
    double err = 0.0;
    for (std::int64_t y = 0; y < bh; ++y)
        for (std::int64_t x = 0; x < bw; ++x) {
            const double d = double(hits[std::size_t(y * bw + x)]) / (kSub * kSub) - dot.cover[std::size_t(y * bw + x)];
            err += d * d;
        }
    return err;
}

// A dot grows to the ink it holds about a point on the line through its
// centre and its darkest pixel: at the centre, or up to as far beyond it
// away from that pixel, so the area it gains goes to that pixel's side. Of
// those the one whose cover of each pixel it counts is nearest the picture's
// is kept. Spread evenly from its centre, a dot whose ink lies mostly in one
// of its pixels gave that pixel less than its share, and a dot the fit drew
// a little off that pixel stayed too light to be seen there.
void keep_dot_ink(const DotInk& dot, const BoundaryChain& chain, ScenePath& path)
{
    const double area = path_area(path);
    if (area <= 0.0 || dot.held <= area)
        return;
    const auto about = [&](double beyond) {
        return Point{dot.centre.x - beyond * (dot.darkest.x - dot.centre.x),
                     dot.centre.y - beyond * (dot.darkest.y - dot.centre.y)};
    };
    ScenePath best = grown_dot(dot, path, area, about(0.0));
    double least = cover_error(dot, best);
    for (const double beyond : {0.25, 0.5, 0.75, 1.0}) {
        ScenePath grown = grown_dot(dot, path, area, about(beyond));
        const double error = cover_error(dot, grown);
        if (error < least - 1e-9)
            least = error, best = std::move(grown);
    }
    // A dot whose region is the pixel or two that passed for its colour may
    // lie a good part of a pixel off the middle of its ink: it is also tried
    // grown there.
    const ScenePath moved = moved_path(path, {dot.weighted.x - dot.centre.x, dot.weighted.y - dot.centre.y});
    if (ScenePath grown = grown_dot(dot, moved, area, dot.weighted); cover_error(dot, grown) < least - 1e-9)
        least = cover_error(dot, grown), best = std::move(grown);
    // A dot of whole pixels of its ink amid clear ground is its pixels'
    // outline: any rounder ring of the same ink left the darkest pixel a
    // tenth short and spilt the rest into the ground beside it, and a one-
    // pixel dot of a pale ink, drawn at 200 for a pixel of 190, was lost.
    ScenePath pixels;
    pixels.start = {double(chain.points[0].x), double(chain.points[0].y)};
    for (std::size_t i = 1; i < chain.points.size(); ++i)
        pixels.segments.push_back(PathSegment::line({double(chain.points[i].x), double(chain.points[i].y)}));
    if (dot.clear && cover_error(dot, pixels) < least - 1e-9)
        best = std::move(pixels);
    path = std::move(best);
}

} // namespace

namespace {

// Calls visit(left, right, chain) for every chain between two regions. A chain
// parts the same two regions all along, so its first step names them: a walk
// over the chains, not over every pixel of the picture.
template <class Visit>
void each_parted_pair(const RegionMap& seg, const TopologyResult& topology, Visit&& visit)
{
    for (const BoundaryChain& chain : topology.chains)
        if (const auto parted = parted_regions(seg, chain); parted && parted->first != parted->second)
            visit(parted->first, parted->second, chain);
}

// Two colours beside a mark are one ground to it when they lie nearer each
// other than this share of the mark's own contrast with the nearer of them:
// a panel a few shades off the page, with a word on it or across its edge.
// A dark panel a word crosses is as far from the page as the word is from
// the panel, and a rim between two colours lies between them: neither is a
// mark on one ground.
constexpr float kOneGroundShare = 0.25f;

// Per region: the first colour seen beside it, and whether another was.
// With `relative` set, one more colour near enough the first, against the
// region's own contrast with them (see kOneGroundShare), counts as the same
// ground.
struct ColourBeside {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    const RegionMap& seg;
    std::vector<std::uint32_t> colour, second;
    std::vector<std::uint8_t> mixed;
    bool relative = false;
    std::vector<Lab> labs; // of the palette, from its sRGB
    explicit ColourBeside(const RegionMap& map, bool one_ground = false)
        : seg(map), colour(map.region_sizes.size(), kNone), second(map.region_sizes.size(), kNone),
          mixed(map.region_sizes.size(), 0), relative(one_ground)
    {
        if (relative)
            for (const PaletteColour& p : map.palette)
                labs.push_back(srgb_to_lab(float(p.rgb[0]), float(p.rgb[1]), float(p.rgb[2])));
    }
    bool one_ground(std::uint32_t region, std::uint32_t a, std::uint32_t b) const
    {
        const Lab& own = labs[seg.region_colour_index[region]];
        const float apart = lab_distance(labs[a], labs[b]);
        const float contrast = std::min(lab_distance(own, labs[a]), lab_distance(own, labs[b]));
        return apart <= kOneGroundShare * kOneGroundShare * contrast;
    }
    void note(std::uint32_t region, std::uint32_t other)
    {
        const std::uint32_t c = seg.region_colour_index[other];
        if (colour[region] == kNone)
            colour[region] = c;
        else if (colour[region] != c && second[region] != c) {
            if (second[region] == kNone && relative && one_ground(region, c, colour[region]))
                second[region] = c;
            else
                mixed[region] = 1;
        }
    }
    // Whether one colour, and only one (or two that are one ground to it), lies beside the region.
    bool alone(std::size_t region) const { return colour[region] != kNone && !mixed[region]; }
};

} // namespace

std::vector<std::uint8_t> lone_marks(const RegionMap& segmentation, const TopologyResult& topology,
                                     std::uint64_t most)
{
    if (most == 0)
        most = kSliverMarkSize;
    // A letter on a tint a few shades off the page, or across its edge, is
    // as much a lone mark as on the page: it was drawn as broad shapes are,
    // thinner and lighter than the picture shows it.
    ColourBeside beside(segmentation, true);
    each_parted_pair(segmentation, topology, [&](std::uint32_t left, std::uint32_t right, const BoundaryChain&) {
        beside.note(left, right);
        beside.note(right, left);
    });
    const std::size_t regions = segmentation.region_sizes.size();
    std::vector<std::uint8_t> marks(regions, 0);
    for (std::size_t r = 0; r < regions; ++r)
        marks[r] = segmentation.region_sizes[r] <= most && beside.alone(r);
    return marks;
}

namespace {

// A letter a few pixels over kLetterSize (a bold letter of 20 px, one of
// its tied pixels given to it) was fitted as a broad shape: its ends' and
// corners' ink no longer shared, a curve let off its points by the broad
// tolerance, and a notch two pixels wide between its foot and the next
// was bridged, the word's bottom row drawn half a pixel light. A lone
// region whose strokes are as thin as a small letter's (twice its area
// over its outline's length) is a letter up to kThinLetterSize pixels.
constexpr std::uint64_t kThinLetterSize = 4 * kLetterSize;
constexpr double kThinLetterStroke = 3.0; // px

void add_thin_letters(const RegionMap& seg, const TopologyResult& topology, std::vector<std::uint8_t>& letters)
{
    const std::vector<std::uint8_t> lone = lone_marks(seg, topology, kThinLetterSize);
    for (std::size_t r = 0; r < letters.size() && r < topology.region_rings.size(); ++r) {
        if (letters[r] || !lone[r])
            continue;
        const RegionRings& rings = topology.region_rings[r];
        double outline = 0.0;
        const auto add = [&](const Ring& ring) {
            for (const EdgeRef& ref : ring.refs)
                outline += double(std::max<std::size_t>(topology.chains[ref.edge].points.size(), 1) - 1);
        };
        if (rings.outer)
            add(*rings.outer);
        for (const Ring& ring : rings.others)
            add(ring);
        letters[r] = outline > 0.0 && 2.0 * double(seg.region_sizes[r]) / outline <= kThinLetterStroke;
    }
}

// A letter's region lying along one straight line, thin across it and long
// along it, is a rule or a hatch line rather than a letter: its pixels'
// spread across the line is at most that of a bar kStraightStrokeWidth
// wide, along it at least that of one kStraightStrokeLength long. The
// longest stroke of small text, the stem of a 14 px capital, is under half
// that length.
constexpr double kStraightStrokeWidth = 3.5;   // px
constexpr double kStraightStrokeLength = 24.0; // px

void mark_straight_strokes(const RegionMap& seg, std::vector<std::uint8_t>& letters, std::uint64_t threads)
{
    // Only letters are weighed: a picture with none needs no walk, and the
    // walk's bands keep sums of few regions. Sums of whole coordinates are
    // exact, so however the rows are split each region's moments are the same.
    std::vector<std::uint32_t> slot(letters.size(), kNoRegion);
    std::size_t candidates = 0;
    for (std::size_t r = 0; r < letters.size(); ++r)
        if (letters[r])
            slot[r] = std::uint32_t(candidates++);
    if (candidates == 0)
        return;
    struct Sums {
        std::uint64_t n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    };
    const std::size_t w = seg.width, h = seg.height;
    const std::size_t bands = row_bands(threads, h);
    std::vector<std::vector<Sums>> band_sums(bands, std::vector<Sums>(candidates));
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<Sums>& sums = band_sums[band];
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t r = seg.labels[y * w + x];
                if (r >= slot.size() || slot[r] == kNoRegion)
                    continue;
                Sums& a = sums[slot[r]];
                a.n += 1, a.x += x, a.y += y, a.xx += x * x, a.yy += y * y, a.xy += x * y;
            }
    });
    struct Moments {
        double n = 0.0, x = 0.0, y = 0.0, xx = 0.0, yy = 0.0, xy = 0.0;
    };
    std::vector<Moments> m(letters.size());
    for (std::size_t r = 0; r < letters.size(); ++r) {
        if (slot[r] == kNoRegion)
            continue;
        Sums t;
        for (const std::vector<Sums>& sums : band_sums) {
            const Sums& o = sums[slot[r]];
            t.n += o.n, t.x += o.x, t.y += o.y, t.xx += o.xx, t.yy += o.yy, t.xy += o.xy;
        }
        m[r] = Moments{double(t.n), double(t.x), double(t.y), double(t.xx), double(t.yy), double(t.xy)};
    }
    for (std::size_t r = 0; r < letters.size(); ++r) {
        const Moments& a = m[r];
        if (!letters[r] || a.n < kStraightStrokeLength)
            continue;
        const double mx = a.x / a.n, my = a.y / a.n;
        const double vxx = a.xx / a.n - mx * mx, vyy = a.yy / a.n - my * my, vxy = a.xy / a.n - mx * my;
        const double mean = (vxx + vyy) / 2.0, spread = std::sqrt((vxx - vyy) * (vxx - vyy) / 4.0 + vxy * vxy);
        // A bar's second moment across its width w is w * w / 12.
        if (12.0 * (mean - spread) <= kStraightStrokeWidth * kStraightStrokeWidth &&
            12.0 * (mean + spread) >= kStraightStrokeLength * kStraightStrokeLength)
            letters[r] = kStraightLetter;
    }
}

} // namespace

namespace {

// A small mark whose core is this much darker than its colour, as a share of
// the way from its ground to that colour, is drawn too pale: see
// ink_of_pale_marks. A thin letter's darkest column often lies little more
// than a tenth past the mean of its blends (at 1.15 such letters kept their
// pale mean, the ink they may take weighed against it there anyway); a
// JPEG's grain darkens a flat block's darkest pixel by a few hundredths
// (at 1.05 JPEG'd pixel art's blocks took darker inks than their pixels).
constexpr double kPaleMarkCore = 1.1;
// How far (RGB) a mark's colour and its core may lie off the blend from its
// ground to an ink it may take, and how far along that blend the core must
// lie. A core well short of the ink leaves every pixel of the mark a light
// blend of it, drawn as a sliver thinner than the fit places: a faint
// slanted line in an icon's shading, given a far darker palette colour,
// was drawn darker than it is and in that colour's hue. One past the ink is
// no blend of it.
constexpr double kInkBlendDistance = 14.0;
constexpr double kInkCoreLeast = 0.8, kInkCoreMost = 1.25;
// More colours than a page of text takes: a photograph's shades. Its small
// regions are grain, whose darker pixels are no ink, and weighing each of its
// thousands of shades for each of them took a second. A JPEG'd page dense
// with words in several inks takes 140 to 280 colours, past what the window
// lets a user ask for; taken for a photograph, its i-dots and stops kept the
// greyed shade of their strokes.
constexpr std::size_t kPhotoPaletteColours = 512;
// How many pale marks of one colour on one ground must agree on a core no
// palette colour is near before it is added as their ink: a few letters'
// cores are no shade the picture was drawn in.
constexpr std::size_t kAgreeingCores = 10;
// The most pixels across and down of a mark judged as a dot: an i-dot or a
// stop of 12-20 px text with its rims. Letters beside shades of other inks
// are left as they were: weighed on their farthest pixel, several took a
// darker ink and clean artwork's small shapes were drawn further off.
constexpr std::int32_t kDotMarkSide = 4;

// Where `v` lies along the blend from `from` to `to` (0 at `from`, 1 at
// `to`), and how far (squared RGB) it lies off that blend at `t`.
double place_on_blend(const std::array<double, 3>& v, const std::array<double, 3>& from,
                      const std::array<double, 3>& to)
{
    double t = 0.0, span = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        t += (v[k] - from[k]) * (to[k] - from[k]);
        span += (to[k] - from[k]) * (to[k] - from[k]);
    }
    return span > 0.0 ? t / span : 0.0;
}

double off_blend_sq(const std::array<double, 3>& v, const std::array<double, 3>& from,
                    const std::array<double, 3>& to, double t)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = v[k] - (from[k] + t * (to[k] - from[k]));
        sum += d * d;
    }
    return sum;
}

// The box of a small region's pixels, grown from its chains' corners.
struct CornerBox {
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = std::numeric_limits<std::int64_t>::max();
    std::int64_t x1 = -1, y1 = -1;
    void take(const BoundaryChain& chain)
    {
        for (const GridPoint& g : chain.points) {
            x0 = std::min<std::int64_t>(x0, g.x), y0 = std::min<std::int64_t>(y0, g.y);
            x1 = std::max<std::int64_t>(x1, g.x), y1 = std::max<std::int64_t>(y1, g.y);
        }
    }
    // visit(x, y, p) for each pixel of region `r` in the box, row by row.
    template <class Visit>
    void each_pixel(const RegionMap& seg, std::uint32_t r, Visit&& visit) const
    {
        const auto w = std::int64_t(seg.width);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x)
                if (const auto p = std::size_t(y * w + x); seg.labels[p] == r)
                    visit(x, y, p);
    }
};

// The colours along a small region's outline, by the length each shares
// (into `shared`), and its ground: the colour along more than half of it.
std::optional<std::uint32_t> ground_along_most(std::span<const std::pair<std::uint32_t, std::size_t>> touching,
                                               std::map<std::uint32_t, std::size_t>& shared)
{
    std::size_t outline = 0;
    for (const auto& [c, n] : touching) {
        shared[c] += n;
        outline += n;
    }
    const auto most = std::ranges::max_element(shared, {}, [](const auto& e) { return e.second; });
    if (most == shared.end() || 2 * most->second <= outline)
        return std::nullopt;
    return most->first;
}

// Each small region's box, from its chains' corners, and the colours beside
// it with the length of outline each shares.
struct SmallOutlines {
    std::vector<CornerBox> boxes;
    std::vector<std::vector<std::pair<std::uint32_t, std::size_t>>> touching;

    explicit SmallOutlines(const RegionMap& seg) : boxes(seg.region_sizes.size()), touching(seg.region_sizes.size()) {}

    // Of the regions of at most `most` pixels; `note(region, other)` for
    // each neighbour along a chain. Whether there are any.
    template <class Note>
    bool find(const RegionMap& seg, const TopologyResult& topology, std::uint64_t most, Note&& note)
    {
        bool any = false;
        each_parted_pair(seg, topology, [&](std::uint32_t left, std::uint32_t right, const BoundaryChain& chain) {
            for (const auto& [region, other] : {std::pair{left, right}, std::pair{right, left}}) {
                if (seg.region_sizes[region] > most)
                    continue;
                note(region, other);
                touching[region].emplace_back(seg.region_colour_index[other], chain.points.size());
                any = true;
                boxes[region].take(chain);
            }
        });
        return any;
    }
};

// Whether the pixel at (x, y) has all four neighbours in its own region.
bool inner_pixel(const RegionMap& seg, std::int64_t x, std::int64_t y)
{
    const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
    const std::uint32_t r = seg.labels[std::size_t(y * w + x)];
    bool inner = true;
    for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
        const std::int64_t nx = x + ox, ny = y + oy;
        inner = inner && nx >= 0 && ny >= 0 && nx < w && ny < h && seg.labels[std::size_t(ny * w + nx)] == r;
    }
    return inner;
}

// Where along the blend from `ground` to `ink` a mark's pixel `v` is drawn:
// an inner pixel whole in the ink, one on a side as its nearest blend.
double mark_pixel_place(const std::array<double, 3>& v, const std::array<double, 3>& ground,
                        const std::array<double, 3>& ink, bool inner)
{
    return inner ? 1.0 : std::clamp(place_on_blend(v, ground, ink), 0.0, 1.0);
}

// Adds to `miss` how far off a mark's pixel `v` is drawn in `ink` on
// `ground`. A side is placed within the fit's tolerance of its cover, so a
// pixel on it may miss by that much of the ink's contrast besides.
void add_mark_pixel_miss(double& miss, const std::array<double, 3>& v, const std::array<double, 3>& ground,
                         const std::array<double, 3>& ink, bool inner)
{
    miss += off_blend_sq(v, ground, ink, mark_pixel_place(v, ground, ink, inner));
    if (!inner)
        miss += kLetterTolerance * kLetterTolerance * off_blend_sq(ink, ground, ink, 0.0);
}

// How finely the share of its colour a JPEG took from a dot is stepped.
constexpr std::int32_t kDotSmearSteps = 4;

std::array<double, 3> rgb_at(const RgbRaster& image, std::size_t p)
{
    const std::uint8_t* c = image.data.data() + 3 * p;
    return {double(c[0]), double(c[1]), double(c[2])};
}

// How far off `ink` draws dot `r`'s pixels, weighed as the pale-mark step
// weighs a mark's inks: an inner pixel whole, one on a side as its nearest
// blend with the ground, placed within the fit's tolerance.
double dot_miss(const RegionMap& seg, const RgbRaster& image, const CornerBox& box, std::uint32_t r,
                const std::array<double, 3>& ground, const std::array<double, 3>& ink)
{
    double sum = 0.0;
    box.each_pixel(seg, r, [&](std::int64_t x, std::int64_t y, std::size_t p) {
        add_mark_pixel_miss(sum, rgb_at(image, p), ground, ink, inner_pixel(seg, x, y));
    });
    return sum;
}

// A JPEG keeps each pixel's lightness but averages its colour over a
// block, so a dot of a pixel or two shows its ink's lightness in the
// ground's hue: a green i-dot on cream came out a grey pixel, nearer a
// dark grey ink's blend than its green letters'. The ink is weighed with
// its colour (off its lightness) moved some way, alike for the whole dot,
// towards the ground's, and its least miss taken.
double dot_miss_of_smeared_ink(const RegionMap& seg, const RgbRaster& image, const CornerBox& box, std::uint32_t r,
                               const std::array<double, 3>& ground, const std::array<double, 3>& ink)
{
    const double li = luma_of(ink), lg = luma_of(ground);
    double least = dot_miss(seg, image, box, r, ground, ink);
    for (std::int32_t step = 1; step <= kDotSmearSteps; ++step) {
        const double s = double(step) / double(kDotSmearSteps);
        std::array<double, 3> smeared{};
        for (std::size_t k = 0; k < 3; ++k)
            smeared[k] = std::clamp(ink[k] - s * ((ink[k] - li) - (ground[k] - lg)), 0.0, 255.0);
        least = std::min(least, dot_miss(seg, image, box, r, ground, smeared));
    }
    return least;
}

// How far along the blend from `ground` to `ink` dot `r`'s farthest pixel lies.
double dot_core(const RegionMap& seg, const RgbRaster& image, const CornerBox& box, std::uint32_t r,
                const std::array<double, 3>& ground, const std::array<double, 3>& ink)
{
    double most = 0.0;
    box.each_pixel(seg, r, [&](std::int64_t, std::int64_t, std::size_t p) {
        most = std::max(most, place_on_blend(rgb_at(image, p), ground, ink));
    });
    return most;
}

} // namespace

void ink_of_pale_marks(RegionMap& seg, const RgbRaster& image, const TopologyResult& topology,
                       std::span<const std::uint8_t> removed, bool new_inks)
{
    if (seg.palette.size() > kPhotoPaletteColours)
        return;
    // The ground of each small region: the one colour beside it.
    const std::size_t regions = seg.region_sizes.size();
    // A tint a few shades off the page, or the page split into two near
    // shades, is one ground to a letter on or across it.
    ColourBeside beside(seg, true);
    SmallOutlines outlines(seg);
    if (!outlines.find(seg, topology, kLetterSize, [&](std::uint32_t region, std::uint32_t other) { beside.note(region, other); }))
        return;
    const std::vector<CornerBox>& boxes = outlines.boxes;
    const auto& touching = outlines.touching;
    using Rgb = std::array<double, 3>;
    const auto rgb_of = [](const std::uint8_t* c) { return Rgb{double(c[0]), double(c[1]), double(c[2])}; };
    const auto palette_rgb = [&](std::uint32_t c) { return rgb_of(seg.palette[c].rgb.data()); };
    // A letter's anti-aliased rim, split off as regions of a blend of its
    // colour with its ground, lies beside it as well as the ground: such a
    // letter was no lone mark and kept its pale colour. Its ground is the
    // colour along most of its outline when every other colour beside it
    // lies on that blend, short of both ends. A dot's colour may be no
    // blend of its ink at all (its few pixels, none of them flat, took a
    // shade from some other ink's rims), and the pieces of it split off, or
    // a letter of its ink it touches, lie instead on the blend from the
    // ground to its farthest pixel from it, as far as that ink: a grey i-dot
    // given a blue blend kept that blend, drawn as a bluish smudge.
    const auto farthest = [&](std::uint32_t r, const Rgb& ground) {
        double most = 0.0;
        std::optional<Rgb> far;
        boxes[r].each_pixel(seg, r, [&](std::int64_t, std::int64_t, std::size_t p) {
            const Rgb v = rgb_of(image.data.data() + 3 * p);
            if (const double d = off_blend_sq(v, ground, ground, 0.0); d > most)
                most = d, far = v;
        });
        return far;
    };
    for (std::uint32_t r = 0; r < regions; ++r) {
        if (!beside.mixed[r])
            continue;
        std::map<std::uint32_t, std::size_t> shared;
        const std::optional<std::uint32_t> ground = ground_along_most(touching[r], shared);
        if (!ground)
            continue;
        const Rgb g = palette_rgb(*ground), own = palette_rgb(seg.region_colour_index[r]);
        const auto blends_to = [&](const Rgb& end, double most) {
            return std::ranges::all_of(shared, [&](const auto& e) {
                if (e.first == *ground)
                    return true;
                const Rgb v = palette_rgb(e.first);
                const double t = place_on_blend(v, g, end);
                return t > 0.0 && t < most && off_blend_sq(v, g, end, t) <= kInkBlendDistance * kInkBlendDistance;
            });
        };
        bool rims = blends_to(own, 1.0);
        if (!rims && boxes[r].x1 - boxes[r].x0 <= kDotMarkSide && boxes[r].y1 - boxes[r].y0 <= kDotMarkSide)
            if (const std::optional<Rgb> far = farthest(r, g))
                rims = blends_to(*far, kInkCoreMost);
        if (rims) {
            beside.colour[r] = *ground;
            beside.mixed[r] = 0;
        }
    }
    // The pixels of the small regions are read within their boxes, unless
    // the boxes together cover more than the picture (a photo's specks).
    std::vector<std::uint32_t> listed;
    std::uint64_t boxed = 0;
    for (std::uint32_t r = 0; r < regions; ++r)
        if (beside.alone(r) && boxes[r].x1 > boxes[r].x0) {
            listed.push_back(r);
            boxed += std::uint64_t(boxes[r].x1 - boxes[r].x0) * std::uint64_t(boxes[r].y1 - boxes[r].y0);
        }
    // Calls visit(r, p) on every pixel p of each listed region r for which keep(r) holds.
    const auto each_pixel = [&](auto&& keep, auto&& visit) {
        if (boxed > seg.labels.size()) {
            for (std::size_t p = 0; p < seg.labels.size(); ++p) {
                const std::uint32_t r = seg.labels[p];
                if (boxes[r].x1 > boxes[r].x0 && beside.alone(r) && keep(r))
                    visit(r, p);
            }
            return;
        }
        for (const std::uint32_t r : listed) {
            if (!keep(r))
                continue;
            boxes[r].each_pixel(seg, r, [&](std::int64_t, std::int64_t, std::size_t p) { visit(r, p); });
        }
    };
    const auto is_removed = [&](std::uint32_t c) { return c < removed.size() && removed[c]; };
    const auto small = [&](std::uint32_t r) {
        return seg.region_sizes[r] <= kLetterSize && beside.alone(r);
    };
    // The darkest pixel of each: the one most of the way from its ground to
    // and past its colour.
    std::vector<double> core(regions, -1.0);
    std::vector<std::size_t> core_pixel(regions, 0);
    each_pixel([&](std::uint32_t) { return true; }, [&](std::uint32_t r, std::size_t p) {
        const double t = place_on_blend(rgb_of(image.data.data() + 3 * p), palette_rgb(beside.colour[r]),
                                        palette_rgb(seg.region_colour_index[r]));
        if (t > core[r])
            core[r] = t, core_pixel[r] = p;
    });
    // A mark whose colour lies off the blend from its ground to its own core
    // fell into another ink's cluster: the pale letters of two inks close in
    // hue shared one, drawn between both, and a grey word's took a tinted
    // word's. Such a stray mark is judged by its core, which lies as far
    // from the ground as its colour at least.
    std::vector<std::uint8_t> stray(regions, 0);
    for (std::uint32_t r = 0; r < regions; ++r) {
        if (core[r] < 0.0 || !small(r))
            continue;
        const Rgb ground = palette_rgb(beside.colour[r]), colour = palette_rgb(seg.region_colour_index[r]);
        const Rgb dark = rgb_of(image.data.data() + 3 * core_pixel[r]);
        const double t = place_on_blend(colour, ground, dark);
        stray[r] = t > 0.0 && t <= 1.0 && off_blend_sq(colour, ground, dark, t) > kInkBlendDistance * kInkBlendDistance;
    }
    const auto pale_mark = [&](std::uint32_t r) {
        const std::uint32_t c = seg.region_colour_index[r], g = beside.colour[r];
        return (core[r] >= kPaleMarkCore || stray[r]) && small(r) && !is_removed(c) && !is_removed(g);
    };
    // Whether palette colour k is an ink region r may take: its colour (but
    // a stray mark's) and its core both blends of k with its ground.
    const auto takes = [&](std::uint32_t r, const Rgb& ink) {
        const Rgb ground = palette_rgb(beside.colour[r]), colour = palette_rgb(seg.region_colour_index[r]);
        const Rgb dark = rgb_of(image.data.data() + 3 * core_pixel[r]);
        const double tc = place_on_blend(colour, ground, ink), td = place_on_blend(dark, ground, ink);
        return (stray[r] || (tc > 0.0 && tc < 1.0 &&
                             off_blend_sq(colour, ground, ink, tc) <= kInkBlendDistance * kInkBlendDistance)) &&
               td >= kInkCoreLeast && td <= kInkCoreMost &&
               off_blend_sq(dark, ground, ink, td) <= kInkBlendDistance * kInkBlendDistance;
    };
    const auto other_ink = [&](std::uint32_t r, std::uint32_t k) {
        return k != seg.region_colour_index[r] && k != beside.colour[r] && !is_removed(k) && takes(r, palette_rgb(k));
    };
    // A pale ink's small letters are mostly blends of it with their ground,
    // so the palette took their mean and may hold no colour near their
    // cores: in any of its colours they were drawn paler than the picture
    // shows them. Where many such marks of one colour on one ground agree on
    // a darker core of that colour, the core is an ink of its own, which
    // each of them may take below.
    const std::size_t palette_before = seg.palette.size();
    if (new_inks) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> lacking;
        for (std::uint32_t r = 0; r < regions; ++r) {
            if (!pale_mark(r))
                continue;
            bool found = false;
            for (std::uint32_t k = 0; k < seg.palette.size() && !found; ++k)
                found = other_ink(r, k);
            if (!found)
                lacking[{seg.region_colour_index[r], beside.colour[r]}].push_back(r);
        }
        for (const auto& [pair, marks] : lacking) {
            if (marks.size() < kAgreeingCores || seg.palette.size() > std::numeric_limits<std::uint16_t>::max())
                continue;
            // The median core, channel by channel: grain and a few cores
            // short of the ink move it little.
            Rgb ink{};
            std::vector<double> channel(marks.size());
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t i = 0; i < marks.size(); ++i)
                    channel[i] = double(image.data[3 * core_pixel[marks[i]] + k]);
                std::nth_element(channel.begin(), channel.begin() + std::ptrdiff_t(marks.size() / 2), channel.end());
                ink[k] = std::round(channel[marks.size() / 2]);
            }
            // Stray marks' cores are of another hue than their colour.
            const Rgb colour = palette_rgb(pair.first), ground = palette_rgb(pair.second);
            const double t = place_on_blend(ink, ground, colour);
            const auto strays = std::ranges::count_if(marks, [&](std::uint32_t r) { return stray[r] != 0; });
            if (2 * std::size_t(strays) <= marks.size() &&
                (t < kPaleMarkCore || off_blend_sq(ink, ground, colour, t) > kInkBlendDistance * kInkBlendDistance))
                continue;
            std::size_t agreeing = 0;
            for (const std::uint32_t r : marks)
                agreeing += takes(r, ink);
            if (agreeing < kAgreeingCores)
                continue;
            PaletteColour added;
            added.rgb = {std::uint8_t(ink[0]), std::uint8_t(ink[1]), std::uint8_t(ink[2])};
            added.lab = srgb_to_lab(float(ink[0]), float(ink[1]), float(ink[2]));
            seg.palette.push_back(added);
        }
    }
    // The inks each pale mark may take: its own colour first, then the
    // palette colours its colour and its core are blends of with its ground.
    std::vector<std::uint32_t> first(regions + 1, 0);
    std::vector<std::uint32_t> inks;
    for (std::uint32_t r = 0; r < regions; ++r) {
        first[r] = std::uint32_t(inks.size());
        if (!pale_mark(r))
            continue;
        const std::size_t own = inks.size();
        inks.push_back(seg.region_colour_index[r]);
        for (std::uint32_t k = 0; k < seg.palette.size(); ++k)
            if (other_ink(r, k))
                inks.push_back(k);
        if (inks.size() == own + 1)
            inks.pop_back();
    }
    first[regions] = std::uint32_t(inks.size());
    if (inks.empty())
        return;
    // How far off each ink draws the mark: its sides are placed by the
    // cover of each pixel, so a pixel on them is drawn as its blend of the
    // ground and the ink (the whole ink where the pixel is darker); an inner
    // pixel (all four neighbours its own) is drawn whole in the ink. A side
    // is placed within the fit's tolerance of its cover, and by that much of
    // the ink's contrast with the ground a pixel on it may miss: a darker
    // ink draws a thin mark thinner, where that miss weighs more, so a core
    // of one pixel a shade darker than its colour is no reason to draw a
    // whole letter in a far darker ink.
    std::vector<double> error(inks.size(), 0.0);
    each_pixel([&](std::uint32_t r) { return first[r] != first[r + 1]; }, [&](std::uint32_t r, std::size_t p) {
        const bool inner = inner_pixel(seg, std::int64_t(p % seg.width), std::int64_t(p / seg.width));
        const Rgb v = rgb_of(image.data.data() + 3 * p), ground = palette_rgb(beside.colour[r]);
        for (std::uint32_t i = first[r]; i < first[r + 1]; ++i)
            add_mark_pixel_miss(error[i], v, ground, palette_rgb(inks[i]), inner);
    });
    for (std::uint32_t r = 0; r < regions; ++r) {
        if (first[r] == first[r + 1])
            continue;
        std::uint32_t best = first[r];
        for (std::uint32_t i = first[r] + 1; i < first[r + 1]; ++i)
            if (error[i] < error[best])
                best = i;
        if (inks[best] >= palette_before) {
            seg.palette[seg.region_colour_index[r]].pixel_count -= seg.region_sizes[r];
            seg.palette[inks[best]].pixel_count += seg.region_sizes[r];
        }
        seg.region_colour_index[r] = std::uint16_t(inks[best]);
    }
}

// How far about a dot (at most kDotMarkSide pixels across and down) the
// letters of its word are looked for: an i's stem, a colon's other dot and
// the letter before a stop lie within a few pixels of it.
constexpr std::int32_t kDotLetterReach = 4;
// How far (RGB) a JPEG's halo about a dot lies at most off the blend of the
// dot's colour with the ground: its colour is the mean of pixels the JPEG
// shifted in hue, further off than a crisp letter's rims.
constexpr double kDotHaloDistance = 42.0;

// Whether v lies between `ground` and `ink` within a halo's distance of their blend.
bool on_halo_blend(const std::array<double, 3>& v, const std::array<double, 3>& ground, const std::array<double, 3>& ink)
{
    const double t = place_on_blend(v, ground, ink);
    return t > 0.0 && t < 1.0 && off_blend_sq(v, ground, ink, t) <= kDotHaloDistance * kDotHaloDistance;
}
void inks_of_dots_beside_letters(RegionMap& seg, const RgbRaster& image, const TopologyResult& topology,
                                 std::span<const std::uint8_t> removed)
{
    if (seg.palette.size() > kPhotoPaletteColours || image.data.size() != 3 * seg.labels.size())
        return;
    const std::size_t regions = seg.region_sizes.size();
    constexpr auto kDotMost = std::uint64_t(kDotMarkSide) * std::uint64_t(kDotMarkSide);
    SmallOutlines outlines(seg);
    if (!outlines.find(seg, topology, kDotMost, [](std::uint32_t, std::uint32_t) {}))
        return;
    const std::vector<CornerBox>& boxes = outlines.boxes;
    const auto& touching = outlines.touching;
    using Rgb = std::array<double, 3>;
    const auto rgb_of = [](const std::uint8_t* c) { return Rgb{double(c[0]), double(c[1]), double(c[2])}; };
    const auto palette_rgb = [&](std::uint32_t c) { return rgb_of(seg.palette[c].rgb.data()); };
    const auto is_removed = [&](std::uint32_t c) { return c < removed.size() && removed[c]; };
    const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
    const auto miss = [&](std::uint32_t r, const Rgb& ground, const Rgb& ink) {
        return dot_miss(seg, image, boxes[r], r, ground, ink);
    };
    std::vector<std::pair<std::uint32_t, std::size_t>> tally;
    for (std::uint32_t r = 0; r < regions; ++r) {
        const CornerBox& box = boxes[r];
        if (box.x1 <= box.x0 || box.x1 - box.x0 > kDotMarkSide || box.y1 - box.y0 > kDotMarkSide)
            continue;
        // Its ground is the colour along most of its outline. A JPEG's halo
        // about a dot, split off as a blend of its ink with the ground, may
        // lie along as much of it as the ground does: then the ground is the
        // colour along the most of it, so long as every other colour beside
        // it lies on the blend to the letters' ink (below).
        std::map<std::uint32_t, std::size_t> shared;
        const std::optional<std::uint32_t> along_most = ground_along_most(touching[r], shared);
        if (shared.empty())
            continue;
        const bool amid_halo = !along_most.has_value();
        const std::uint32_t g =
            along_most ? *along_most
                       : std::ranges::max_element(shared, {}, [](const auto& e) { return e.second; })->first;
        const std::uint32_t own = seg.region_colour_index[r];
        if (is_removed(g) || is_removed(own))
            continue;
        // The colour of the letters about it: the one most of their pixels
        // within reach hold, of regions larger than the dot and no larger
        // than a letter (a panel or the page is no letter).
        tally.clear();
        const std::int64_t x0 = std::max<std::int64_t>(0, box.x0 - kDotLetterReach);
        const std::int64_t x1 = std::min<std::int64_t>(w, box.x1 + kDotLetterReach);
        const std::int64_t y0 = std::max<std::int64_t>(0, box.y0 - kDotLetterReach);
        const std::int64_t y1 = std::min<std::int64_t>(h, box.y1 + kDotLetterReach);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x) {
                const std::uint32_t q = seg.labels[std::size_t(y * w + x)];
                const std::uint32_t k = seg.region_colour_index[q];
                if (q == r || k == g || k == own || is_removed(k) || seg.region_sizes[q] <= seg.region_sizes[r] ||
                    seg.region_sizes[q] > kThinLetterSize)
                    continue;
                const auto at = std::ranges::find(tally, k, [](const auto& e) { return e.first; });
                if (at == tally.end())
                    tally.emplace_back(k, 1);
                else
                    ++at->second;
            }
        auto letters = std::ranges::max_element(tally, {}, [](const auto& e) { return e.second; });
        if (letters == tally.end())
            continue;
        const Rgb ground = palette_rgb(g);
        const auto blend_of = [&](std::uint32_t c, const Rgb& ink) {
            return on_halo_blend(palette_rgb(c), ground, ink);
        };
        // Small letters' halo may hold as many of the pixels about a dot as
        // their cores do: a dot beside the halo is of the ink the halo is a
        // blend of, the one held most.
        if (shared.contains(letters->first)) {
            auto core = tally.end();
            for (auto e = tally.begin(); e != tally.end(); ++e)
                if (!shared.contains(e->first) && blend_of(letters->first, palette_rgb(e->first)) &&
                    (core == tally.end() || e->second > core->second))
                    core = e;
            if (core != tally.end())
                letters = core;
        }
        // A piece of a letter, beside a region of the letters' colour, is
        // drawn by its side as that letter's edge is, not as a dot of its own.
        if (shared.contains(letters->first))
            continue;
        if (amid_halo && !std::ranges::all_of(shared, [&](const auto& e) {
                return e.first == g || blend_of(e.first, palette_rgb(letters->first));
            }))
            continue;
        // A dot whose colour is a blend of that ink with the ground takes
        // it only where a pixel of it shows the ink, as a pale mark's core
        // must: drawn in the ink it is placed thinner by its sides. One with
        // a pixel well past the ink is of a darker ink: a crisp grey i-dot
        // given the black beside a grey word's stems came out lighter.
        const Rgb ink = palette_rgb(letters->first), colour = palette_rgb(own);
        const double far = dot_core(seg, image, box, r, ground, ink);
        if (far > kInkCoreMost ||
            (far < kInkCoreLeast && off_blend_sq(colour, ground, ink, place_on_blend(colour, ground, ink)) <=
                                         kInkBlendDistance * kInkBlendDistance))
            continue;
        // A dot stands on its ground with at most its own rims, lighter
        // blends than it, beside it: a faint piece of a JPEG's halo under a
        // letter, beside the letter's darker rim, was drawn as a bold blob
        // of the letter's ink.
        if (std::ranges::any_of(shared, [&](const auto& e) {
                return e.first != g && place_on_blend(palette_rgb(e.first), ground, ink) > far;
            }))
            continue;
        if (dot_miss_of_smeared_ink(seg, image, box, r, ground, ink) >= miss(r, ground, colour))
            continue;
        seg.palette[own].pixel_count -= seg.region_sizes[r];
        seg.palette[letters->first].pixel_count += seg.region_sizes[r];
        seg.region_colour_index[r] = std::uint16_t(letters->first);
    }
}

namespace {

// A colour's channels as levels.
template <class Channels>
std::array<double, 3> as_rgb(const Channels& c)
{
    return {double(c[0]), double(c[1]), double(c[2])};
}

// Summed channel distance of a colour, clamped to range, from an ink.
template <class Channels>
double l1_from_ink(const std::array<std::uint8_t, 3>& ink, const Channels& a)
{
    double sum = 0.0;
    for (std::size_t j = 0; j < 3; ++j)
        sum += std::abs(std::clamp(double(a[j]), 0.0, 255.0) - double(ink[j]));
    return sum;
}

// A light word's letters on a darker ground took a colour short of their
// ink: the mean of the line pixels after smoothing, which pulls thin strokes
// towards the ground (yellow serif words on dark green were drawn olive), or,
// in a JPEG, which keeps each pixel's lightness but halves its colour, the
// ground's hue smeared into the strokes. Any blend of ink and ground, and the
// smear, which moves colour about but keeps its sum, hold the ink's chroma
// off the ground per step of lightness off it: over a box about a letter
// that holds only it, its rims and its ground, the sums tell it, however
// much of the ink each pixel holds. A dark word on a lighter ground is
// smeared the same way: a JPEG'd blue word on white was drawn in a paler,
// greyer blue, the page's white spread through its strokes.
constexpr std::int64_t kSmearReach = 3;    // px about a letter's box: past the smear of a chroma sample
constexpr double kSmearLumaStep = 60.0;    // luma: an ink off its ground, at least
constexpr double kSmearGrain = 16.0;       // luma: a letter's farthest pixels from its ground lie this near its farthest
constexpr double kSmearGamut = 24.0;       // levels: an ink out of range by more kept too much of its ground's chroma
constexpr double kSmearMoved = 24.0;       // summed RGB levels: an ink this far from the colour is another
constexpr double kSmearSame = 12.0;        // and a palette colour this near the ink is that ink
constexpr std::size_t kSmearedLetters = 3; // letters of one colour on one ground that tell the ink, at least
constexpr double kSmearAgreeing = 2.0 / 3.0; // of those, the share whose own ink lies within kSmearMoved of it

struct Ycc {
    double y = 0.0, cb = 0.0, cr = 0.0;
};

Ycc ycc_of(const std::uint8_t* c)
{
    const double r = c[0], g = c[1], b = c[2];
    return {0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b,
            0.5 * r - 0.418688 * g - 0.081312 * b};
}

std::array<double, 3> rgb_of_ycc(const Ycc& c)
{
    return {c.y + 1.402 * c.cr, c.y - 0.344136 * c.cb - 0.714136 * c.cr, c.y + 1.772 * c.cb};
}

// The colour of `c`'s lightness nearest its hue that lies in range: its
// chroma cut back towards grey until no channel passes black or white.
std::array<double, 3> ink_in_range(const Ycc& c)
{
    const double y = std::clamp(c.y, 0.0, 255.0);
    const std::array<double, 3> full = rgb_of_ycc({y, c.cb, c.cr});
    double keep = 1.0;
    for (const double v : full) {
        const double d = v - y;
        if (v > 255.0)
            keep = std::min(keep, (255.0 - y) / d);
        else if (v < 0.0)
            keep = std::min(keep, y / -d);
    }
    return rgb_of_ycc({y, keep * c.cb, keep * c.cr});
}

double median_of(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The ink the letters of one colour on one ground tell, for dots.
struct WordInk {
    std::uint32_t ground = 0;
    std::array<std::uint8_t, 3> ink{};
};

// Small regions (letters) on a ground far darker or far lighter than them,
// with only shades between the two beside them, take per colour and ground the ink that their
// boxes' chroma and lightness sums tell where their letters agree on it and
// it lies far from their colour: a palette colour within reach of it, or a
// new one, where it draws their pixels nearer the picture, or else each
// letter whose own pixels it draws nearer. Letters of a colour `removed`
// flags, or on one, keep their colour. Into `words`, per colour and
// ground, the ink their dots may take (told off the ground's own colour).
void inks_of_smeared_letters(RegionMap& seg, const RgbRaster& image, const TopologyResult& topology,
                                   std::span<const std::uint8_t> removed, std::vector<WordInk>& words)
{
    if (seg.palette.size() > kPhotoPaletteColours || image.data.size() != 3 * seg.labels.size())
        return;
    const std::size_t regions = seg.region_sizes.size();
    // The colours beside each small region.
    std::vector<std::vector<std::uint32_t>> beside(regions);
    // Of those, the colours of regions larger than a letter.
    std::vector<std::vector<std::uint32_t>> broad_beside(regions);
    std::vector<CornerBox> boxes(regions);
    each_parted_pair(seg, topology, [&](std::uint32_t left, std::uint32_t right, const BoundaryChain& chain) {
        for (const auto& [region, other] : {std::pair{left, right}, std::pair{right, left}}) {
            if (seg.region_sizes[region] > kThinLetterSize)
                continue;
            const std::uint32_t c = seg.region_colour_index[other];
            if (std::ranges::find(beside[region], c) == beside[region].end())
                beside[region].push_back(c);
            if (seg.region_sizes[other] > kThinLetterSize && std::ranges::find(broad_beside[region], c) == broad_beside[region].end())
                broad_beside[region].push_back(c);
            boxes[region].take(chain);
        }
    });
    const auto is_removed = [&](std::uint32_t c) { return c < removed.size() && removed[c]; };
    const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
    // What each letter's box tells, per colour and ground.
    struct Letter {
        Ycc ground;           // on the box's rim, where grain has moved it
        double farthest = 0.0; // luma of the letter's pixels farthest from its ground
        double cb = 0.0, cr = 0.0; // chroma off the ground per step of lightness
        double whole_cb = 0.0, whole_cr = 0.0; // the same off the ground's palette colour
    };
    struct Letters {
        double sign = 1.0; // -1 for dark letters on a lighter ground
        std::vector<std::uint32_t> regions;
        std::vector<Letter> told;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, Letters> pairs;
    std::vector<double> own;
    const auto luma = [&](std::uint32_t c) { return ycc_of(seg.palette[c].rgb.data()).y; };
    for (std::uint32_t r = 0; r < regions; ++r) {
        const CornerBox& box = boxes[r];
        if (box.x1 <= box.x0 || seg.region_sizes[r] > kThinLetterSize || beside[r].empty())
            continue;
        // Its ground is the darkest colour beside a light letter, the
        // lightest beside a dark one; any other is a rim shade between the
        // two, a blend of them too. `sign` turns a dark letter's lumas into
        // a light one's.
        const std::uint32_t k = seg.region_colour_index[r];
        const double sign = luma(k) >= luma(*std::ranges::min_element(beside[r], {}, luma)) + kSmearLumaStep ? 1.0 : -1.0;
        const auto signed_luma = [&](std::uint32_t c) { return sign * luma(c); };
        const std::uint32_t g = *std::ranges::min_element(beside[r], {}, signed_luma);
        const auto ground_or_rim = [&](std::uint32_t c) {
            return c == g || (signed_luma(c) > signed_luma(g) && signed_luma(c) < signed_luma(k) && !is_removed(c));
        };
        if (is_removed(k) || is_removed(g) || signed_luma(k) < signed_luma(g) + kSmearLumaStep ||
            !std::ranges::all_of(beside[r], ground_or_rim))
            continue;
        // A dark letter's ground is a shape larger than a letter: the dark
        // counter of a light letter (an e's eye on a blue panel) is no
        // letter on it, and took a colour of its own.
        if (sign < 0.0 && std::ranges::find(broad_beside[r], g) == broad_beside[r].end())
            continue;
        Letters& letters = pairs[{k, g}];
        letters.sign = sign;
        letters.regions.push_back(r);
        const std::int64_t x0 = std::max<std::int64_t>(0, box.x0 - kSmearReach), x1 = std::min(w, box.x1 + kSmearReach);
        const std::int64_t y0 = std::max<std::int64_t>(0, box.y0 - kSmearReach), y1 = std::min(h, box.y1 + kSmearReach);
        Ycc sum, rim;
        std::size_t in_box = 0, on_rim = 0;
        own.clear();
        bool clean = true;
        for (std::int64_t y = y0; y < y1 && clean; ++y)
            for (std::int64_t x = x0; x < x1; ++x) {
                const auto p = std::size_t(y * w + x);
                const std::uint32_t c = seg.region_colour_index[seg.labels[p]];
                if (c != k && !ground_or_rim(c)) {
                    clean = false;
                    break;
                }
                const Ycc v = ycc_of(image.data.data() + 3 * p);
                sum.y += v.y, sum.cb += v.cb, sum.cr += v.cr;
                ++in_box;
                if ((x == x0 || y == y0 || x + 1 == x1 || y + 1 == y1) && c == g) {
                    rim.y += v.y, rim.cb += v.cb, rim.cr += v.cr;
                    ++on_rim;
                }
                if (seg.labels[p] == r)
                    own.push_back(v.y);
            }
        if (!clean || on_rim == 0 || own.empty())
            continue;
        Letter told;
        told.ground = {rim.y / double(on_rim), rim.cb / double(on_rim), rim.cr / double(on_rim)};
        const double n = double(in_box), off = sum.y - n * told.ground.y;
        const double top = sign * *std::ranges::max_element(own, {}, [&](double y) { return sign * y; });
        double lit = 0.0;
        for (const double y : own)
            if (sign * y >= top - kSmearGrain) {
                told.farthest += y;
                ++lit;
            }
        told.farthest /= lit;
        if (sign * (told.farthest - told.ground.y) < kSmearLumaStep || sign * off <= 0.0)
            continue;
        told.cb = (sum.cb - n * told.ground.cb) / off;
        told.cr = (sum.cr - n * told.ground.cr) / off;
        const Ycc whole = ycc_of(seg.palette[g].rgb.data());
        told.whole_cb = (sum.cb - n * whole.cb) / off;
        told.whole_cr = (sum.cr - n * whole.cr) / off;
        letters.told.push_back(told);
    }
    using Rgb = std::array<double, 3>;
    // How far drawing the letters in `ink` on `ground` misses the picture
    // (summed squared levels): an inner pixel (its four neighbours its own)
    // drawn whole in the ink, one on a side as its nearest blend of the two.
    const auto letters_miss = [&](std::span<const std::uint32_t> letters, const Rgb& ground, const Rgb& ink) {
        double miss = 0.0;
        for (const std::uint32_t r : letters)
            boxes[r].each_pixel(seg, r, [&](std::int64_t x, std::int64_t y, std::size_t p) {
                const Rgb v = as_rgb(image.data.data() + 3 * p);
                const double t = mark_pixel_place(v, ground, ink, inner_pixel(seg, x, y));
                for (std::size_t j = 0; j < 3; ++j) {
                    const double d = v[j] - (ground[j] + t * (ink[j] - ground[j]));
                    miss += d * d;
                }
            });
        return miss;
    };
    for (auto& [pair, letters] : pairs) {
        const auto [k, g] = pair;
        const std::vector<Letter>& told = letters.told;
        if (told.size() < kSmearedLetters || seg.palette.size() >= std::numeric_limits<std::uint16_t>::max())
            continue;
        // A small letter's strokes hold no pixel of the whole ink, and a
        // JPEG's ringing moves some past it: the lightness is that of the
        // quarter of letters farthest from the ground. The rest are medians, which a letter
        // whose smear left its box moves little.
        const auto each = [&](auto&& of) {
            std::vector<double> v;
            for (const Letter& l : told)
                v.push_back(of(l));
            return v;
        };
        const Ycc ground{median_of(each([](const Letter& l) { return l.ground.y; })),
                         median_of(each([](const Letter& l) { return l.ground.cb; })),
                         median_of(each([](const Letter& l) { return l.ground.cr; }))};
        std::vector<double> farthest = each([](const Letter& l) { return l.farthest; });
        std::ranges::sort(farthest, {}, [&](double y) { return letters.sign * y; });
        const double step = std::clamp(farthest[farthest.size() * 3 / 4], 0.0, 255.0) - ground.y;
        // A JPEG spreads a light letter's want of the ground's chroma past
        // its box, so the box keeps some of the ground's hue: white on red
        // came out redder than any colour can be. Its lightness holds; the
        // hue is cut back into range.
        const auto ink_of = [&](double cb, double cr) {
            const Ycc ink{ground.y + step, ground.cb + cb * step, ground.cr + cr * step};
            const std::array<double, 3> rgb = rgb_of_ycc(ink);
            const double over = std::max(-*std::ranges::min_element(rgb), *std::ranges::max_element(rgb) - 255.0);
            return over <= kSmearGamut ? rgb : ink_in_range(ink);
        };
        const std::array<double, 3> rgb = ink_of(median_of(each([](const Letter& l) { return l.cb; })),
                                                 median_of(each([](const Letter& l) { return l.cr; })));
        PaletteColour found;
        for (std::size_t j = 0; j < 3; ++j)
            found.rgb[j] = std::uint8_t(std::lround(std::clamp(rgb[j], 0.0, 255.0)));
        const auto l1 = [&](const auto& a) { return l1_from_ink(found.rgb, a); };
        // Their dots' ink. In a line of letters a box's rim holds the smear
        // of its neighbours' chroma, so an ink told off the rim falls short
        // of its colour (a JPEG'd red word's came out brownish); off the
        // ground's own colour the sums keep it. The letters themselves are
        // weighed against the picture below, whose strokes the JPEG greyed.
        {
            WordInk word{g, {}};
            const std::array<double, 3> dot_rgb = ink_of(median_of(each([](const Letter& l) { return l.whole_cb; })),
                                                         median_of(each([](const Letter& l) { return l.whole_cr; })));
            for (std::size_t j = 0; j < 3; ++j)
                word.ink[j] = std::uint8_t(std::lround(std::clamp(dot_rgb[j], 0.0, 255.0)));
            const auto from_dots = [&](const auto& a) { return l1_from_ink(word.ink, a); };
            const auto agree = std::ranges::count_if(
                told, [&](const Letter& l) { return from_dots(ink_of(l.whole_cb, l.whole_cr)) <= kSmearMoved; });
            if (from_dots(seg.palette[k].rgb) > kSmearMoved && double(agree) >= kSmearAgreeing * double(told.size()))
                words.push_back(word);
        }
        // Letters of two inks that took one colour tell no one ink.
        const auto agreeing = std::ranges::count_if(told, [&](const Letter& l) { return l1(ink_of(l.cb, l.cr)) <= kSmearMoved; });
        if (l1(seg.palette[k].rgb) <= kSmearMoved || double(agreeing) < kSmearAgreeing * double(told.size()))
            continue;
        // A dark ink on the blend from the ground through the letters' colour
        // is weighed letter by letter where pale marks take their inks, by
        // how the fit places their sides: here it drew crisp letters on a
        // tint bolder than they are. Only a hue the smear moved off that
        // blend is told here.
        if (letters.sign < 0.0) {
            const Rgb from = as_rgb(seg.palette[g].rgb), to_k = as_rgb(seg.palette[k].rgb), at = as_rgb(found.rgb);
            if (off_blend_sq(at, from, to_k, place_on_blend(at, from, to_k)) <= kInkBlendDistance * kInkBlendDistance)
                continue;
        }
        // An ink the palette holds already (the page's white) is taken as it is.
        std::uint32_t to = std::uint32_t(seg.palette.size());
        for (std::uint32_t j = 0; j < seg.palette.size(); ++j)
            if (j != g && !is_removed(j) && l1(seg.palette[j].rgb) <= kSmearSame &&
                (to == seg.palette.size() || l1(seg.palette[j].rgb) < l1(seg.palette[to].rgb)))
                to = j;
        // Only where that draws the letters' pixels nearer the picture: a
        // letter whose JPEG'd pixels are nearer their tint than their ink
        // keeps the tint. Where the letters together are not, each whose own
        // pixels are takes it: the small letters of a word, whose strokes
        // hold no pixel of the whole ink, held back its larger ones, whose
        // inner pixels show it.
        const std::array<double, 3> now = to == seg.palette.size() ? as_rgb(found.rgb) : as_rgb(seg.palette[to].rgb);
        const std::array<double, 3> under = as_rgb(seg.palette[g].rgb), was = as_rgb(seg.palette[k].rgb);
        std::vector<std::uint32_t> taking;
        if (letters_miss(letters.regions, under, now) < letters_miss(letters.regions, under, was))
            taking = letters.regions;
        else
            for (const std::uint32_t r : letters.regions)
                if (letters_miss(std::span(&r, 1), under, now) < letters_miss(std::span(&r, 1), under, was))
                    taking.push_back(r);
        if (taking.empty())
            continue;
        if (to == seg.palette.size()) {
            found.lab = srgb_to_lab(float(found.rgb[0]), float(found.rgb[1]), float(found.rgb[2]));
            seg.palette.push_back(found);
        }
        for (const std::uint32_t r : taking) {
            seg.palette[k].pixel_count -= seg.region_sizes[r];
            seg.palette[to].pixel_count += seg.region_sizes[r];
            seg.region_colour_index[r] = std::uint16_t(to);
        }
    }
}

// How far (summed RGB levels) the ink a dot's own surroundings tell may lie
// from a word's: twice what letters of one ink may differ by, as the few
// pixels about a dot hold a JPEG's noise less evened out than a word's.
constexpr double kDotWindowMoved = 2.0 * kSmearMoved;

// A dot of small text (at most kDotMarkSide pixels across and down), alone
// on its ground (a shape larger than a letter; only its own lighter rims
// besides), takes the ink of letters on that ground that `words` holds
// nearest the one the sums about it (its letters within kDotLetterReach)
// tell, within kDotWindowMoved, where a pixel of it shows that ink and the
// ink, as a JPEG greys a dot, draws its pixels nearer than its colour. A
// JPEG'd red word on white was drawn in the brownish red of its greyed
// strokes, and its i-dots with it: no dot of the word showed red. The
// letters keep their colour, weighed against those greyed strokes; a dot
// of two or three pixels is the mark the eye finds missing. A word's
// greyed pixels spread over several colours, some holding another ink's
// letters as well (a navy word's and a black one's, both near black), so a
// dot takes, of the inks told on its ground, the one its own sums tell.
void inks_of_dots_of_smeared_words(RegionMap& seg, const RgbRaster& image, const TopologyResult& topology,
                                   std::span<const WordInk> words, std::span<const std::uint8_t> removed)
{
    if (words.empty())
        return;
    constexpr auto kDotMost = std::uint64_t(kDotMarkSide) * std::uint64_t(kDotMarkSide);
    SmallOutlines outlines(seg);
    // Of the colours beside each dot, those of shapes larger than a letter.
    std::vector<std::vector<std::uint32_t>> broad(seg.region_sizes.size());
    const bool any = outlines.find(seg, topology, kDotMost, [&](std::uint32_t r, std::uint32_t other) {
        const std::uint32_t c = seg.region_colour_index[other];
        if (seg.region_sizes[other] > kThinLetterSize && std::ranges::find(broad[r], c) == broad[r].end())
            broad[r].push_back(c);
    });
    if (!any)
        return;
    using Rgb = std::array<double, 3>;
    const auto palette_rgb = [&](std::uint32_t c) { return as_rgb(seg.palette[c].rgb); };
    const auto is_removed = [&](std::uint32_t c) { return c < removed.size() && removed[c]; };
    constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> taken(words.size(), kNone); // each word ink's palette colour, once added
    for (std::uint32_t r = 0; r < seg.region_sizes.size(); ++r) {
        const CornerBox& box = outlines.boxes[r];
        if (box.x1 <= box.x0 || box.x1 - box.x0 > kDotMarkSide || box.y1 - box.y0 > kDotMarkSide)
            continue;
        std::map<std::uint32_t, std::size_t> shared;
        const std::optional<std::uint32_t> along_most = ground_along_most(outlines.touching[r], shared);
        if (!along_most)
            continue;
        const std::uint32_t g = *along_most, own = seg.region_colour_index[r];
        if (is_removed(g) || is_removed(own) || std::ranges::find(broad[r], g) == broad[r].end())
            continue;
        // The chroma off the ground per step of lightness about the dot.
        const Ycc under = ycc_of(seg.palette[g].rgb.data());
        Ycc about;
        const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
        for (std::int64_t y = std::max<std::int64_t>(0, box.y0 - kDotLetterReach),
                          y1 = std::min<std::int64_t>(h, box.y1 + kDotLetterReach);
             y < y1; ++y)
            for (std::int64_t x = std::max<std::int64_t>(0, box.x0 - kDotLetterReach),
                              x1 = std::min<std::int64_t>(w, box.x1 + kDotLetterReach);
                 x < x1; ++x) {
                const Ycc v = ycc_of(image.data.data() + 3 * std::size_t(y * w + x));
                about.y += v.y - under.y, about.cb += v.cb - under.cb, about.cr += v.cr - under.cr;
            }
        auto word = words.end();
        double nearest = kDotWindowMoved;
        for (auto t = words.begin(); t != words.end(); ++t) {
            const Ycc c = ycc_of(t->ink.data());
            const double step = c.y - under.y;
            if (t->ground != g || step * about.y <= 0.0)
                continue;
            const std::array<double, 3> told =
                rgb_of_ycc({c.y, under.cb + about.cb / about.y * step, under.cr + about.cr / about.y * step});
            const double off = l1_from_ink(t->ink, told);
            if (off < nearest)
                nearest = off, word = t;
        }
        if (word == words.end())
            continue;
        // A piece of a letter lies beside the letter's darker shades, and a
        // pale speck has no pixel of the ink.
        const Rgb ground = palette_rgb(g), colour = palette_rgb(own), ink = as_rgb(word->ink);
        if (std::ranges::any_of(shared, [&](const auto& e) {
                return e.first != g && place_on_blend(palette_rgb(e.first), ground, colour) > 0.5;
            }))
            continue;
        const double far = dot_core(seg, image, box, r, ground, ink);
        if (far < kInkCoreLeast || far > kInkCoreMost ||
            dot_miss_of_smeared_ink(seg, image, box, r, ground, ink) >= dot_miss(seg, image, box, r, ground, colour))
            continue;
        std::uint32_t& to = taken[std::size_t(word - words.begin())];
        if (to == kNone) {
            const auto same = std::ranges::find_if(seg.palette, [&](const PaletteColour& c) { return c.rgb == word->ink; });
            to = std::uint32_t(same - seg.palette.begin());
            if (same == seg.palette.end() || is_removed(to)) {
                if (seg.palette.size() >= std::numeric_limits<std::uint16_t>::max())
                    return;
                to = std::uint32_t(seg.palette.size());
                PaletteColour added;
                added.rgb = word->ink;
                added.lab = srgb_to_lab(float(added.rgb[0]), float(added.rgb[1]), float(added.rgb[2]));
                seg.palette.push_back(added);
            }
        }
        seg.palette[own].pixel_count -= seg.region_sizes[r];
        seg.palette[to].pixel_count += seg.region_sizes[r];
        seg.region_colour_index[r] = std::uint16_t(to);
    }
}

} // namespace

namespace {

constexpr double kCollapsedDotShare = 0.1; // of its pixels, the area under which a dot's fitted outline lies flat

// A chain drawn as lines along the pixel sides it runs on.
ScenePath along_pixel_sides(const BoundaryChain& chain)
{
    ScenePath sides{{}, {double(chain.points.front().x), double(chain.points.front().y)}};
    for (std::size_t i = 1; i < chain.points.size(); ++i)
        sides.segments.push_back(PathSegment::line({double(chain.points[i].x), double(chain.points[i].y)}));
    return sides;
}

// A ring's outline as its chains were fitted, each taken its way round,
// from its chain `first` on.
std::vector<Point> fitted_ring(const std::vector<EdgeRef>& refs, std::span<const ScenePath> paths,
                               std::size_t first = 0)
{
    std::vector<Point> outline;
    for (std::size_t k = 0; k < refs.size(); ++k) {
        const EdgeRef& ref = refs[(first + k) % refs.size()];
        std::vector<Point> fitted = dot_outline(paths[ref.edge]);
        if (!ref.forward)
            std::ranges::reverse(fitted);
        outline.insert(outline.end(), fitted.begin() + (outline.empty() ? 0 : 1), fitted.end());
    }
    return outline;
}

// Twice the area a closed outline encloses, signed by its way round.
double twice_area(std::span<const Point> outline)
{
    double twice = 0.0;
    for (std::size_t i = 0; i + 1 < outline.size(); ++i)
        twice += outline[i].x * outline[i + 1].y - outline[i + 1].x * outline[i].y;
    return twice;
}

} // namespace

// A JPEG'd dot of small text is often split from its ground by a halo, a
// region of its own that is a lighter blend of its ink with the ground along
// part of its outline. Its outline is then several chains, and no one of
// them is a dot's ring to be grown to the ink it holds: each side was placed
// as a letter's edge between the dot and what lies beside, and a dot of one
// or two faint pixels given its letters' ink was drawn as a sliver too thin
// to be seen. Its chains are spread alike from its centre until it holds the
// ink of its pixels and of the ground beside them, within those pixels, as
// a dot of one ring is. `paths` are the fitted chains.
void grow_dots_amid_halos(const RegionMap& seg, const RgbRaster& image, const TopologyResult& topology,
                          std::span<const std::uint8_t> removed, std::span<const std::uint16_t> colours_before,
                          std::vector<ScenePath>& paths)
{
    const auto colour = [&](std::uint32_t region) { return as_rgb(seg.palette[seg.region_colour_index[region]].rgb); };
    const auto is_removed = [&](std::uint32_t region) {
        const std::uint16_t c = seg.region_colour_index[region];
        return c < removed.size() && removed[c];
    };
    // Each chain is spread once, for the one dot it parts from its ground.
    std::vector<std::uint8_t> spread_chain(topology.chains.size(), 0);
    for (std::uint32_t r = 0; r < topology.region_rings.size() && r < seg.region_sizes.size(); ++r) {
        const RegionRings& rings = topology.region_rings[r];
        if (!rings.outer || !rings.others.empty() || rings.outer->refs.size() < 2 ||
            seg.region_sizes[r] > kDotRingSides / 2 || r >= colours_before.size() ||
            colours_before[r] == seg.region_colour_index[r])
            continue;
        const std::vector<EdgeRef>& refs = rings.outer->refs;
        // The region beyond each chain of the ring.
        std::vector<std::uint32_t> beyond;
        bool framed = true;
        for (const EdgeRef& ref : refs) {
            const auto parted = parted_regions(seg, topology.chains[ref.edge]);
            if (!parted || spread_chain[ref.edge]) {
                framed = false;
                break;
            }
            beyond.push_back(parted->first == r ? parted->second : parted->first);
        }
        if (!framed)
            continue;
        // The ground is the largest region beside; every other is a lighter
        // blend of the dot's colour with it.
        const auto ground_at =
            std::ranges::max_element(beyond, {}, [&](std::uint32_t q) { return seg.region_sizes[q]; });
        const std::uint32_t ground = *ground_at;
        const std::array<double, 3> ink = colour(r), under = colour(ground);
        if (is_removed(r) || is_removed(ground) || luma_of(under) - luma_of(ink) < kDotLeastContrast)
            continue;
        const bool amid_halo = std::ranges::all_of(beyond, [&](std::uint32_t q) {
            if (seg.region_colour_index[q] == seg.region_colour_index[ground])
                return true;
            return !is_removed(q) && on_halo_blend(colour(q), under, ink);
        });
        if (!amid_halo || std::ranges::all_of(beyond, [&](std::uint32_t q) { return q == ground; }))
            continue;
        // The ring's corners, from a chain along the ground, and its outline
        // as fitted, the same way round.
        const std::size_t first = std::size_t(ground_at - beyond.begin());
        BoundaryChain ring{{}, true};
        for (std::size_t k = 0; k < refs.size(); ++k) {
            const EdgeRef& ref = refs[(first + k) % refs.size()];
            std::vector<GridPoint> corners = topology.chains[ref.edge].points;
            if (!ref.forward)
                std::ranges::reverse(corners);
            ring.points.insert(ring.points.end(), corners.begin() + (ring.points.empty() ? 0 : 1), corners.end());
        }
        if (ring.points.size() < 5 || ring.points.size() > kDotRingSides + 1 ||
            ring.points.front() != ring.points.back())
            continue;
        std::vector<Point> middles;
        for (std::size_t i = 0; i + 1 < ring.points.size(); ++i) {
            const GridPoint a = ring.points[i], b = ring.points[i + 1];
            middles.push_back({(a.x + b.x) / 2.0, (a.y + b.y) / 2.0});
        }
        const std::optional<DotInk> dot = dot_ink(ring, image, seg, removed, middles);
        if (!dot)
            continue;
        const std::vector<Point> outline = fitted_ring(refs, paths, first);
        const double area = std::abs(twice_area(outline)) / 2.0;
        // A dot of a pixel or two whose chains the fit drew each as the
        // straight line between its ends lies flat along its diagonal: no
        // spread gives it area. Its chains run along its pixels' sides
        // instead, and it is spread or shrunk from there to its ink.
        if (area < kCollapsedDotShare * double(seg.region_sizes[r])) {
            const double pixels = double(seg.region_sizes[r]);
            if (dot->held <= 0.0)
                continue;
            for (const EdgeRef& ref : refs) {
                paths[ref.edge] = along_pixel_sides(topology.chains[ref.edge]);
                spread_chain[ref.edge] = 1;
            }
            std::vector<Point> square;
            for (const GridPoint& g : ring.points)
                square.push_back({double(g.x), double(g.y)});
            const double spread = dot->held < pixels ? std::sqrt(dot->held / pixels)
                                                     : dot_spread(*dot, square, pixels, dot->centre);
            for (const EdgeRef& ref : refs)
                spread_path(paths[ref.edge], dot->centre, spread);
            continue;
        }
        if (area <= 0.0 || dot->held <= area)
            continue;
        const Point about = dot->centre;
        const double spread = dot_spread(*dot, outline, area, about);
        if (spread <= 1.0)
            continue;
        for (const EdgeRef& ref : refs) {
            spread_path(paths[ref.edge], about, spread);
            spread_chain[ref.edge] = 1;
        }
    }
}

// A line under a pixel wide given its ink (see hairline_ink and
// fitted_hairline_ink) has its sides placed from its pixels one by one, and
// a slanted one's steps left it wider than its ink and darkness say. Its
// chains are moved toward its centre line, across it only, until it holds
// the darkness its pixels hold: where it lies alone on one ground, each
// chain once, about its outline's own middle line, or as one straight band
// where its outline is one chain along a straight line (see hairline_band).
// `hairlines` holds each such region's darkness below white, in levels over
// pixels.
constexpr double kHairlineLeastNarrowing = 0.5;

// A straight line's outline follows its pixels' corners, and narrowed about
// its middle it kept their staircase, a step's worth off the line it was
// drawn on at every step. Where the region's outline lies within a pixel of
// one straight line, it is drawn instead as a band of `area` on the centre
// line its pixels' darkness below the ground gives, between the ends that
// darkness gives (the outline's own, a pixel or so off them, where they
// differ more): nothing if another region's pixels darken that stretch, or
// its darkness does not lie along one line.
constexpr double kHairlineBandMostOff = 1.25;    // px, the outline from its centre line
constexpr double kHairlineBandReach = 1.5;       // px across, the pixels read
constexpr double kHairlineBandLeastLength = 6.0; // px
constexpr double kHairlineBandEndsSlack = 2.0;   // px, its length by its darkness from its outline's
// A renderer shades a line crossing from one row to the next unevenly,
// more at one crossing than the next, and the darkness's centre and spread
// placed a line a few degrees off level a few tenths of a pixel off along
// its length. Each end is fitted instead to the pixels about it as the
// band would cover them, within kHairlineBandFitAlong of where the
// darkness put it, where the line runs within kHairlineBandFitMostSlant of
// a row or a column: nearer a diagonal a pixel's shares across and along
// are far from its share of the band, and the darkness places it closer.
constexpr double kHairlineBandFitMostSlant = 15.0 * std::numbers::pi / 180.0;
constexpr double kHairlineBandFitAlong = 1.0;      // px
constexpr double kHairlineBandFitCoarseStep = 0.1; // px
constexpr double kHairlineBandFitStep = 0.0125;    // px
constexpr double kHairlineBandEndReach = 3.0;      // px along about an end, the pixels read for it
double square_share_below(double a, double b, double t);
std::optional<ScenePath> hairline_band(const RgbRaster& image, const RegionMap& seg, std::uint32_t r,
                                       std::uint32_t ground, std::span<const Point> outline, Point middle,
                                       double angle, double area, bool positive)
{
    const auto w = std::int64_t(image.width), h = std::int64_t(image.height);
    if (seg.labels.size() != std::size_t(w * h))
        return std::nullopt;
    double ux = std::cos(angle), uy = std::sin(angle);
    double x0 = outline[0].x, x1 = x0, y0 = outline[0].y, y1 = y0;
    for (const Point& p : outline)
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const auto luma = [](const std::uint8_t* c) { return (299.0 * c[0] + 587.0 * c[1] + 114.0 * c[2]) / 1000.0; };
    const double ground_luma = luma(seg.palette[seg.region_colour_index[ground]].rgb.data());
    // A line in pieces lies on beyond its outline's ends.
    double first = 0.0, last = 0.0;
    for (const Point& p : outline) {
        const double along = (p.x - middle.x) * ux + (p.y - middle.y) * uy;
        first = std::min(first, along), last = std::max(last, along);
    }
    double sum = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    std::vector<std::array<double, 3>> dark; // x, y, darkness
    for (std::int64_t y = std::max<std::int64_t>(0, std::int64_t(std::floor(y0)) - 2);
         y < std::min<std::int64_t>(h, std::int64_t(std::ceil(y1)) + 2); ++y) {
        // A slanted line's row crosses it in a few pixels: read those only.
        double from = std::floor(x0) - 2.0, to = std::ceil(x1) + 2.0;
        if (std::abs(uy) > 0.1) {
            const double on = middle.x + (double(y) + 0.5 - middle.y) * ux / uy;
            const double reach = kHairlineBandReach / std::abs(uy) + 1.0;
            from = std::max(from, std::floor(on - reach)), to = std::min(to, std::ceil(on + reach));
        }
        for (std::int64_t x = std::max<std::int64_t>(0, std::int64_t(from));
             x < std::min<std::int64_t>(w, std::int64_t(to)); ++x) {
            const double px = double(x) + 0.5, py = double(y) + 0.5;
            if (std::abs((py - middle.y) * ux - (px - middle.x) * uy) > kHairlineBandReach)
                continue;
            const std::size_t i = std::size_t(y * w + x);
            const std::uint8_t* c = &image.data[3 * i];
            const double d = std::max(ground_luma - luma(c), 0.0);
            const std::uint32_t label = seg.labels[i];
            // Another region's darkness beside it is another line's; past
            // its ends, it may be the next piece of this one.
            if (label != r && label != ground) {
                const double along = (px - middle.x) * ux + (py - middle.y) * uy;
                if (d > 0.0 && along >= first && along <= last)
                    return std::nullopt;
                // Drawn with its own region: the band's ends keep off it.
                dark.push_back({px, py, 0.0});
                continue;
            }
            sum += d, sx += d * px, sy += d * py;
            sxx += d * px * px, syy += d * py * py, sxy += d * px * py;
            dark.push_back({px, py, d});
        }
    }
    if (sum <= 0.0)
        return std::nullopt;
    const Point centre{sx / sum, sy / sum};
    const double vxx = sxx / sum - centre.x * centre.x, vyy = syy / sum - centre.y * centre.y;
    const double vxy = sxy / sum - centre.x * centre.y;
    angle = std::atan2(2.0 * vxy, vxx - vyy) / 2.0;
    ux = std::cos(angle), uy = std::sin(angle);
    double least = 0.0, most = 0.0;
    for (const Point& p : outline) {
        const double along = (p.x - centre.x) * ux + (p.y - centre.y) * uy;
        if (std::abs((p.y - centre.y) * ux - (p.x - centre.x) * uy) > kHairlineBandMostOff)
            return std::nullopt;
        least = std::min(least, along), most = std::max(most, along);
    }
    if (most - least < kHairlineBandLeastLength)
        return std::nullopt;
    // Its ends where its darkness along it says: spread evenly between them
    // and over each pixel, whose own spread along any line is a twelfth.
    const double spread_along = (vxx + vyy) / 2.0 + std::sqrt((vxx - vyy) * (vxx - vyy) / 4.0 + vxy * vxy);
    if (const double length = std::sqrt(std::max(12.0 * spread_along - 1.0, 0.0));
        std::abs(length - (most - least)) <= kHairlineBandEndsSlack)
        least = -length / 2.0, most = length / 2.0;
    // A pixel's share of the band as its shares across and along: exact
    // along a row or a column, and near it a few degrees off one. The
    // pixels within kHairlineBandEndReach along of an end, each as its
    // place along, its share across and its darkness, are missed by the
    // band between `from` and `to` along, in the ink that holds them most
    // closely, by this much.
    const double a = std::abs(ux), b = std::abs(uy);
    const auto about = [&](double end, double half_width) {
        std::vector<std::array<double, 3>> near;
        for (const std::array<double, 3>& p : dark) {
            const double along = (p[0] - centre.x) * ux + (p[1] - centre.y) * uy;
            const double across = (p[1] - centre.y) * ux - (p[0] - centre.x) * uy;
            if (along >= end - kHairlineBandEndReach && along <= end + kHairlineBandEndReach)
                near.push_back({along,
                                square_share_below(b, a, half_width - across) -
                                    square_share_below(b, a, -half_width - across),
                                p[2]});
        }
        return near;
    };
    const auto miss = [&](std::span<const std::array<double, 3>> near, double from, double to) {
        double pk = 0.0, pp = 0.0, kk = 0.0;
        for (const auto& [along, in_across, d] : near) {
            const double c =
                in_across * (square_share_below(a, b, to - along) - square_share_below(a, b, from - along));
            pk += c * d, pp += c * c, kk += d * d;
        }
        return pp > 0.0 ? kk - pk * pk / pp : kk;
    };
    // Coarsely over its reach, then finely about the closest.
    const auto fitted = [&](double start, auto miss_at) {
        double best = start, least_miss = miss_at(start);
        const auto search = [&](double from, double to, double step) {
            for (double t = from; t <= to + 1e-9; t += step)
                if (const double e = miss_at(t); e < least_miss)
                    least_miss = e, best = t;
        };
        search(start - kHairlineBandFitAlong, start + kHairlineBandFitAlong, kHairlineBandFitCoarseStep);
        const double coarse = best;
        search(coarse - kHairlineBandFitCoarseStep, coarse + kHairlineBandFitCoarseStep, kHairlineBandFitStep);
        return best;
    };
    if (std::min(a, b) < std::sin(kHairlineBandFitMostSlant)) {
        const double half_width = area / (most - least) / 2.0;
        const std::vector<std::array<double, 3>> near_first = about(least, half_width),
                                                 near_last = about(most, half_width);
        const double from = fitted(least, [&](double t) { return miss(near_first, t, most); });
        const double to = fitted(most, [&](double t) { return miss(near_last, least, t); });
        if (to - from >= kHairlineBandLeastLength)
            least = from, most = to;
    }
    const double half = area / (most - least) / 2.0;
    const auto at = [&](double along, double across) {
        return Point{centre.x + along * ux - across * uy, centre.y + along * uy + across * ux};
    };
    // Turning the way its chain ran (`positive`: a positive sum of crosses).
    std::array<Point, 4> corners{at(least, -half), at(most, -half), at(most, half), at(least, half)};
    double turn = 0.0;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const Point a = corners[k], b = corners[(k + 1) % corners.size()];
        turn += a.x * b.y - b.x * a.y;
    }
    if ((turn > 0.0) != positive)
        std::ranges::reverse(corners);
    ScenePath band{{}, corners[0]};
    for (std::size_t k = 1; k <= corners.size(); ++k)
        band.segments.push_back(PathSegment::line(corners[k % corners.size()]));
    return band;
}

void narrow_hairlines(const RgbRaster& image, const RegionMap& seg, const TopologyResult& topology,
                      const std::unordered_map<std::uint32_t, double>& hairlines, std::vector<ScenePath>& paths)
{
    std::vector<std::uint8_t> moved(topology.chains.size(), 0);
    std::vector<std::pair<std::uint32_t, double>> order(hairlines.begin(), hairlines.end());
    std::ranges::sort(order);
    for (const auto& [r, darkness] : order) {
        if (r >= topology.region_rings.size())
            continue;
        const RegionRings& rings = topology.region_rings[r];
        if (!rings.outer || !rings.others.empty() || rings.outer->refs.empty())
            continue;
        const std::vector<EdgeRef>& refs = rings.outer->refs;
        std::optional<std::uint32_t> ground;
        bool alone = true;
        for (const EdgeRef& ref : refs) {
            const auto parted = parted_regions(seg, topology.chains[ref.edge]);
            const std::optional<std::uint32_t> beyond =
                parted ? std::optional(parted->first == r ? parted->second : parted->first) : std::nullopt;
            if (moved[ref.edge] || !beyond || (ground && *ground != *beyond)) {
                alone = false;
                break;
            }
            ground = beyond;
        }
        const std::vector<Point> outline = alone ? fitted_ring(refs, paths) : std::vector<Point>{};
        if (!alone || outline.size() < 3)
            continue;
        // Its middle is its area's centre: the fit puts more points on its
        // curved ends than along its sides.
        double twice = 0.0, cx = 0.0, cy = 0.0;
        for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
            const double cross = outline[i].x * outline[i + 1].y - outline[i + 1].x * outline[i].y;
            twice += cross;
            cx += (outline[i].x + outline[i + 1].x) * cross, cy += (outline[i].y + outline[i + 1].y) * cross;
        }
        if (std::abs(twice) <= 0.0)
            continue;
        cx /= 3.0 * twice, cy /= 3.0 * twice;
        double sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (const Point& p : outline)
            sxx += (p.x - cx) * (p.x - cx), syy += (p.y - cy) * (p.y - cy), sxy += (p.x - cx) * (p.y - cy);
        const double angle = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
        const double ux = std::cos(angle), uy = std::sin(angle);
        const std::array<std::uint8_t, 3>& rgb = seg.palette[seg.region_colour_index[r]].rgb;
        const double ink = 255.0 - (299.0 * rgb[0] + 587.0 * rgb[1] + 114.0 * rgb[2]) / 1000.0;
        const double drawn = std::abs(twice) / 2.0 * ink;
        if (ink <= 0.0 || drawn <= 0.0)
            continue;
        const double narrowing = std::clamp(darkness / drawn, kHairlineLeastNarrowing, 1.0);
        if (refs.size() == 1)
            if (std::optional<ScenePath> band = hairline_band(image, seg, r, *ground, outline, {cx, cy}, angle,
                                                              std::abs(twice) / 2.0 * narrowing,
                                                              (twice > 0.0) == refs[0].forward)) {
                paths[refs[0].edge] = *band;
                moved[refs[0].edge] = 1;
                continue;
            }
        for (const EdgeRef& ref : refs) {
            move_path_points(paths[ref.edge], [&](Point& p) {
                const double along = (p.x - cx) * ux + (p.y - cy) * uy;
                const double across = ((p.y - cy) * ux - (p.x - cx) * uy) * narrowing;
                p = {cx + along * ux - across * uy, cy + along * uy + across * ux};
            });
            moved[ref.edge] = 1;
        }
    }
}

namespace {

// A dot of ink is darker (or lighter) than everything around it: a pixel or
// two blended between two colours lies between its neighbours. Fitted as a
// sliver that holds `share` of its pixels, such a dot is drawn whole where
// its pixels, by their lightness from what is around it (the nearest shade
// of its neighbours) to its colour, hold more nearly all of its ink than
// that share: a faint dot the sliver holds as it is stays as fitted.
constexpr double kSliverDotContrast = 24.0; // levels of lightness, about a JPEG's grain
constexpr double kSliverDotShare = 0.5;     // of its pixels, the area under which a dot's fitted outline is a sliver
bool sliver_loses_dot(const RegionMap& seg, const RgbRaster& image, const TopologyResult& topology, std::uint32_t r,
                      double share)
{
    const auto lightness = [](const std::uint8_t* rgb) {
        return (299.0 * rgb[0] + 587.0 * rgb[1] + 114.0 * rgb[2]) / 1000.0;
    };
    const auto region_lightness = [&](std::uint32_t region) {
        return lightness(seg.palette[seg.region_colour_index[region]].rgb.data());
    };
    const double own = region_lightness(r);
    const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
    double least = std::numeric_limits<double>::infinity(), most = -least;
    std::vector<std::size_t> pixels;
    for (const EdgeRef& ref : topology.region_rings[r].outer->refs) {
        const BoundaryChain& chain = topology.chains[ref.edge];
        const auto parted = parted_regions(seg, chain);
        if (!parted)
            return false;
        const double d = region_lightness(parted->first == r ? parted->second : parted->first) - own;
        least = std::min(least, d), most = std::max(most, d);
        for (std::size_t i = 0; i + 1 < chain.points.size(); ++i) {
            const GridPoint a = chain.points[i], b = chain.points[i + 1];
            const auto [lx, ly, rx, ry] = step_sides(a.x, a.y, b.x - a.x, b.y - a.y);
            for (const auto& [px, py] : {std::pair{lx, ly}, std::pair{rx, ry}})
                if (px >= 0 && py >= 0 && px < w && py < h && seg.labels[std::size_t(py * w + px)] == r &&
                    std::ranges::find(pixels, std::size_t(py * w + px)) == pixels.end())
                    pixels.push_back(std::size_t(py * w + px));
        }
    }
    // All around it lighter, or all darker, by at least the contrast.
    const double around = least >= kSliverDotContrast   ? own + least
                          : most <= -kSliverDotContrast ? own + most
                                                        : own;
    if (around == own || pixels.empty() || image.pixel_count() != seg.labels.size())
        return false;
    double held = 0.0;
    for (const std::size_t q : pixels)
        held += (around - lightness(image.data.data() + 3 * q)) / (around - own);
    return held / double(pixels.size()) > (1.0 + share) / 2.0;
}

} // namespace

// A mark of a pixel or two between other regions has its outline in
// several chains, and the fit may draw each as the straight line between
// its ends: two such lines between the same two corners lie flat along the
// mark's diagonal, and the mark, an i's dot drawn in its own ink, was not
// drawn at all. Its chains run along its pixels' sides instead, as a dot
// fitted as a sliver that loses its ink (see sliver_loses_dot) is, given
// the `image`.
void unflatten_small_marks(const RegionMap& seg, const TopologyResult& topology, std::vector<ScenePath>& paths,
                           const RgbRaster* image)
{
    for (std::uint32_t r = 0; r < topology.region_rings.size() && r < seg.region_sizes.size(); ++r) {
        const RegionRings& rings = topology.region_rings[r];
        if (seg.region_sizes[r] == 0 || seg.region_sizes[r] > kDotRingSides / 2 || !rings.outer ||
            !rings.others.empty() || rings.outer->refs.size() < 2)
            continue;
        const std::vector<EdgeRef>& refs = rings.outer->refs;
        if (std::ranges::any_of(refs, [&](const EdgeRef& ref) {
                return ref.edge >= paths.size() || topology.chains[ref.edge].points.size() < 2;
            }))
            continue;
        const double share = std::abs(twice_area(fitted_ring(refs, paths))) / 2.0 / double(seg.region_sizes[r]);
        if (share >= kSliverDotShare ||
            (share >= kCollapsedDotShare && (!image || !sliver_loses_dot(seg, *image, topology, r, share))))
            continue;
        for (const EdgeRef& ref : refs)
            paths[ref.edge] = along_pixel_sides(topology.chains[ref.edge]);
    }
}

constexpr double kFold = 0.5; // of a pixel: two of its sides moved past its middle pass each other

// The outer pixel of a step where a letter's curve or slanted side crosses
// the pixels holds under half its ink where the edge passes near its inner
// corner. Each of its two open sides moved in by the whole of what the pixel
// misses, so the two points passed each other: both lie on the edge, but in
// the wrong order, the outline stepped back across the pixel and the fit
// drew the fold as a loop. A crisp letter's outline crossed itself there.
// The two points trade places: the outline runs on along the same edge
// through both, and the pixel keeps about the ink the loop gave it. Only a
// pixel open on just those two sides, at a step whose side before or after
// runs on the edge's way: a stroke's end and a square corner keep their own
// ways of holding their ink. `out` holds the sides' points, one a side after
// `lead`, mended in place.
void unfold_corner_pixels(const std::vector<GridPoint>& p, bool closed, const RegionMap& segmentation,
                          std::span<const std::uint8_t> letters, std::span<const double> shifts, std::span<Point> out,
                          std::size_t lead)
{
    if (letters.empty() || p.size() < 3)
        return;
    const auto w = std::int64_t(segmentation.width), h = std::int64_t(segmentation.height);
    const auto region_at = [&](std::int64_t x, std::int64_t y) -> std::optional<std::uint32_t> {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return std::nullopt;
        return segmentation.labels[std::size_t(y * w + x)];
    };
    const auto corner_pixel = [&](std::int64_t x, std::int64_t y) {
        const auto region = region_at(x, y);
        if (!region || *region >= letters.size() || !letters[*region])
            return false;
        int own = 0;
        for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
            own += region_at(x + ox, y + oy) == region;
        return own == 2;
    };
    const std::size_t steps = p.size() - 1;
    std::vector<std::uint8_t> traded(steps, 0);
    for (std::size_t j = 0; j < steps; ++j) {
        if (j + 1 == steps && !closed)
            break;
        const std::size_t k = j + 1 == steps ? 0 : j + 1;
        if (traded[j] || traded[k])
            continue;
        const std::int64_t dx0 = p[j + 1].x - p[j].x, dy0 = p[j + 1].y - p[j].y;
        const std::int64_t dx1 = p[k + 1].x - p[k].x, dy1 = p[k + 1].y - p[k].y;
        if (dx0 == dx1 && dy0 == dy1)
            continue;
        const StepSides a = step_sides(p[j].x, p[j].y, dx0, dy0), b = step_sides(p[k].x, p[k].y, dx1, dy1);
        // A side's shift moves it toward its right pixel: a move into the
        // left pixel is its negative.
        double sign = 0.0;
        if (a.lx == b.lx && a.ly == b.ly && corner_pixel(a.lx, a.ly))
            sign = -1.0;
        else if (a.rx == b.rx && a.ry == b.ry && corner_pixel(a.rx, a.ry))
            sign = 1.0;
        else
            continue;
        if (sign * shifts[j] <= kFold || sign * shifts[k] <= kFold)
            continue;
        // A step: the side before the corner runs as the one after it, or
        // the side after as the one before.
        const std::size_t i = j == 0 ? (closed ? steps - 1 : steps) : j - 1;
        const std::size_t l = k + 1 == steps ? (closed ? 0 : steps) : k + 1;
        const bool before = i < steps && p[i + 1].x - p[i].x == dx1 && p[i + 1].y - p[i].y == dy1;
        const bool after = l < steps && p[l + 1].x - p[l].x == dx0 && p[l + 1].y - p[l].y == dy0;
        if (!before && !after)
            continue;
        std::swap(out[lead + j], out[lead + k]);
        traded[j] = traded[k] = 1;
    }
}

// Pixel (px, py) is a corner of a square end or of a square corner of its
// region: two of its four neighbours, at a right angle, lie in its region,
// and each of those is open on the same side as the pixel, so both edges
// run on straight past it. The outer pixel of a slanted edge's staircase
// is not one: its next step lies beside one of those two.
bool square_corner_pixel(const RegionMap& segmentation, std::int64_t px, std::int64_t py)
{
    const auto w = std::int64_t(segmentation.width), h = std::int64_t(segmentation.height);
    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
    const auto own = [&](std::int64_t x, std::int64_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && segmentation.labels[std::size_t(y * w + x)] == region;
    };
    std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
    int count = 0;
    for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
        if (!own(px + ox, py + oy))
            continue;
        if (count++ == 0)
            ax = ox, ay = oy;
        else
            bx = ox, by = oy;
    }
    if (count != 2 || ax * bx + ay * by != 0)
        return false;
    return !own(px + ax - bx, py + ay - by) && !own(px + bx - ax, py + by - ay);
}

// How far across an edge its blend is read: the pixel on either side of
// a crisp edge, half the soft band of a blurred one.
std::int64_t blend_reach(const RegionMap& seg)
{
    return std::clamp<std::int64_t>(std::int64_t(std::round((seg.edge_width - 1.0) / 2.0)), 1, kBlendReach);
}

// The cover of each pixel of the box of `width` x `height` pixels from
// (x0, y0) by the closed ring through `ring`, signed by the way it winds:
// each edge adds the area it sweeps toward the box's right side, row by
// row, and a row's running sum is the cover.
std::vector<double> ring_cover(std::span<const Point> ring, std::int64_t x0, std::int64_t y0, std::int64_t width,
                               std::int64_t height)
{
    const auto stride = std::size_t(width + 2);
    std::vector<double> swept(stride * std::size_t(height), 0.0);
    const auto add = [&](std::int64_t x, std::int64_t y, double v) {
        swept[std::size_t(y) * stride + std::size_t(std::clamp<std::int64_t>(x, 0, width + 1))] += v;
    };
    for (std::size_t i = 0; i < ring.size(); ++i) {
        Point a{ring[i].x - double(x0), ring[i].y - double(y0)};
        const Point& next = ring[(i + 1) % ring.size()];
        Point b{next.x - double(x0), next.y - double(y0)};
        if (a.y == b.y)
            continue;
        double way = 1.0;
        if (a.y > b.y)
            std::swap(a, b), way = -1.0;
        const double dxdy = (b.x - a.x) / (b.y - a.y);
        const auto first = std::max<std::int64_t>(0, std::int64_t(std::floor(a.y)));
        const auto last = std::min<std::int64_t>(height, std::int64_t(std::ceil(b.y)));
        for (std::int64_t y = first; y < last; ++y) {
            const double top = std::max(double(y), a.y), bottom = std::min(double(y + 1), b.y);
            const double d = (bottom - top) * way;
            const double xa = a.x + (top - a.y) * dxdy, xb = a.x + (bottom - a.y) * dxdy;
            const double lo = std::min(xa, xb), hi = std::max(xa, xb);
            const double lo_floor = std::floor(lo), hi_ceil = std::ceil(hi);
            const auto li = std::int64_t(lo_floor), hi_i = std::int64_t(hi_ceil);
            if (hi_i <= li + 1) {
                const double mid = 0.5 * (xa + xb) - lo_floor;
                add(li, y, d - d * mid);
                add(li + 1, y, d * mid);
                continue;
            }
            // Across several pixels the edge's area goes to each by the
            // share of the row's height it sweeps there.
            const double slope = 1.0 / (hi - lo);
            const double lo_part = lo - lo_floor, hi_part = hi - hi_ceil + 1.0;
            const double a0 = 0.5 * slope * (1.0 - lo_part) * (1.0 - lo_part);
            const double am = 0.5 * slope * hi_part * hi_part;
            add(li, y, d * a0);
            if (hi_i == li + 2) {
                add(li + 1, y, d * (1.0 - a0 - am));
            } else {
                const double a1 = slope * (1.5 - lo_part);
                add(li + 1, y, d * (a1 - a0));
                for (std::int64_t x = li + 2; x < hi_i - 1; ++x)
                    add(x, y, d * slope);
                const double a2 = a1 + double(hi_i - li - 3) * slope;
                add(hi_i - 1, y, d * (1.0 - a2 - am));
            }
            add(hi_i, y, d * am);
        }
    }
    std::vector<double> cover(std::size_t(width * height), 0.0);
    for (std::int64_t y = 0; y < height; ++y) {
        double run = 0.0;
        for (std::int64_t x = 0; x < width; ++x) {
            run += swept[std::size_t(y) * stride + std::size_t(x)];
            cover[std::size_t(y * width + x)] = run;
        }
    }
    return cover;
}

// How far short of its ink a letter's pixel may be drawn (of a pixel) before
// its sides move out, and how many times they do.
constexpr double kCoverSlack = 0.01;
constexpr int kCoverRounds = 3;

// Each side of a pixel moves by that pixel's missing ink, but the outline
// runs straight from one side's point to the next, and along a small
// letter's curve it cuts across the corners of the pixels inside those
// points, most of a pixel open on two sides (the outer pixel of a bowl's
// staircase, a stroke's tip). A light letter's darkest pixel there, the
// one that shows the mark, was drawn a tenth of its ink short, just too
// light to be seen. The ring of a letter's closed chain (the points
// `placed` makes of `out`) is measured against the cover of each of the
// letter's pixels whose open sides all lie on this ring, and the sides of
// a pixel drawn short move out by what it lacks, shared among them, a few
// times over, since each move also reaches the pixels beside. `shares` are
// each side's pixels' shares of its left colour.
template <class Placed>
std::vector<Point> letter_cover_held(const std::vector<GridPoint>& p, const RegionMap& seg,
                                     std::span<const std::uint8_t> letters,
                                     std::span<const std::pair<double, double>> shares, double shift_limit,
                                     std::vector<double>& shifts, std::vector<Point>& out, Placed&& placed)
{
    const std::size_t steps = p.size() - 1;
    const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
    std::int64_t min_x = p[0].x, max_x = p[0].x, min_y = p[0].y, max_y = p[0].y;
    for (const GridPoint& g : p) {
        min_x = std::min(min_x, std::int64_t(g.x)), max_x = std::max(max_x, std::int64_t(g.x));
        min_y = std::min(min_y, std::int64_t(g.y)), max_y = std::max(max_y, std::int64_t(g.y));
    }
    // The pixels on either side of every grid line of the chain, and a
    // pixel more for points moved out past them.
    const std::int64_t x0 = min_x - 2, y0 = min_y - 2, bw = max_x - min_x + 4, bh = max_y - min_y + 4;
    std::vector<Point> grid;
    grid.reserve(steps);
    for (std::size_t j = 0; j < steps; ++j)
        grid.push_back({double(p[j].x), double(p[j].y)});
    const auto at = [&](const std::vector<double>& cover, std::int64_t x, std::int64_t y) {
        return cover[std::size_t((y - y0) * bw + (x - x0))];
    };
    const auto label = [&](std::int64_t x, std::int64_t y) { return seg.labels[std::size_t(y * w + x)]; };
    const auto inside = [&](std::int64_t x, std::int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
    struct Side {
        std::int64_t pixel;
        std::size_t side;
        double outward; // a shift's sign out of the pixel
        double want;    // its cover by its letter's colour
    };
    std::vector<Side> sides;
    std::optional<StepSides> first; // a side whose two pixels tell the way the ring winds
    for (std::size_t j = 0; j < steps; ++j) {
        const auto [l, r] = shares[j];
        if (std::isnan(l))
            continue;
        const StepSides s = step_sides(p[j].x, p[j].y, p[j + 1].x - p[j].x, p[j + 1].y - p[j].y);
        if (!inside(s.lx, s.ly) || !inside(s.rx, s.ry))
            continue;
        if (!first)
            first = s;
        const std::uint32_t ll = label(s.lx, s.ly), lr = label(s.rx, s.ry);
        const auto held = [&](std::uint32_t r) { return r < letters.size() && letters[r] && letters[r] != kStraightLetter; };
        const bool left = held(ll), right = held(lr);
        if (left == right)
            continue;
        if (left)
            sides.push_back({s.ly * w + s.lx, j, 1.0, l});
        else
            sides.push_back({s.ry * w + s.rx, j, -1.0, 1.0 - r});
    }
    // Most closed chains run beside no letter: their box, a whole shape's,
    // is rastered only for one that does.
    if (sides.empty())
        return placed(out);
    const std::vector<double> within = ring_cover(grid, x0, y0, bw, bh);
    const double winding = at(within, first->lx, first->ly) + at(within, first->rx, first->ry);
    if (std::fabs(winding) < 0.5)
        return placed(out);
    std::stable_sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) { return a.pixel < b.pixel; });
    struct Pixel {
        std::int64_t x, y;
        std::size_t first, count;
        double want;
        bool enclosed; // the ring runs round the letter, not round its counter
    };
    std::vector<Pixel> pixels;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t k = i;
        double want = 0.0;
        for (; k < sides.size() && sides[k].pixel == sides[i].pixel; ++k)
            want += sides[k].want;
        const std::int64_t x = sides[i].pixel % w, y = sides[i].pixel / w;
        int open = 0;
        bool edge = false;
        for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            if (!inside(x + ox, y + oy))
                edge = true;
            else
                open += label(x + ox, y + oy) != label(x, y);
        }
        if (!edge && std::size_t(open) == k - i)
            pixels.push_back({x, y, i, k - i, std::clamp(want / double(k - i), 0.0, 1.0),
                              std::fabs(at(within, x, y)) > 0.5});
        i = k;
    }
    if (pixels.empty())
        return placed(out);
    const double sign = winding > 0.0 ? 1.0 : -1.0;
    for (int round = 0; round < kCoverRounds; ++round) {
        std::vector<Point> ring = placed(out);
        const std::vector<double> cover = ring_cover(ring, x0, y0, bw, bh);
        bool moved = false;
        for (const Pixel& px : pixels) {
            const double c = at(cover, px.x, px.y) * sign;
            const double drawn = px.enclosed ? c : 1.0 - c;
            const double lack = px.want - drawn;
            if (lack <= kCoverSlack)
                continue;
            for (std::size_t i = px.first; i < px.first + px.count; ++i) {
                const std::size_t j = sides[i].side;
                const std::int64_t dx = p[j + 1].x - p[j].x, dy = p[j + 1].y - p[j].y;
                shifts[j] = std::clamp(shifts[j] + sides[i].outward * lack / double(px.count), -shift_limit, shift_limit);
                out[j] = {double(p[j].x) + double(dx) / 2.0 + shifts[j] * double(-dy),
                          double(p[j].y) + double(dy) / 2.0 + shifts[j] * double(dx)};
            }
            moved = true;
        }
        if (!moved)
            return ring;
    }
    return placed(out);
}

namespace {

// Beside the left-out ground the shape is drawn half the seam stroke inside
// its traced side, and its underlay stroke reaches back out to that side
// (see the scene's seam shift). In the side's pixel, a cover c of one half
// or more is then drawn by three layers of the shape's ink: its fill, c - 1/2
// of the pixel, the stroke, c, and the fill again over it; they show as
// 1 - (3/2 - c)^2 (1 - c), not c. The outer row of a thin stroke or a
// half-transparent fill's rim, two thirds covered, was drawn nine tenths dark.
// The side goes toward where the three layers show the pixel's cover: two
// thirds of the way, as a slanted side's pixel, whose columns are covered
// unevenly, some whole and some under half, shows less of the layers than a
// straight side's does (and the fitted curve carries each side's move on to
// its neighbours). `e` is the side's move toward the right pixel,
// `ground_left` whether the ground lies on its left.
constexpr double kSeamLayersSlant = 2.0 / 3.0;

double seam_drawn_edge(double e, bool ground_left)
{
    const double cover = ground_left ? 1.0 - e : 1.0 + e; // of the kept pixel
    if (!(cover > 0.5 && cover < 1.0))
        return e;
    const auto shown = [](double c) { return 1.0 - (1.5 - c) * (1.5 - c) * (1.0 - c); };
    double lo = 0.5, hi = cover; // shown(c) >= c on [1/2, 1]
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2.0;
        (shown(mid) < cover ? lo : hi) = mid;
    }
    const double placed = cover + kSeamLayersSlant * ((lo + hi) / 2.0 - cover);
    return ground_left ? 1.0 - placed : placed - 1.0;
}

} // namespace

// Whether `chain` has the left-out ground on one hand (a chain runs between
// the same two regions all along).
bool beside_ground(const BoundaryChain& chain, const RegionMap& segmentation, const ClearGround& ground)
{
    const auto& p = chain.points;
    if (p.size() < 2)
        return false;
    const std::int64_t w = segmentation.width, h = segmentation.height;
    const auto [lx, ly, rx, ry] = step_sides(p[0].x, p[0].y, p[1].x - p[0].x, p[1].y - p[0].y);
    const auto is_ground = [&](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return false;
        const std::uint32_t c = segmentation.region_colour_index[segmentation.labels[std::size_t(y * w + x)]];
        return c < ground.removed.size() && ground.removed[c];
    };
    return is_ground(lx, ly) || is_ground(rx, ry);
}

// The fit tolerance of a chain beside the left-out ground of a seamless
// trace, in pixels. Its shape is drawn half the seam stroke in and its
// underlay reaches back out, so the rim shows against white with nothing
// beside it to hide a curve let off its points; with the broad shapes'
// tolerance a 4 px ring's fitted circle bowed in and out by a fifth of a
// pixel between its ends, and its rim pixels were drawn a shade too dark on
// one stretch and too light on the next.
constexpr double kSeamTolerance = 0.1;

std::vector<Point> boundary_chain_points(const BoundaryChain& chain, const RgbRaster& image,
                                         const RegionMap& segmentation, bool subpixel,
                                         std::span<const std::uint8_t> marks, std::span<const std::uint8_t> letters,
                                         ClearGround ground, std::vector<double>* side_shifts,
                                         std::span<const std::uint8_t> lines)
{
    const auto& p = chain.points;
    std::vector<Point> out;
    if (p.empty())
        return out;
    out.reserve(p.size() + 1);
    if (!chain.closed)
        out.push_back({double(p.front().x), double(p.front().y)});

    const std::int64_t w = image.width, h = image.height;
    const std::int64_t reach = blend_reach(segmentation);
    const double shift_limit = double(reach) - 0.2;
    std::vector<double> shifts;
    shifts.reserve(p.size());
    // Each side's two pixels' shares of its left colour (see share_of_left),
    // or none where its colours are too near to tell apart.
    std::vector<std::pair<double, double>> shares;
    shares.reserve(p.size());
    const bool dot_ring = chain.closed && p.size() - 1 <= kDotRingSides;
    auto inside = [&](std::int64_t x, std::int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
    auto colour_of = [&](const std::uint8_t* c) { return std::array<double, 3>{double(c[0]), double(c[1]), double(c[2])}; };
    const std::array<double, 3> white{255.0, 255.0, 255.0};
    const auto is_ground = [&](std::size_t pixel) {
        const std::uint32_t c = segmentation.region_colour_index[segmentation.labels[pixel]];
        return c < ground.removed.size() && ground.removed[c];
    };
    const bool before_flattening = ground.unflattened && ground.unflattened->width == image.width &&
                                   ground.unflattened->height == image.height;
    // Whether pixel `pixel` is a thin line's join over the ground: a
    // transparent pixel drawn in the line's ink, flattened to the matte
    // rather than to any blend, with the ground on two sides or more.
    const auto joins_over_matte = [&](std::size_t pixel) {
        if (!before_flattening || ground.unflattened->data[4 * pixel + 3] >= kOpaqueFrom)
            return false;
        const std::uint8_t* c = image.data.data() + 3 * pixel;
        bool matte = false;
        for (std::size_t k = 0; k < ground.removed.size() && k < segmentation.palette.size(); ++k)
            matte = matte || (ground.removed[k] && std::equal(c, c + 3, segmentation.palette[k].rgb.begin()));
        if (!matte)
            return false;
        const std::int64_t px = std::int64_t(pixel) % w, py = std::int64_t(pixel) / w;
        int grounds = 0;
        for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
            grounds += inside(px + ox, py + oy) && is_ground(std::size_t((py + oy) * w + px + ox));
        return grounds >= 2;
    };
    // Pixel `pixel` as it shows on white, for a side beside the matte.
    const auto on_white = [&](std::size_t pixel) {
        if (!is_ground(pixel) && !joins_over_matte(pixel))
            return colour_of(image.data.data() + 3 * pixel);
        if (!before_flattening)
            return white;
        const std::uint8_t* c = ground.unflattened->data.data() + 4 * pixel;
        const double a = double(c[3]) / 255.0;
        return std::array<double, 3>{double(c[0]) * a + 255.0 * (1.0 - a), double(c[1]) * a + 255.0 * (1.0 - a),
                                     double(c[2]) * a + 255.0 * (1.0 - a)};
    };
    // How many of pixel (px, py)'s four neighbours lie in its `region`.
    auto own_sides = [&](std::int64_t px, std::int64_t py, std::uint32_t region) {
        int count = 0;
        for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
            count += inside(px + ox, py + oy) && segmentation.labels[std::size_t((py + oy) * w + px + ox)] == region;
        return count;
    };
    for (std::size_t j = 0; j + 1 < p.size(); ++j) {
        const std::int64_t x = p[j].x, y = p[j].y;
        const std::int64_t dx = p[j + 1].x - x, dy = p[j + 1].y - y;
        const Point mid{double(x) + double(dx) / 2.0, double(y) + double(dy) / 2.0};
        const auto [lx, ly, rx, ry] = step_sides(x, y, dx, dy);
        double e = 0.0;
        std::pair<double, double> share{std::nan(""), std::nan("")};
        if (subpixel && inside(lx, ly) && inside(rx, ry)) {
            const std::size_t pl = std::size_t(ly * w + lx), pr = std::size_t(ry * w + rx);
            // A soft edge's shade is read as the side it is drawn on, so the
            // edge beside it is placed on the ramp's middle.
            const auto placed_by = [&](std::size_t pixel) -> const std::array<std::uint8_t, 3>& {
                const std::uint16_t c = segmentation.region_colour_index[segmentation.labels[pixel]];
                return segmentation.palette[c < segmentation.edge_side.size() ? segmentation.edge_side[c] : c].rgb;
            };
            const auto& ql8 = placed_by(pl);
            const auto& qr8 = placed_by(pr);
            std::array<double, 3> ql = colour_of(ql8.data()), qr = colour_of(qr8.data());
            const auto distance_sq = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
                double sum = 0.0;
                for (std::size_t c = 0; c < 3; ++c)
                    sum += (a[c] - b[c]) * (a[c] - b[c]);
                return sum;
            };
            // Beside the matte the edge is read against white, unless the
            // ink is too near white to be told from it there.
            const bool ground_l = is_ground(pl), ground_r = is_ground(pr);
            const bool on_ground = ground_l != ground_r && distance_sq(ground_l ? qr : ql, white) > 900.0;
            if (on_ground)
                (ground_l ? ql : qr) = white;
            const double span_sq = distance_sq(ql, qr);
            // Where a pixel lies on the blend from the right colour (0) to the left one (1).
            const auto share_of_left = [&](std::size_t pixel) {
                const std::array<double, 3> pc = on_ground ? on_white(pixel) : colour_of(image.data.data() + 3 * pixel);
                double along = 0.0;
                for (std::size_t c = 0; c < 3; ++c)
                    along += (pc[c] - qr[c]) * (ql[c] - qr[c]);
                return along / span_sq;
            };
            if (span_sq > 900.0) {
                const double t_r = share_of_left(pr), t_l = share_of_left(pl);
                share = {t_l, t_r};
                // The left pixel's missing ink and the right pixel's ink of
                // the left colour move this side. A pixel with the other
                // colour on its far side too (a stroke or a gap one pixel
                // wide) has a side on each hand to move by it: each takes
                // half, or the sides of a light stroke a pixel wide passed
                // each other and the stroke was drawn crossed, with almost
                // no ink.
                const std::int64_t fx = -dy, fy = dx; // toward the right pixel
                const auto colour_at = [&](std::int64_t x, std::int64_t y) {
                    return segmentation.region_colour_index[segmentation.labels[std::size_t(y * w + x)]];
                };
                // In a larger shape only a pixel whose sides would pass
                // each other is shared: there the row of the shape drawn
                // from the whole move had no ink at all. A small letter's
                // stroke one pixel wide (a slash, the side of a v) is
                // shared too, between its ends: each of its pixels most of
                // the way to the ink was drawn narrower than its cover by
                // what it misses, and a light letter's slanted stroke
                // rendered too light to be seen. Only where the pixels on
                // both sides are mostly of the other colour, as their
                // regions say: one mostly of the pixel's own (a rule's
                // light column taken for the letter beside it) leaves the
                // pixel no stroke one wide. A thin line drawn in its middle's
                // shade is shared too: its pixels one wide are mostly lighter
                // than that shade, and with each side moved in by all that a
                // pixel misses, a faint line's row kept two thirds of its ink.
                // `left` says which side of this step the pixel lies on.
                const auto between = [&](std::int64_t px, std::int64_t py, std::int64_t sx, std::int64_t sy,
                                         std::int64_t ox, std::int64_t oy, double move, bool left) {
                    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
                    if (!inside(px + sx, py + sy) || colour_at(px + sx, py + sy) != colour_at(ox, oy))
                        return false;
                    if ((region < marks.size() && marks[region]) || (region < lines.size() && lines[region]) ||
                        move > 0.5)
                        return true;
                    if (region >= letters.size() || !letters[region] || own_sides(px, py, region) < 2)
                        return false;
                    const auto own_share = [&](std::int64_t x, std::int64_t y) {
                        const double t = share_of_left(std::size_t(y * w + x));
                        return left ? t : 1.0 - t;
                    };
                    return own_share(ox, oy) < 0.5 && own_share(px + sx, py + sy) < 0.5;
                };
                // The end pixel of a letter's stroke (one of its four
                // neighbours in its region) is open across the stroke and
                // along it. Its sides along the stroke take its missing ink
                // as any side does, and its end side took the whole of it
                // again: the pixel kept about the square of its cover, a tip
                // of three fifths was drawn with a third, and the faint end of
                // a light letter's stroke rendered too light to be seen. The
                // end side moves by the square root's share instead, so the
                // two ways together leave the pixel about the cover it has. A
                // dot's ring is grown to its ink afterwards from its sides as
                // they were. A corner pixel of a square end two pixels or
                // more wide (the top of a stem, a colon's dot of two
                // pixels), or of a square corner, is open on two sides that
                // meet, and each moved in by the whole of what it misses:
                // the pixel kept the square of its cover too, and a faint
                // dot of two pixels rendered too light to be seen. Each of
                // its two sides moves by the square root's share, so the
                // ink it keeps is a square in its inner corner. Where the
                // end pixel of a small mark's stroke ends no stroke one
                // pixel wide (see end_move: the stroke turns or widens at
                // the pixel before it, a serif's foot, the hook of a j), its
                // sides along the stroke still took half of what it misses
                // each, and with the end side's square root's share it
                // kept its cover times the square root of it: a tip of half
                // its ink beside a darker corner was drawn with about a
                // third, too light to be seen. Those sides move in by half
                // of what the width misses that, with the end side's reach
                // into the pixel, holds its cover.
                // The end side's move into pixel (px, py) of cover `own` by
                // its own colour, a corner pixel's side's, or a small mark's
                // end pixel's side along its stroke; none for other sides
                // and pixels.
                const auto tip_move = [&](std::int64_t px, std::int64_t py, double own) -> std::optional<double> {
                    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
                    if (dot_ring || region >= letters.size() || !letters[region])
                        return std::nullopt;
                    int count = 0;
                    std::int64_t nx = 0, ny = 0;
                    for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
                        if (inside(px + ox, py + oy) && segmentation.labels[std::size_t((py + oy) * w + px + ox)] == region)
                            ++count, nx = ox, ny = oy;
                    if (count == 2 && square_corner_pixel(segmentation, px, py))
                        return 1.0 - std::sqrt(own);
                    if (count != 1)
                        return std::nullopt;
                    if ((nx == dx && ny == dy) || (nx == -dx && ny == -dy)) {
                        if (region >= marks.size() || !marks[region])
                            return std::nullopt;
                        // A side along a small mark's stroke: the width
                        // across that, with the end side's reach into the
                        // pixel (the square root's share of it, and the ink
                        // of the pixel beyond the end, which that side
                        // moves out by), holds the pixel's cover.
                        double beyond = 0.0;
                        const std::int64_t bx = px - nx, by = py - ny;
                        if (inside(bx, by)) {
                            const auto& mine = segmentation.palette[segmentation.region_colour_index[region]].rgb;
                            const auto& theirs = segmentation.palette[colour_at(bx, by)].rgb;
                            const std::size_t beyond_pixel = std::size_t(by * w + bx);
                            const bool clear = on_ground && is_ground(beyond_pixel);
                            const InkCover cover(clear ? white : colour_of(theirs.data()), colour_of(mine.data()));
                            beyond = std::clamp(cover.of(clear ? on_white(beyond_pixel)
                                                               : colour_of(image.data.data() + 3 * beyond_pixel)),
                                                0.0, 1.0);
                        }
                        const double reach = std::min(1.0, std::sqrt(own) + beyond);
                        return reach > 0.0 ? 1.0 - std::min(own / reach, 1.0) : 1.0;
                    }
                    return 1.0 - std::sqrt(own);
                };
                // The end pixel of a letter's stroke one pixel wide (the
                // pixels across it both of the other colour) misses ink across
                // the stroke and along it. Its sides along the stroke still
                // took the whole of what it misses each, so the faint end of a
                // light slash kept well under its ink. The stroke's width is
                // read from the pixel before the end: each side along the
                // stroke moves in by half of what that width misses, and the
                // end side by what the pixel misses of that width. A small
                // mark (a short slash of a light face) ends this way too
                // where its stroke is one pixel wide up to the end: the pixel
                // before the end and those across it hold no more than a
                // pixel's ink together, and the stroke turns there. Its tip
                // kept the square root's share and was drawn at two thirds
                // of its ink, a faint slash's end too light to be seen. The
                // end of a straight stem, and a letter's corner beside a
                // broader body, keep the square root's share, which their
                // placed corners were measured with. The move into pixel (px,
                // py) of cover `own` by its own colour, against the pixel
                // (ox, oy) beyond the side; none for other pixels.
                const auto end_move = [&](std::int64_t px, std::int64_t py, std::int64_t ox, std::int64_t oy, double own,
                                          bool left) -> std::optional<double> {
                    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
                    if (dot_ring || region >= letters.size() || !letters[region])
                        return std::nullopt;
                    int count = 0;
                    std::int64_t nx = 0, ny = 0; // toward the pixel before the end
                    for (const auto& [ax, ay] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
                        if (inside(px + ax, py + ay) && segmentation.labels[std::size_t((py + ay) * w + px + ax)] == region)
                            ++count, nx = ax, ny = ay;
                    if (count != 1)
                        return std::nullopt;
                    const std::int64_t ax = -ny, ay = nx; // across the stroke
                    const bool mark = region < marks.size() && marks[region];
                    if (mark && inside(px + 2 * nx, py + 2 * ny) &&
                        segmentation.labels[std::size_t((py + 2 * ny) * w + px + 2 * nx)] == region)
                        return std::nullopt;
                    if (!inside(px + ax, py + ay) || !inside(px - ax, py - ay) ||
                        colour_at(px + ax, py + ay) != colour_at(ox, oy) || colour_at(px - ax, py - ay) != colour_at(ox, oy))
                        return std::nullopt;
                    const double t = std::clamp(share_of_left(std::size_t((py + ny) * w + px + nx)), 0.0, 1.0);
                    const double before = left ? t : 1.0 - t;
                    if (mark) {
                        double row = before;
                        for (const std::int64_t side : {1, -1}) {
                            const std::int64_t bx = px + nx + side * ax, by = py + ny + side * ay;
                            if (inside(bx, by)) {
                                const double u = std::clamp(share_of_left(std::size_t(by * w + bx)), 0.0, 1.0);
                                row += left ? u : 1.0 - u;
                            }
                        }
                        if (row > 1.0)
                            return std::nullopt;
                    }
                    const double width = std::clamp(before, std::max(own, 1e-3), 1.0);
                    if ((nx == dx && ny == dy) || (nx == -dx && ny == -dy))
                        return (1.0 - width) / 2.0;
                    return 1.0 - own / width;
                };
                const double cover_l = std::clamp(t_l, 0.0, 1.0), cover_r = std::clamp(t_r, 0.0, 1.0);
                const double whole_missing = tip_move(lx, ly, cover_l).value_or(1.0 - cover_l);
                const double whole_over = tip_move(rx, ry, 1.0 - cover_r).value_or(cover_r);
                // A pixel one wide shares what it misses between its two
                // sides by where its ink lies: a line that runs on into the
                // pixel beyond one side (a rule 1 px wide two thirds across
                // one row and a third across the next) fills the pixel up to
                // that side, so the other side takes what it misses. Halved
                // evenly, the rule's ink was drawn a sixth of a pixel toward
                // its lighter row. Beside no ink on either hand, or as much
                // on each, each side takes half. The share of pixel (px, py)'s
                // miss that this side takes, (sx, sy) leading past its far side.
                const auto one_wide_share = [&](std::int64_t px, std::int64_t py, std::int64_t sx, std::int64_t sy,
                                                double near, bool left) {
                    constexpr double kNoInk = 0.05; // of a pixel: the cover of a clear neighbour, as noise leaves it
                    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
                    if (region < marks.size() && marks[region])
                        return 0.5;
                    const double t = std::clamp(share_of_left(std::size_t((py + sy) * w + px + sx)), 0.0, 1.0);
                    const double far = left ? t : 1.0 - t;
                    return (far + kNoInk) / (far + near + 2.0 * kNoInk);
                };
                // A pixel one wide between a shade of its own colour and a
                // third colour that shade is a blend of (a rule straddling
                // two rows, one row taken as the ink and the other as the
                // ink's lighter shade, with the ground beyond each) is read
                // on each side as a blend of the two colours there. Its ink
                // runs on into the shade, so all it misses lies toward the
                // third colour, whose side takes it; the side toward the
                // shade, which took it again, drew the ink row half as thick.
                const auto runs_into_shade = [&](std::int64_t px, std::int64_t py, std::int64_t sx, std::int64_t sy,
                                                 std::int64_t ox, std::int64_t oy) {
                    constexpr double kOnBlend = 0.15; // of the span from the third colour to the pixel's
                    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
                    if (!inside(px + sx, py + sy) || (region < marks.size() && marks[region]))
                        return false;
                    const std::uint32_t own = colour_at(px, py), shade = colour_at(ox, oy),
                                        third = colour_at(px + sx, py + sy);
                    if (third == own || third == shade)
                        return false;
                    // Along a run of such pixels, as a rule is: a letter's
                    // stroke turns within a few pixels, and its pixel's ink
                    // may lie either way.
                    for (const std::int64_t k : {-2, -1, 1, 2}) {
                        const std::int64_t ax = px + k * dx, ay = py + k * dy;
                        if (!inside(ax, ay) || !inside(ox + k * dx, oy + k * dy) ||
                            !inside(ax + sx, ay + sy) ||
                            segmentation.labels[std::size_t(ay * w + ax)] != region ||
                            colour_at(ox + k * dx, oy + k * dy) != shade || colour_at(ax + sx, ay + sy) != third)
                            return false;
                    }
                    const auto& o = segmentation.palette[own].rgb;
                    const auto& s = segmentation.palette[shade].rgb;
                    const auto& g = segmentation.palette[third].rgb;
                    double along = 0.0, span = 0.0;
                    for (std::size_t k = 0; k < 3; ++k) {
                        along += (double(s[k]) - g[k]) * (double(o[k]) - g[k]);
                        span += (double(o[k]) - g[k]) * (double(o[k]) - g[k]);
                    }
                    if (span <= 900.0)
                        return false;
                    const double t = along / span;
                    double off = 0.0;
                    for (std::size_t k = 0; k < 3; ++k) {
                        const double d = double(s[k]) - (g[k] + t * (double(o[k]) - g[k]));
                        off += d * d;
                    }
                    return t > kOnBlend && t < 1.0 - kOnBlend && off <= kOnBlend * kOnBlend * span;
                };
                const double missing =
                    runs_into_shade(lx, ly, -fx, -fy, rx, ry) ? 0.0 :
                    end_move(lx, ly, rx, ry, cover_l, true)
                        .value_or(whole_missing * (between(lx, ly, -fx, -fy, rx, ry, whole_missing, true)
                                                       ? one_wide_share(lx, ly, -fx, -fy, cover_r, true)
                                                       : 1.0));
                const double over = runs_into_shade(rx, ry, fx, fy, lx, ly) ? 0.0 :
                                    end_move(rx, ry, lx, ly, 1.0 - cover_r, false)
                                        .value_or(whole_over * (between(rx, ry, fx, fy, lx, ly, whole_over, false)
                                                                    ? one_wide_share(rx, ry, fx, fy, 1.0 - cover_l, false)
                                                                    : 1.0));
                // On a blurred picture the outer pixel of a small letter's
                // staircase (a slanted stroke's tip, the corner of a step) is
                // open to the other colour on two sides that meet, and each
                // moved in by what the pixel misses and then by the band
                // beyond. Under half its ink the two sides passed each other
                // and went past the whole pixel, and the smoother fit of a
                // blurred picture drew the fold as a loop: the outline of a
                // light slanted stroke crossed itself at its tip. The band
                // there is no blend of this edge but the next pixels of the
                // stroke, whose own sides take their ink. Each of the two
                // sides moves in by at most half the pixel, so they meet at
                // most at its middle. A crisp picture's fit follows the
                // sides as they are. The move by this side into pixel (px,
                // py), against the pixel (ox, oy) beyond it; none for other
                // pixels.
                const auto corner_move = [&](std::int64_t px, std::int64_t py, std::int64_t ox, std::int64_t oy,
                                             double move) -> std::optional<double> {
                    const std::uint32_t region = segmentation.labels[std::size_t(py * w + px)];
                    if (reach < 2 || dot_ring || region >= letters.size() || !letters[region])
                        return std::nullopt;
                    const std::uint32_t other = colour_at(ox, oy);
                    const bool open = (inside(px + dx, py + dy) && colour_at(px + dx, py + dy) == other) ||
                                      (inside(px - dx, py - dy) && colour_at(px - dx, py - dy) == other);
                    if (!open)
                        return std::nullopt;
                    return std::min(move, 0.5);
                };
                // A blurred edge's blend runs on past the two pixels beside
                // it: the boundary goes where a sharp step would hold as much
                // of each colour as the pixels across the soft band do. Each
                // side is followed while its pixels are still blends, each
                // nearer its region's colour than the last (a rim running
                // along the way, by a corner, is no part of this edge's
                // band), and lie in its own region.
                const std::int64_t nx = -dy, ny = dx; // toward the right pixel
                // The other colour's share in the pixels of one side past the
                // one beside the edge, walking by (sx, sy) from (x0, y0).
                const auto band = [&](std::int64_t x0, std::int64_t y0, std::int64_t sx, std::int64_t sy,
                                      bool left) {
                    const std::uint32_t label = segmentation.labels[std::size_t(y0 * w + x0)];
                    const std::uint32_t across = colour_at(x0 - sx, y0 - sy);
                    const auto own_share = [&](std::size_t pixel) {
                        const double t = share_of_left(pixel);
                        return left ? t : 1.0 - t;
                    };
                    // Whether the region's far side, with the colour across
                    // this side beyond it, lies anywhere but at pixel k: the
                    // frame is none, nor a third colour (the next step of a
                    // ramp), whose band is another blend.
                    const auto no_far_side_at = [&](std::int64_t k) {
                        const std::int64_t bx = x0 + k * sx, by = y0 + k * sy;
                        return !inside(bx, by) || segmentation.labels[std::size_t(by * w + bx)] == label ||
                               colour_at(bx, by) != across;
                    };
                    double own = own_share(std::size_t(y0 * w + x0)), other = 0.0;
                    for (std::int64_t k = 1; k < reach && own < kBlendPure; ++k) {
                        const std::int64_t bx = x0 + k * sx, by = y0 + k * sy;
                        if (!inside(bx, by) || segmentation.labels[std::size_t(by * w + bx)] != label)
                            break;
                        // Across a strip only a few pixels wide between two
                        // of the same colour (a rule 1 px wide straddling two
                        // rows is two pixels of half its ink each) the pixels
                        // past the middle are the far side's band: taken here
                        // too, this side moved in by both pixels' missing
                        // ink, and the rule was drawn half its weight and off
                        // its place. A pixel as far from both sides gives
                        // each half of what it misses.
                        bool near_side = true;
                        for (std::int64_t j = k + 1; j <= 2 * k; ++j)
                            near_side = near_side && no_far_side_at(j);
                        if (!near_side)
                            break;
                        const double half = no_far_side_at(2 * k + 1) ? 1.0 : 0.5;
                        const double next = own_share(std::size_t(by * w + bx));
                        if (next >= kBlendPure || next <= own)
                            break;
                        own = next;
                        other += half * (1.0 - own);
                    }
                    return other;
                };
                e = corner_move(rx, ry, lx, ly, over).value_or(over + band(rx, ry, nx, ny, false)) -
                     corner_move(lx, ly, rx, ry, missing).value_or(missing + band(lx, ly, -nx, -ny, true));
                if (on_ground && ground.seamless)
                    e = seam_drawn_edge(e, ground_l);
                e = std::clamp(e, -shift_limit, shift_limit);
            }
        }
        out.push_back({mid.x + e * double(-dy), mid.y + e * double(dx)});
        shifts.push_back(e);
        shares.push_back(share);
    }
    if (!chain.closed)
        out.push_back({double(p.back().x), double(p.back().y)});
    // The polyline through the midpoints of the sides cuts every outer
    // corner of a pixel by an eighth of it. Along a broad edge the cuts and
    // the fills of the inner corners even out, but the end pixel of a small
    // letter's stroke, open on three sides, lost a quarter of its ink that
    // way before the curves cut more, and the tip of a light stroke, whose
    // pixel needs nearly all its ink to show, rendered too light. In a small
    // mark the two outer corners of such a pixel are placed too, where its
    // moved sides meet. A dot of a few sides keeps its own way of holding
    // its ink. Between two sides in line the polyline ramps from one's
    // shift to the other's over the half pixel on either side of the
    // corner they share: where the side of the pixel before such an end
    // pixel lies further in (a paler pixel, or a corner pixel whose two open
    // sides share what it misses), the ramp took a wedge of the end pixel's
    // ink and gave it to that pixel, and a faint tip was drawn a few levels
    // lighter than its ink. There the side steps at that corner, so each
    // pixel keeps its own side's ink. A step within the fit's tolerance of a
    // letter would not be followed and only adds points.
    const std::size_t steps = p.size() - 1;
    const std::size_t lead = chain.closed ? 0 : 1;
    const auto placed = [&](std::vector<Point> out) -> std::vector<Point> {
        if (!subpixel || steps <= kDotRingSides)
            return out;
        unfold_corner_pixels(p, chain.closed, segmentation, letters, shifts, out, chain.closed ? 0 : 1);
        if (marks.empty())
            return out;
        const auto label = [&](std::int64_t x, std::int64_t y) { return segmentation.labels[std::size_t(y * w + x)]; };
        const auto in_mark = [&](std::int64_t px, std::int64_t py) { return inside(px, py) && marks[label(px, py)]; };
        const auto tip = [&](std::int64_t px, std::int64_t py) {
            if (!in_mark(px, py))
                return false;
            const std::uint32_t region = label(px, py);
            int own = 0;
            own += inside(px + 1, py) && label(px + 1, py) == region;
            own += inside(px - 1, py) && label(px - 1, py) == region;
            own += inside(px, py + 1) && label(px, py + 1) == region;
            own += inside(px, py - 1) && label(px, py - 1) == region;
            return own == 1;
        };
        // A square corner of a letter (see square_corner_pixel) whose pixel is
        // inked to its corner: the polyline through its two sides' midpoints
        // cut an eighth of the pixel off, and the bend of a thin face's stroke,
        // often its darkest pixel as it holds the ink of both arms, was drawn a
        // shade too light to be seen. Its corner goes where the two sides meet.
        // A corner pixel short of its ink keeps the cut: its sides move into it,
        // and its ink is seldom a square there but a corner rounded or cut at a
        // slant, which a square drew darker than it is.
        const auto square = [&](std::int64_t px, std::int64_t py, double into_first, double into_second) {
            if (into_first > 0.0 || into_second > 0.0 || !inside(px, py))
                return false;
            const std::uint32_t region = label(px, py);
            return region < letters.size() && letters[region] && square_corner_pixel(segmentation, px, py);
        };
        // The points to add, each after the side `after` and in order among
        // those after the same side.
        struct Added {
            std::size_t after;
            int order;
            Point at;
        };
        std::vector<Added> added;
        const auto step_of = [&](std::size_t j) { return std::pair{p[j + 1].x - p[j].x, p[j + 1].y - p[j].y}; };
        // The point of side `j` (moved by its shift) at grid point `v` on its line.
        const auto on_side = [&](std::size_t j, GridPoint v) {
            const auto [sx, sy] = step_of(j);
            return Point{double(v.x) + shifts[j] * double(-sy), double(v.y) + shifts[j] * double(sx)};
        };
        for (std::size_t j = 0; j < steps; ++j) {
            const auto [dx0, dy0] = step_of(j);
            const StepSides a = step_sides(p[j].x, p[j].y, dx0, dy0);
            // The steps at the corners this end pixel's side shares with the
            // side before it and the one after it in line.
            for (const bool right : {false, true}) {
                if (!tip(right ? a.rx : a.lx, right ? a.ry : a.ly))
                    continue;
                const double inward = right ? 1.0 : -1.0; // a shift's sign into the pixel
                for (const bool forward : {false, true}) {
                    if (!chain.closed && (forward ? j + 1 == steps : j == 0))
                        continue;
                    const std::size_t o = forward ? (j + 1 == steps ? 0 : j + 1) : (j == 0 ? steps - 1 : j - 1);
                    if (step_of(o) != step_of(j))
                        continue;
                    const StepSides b = step_sides(p[o].x, p[o].y, dx0, dy0);
                    if (!in_mark(right ? b.rx : b.lx, right ? b.ry : b.ly) ||
                        inward * (shifts[o] - shifts[j]) <= kLetterTolerance)
                        continue;
                    const GridPoint v = forward ? p[j + 1] : p[j];
                    if (forward) {
                        added.push_back({j, 1, on_side(j, v)});
                        added.push_back({j, 2, on_side(o, v)});
                    } else {
                        added.push_back({o, 3, on_side(o, v)});
                        added.push_back({o, 4, on_side(j, v)});
                    }
                }
            }
            if (j + 1 == steps && !chain.closed)
                continue;
            const std::size_t k = j + 1 == steps ? 0 : j + 1;
            const auto [dx1, dy1] = step_of(k);
            if (dx0 == dx1 && dy0 == dy1)
                continue;
            const StepSides b = step_sides(p[k].x, p[k].y, dx1, dy1);
            // A shift moves a side toward its right pixel: into the left pixel is its negative.
            const bool left = a.lx == b.lx && a.ly == b.ly &&
                              (tip(a.lx, a.ly) || square(a.lx, a.ly, -shifts[j], -shifts[k]));
            const bool right = a.rx == b.rx && a.ry == b.ry &&
                               (tip(a.rx, a.ry) || square(a.rx, a.ry, shifts[j], shifts[k]));
            if (!left && !right)
                continue;
            const double e0 = shifts[j], e1 = shifts[k];
            added.push_back({j, 0, {double(p[j + 1].x) + e0 * double(-dy0) + e1 * double(-dy1),
                                    double(p[j + 1].y) + e0 * double(dx0) + e1 * double(dx1)}});
        }
        if (added.empty())
            return out;
        std::stable_sort(added.begin(), added.end(), [](const Added& u, const Added& v) {
            return u.after != v.after ? u.after < v.after : u.order < v.order;
        });
        std::vector<Point> squared;
        squared.reserve(out.size() + added.size());
        squared.insert(squared.end(), out.begin(), out.begin() + std::ptrdiff_t(lead));
        std::size_t next = 0;
        for (std::size_t j = 0; j < steps; ++j) {
            squared.push_back(out[lead + j]);
            for (; next < added.size() && added[next].after == j; ++next)
                squared.push_back(added[next].at);
        }
        squared.insert(squared.end(), out.begin() + std::ptrdiff_t(lead + steps), out.end());
        return squared;
    };
    if (!subpixel || !chain.closed || reach != 1 || steps <= kDotRingSides || letters.empty()) {
        if (side_shifts)
            *side_shifts = shifts;
        return placed(std::move(out));
    }
    std::vector<Point> held = letter_cover_held(p, segmentation, letters, shares, shift_limit, shifts, out, placed);
    if (side_shifts)
        *side_shifts = shifts;
    return held;
}

void place_junctions(std::span<const BoundaryChain> chains, std::span<std::vector<Point>> points,
                     std::span<const std::vector<double>> shifts)
{
    // Per junction, the sum and count of the moves along each axis that
    // the straight runs leaving it ask for, and whether a chain bends away
    // from it.
    struct Pull {
        double x = 0.0, y = 0.0;
        int x_count = 0, y_count = 0;
        bool bent = false;
    };
    std::unordered_map<std::uint64_t, Pull> pulls;
    const auto key = [](GridPoint v) { return (std::uint64_t(std::uint32_t(v.x)) << 32) | std::uint32_t(v.y); };
    // The side touching the junction is read from pixels beside a third
    // colour, so a run's move is the median of the sides past its first.
    const auto pull_of = [&](const BoundaryChain& chain, std::span<const double> e, bool at_front) {
        const auto& p = chain.points;
        const std::size_t steps = p.size() - 1;
        const auto step = [&](std::size_t k) {
            const std::size_t j = at_front ? k : steps - 1 - k;
            return std::pair{p[j + 1].x - p[j].x, p[j + 1].y - p[j].y};
        };
        const auto shift = [&](std::size_t k) { return e[at_front ? k : steps - 1 - k]; };
        // The length of the run of steps in line from the k-th from the
        // junction on, and whether its sides' moves agree: along a slanted
        // edge's step of the staircase they ramp, and no one of them says
        // where the edge lies.
        struct Run {
            std::size_t length = 0;
            bool even = false;
        };
        std::vector<double> read;
        const auto run_from = [&](std::size_t from) {
            Run run;
            read.clear();
            while (from + run.length < steps && step(from + run.length) == step(from))
                ++run.length;
            // The last side, beside the corner or junction the run ends at,
            // is left out too.
            for (std::size_t k = 1; k + 1 < std::min(run.length, kJunctionRunRead + 1); ++k)
                read.push_back(shift(from + k));
            if (run.length >= kJunctionRun) {
                const auto [least, most] = std::minmax_element(read.begin(), read.end());
                run.even = *most - *least <= kJunctionSpread;
            }
            return run;
        };
        Pull& pull = pulls[key(at_front ? p.front() : p.back())];
        const auto [dx, dy] = step(0);
        const Run first = run_from(0);
        if (first.length < kJunctionRun) {
            // A chain of a step or two between two junctions says nothing of
            // where they lie and follows them, and so does one that turns a
            // corner a step or two from the junction and runs on straight.
            // One that bends away (a curve's staircase) took its start's
            // direction from the junction as it was: moved along one axis,
            // the fit turned its whole bend.
            if (steps >= kJunctionRun && !run_from(first.length).even)
                pull.bent = true;
            return;
        }
        if (!first.even) {
            pull.bent = true;
            return;
        }
        std::nth_element(read.begin(), read.begin() + std::ptrdiff_t(read.size() / 2), read.end());
        const double move = read[read.size() / 2];
        // A step moves toward its right: (-dy, dx) times its shift.
        if (dy == 0)
            pull.y += move * double(dx), ++pull.y_count;
        else
            pull.x -= move * double(dy), ++pull.x_count;
    };
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const BoundaryChain& chain = chains[c];
        if (chain.closed || chain.points.size() < 2 || shifts[c].size() + 1 != chain.points.size())
            continue;
        pull_of(chain, shifts[c], true);
        pull_of(chain, shifts[c], false);
    }
    const auto moved = [&](GridPoint v, Point& at) {
        const auto it = pulls.find(key(v));
        if (it == pulls.end())
            return;
        const Pull& pull = it->second;
        if (pull.bent)
            return;
        at = {double(v.x) + (pull.x_count ? pull.x / pull.x_count : 0.0),
              double(v.y) + (pull.y_count ? pull.y / pull.y_count : 0.0)};
    };
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const BoundaryChain& chain = chains[c];
        if (chain.closed || chain.points.size() < 2 || points[c].size() < 2)
            continue;
        moved(chain.points.front(), points[c].front());
        moved(chain.points.back(), points[c].back());
    }
}

// How much of the ink its placed points give each pixel (see
// letter_cover_held) a small letter's fitted outline may take, and how many
// times a fit that takes more is fitted again, each time within half the
// tolerance and half the line tolerance; the fit that takes least is
// drawn. A fit that draws a pixel darker is left as it is. Within the letter
// tolerance a curve still ran a tenth of a pixel inside a stroke a pixel
// or less across, and a piece of a bowl two pixels long whose points bow
// less than the line tolerance was drawn as its chord: a faint stroke's
// pixel lost a fifth of its ink, and a light letter's bar or tip that
// showed only there was drawn too light.
constexpr double kLetterCoverSlack = 0.04;
constexpr int kLetterRefits = 3;
constexpr int kCoverCurveSamples = 8;

// The most ink that `fitted` takes from any pixel of the small letter on
// one side of the closed `chain`, against the ring through `placed`; where
// neither side or both are letters, the most it draws any pixel darker or
// lighter.
double most_ink_lost(const BoundaryChain& chain, std::span<const Point> placed, const ScenePath& fitted,
                     const RegionMap& seg, std::span<const std::uint8_t> letters)
{
    const std::vector<Point> drawn = dot_outline(fitted, kCoverCurveSamples);
    std::vector<Point> grid;
    grid.reserve(chain.points.size());
    for (std::size_t j = 0; j + 1 < chain.points.size(); ++j)
        grid.push_back({double(chain.points[j].x), double(chain.points[j].y)});
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    const auto extend = [&](const Point& q) {
        min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
        min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
    };
    for (const Point& q : placed)
        extend(q);
    for (const Point& q : drawn)
        extend(q);
    for (const Point& q : grid)
        extend(q);
    const auto x0 = std::int64_t(std::floor(min_x)) - 1, y0 = std::int64_t(std::floor(min_y)) - 1;
    const auto bw = std::int64_t(std::ceil(max_x)) + 1 - x0, bh = std::int64_t(std::ceil(max_y)) + 1 - y0;
    const std::vector<double> a = ring_cover(placed, x0, y0, bw, bh), b = ring_cover(drawn, x0, y0, bw, bh);
    // Which side the letter lies on, and whether the ring runs round it.
    double sign = 0.0;
    if (grid.size() >= 2) {
        const std::vector<double> inside = ring_cover(grid, x0, y0, bw, bh);
        const GridPoint p0 = chain.points[0], p1 = chain.points[1];
        const StepSides sides = step_sides(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y);
        const auto w = std::int64_t(seg.width), h = std::int64_t(seg.height);
        const auto letter = [&](std::int64_t x, std::int64_t y) {
            if (x < 0 || y < 0 || x >= w || y >= h)
                return false;
            const std::uint32_t r = seg.labels[std::size_t(y * w + x)];
            return r < letters.size() && letters[r] != 0;
        };
        const bool left = letter(sides.lx, sides.ly), right = letter(sides.rx, sides.ry);
        if (left != right) {
            const std::int64_t lx = left ? sides.lx : sides.rx, ly = left ? sides.ly : sides.ry;
            const double at = inside[std::size_t((ly - y0) * bw + (lx - x0))];
            if (std::fabs(at) > 0.5) {
                sign = at > 0.0 ? 1.0 : -1.0;
            } else {
                double area = 0.0;
                for (const double c : inside)
                    area += c;
                sign = area > 0.0 ? -1.0 : 1.0;
            }
        }
    }
    double most = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        most = std::max(most, sign == 0.0 ? std::fabs(a[i] - b[i]) : sign * (a[i] - b[i]));
    return most;
}

// Fewer palette colours is what lowers the count: every region carries one
// colour and touches only regions of other colours. On a picture of noise a
// larger minimum region hardly moves it (merging runs a few rounds, and each
// round's merged grain is still grain), and the smoothing only shapes curves.
std::string too_many_shapes_message(std::uint64_t shapes)
{
    return "This picture would trace to about " + rounded_count_text(shapes) +
           " shapes, more than Kestraline can handle; try fewer colours or a smaller picture.";
}

// A thin line (a pixel or two across, long, lighter pixels on both sides)
// whose palette shade is lighter than its middle is drawn in its middle's
// shade, or in the ink its spread holds where that is darker (see
// line_ink). A hairline at a slant covers no whole pixel: its region holds
// its middle and the steps between, and the palette shade, the mean of
// such pixels over every line of about that grey, drew it lighter than it
// is; even its middle holds only part of its ink. Its edges are then
// placed for the darker shade (see boundary_chain_points), which narrows
// it to the ink its pixels hold.
// Only where edges are crisp: a blurred line's middle is its soft band's
// peak, not its ink. Rims of wider strokes, with the stroke on one side,
// are left as they are.
constexpr double kThinLineEdgeWidth = 4.0;        // px of soft band, at the most
// Past a crisp soft band a line takes its middle's shade only where that
// lies well below its palette shade, and its spread is not read. A band
// that wide is a blurred scan's, whose lines' middles lie a few levels below
// their shade at the peak of the blur and the grain, or crisp art's where
// small text or one slanted line widens the median band by a pixel: its
// hatches and thin lines, left out, were drawn in the mean of their middles
// and their sides, with three quarters of their darkness.
constexpr double kThinLineCrispEdgeWidth = 3.0;   // px of soft band
constexpr double kThinLineSoftLighter = 20.0;     // luma the palette shade lies above its middle's, at the least
constexpr std::uint32_t kThinLineLeast = 10;      // pixels
constexpr std::uint32_t kThinLineMost = 1u << 18; // pixels
constexpr double kThinLineLength = 10.0;          // px of its box's longer side, at the least
// Its box is narrow, or holds at least this many times its pixels: a
// filled shape fills its box.
constexpr double kThinLineWidth = 3.0; // px
constexpr double kThinLineBoxShare = 2.0;
// One pixel in this many may have all eight neighbours in it (where lines cross).
constexpr std::uint64_t kThinLineInnerShare = 16;
// One side pixel in this many may be darker than it: where it meets or
// crosses another line, a hatch's lines their frame. A rim has its stroke
// along one whole side.
constexpr std::uint64_t kThinLineDarkerSides = 4;
constexpr double kThinLineContrast = 24.0; // luma: darker than its lightest side, and a side darker than it
// Its middle's shade is the mean of its middle's pixels from this share of
// them, darkest first, to that: the darkest are crossings, the lightest
// where it passes between pixel centres.
constexpr double kThinLineMiddleFrom = 0.1, kThinLineMiddleTo = 0.6;
constexpr double kThinLineLighter = 3.0; // luma the palette shade lies above its middle's, at the least
// A thin line whose palette shade is darker than nearly all of its middle
// took a close darker grey's shade: two greys a few levels apart share a
// palette colour, or a grey line took the shade of a black line's partly
// covered rows. It is drawn in its middle's shade, read from its darker part
// (a slanted line's middle pixels pass between pixel centres and pale it).
// Never from a shade near black: a black line's middle lies well above its
// ink at a slant or in a JPEG's grain. Only slanted lines: along a straight
// one every middle pixel may be partly covered alike, and its palette shade,
// the mean of lines of its grey that cover whole rows, is nearer its ink.
constexpr double kThinLineDarker = 6.0;      // luma the palette shade lies below its middle's tenth, at the least
constexpr double kThinLineDarkerMost = 40.0; // and at the most: farther off it is another ink's
constexpr double kThinLineDarkInk = 40.0;    // luma of a palette shade, at the least, that a line leaves so
constexpr double kThinLineLightenTo = 0.35;  // of the middle, darkest first: its shade is the mean to there
// A thin line whose middle is alike all along and far lighter than its
// palette shade shares its colour with another ink's pixels (a grey frame
// with a darker hatch elsewhere in the picture): drawn in that shade it came
// out as dark as the other ink, and narrowed to half its darkness. It takes
// its middle's shade, read past the darkest quarter of its middle (where
// the other ink's lines meet it). Not where the darkest of its middle lie
// near its palette shade: that is a darker line of its own region, whose
// shade the palette's is.
constexpr double kThinLineOtherInkFrom = 0.25;
constexpr double kThinLineOtherInkDarkest = 0.05; // of the middle, darkest first
constexpr double kThinLineOtherInkApart = 20.0;   // luma there above the palette shade, at the least
constexpr double kThinLineOtherInkFlat = 6.0; // luma its middle spans, from there to the most read, at the most

struct LineBox {
    std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max(), y0 = x0, x1 = 0, y1 = 0;
};

// The ink's spread: darkness below white over a line's pixels and the
// lighter pixels beside them, and its moments from a corner.
struct InkSpread {
    std::uint64_t ink = 0, ink_x = 0, ink_y = 0;
    unsigned __int128 ink_xx = 0, ink_xy = 0, ink_yy = 0;
    void add(std::uint32_t luma, std::uint64_t x, std::uint64_t y)
    {
        const std::uint64_t k = 255000u - std::min(luma, 255000u);
        ink += k, ink_x += k * x, ink_y += k * y;
        ink_xx += (unsigned __int128)(k * x) * x, ink_xy += (unsigned __int128)(k * x) * y,
            ink_yy += (unsigned __int128)(k * y) * y;
    }
    void add(const InkSpread& o)
    {
        ink += o.ink, ink_x += o.ink_x, ink_y += o.ink_y;
        ink_xx += o.ink_xx, ink_xy += o.ink_xy, ink_yy += o.ink_yy;
    }
};

// Lumas in thousandths of a level, summed exactly whichever rows a worker walked.
struct LineSums {
    std::uint64_t inner = 0, sides = 0, darker = 0, luma = 0;
    std::uint32_t lightest_side = 0;
    InkSpread spread;
    std::uint64_t lent = 0; // its pixels that hold a darker line's ink
};

std::uint32_t milli_luma(const std::uint8_t* p) { return 299u * p[0] + 587u * p[1] + 114u * p[2]; }
double shade_luma(const std::array<std::uint8_t, 3>& c)
{
    return (299.0 * c[0] + 587.0 * c[1] + 114.0 * c[2]) / 1000.0;
}

// A straight line's ink from its spread: across a line of width w its
// pixels' darkness sums to w times its ink's, wherever it falls between
// pixel centres, and its darkness's spread across it is (w^2 + 1) / 12
// (the line's own, and a pixel's). Its darkness below white, or nothing
// where it is not one straight line (its spread along it does not span
// its box), runs along a row or a column, or is too wide to need it.
constexpr double kSpreadLengthSlack = 0.1; // of its box's diagonal
// A line is measured in blocks this many px across, each holding a piece
// of it at least kSpreadLeastPiece px long: so are lines that meet in one
// region (a hatch and its frame), and a piece where the frame's or another
// line's rim joins it measures wider and is left out (see kSpreadPieceMostWidth).
constexpr std::size_t kSpreadBlock = 8;
constexpr double kSpreadLeastPiece = 5.0;
constexpr std::size_t kSpreadLeastPieces = 3;
// Pixels this near a line, nearest first, and lighter than its colour
// but darker than this, count toward its ink.
constexpr std::pair<int, int> kSpreadReach[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1},
                                                {1, 1},  {-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -1}, {2, -1},
                                                {-2, 1}, {2, 1},  {-1, -2}, {1, -2}, {-1, 2}, {1, 2}, {-2, -2},
                                                {2, -2}, {-2, 2}, {2, 2}};
// The farthest of them, either way along a row or a column.
constexpr std::size_t kSpreadReachMost = 2;
static_assert(std::ranges::all_of(kSpreadReach, [](const std::pair<int, int>& d) {
    return std::max({d.first, -d.first, d.second, -d.second}) <= int(kSpreadReachMost);
}));
constexpr std::size_t kSpreadMargin = 2;
constexpr std::uint64_t kSpreadRimShare = 4;
constexpr std::uint32_t kSpreadLightest = 250000; // milli-luma
constexpr double kSpreadLeastWidth = 1.0;  // px
constexpr double kSpreadMostWidth = 1.25;  // px: a wider line's middle holds its ink
// Each piece is read by its own width, however wide: picking them by width
// kept only those read narrower than they are, and so darker, from a line
// near the limit. A piece wider than this is where another line's rim joins
// it; a line whose pieces are mostly wider than the next has its ink in its
// middle.
constexpr double kSpreadPieceMostWidth = 2.0;  // px
constexpr double kSpreadPiecesMostWidth = 1.7; // px
// A block's sides cut a slanted piece's ends across its width, the more near
// a corner, so its spread reads it narrower than it is: past a pixel, this
// share of its width (measured on lines 1 to 1.7 px wide at all slants; a
// whole line, uncut, reads its own).
constexpr double kSpreadPieceWidthRead = 0.87;
constexpr double kSpreadLeastSlant = 10.0 * std::numbers::pi / 180.0;
constexpr double kSpreadDiagonalSlant = 8.0 * std::numbers::pi / 180.0;
// A straight piece's darkness summed across it, per px along it, and its
// width; for a piece of `least` px along it at the least, or for one
// spanning the box `w` by `h` (0: any).
// `fine` is its width as read, under a pixel too (see hairline_ink), or 0
// where that says nothing.
struct SpreadPiece {
    double across = 0.0, width = 0.0, fine = 0.0;
};
std::optional<SpreadPiece> spread_piece(const InkSpread& m, double least, double w, double h)
{
    if (m.ink == 0)
        return std::nullopt;
    const double k = double(m.ink), mx = double(m.ink_x) / k, my = double(m.ink_y) / k;
    const double sxx = double(m.ink_xx) / k - mx * mx, syy = double(m.ink_yy) / k - my * my,
                 sxy = double(m.ink_xy) / k - mx * my;
    const double mean = (sxx + syy) / 2.0, half = std::sqrt((sxx - syy) * (sxx - syy) / 4.0 + sxy * sxy);
    const double along = mean + half, across = std::max(mean - half, 0.0);
    const double length = std::sqrt(12.0 * along), diagonal = std::hypot(w, h);
    if (length < least || (diagonal > 0.0 && std::fabs(length - diagonal) > kSpreadLengthSlack * diagonal + 2.0))
        return std::nullopt;
    // Along a row or a column every pixel meets a line at one offset, and
    // its spread there says little of its width.
    const double slant = std::fabs(std::atan2(2.0 * sxy, sxx - syy)) / 2.0;
    if (std::min(slant, std::numbers::pi / 2.0 - slant) < kSpreadLeastSlant)
        return std::nullopt;
    const double read = std::max(std::sqrt(std::max(12.0 * across - 1.0, 0.0)), kSpreadLeastWidth);
    // Near a diagonal every pixel centre lies at one of a few offsets from
    // the line, and a line a pixel wide reads as one of 0.7 px.
    const bool diagonal_slant = std::fabs(slant - std::numbers::pi / 4.0) < kSpreadDiagonalSlant;
    return SpreadPiece{k / 1000.0 / length,
                       least > 0.0 ? kSpreadLeastWidth + (read - kSpreadLeastWidth) / kSpreadPieceWidthRead : read,
                       diagonal_slant ? 0.0 : std::sqrt(std::max(12.0 * across - 1.0, 0.0))};
}

// A line's darkness below white: the median by darkness of its pieces'
// (their darkness across them, widths and inks) where enough were measured,
// else from its whole spread where it is one straight line. Nothing for a
// rim, or for a line too wide to need it.
std::optional<double> line_ink(const LineSums& m, const LineBox& b, std::uint64_t n,
                               std::vector<std::tuple<double, double, std::uint64_t>>& pieces)
{
    // A rim's pixels lie beside a darker line's: they hold part of its ink.
    if (m.lent * kSpreadRimShare > n)
        return std::nullopt;
    if (pieces.size() < kSpreadLeastPieces) {
        const std::optional<SpreadPiece> whole =
            spread_piece(m.spread, 0.0, double(b.x1 - b.x0 + 1), double(b.y1 - b.y0 + 1));
        if (!whole || whole->width > kSpreadMostWidth)
            return std::nullopt;
        return whole->across / whole->width;
    }
    std::vector<double> widths;
    for (const auto& piece : pieces)
        widths.push_back(std::get<1>(piece));
    std::ranges::nth_element(widths, widths.begin() + std::ptrdiff_t(widths.size() / 2));
    const double width = widths[widths.size() / 2];
    if (width > kSpreadPiecesMostWidth)
        return std::nullopt;
    std::uint64_t total = 0, below = 0;
    for (const auto& piece : pieces)
        total += std::get<2>(piece);
    for (auto& piece : pieces)
        std::get<0>(piece) /= std::get<1>(piece);
    std::ranges::sort(pieces);
    for (const auto& [k, piece_width, ink] : pieces)
        if ((below += ink) * 2 >= total)
            return k;
    return std::nullopt;
}

// A line under a pixel wide spreads nearly as one a pixel wide, and line_ink
// reads it so: a black line 0.6 px wide came out a pixel wide in a grey
// of 100. Its width under a pixel is read from each piece's spread too,
// but a piece's pixel centres may all lie at one offset from it (at 45
// degrees) or a block may cut it at its steps, and those read it tenths of
// a pixel off; its darkness across it is sure. Its ink is read from its
// pieces' own widths only where enough of them read it under a pixel and
// agree on it (a black line's pieces read past black agree on black): its
// darkness below white, or nothing.
constexpr std::size_t kHairlineLeastPieces = 4;
constexpr double kHairlineLeastWidth = 0.25, kHairlineMostWidth = 0.85; // px, each piece
constexpr double kHairlineAgree = 12.0; // levels its pieces' inks span, at the most
std::optional<double> hairline_ink(std::span<const SpreadPiece> pieces)
{
    if (pieces.size() < kHairlineLeastPieces)
        return std::nullopt;
    std::vector<double> inks;
    for (const SpreadPiece& p : pieces) {
        if (p.fine <= kHairlineLeastWidth || p.fine >= kHairlineMostWidth)
            return std::nullopt;
        inks.push_back(std::min(p.across / p.fine, 255.0));
    }
    std::ranges::sort(inks);
    if (inks.back() - inks.front() > kHairlineAgree)
        return std::nullopt;
    return inks[inks.size() / 2];
}

// The share of a pixel (a unit square about the origin) on the near side of
// the line n . q = t, for a unit normal n = (a, b) turned into the first
// quadrant: the square's spread along n is the sum of two even spreads.
double square_share_below(double a, double b, double t)
{
    if (a < b)
        std::swap(a, b);
    // The far side's share mirrors the near side's.
    const bool far = t > 0.0;
    t = -std::abs(t);
    const double outer = (a + b) / 2.0, inner = (a - b) / 2.0;
    double share = 0.0;
    if (t <= -outer)
        share = 0.0;
    else if (b < 1e-9)
        share = (t + outer) / a;
    else if (t <= -inner)
        share = (t + outer) * (t + outer) / (2.0 * a * b);
    else
        share = b / (2.0 * a) + (t + inner) / a;
    return far ? 1.0 - share : share;
}

// A straight slanted line under a pixel wide whose pieces' spreads do not
// agree on its width (a piece's pixel centres sit at a few offsets from it,
// and each piece reads it tenths of a pixel off) has its width read from
// how its darkness falls between its pixels: a band of each width and place
// across, drawn as the pixels would hold it, against what they hold. Its
// ink, darkness below white, where one band under a pixel wide holds its
// pixels closely and every band nearly as close agrees on it; nothing where
// its pixels lie along no one line or mostly beside other regions than one.
constexpr double kFitHairlineLeastLength = 10.0; // px
// Its darkness about its centre line, at the most: a compressed image's
// noise spreads a line under a pixel wide to 0.65 px across, where lines a
// pixel wide and more, read as far, fit no band narrow enough.
constexpr double kFitHairlineMostOff = 0.65; // px
// Its spread holds the lighter pixels lent it too, a compressed image's
// ringing about a line among them: that reads it wider than the pixels
// near it do, a JPEG'd line under a pixel wide up to 1.1 px, and only a
// spread this far across turns it away unread. Wider lines that pass fit
// no band narrow enough.
constexpr double kFitHairlineMostSpread = 1.1; // px
constexpr double kFitHairlineReach = 2.5;        // px across, the pixels read
constexpr double kFitHairlineLeastTravel = 1.0;  // px across its length, a line near a row or column
// Of its pixels' darkness, the band's root mean square miss at the most:
// a compressed image's noise leaves the closest band missing a thin line's
// pixels by up to about 0.15.
constexpr double kFitHairlineMostMiss = 0.16;
constexpr double kFitHairlineMostWidth = 0.95;   // px
constexpr std::size_t kFitHairlineMostPixels = 256;
// A band nearly as close as the closest: within this share of its miss, and this much more.
constexpr double kFitHairlineNear = 1.1, kFitHairlineNearMiss = 0.001;
constexpr double kFitHairlineAgree = 24.0; // levels those bands' inks span, at the most
// Bands nearly as close lie within a share of the closest's miss, so the
// inks they span grow with it: where a compressed image's noise raises
// the miss they may span this many levels per unit of it.
constexpr double kFitHairlineAgreePerMiss = 600.0;
// Bands as close as one within kFitHairlineDark levels of the ground's
// darkness may span this many levels.
constexpr double kFitHairlineDarkAgree = 72.0;
constexpr double kFitHairlineDark = 20.0;
// Of the pixels next to a line's, the share its ground holds at the least.
constexpr double kFitGroundLeastShare = 0.5;
// The fit itself, about the line through (cx0, cy0) at `angle0`, over the
// pixels next to those `mine` holds within `box`; `ground`, where given,
// gets the region most of those pixels lie in, and `held` its darkness
// as read below white: its pixels' below their ground, taken as a band in
// its ink below white holds it.
template <class Mine>
std::optional<double> fitted_line_ink(const RgbRaster& image, const std::vector<std::uint32_t>& labels,
                                      const LineBox& box, double cx0, double cy0, double angle0, Mine mine,
                                      std::optional<std::uint32_t>* ground_out = nullptr, double* held_out = nullptr)
{
    const auto w = std::int64_t(image.width), h = std::int64_t(image.height);
    const double dx0 = std::cos(angle0), dy0 = std::sin(angle0);
    struct Dark {
        double x, y, k;
    };
    std::vector<Dark> dark;
    double sum = 0.0, sx = 0.0, sy = 0.0;
    std::optional<std::uint32_t> ground;
    std::vector<double> ground_lumas;
    std::vector<std::pair<std::uint32_t, double>> beside; // region, luma
    // Each row's pixels within reach of that line only, or each column's
    // where it runs nearer level than upright.
    const bool level = std::abs(dy0) < std::abs(dx0);
    const double reach = kFitHairlineReach / (level ? std::abs(dx0) : std::abs(dy0));
    const std::int64_t lines = level ? w : h, along0 = level ? box.x0 : box.y0, along1 = level ? box.x1 : box.y1,
                       across0 = level ? box.y0 : box.x0, across1 = level ? box.y1 : box.x1;
    for (std::int64_t t = std::max<std::int64_t>(0, along0 - 1); t <= std::min<std::int64_t>(lines - 1, along1 + 1); ++t) {
        const double on = level ? cy0 + (double(t) + 0.5 - cx0) * dy0 / dx0 : cx0 + (double(t) + 0.5 - cy0) * dx0 / dy0;
        for (std::int64_t u = std::max<std::int64_t>({0, across0 - 1, std::int64_t(std::floor(on - reach))});
             u <= std::min<std::int64_t>({(level ? h : w) - 1, across1 + 1, std::int64_t(std::ceil(on + reach))}); ++u) {
            const std::int64_t x = level ? t : u, y = level ? u : t;
            bool near = false;
            for (std::int64_t dy = -1; dy <= 1 && !near; ++dy)
                for (std::int64_t dx = -1; dx <= 1 && !near; ++dx)
                    near = x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h &&
                           mine(labels[std::size_t((y + dy) * w + x + dx)]);
            if (!near)
                continue;
            const double l = double(milli_luma(&image.data[std::size_t(3 * (y * w + x))])) / 1000.0;
            if (const std::uint32_t label = labels[std::size_t(y * w + x)]; !mine(label))
                beside.emplace_back(label, l);
            dark.push_back({double(x) + 0.5, double(y) + 0.5, l});
        }
    }
    // Its ground is the region holding most of the pixels beside it. A
    // compressed or scaled image cuts a line's fringe and its steps into
    // regions of their own, paler than its core or as dark, lying beside it
    // with the ground; the fit reads their darkness as the line's. Pixels
    // beside it mostly in other regions than one lie among other shapes.
    if (!beside.empty()) {
        std::ranges::sort(beside, {}, &std::pair<std::uint32_t, double>::first);
        std::size_t most = 0;
        for (std::size_t i = 0; i < beside.size();) {
            std::size_t end = i;
            while (end < beside.size() && beside[end].first == beside[i].first)
                ++end;
            if (end - i > most)
                most = end - i, ground = beside[i].first;
            i = end;
        }
        if (double(most) < kFitGroundLeastShare * double(beside.size()))
            return std::nullopt;
        for (const auto& [label, l] : beside)
            if (label == *ground)
                ground_lumas.push_back(l);
    }
    // Its darkness is read below its own ground's: on a tinted ground every
    // pixel about it is that much darker than white, and read from white
    // the line spreads wider and fits no band. Most of the ground's pixels
    // within reach hold none of it.
    double paper = 255.0;
    if (!ground_lumas.empty()) {
        std::ranges::nth_element(ground_lumas, ground_lumas.begin() + std::ptrdiff_t(ground_lumas.size() / 2));
        paper = ground_lumas[ground_lumas.size() / 2];
    }
    for (Dark& p : dark) {
        p.k = std::max(paper - p.k, 0.0);
        sum += p.k, sx += p.k * p.x, sy += p.k * p.y;
    }
    if (sum <= 0.0)
        return std::nullopt;
    const double mx = sx / sum, my = sy / sum;
    double vxx = 0.0, vyy = 0.0, vxy = 0.0;
    for (const Dark& p : dark)
        vxx += p.k * (p.x - mx) * (p.x - mx), vyy += p.k * (p.y - my) * (p.y - my), vxy += p.k * (p.x - mx) * (p.y - my);
    const double angle = std::atan2(2.0 * vxy, vxx - vyy) / 2.0;
    const double ux = std::cos(angle), uy = std::sin(angle), nx = -uy, ny = ux;
    double least = 0.0, most = 0.0, off = 0.0;
    for (const Dark& p : dark) {
        const double along = (p.x - mx) * ux + (p.y - my) * uy, across = (p.x - mx) * nx + (p.y - my) * ny;
        least = std::min(least, along), most = std::max(most, along), off += p.k * across * across;
    }
    if (most - least < kFitHairlineLeastLength || std::sqrt(off / sum) > kFitHairlineMostOff)
        return std::nullopt;
    // Along a row or a column every pixel meets it at one offset, and its
    // pixels say only its darkness; a line a little off one crosses its
    // pixels at every offset where it runs across a pixel or more.
    const double slant = std::fabs(angle);
    if (const double off_axis = std::min(slant, std::numbers::pi / 2.0 - slant);
        off_axis < kSpreadLeastSlant && (most - least - 3.0) * std::sin(off_axis) < kFitHairlineLeastTravel)
        return std::nullopt;
    // Its ends hold a part of the band along it too: read between them.
    std::vector<Dark> inner;
    double held = 0.0;
    for (const Dark& p : dark)
        if (const double along = (p.x - mx) * ux + (p.y - my) * uy; along > least + 1.5 && along < most - 1.5) {
            inner.push_back({(p.x - mx) * nx + (p.y - my) * ny, 0.0, p.k});
            held += p.k * p.k;
        }
    if (held <= 0.0)
        return std::nullopt;
    // A long line's pixels say no more of its width than a few hundred of
    // them spread along it, and each band tried reads every pixel kept.
    if (inner.size() > kFitHairlineMostPixels) {
        std::vector<Dark> kept;
        held = 0.0;
        for (std::size_t i = 0; i < kFitHairlineMostPixels; ++i) {
            kept.push_back(inner[i * inner.size() / kFitHairlineMostPixels]);
            held += kept.back().k * kept.back().k;
        }
        inner.swap(kept);
    }
    const double a = std::abs(nx), b = std::abs(ny);
    // The least miss of a band `width` wide `at` across, and its ink.
    const auto miss = [&](double at, double width) {
        double pk = 0.0, pp = 0.0;
        for (Dark& p : inner) {
            p.y = square_share_below(a, b, at + width / 2.0 - p.x) - square_share_below(a, b, at - width / 2.0 - p.x);
            pk += p.y * p.k, pp += p.y * p.y;
        }
        const double ink = pp > 0.0 ? pk / pp : 0.0;
        double e = 0.0;
        for (const Dark& p : inner)
            e += (p.k - ink * p.y) * (p.k - ink * p.y);
        return std::pair{std::sqrt(e / held), ink};
    };
    double best = std::numeric_limits<double>::infinity(), best_at = 0.0, best_width = 0.0, best_ink = 0.0;
    const auto search = [&](double at0, double at1, double width0, double width1, double step) {
        for (double at = at0; at <= at1 + 1e-9; at += step)
            for (double width = width0; width <= width1 + 1e-9; width += step)
                if (const auto [e, ink] = miss(at, width); e < best)
                    best = e, best_at = at, best_width = width, best_ink = ink;
    };
    search(-0.5, 0.5, 0.2, 1.2, 0.05);
    search(best_at - 0.05, best_at + 0.05, std::max(best_width - 0.05, 0.2), best_width + 0.05, 0.0125);
    if (best_width <= kHairlineLeastWidth || best_width >= kFitHairlineMostWidth || best > kFitHairlineMostMiss)
        return std::nullopt;
    // Where the pixels' sides lie far from its own, bands of other widths
    // hold its pixels as closely, in other inks: its ink is read only where
    // every band nearly as close agrees on it.
    double least_ink = std::min(best_ink, paper), most_ink = least_ink;
    for (double width = 0.2; width <= 1.2 + 1e-9; width += 0.025) {
        double e = std::numeric_limits<double>::infinity(), ink = 0.0;
        for (double at = best_at - 0.1; at <= best_at + 0.1 + 1e-9; at += 0.025)
            if (const auto [f, k] = miss(at, width); f < e)
                e = f, ink = k;
        if (e <= best * kFitHairlineNear + kFitHairlineNearMiss)
            least_ink = std::min(least_ink, std::min(ink, paper)), most_ink = std::max(most_ink, std::min(ink, paper));
    }
    // A line under a pixel wide fits bands of many widths nearly as closely
    // near a diagonal, where a pixel spans most across it, and where it
    // crosses few pixels' sides or a compressed image rings about it; where
    // the closest band already needs about all the ground's darkness it is
    // that ink, and the wider bands' paler inks say only how far the fit can
    // stretch.
    const bool near_ground = best_ink >= paper - kFitHairlineDark && most_ink - least_ink <= kFitHairlineDarkAgree;
    if (most_ink - least_ink > std::max(kFitHairlineAgree, kFitHairlineAgreePerMiss * best) && !near_ground)
        return std::nullopt;
    if (ground_out)
        *ground_out = ground;
    const double ink = std::min(255.0 - paper + best_ink, 255.0);
    if (held_out)
        *held_out = best_ink > 0.0 ? sum * ink / std::min(best_ink, paper) : 0.0;
    return ink;
}

// The median milli-luma of the pixels about a line's box at least
// kGroundLeastOff px from the line through (cx, cy) at `angle`, a few
// hundred of them at the most; white where there are none.
constexpr double kGroundLeastOff = 2.0;
constexpr std::size_t kGroundMostPixels = 256;
std::uint32_t ground_luma_about(const RgbRaster& image, const LineBox& box, double cx, double cy, double angle)
{
    const std::int64_t w = image.width, h = image.height;
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t(box.x0) - 3),
                       x1 = std::min<std::int64_t>(w - 1, std::int64_t(box.x1) + 3),
                       y0 = std::max<std::int64_t>(0, std::int64_t(box.y0) - 3),
                       y1 = std::min<std::int64_t>(h - 1, std::int64_t(box.y1) + 3);
    const std::uint64_t area = std::uint64_t(x1 - x0 + 1) * std::uint64_t(y1 - y0 + 1);
    const std::uint64_t stride = std::max<std::uint64_t>(1, area / kGroundMostPixels);
    const double nx = -std::sin(angle), ny = std::cos(angle);
    std::vector<std::uint32_t> lumas;
    for (std::uint64_t i = 0; i < area; i += stride) {
        const std::int64_t x = x0 + std::int64_t(i % std::uint64_t(x1 - x0 + 1)),
                           y = y0 + std::int64_t(i / std::uint64_t(x1 - x0 + 1));
        if (std::abs((double(x) + 0.5 - cx) * nx + (double(y) + 0.5 - cy) * ny) >= kGroundLeastOff)
            lumas.push_back(milli_luma(&image.data[std::size_t(3 * (y * w + x))]));
    }
    if (lumas.empty())
        return 255000;
    std::ranges::nth_element(lumas, lumas.begin() + std::ptrdiff_t(lumas.size() / 2));
    return lumas[lumas.size() / 2];
}

std::optional<double> fitted_hairline_ink(const RgbRaster& image, const std::vector<std::uint32_t>& labels,
                                          const LineBox& box, const InkSpread& spread, std::uint32_t r,
                                          double* held)
{
    if (box.x0 > box.x1 || box.y0 > box.y1 || spread.ink == 0)
        return std::nullopt;
    // Its spread says first whether it lies along one slanted line, and where.
    const double k0 = double(spread.ink), sx0 = double(spread.ink_x) / k0, sy0 = double(spread.ink_y) / k0;
    const double sxx = double(spread.ink_xx) / k0 - sx0 * sx0, syy = double(spread.ink_yy) / k0 - sy0 * sy0,
                 sxy = double(spread.ink_xy) / k0 - sx0 * sy0;
    const double angle0 = std::atan2(2.0 * sxy, sxx - syy) / 2.0;
    const double spread_across = (sxx + syy) / 2.0 - std::sqrt((sxx - syy) * (sxx - syy) / 4.0 + sxy * sxy);
    const double cx0 = sx0 + double(box.x0) - double(kSpreadMargin) + 0.5,
                 cy0 = sy0 + double(box.y0) - double(kSpreadMargin) + 0.5;
    // On a ground darker than kSpreadLightest its pixels about the line are
    // lent it too: its spread reads it wide whatever its width, and holds
    // the ground's darkness with its own. The fit reads its darkness below
    // that ground instead, read away from the line (a scaled image's
    // ringing leaves the pixels beside it lighter than its ground).
    const bool tinted = ground_luma_about(image, box, cx0, cy0, angle0) < kSpreadLightest;
    if (spread_across > kFitHairlineMostSpread * kFitHairlineMostSpread && !tinted)
        return std::nullopt;
    return fitted_line_ink(image, labels, box, cx0, cy0, angle0, [r](std::uint32_t label) { return label == r; },
                           nullptr, tinted ? held : nullptr);
}

// A straight line under a pixel wide a few degrees off a row or a column is
// often cut at its steps into one region per run of pixels, with paler
// regions of a few pixels at the steps: each run crosses under a pixel
// across its length, so its own pixels cannot tell the line's ink, and it
// borders the next runs, so it is not narrowed as a line alone on its
// ground. Such runs touching one another or a step's region, along a side
// or at a corner, are read together as one line; where they hold its
// darkness as one straight band under a pixel wide, they and their steps
// become one region in the largest run's colour, read and narrowed as a
// line of its own after.
constexpr std::uint32_t kPieceLeast = 3;     // pixels of a run, at the least
constexpr std::uint32_t kPieceStepMost = 12; // pixels of a step's region, at the most
constexpr std::uint32_t kPieceThickest = 3;  // px across a run's or a step's box
constexpr double kPiecesMostOff = 10.0 * std::numbers::pi / 180.0; // off a row, a column or a diagonal
// A line a few degrees off a diagonal is cut likewise into diagonal runs,
// each at least this many px across its box's sides and holding at most
// this many pixels per px of its box's longer side.
constexpr std::uint32_t kPieceDiagonalLeast = 4;
constexpr double kPieceDiagonalMost = 2.5;
void join_hairline_pieces(RegionMap& seg, const RgbRaster& image, const std::vector<std::uint8_t>& removed,
                          std::uint64_t threads)
{
    const std::size_t w = image.width, h = image.height, count = seg.region_sizes.size();
    const std::vector<std::uint32_t>& labels = seg.labels;
    if (labels.size() != w * h || count < 3)
        return;
    // The passes over the pixels go in bands of rows to the threads, each
    // band's findings joined in band order after.
    constexpr std::uint64_t kLeastBandRows = 64;
    const std::size_t bands = std::size_t(std::clamp<std::uint64_t>(std::min<std::uint64_t>(threads, h / kLeastBandRows), 1, 64));
    // Each row's runs of one region at a time: a picture's wide flat regions
    // are read in a few long runs a row.
    std::vector<std::vector<LineBox>> band_boxes(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<LineBox>& boxes = band_boxes[band];
        boxes.resize(count);
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y)
            for (std::size_t x = 0; x < w;) {
                const std::uint32_t r = labels[y * w + x];
                std::size_t end = x + 1;
                while (end < w && labels[y * w + end] == r)
                    ++end;
                LineBox& b = boxes[r];
                b.x0 = std::min(b.x0, std::uint32_t(x)), b.x1 = std::max(b.x1, std::uint32_t(end - 1));
                b.y0 = std::min(b.y0, std::uint32_t(y)), b.y1 = std::max(b.y1, std::uint32_t(y));
                x = end;
            }
    });
    std::vector<LineBox> boxes = std::move(band_boxes[0]);
    for (std::size_t band = 1; band < bands; ++band)
        for (std::size_t r = 0; r < count; ++r) {
            LineBox& b = boxes[r];
            const LineBox& o = band_boxes[band][r];
            b.x0 = std::min(b.x0, o.x0), b.x1 = std::max(b.x1, o.x1);
            b.y0 = std::min(b.y0, o.y0), b.y1 = std::max(b.y1, o.y1);
        }
    band_boxes = {};
    // 1: a run, 2: a step's region.
    std::vector<std::uint8_t> kind(count, 0);
    bool any = false;
    for (std::size_t r = 0; r < count; ++r) {
        const LineBox& b = boxes[r];
        const std::uint32_t n = seg.region_sizes[r];
        if (removed[seg.region_colour_index[r]] || n == 0)
            continue;
        const std::uint32_t bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        const bool diagonal = std::min(bw, bh) >= kPieceDiagonalLeast && 3 * std::min(bw, bh) >= 2 * std::max(bw, bh) &&
                              double(n) <= kPieceDiagonalMost * double(std::max(bw, bh));
        if (std::min(bw, bh) > kPieceThickest && !diagonal)
            continue;
        if (n >= kPieceLeast && (diagonal || std::max(bw, bh) >= 3 * std::min(bw, bh)))
            kind[r] = 1, any = true;
        else if (n <= kPieceStepMost)
            kind[r] = 2;
    }
    if (!any)
        return;
    std::vector<std::pair<std::uint32_t, std::size_t>> bridges; // a run, a pixel
    std::vector<std::uint32_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t r) {
        while (parent[r] != r)
            r = parent[r] = parent[parent[r]];
        return r;
    };
    const auto join = [&](std::uint32_t a, std::uint32_t b) {
        a = root(a), b = root(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    };
    // The pairs to join, in pixel order, and the bridges among them.
    struct Touch {
        std::uint32_t a, b;
        std::size_t bridge; // the pixel that bridges a diagonal touch, or kNoBridge
    };
    constexpr std::size_t kNoBridge = std::numeric_limits<std::size_t>::max();
    std::vector<std::vector<Touch>> band_touches(bands);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<Touch>& touches = band_touches[band];
        for (std::size_t y = h * band / bands; y < h * (band + 1) / bands; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t a = labels[y * w + x];
                if (!kind[a])
                    continue;
                if (x + 1 < w)
                    if (const std::uint32_t b = labels[y * w + x + 1]; b != a && kind[b] && (kind[a] == 1 || kind[b] == 1))
                        touches.push_back({a, b, kNoBridge});
                if (y + 1 < h)
                    if (const std::uint32_t b = labels[(y + 1) * w + x]; b != a && kind[b] && (kind[a] == 1 || kind[b] == 1))
                        touches.push_back({a, b, kNoBridge});
                // Diagonal runs may touch only at a corner: they are joined, and
                // the darker pixel beside that corner bridges them.
                if (y + 1 >= h)
                    continue;
                for (const int side : {-1, 1}) {
                    if ((side < 0 && x == 0) || (side > 0 && x + 1 >= w))
                        continue;
                    const std::size_t across = side < 0 ? x - 1 : x + 1;
                    const std::uint32_t b = labels[(y + 1) * w + across];
                    const std::size_t p = y * w + across, q = (y + 1) * w + x;
                    if (b == a || !kind[b] || (kind[a] != 1 && kind[b] != 1) || labels[p] == a || labels[p] == b ||
                        labels[q] == a || labels[q] == b)
                        continue;
                    touches.push_back({a, b, milli_luma(&image.data[3 * p]) <= milli_luma(&image.data[3 * q]) ? p : q});
                }
            }
    });
    for (const std::vector<Touch>& touches : band_touches)
        for (const Touch& t : touches) {
            join(t.a, t.b);
            if (t.bridge != kNoBridge)
                bridges.emplace_back(t.a, t.bridge);
        }
    band_touches = {};
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> groups;
    for (std::uint32_t r = 0; r < count; ++r)
        if (kind[r] && root(r) != r)
            groups[root(r)].push_back(r);
    std::vector<std::uint16_t> colour_of;
    std::vector<std::uint8_t> joined;
    std::vector<std::uint32_t> keys;
    for (const auto& [key, rest] : groups)
        keys.push_back(key);
    std::ranges::sort(keys);
    for (const std::uint32_t key : keys) {
        std::vector<std::uint32_t> members = groups[key];
        members.push_back(key);
        std::size_t runs = 0;
        std::uint32_t largest = key;
        LineBox box;
        for (const std::uint32_t r : members) {
            runs += kind[r] == 1;
            if (kind[r] == 1 && (kind[largest] != 1 || seg.region_sizes[r] > seg.region_sizes[largest]))
                largest = r;
            const LineBox& b = boxes[r];
            box.x0 = std::min(box.x0, b.x0), box.x1 = std::max(box.x1, b.x1);
            box.y0 = std::min(box.y0, b.y0), box.y1 = std::max(box.y1, b.y1);
        }
        if (runs < 2 || double(std::max(box.x1 - box.x0, box.y1 - box.y0) + 1) < kFitHairlineLeastLength)
            continue;
        std::ranges::sort(members);
        const auto mine = [&](std::uint32_t label) { return std::ranges::binary_search(members, label); };
        // Its line from its pixels' darkness below white.
        double k = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (std::uint32_t y = box.y0; y <= box.y1; ++y)
            for (std::uint32_t x = box.x0; x <= box.x1; ++x)
                if (mine(labels[std::size_t(y) * w + x])) {
                    const double d = 255.0 - double(milli_luma(&image.data[3 * (std::size_t(y) * w + x)])) / 1000.0;
                    const double px = double(x) + 0.5, py = double(y) + 0.5;
                    k += d, sx += d * px, sy += d * py, sxx += d * px * px, syy += d * py * py, sxy += d * px * py;
                }
        if (k <= 0.0)
            continue;
        const double mx = sx / k, my = sy / k;
        const double vxx = sxx / k - mx * mx, vyy = syy / k - my * my, vxy = sxy / k - mx * my;
        const double angle = std::atan2(2.0 * vxy, vxx - vyy) / 2.0, slant = std::fabs(angle);
        if (std::min(slant, std::numbers::pi / 2.0 - slant) >= kPiecesMostOff &&
            std::abs(slant - std::numbers::pi / 4.0) >= kPiecesMostOff)
            continue;
        std::optional<std::uint32_t> ground;
        if (!fitted_line_ink(image, labels, box, mx, my, angle, mine, &ground) || !ground)
            continue;
        if (colour_of.empty())
            colour_of = seg.region_colour_index, joined.assign(count, 0);
        for (const std::uint32_t r : members)
            colour_of[r] = seg.region_colour_index[largest], joined[r] = 1;
    }
    if (colour_of.empty())
        return;
    FreshVector<std::uint16_t> pixel_colours;
    resize_fresh(pixel_colours, labels.size(), threads);
    run_parts(bands, threads, [&](std::size_t band) {
        for (std::size_t p = labels.size() * band / bands; p < labels.size() * (band + 1) / bands; ++p)
            pixel_colours[p] = colour_of[labels[p]];
    });
    for (const auto& [r, p] : bridges)
        if (joined[r])
            pixel_colours[p] = colour_of[r];
    relabel_by_colours(seg, pixel_colours, threads);
}

std::vector<std::uint8_t> darken_thin_line_cores(RegionMap& seg, const RgbRaster& image,
                                                 std::vector<std::uint8_t>& removed, std::uint64_t threads,
                                                 std::unordered_map<std::uint32_t, double>* hairlines = nullptr)
{
    if (seg.edge_width <= kThinLineCrispEdgeWidth)
        join_hairline_pieces(seg, image, removed, threads);
    const std::size_t w = image.width, h = image.height, count = seg.region_sizes.size();
    const std::vector<std::uint32_t>& labels = seg.labels;
    const std::uint8_t* d = image.data.data();
    const bool soft = seg.edge_width > kThinLineCrispEdgeWidth;
    // Boxes first, of regions of a line's size: a filled shape fills its
    // box, lines leave most of theirs to the ground.
    std::vector<std::uint32_t> slot(count, kNoRegion);
    std::size_t candidates = 0;
    for (std::size_t r = 0; r < count; ++r)
        if (seg.region_sizes[r] >= kThinLineLeast && seg.region_sizes[r] <= kThinLineMost &&
            !removed[seg.region_colour_index[r]])
            slot[r] = std::uint32_t(candidates++);
    if (candidates == 0)
        return {};
    const std::size_t bands = row_bands(threads, h);
    const auto rows = [&](std::size_t band) { return std::pair{h * band / bands, h * (band + 1) / bands}; };
    std::vector<std::vector<LineBox>> band_boxes(bands, std::vector<LineBox>(candidates));
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<LineBox>& boxes = band_boxes[band];
        const auto [top, bottom] = rows(band);
        for (std::size_t y = top; y < bottom; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t s = slot[labels[y * w + x]];
                if (s == kNoRegion)
                    continue;
                LineBox& b = boxes[s];
                b.x0 = std::min(b.x0, std::uint32_t(x)), b.x1 = std::max(b.x1, std::uint32_t(x));
                b.y0 = std::min(b.y0, std::uint32_t(y)), b.y1 = std::max(b.y1, std::uint32_t(y));
            }
    });
    std::vector<std::uint32_t> kept(count, kNoRegion);
    std::vector<LineBox> line_boxes;
    std::vector<bool> slanted;
    std::size_t lines = 0;
    for (std::size_t r = 0; r < count; ++r) {
        if (slot[r] == kNoRegion)
            continue;
        LineBox b;
        for (const std::vector<LineBox>& boxes : band_boxes) {
            const LineBox& o = boxes[slot[r]];
            b.x0 = std::min(b.x0, o.x0), b.x1 = std::max(b.x1, o.x1);
            b.y0 = std::min(b.y0, o.y0), b.y1 = std::max(b.y1, o.y1);
        }
        const double bw = double(b.x1 - b.x0 + 1), bh = double(b.y1 - b.y0 + 1);
        if (std::max(bw, bh) >= kThinLineLength &&
            (std::min(bw, bh) <= kThinLineWidth || double(seg.region_sizes[r]) * kThinLineBoxShare <= bw * bh)) {
            kept[r] = std::uint32_t(lines++);
            line_boxes.push_back(b);
            slanted.push_back(std::min(bw, bh) > kThinLineWidth);
        }
    }
    std::vector<std::vector<LineBox>>().swap(band_boxes);
    slot.swap(kept);
    std::vector<std::uint32_t>().swap(kept);
    if (lines == 0)
        return {};
    // Then, in one walk: its pixels with all eight neighbours in it, its
    // sides (lighter than it, but for a few), its middle (pixels darker than
    // both their neighbours across it, one way or the other: a slanted
    // line's steps are not), and the lines it touches.
    struct Middle {
        std::uint32_t line, luma, pixel;
    };
    std::vector<std::uint32_t> colour_luma(seg.palette.size());
    for (std::size_t c = 0; c < seg.palette.size(); ++c)
        colour_luma[c] = milli_luma(seg.palette[c].rgb.data());
    // A line's colour's luma by its region, and none for a region of no line
    // (lighter than any): one look-up a neighbour where a lighter pixel's ink goes.
    std::vector<std::uint32_t> line_luma(count, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t r = 0; r < count; ++r)
        if (slot[r] != kNoRegion)
            line_luma[r] = colour_luma[seg.region_colour_index[r]];
    std::vector<std::vector<LineSums>> band_sums(bands, std::vector<LineSums>(lines));
    std::vector<std::unordered_map<std::uint64_t, InkSpread>> band_pieces(bands);
    std::vector<std::vector<Middle>> band_middle(bands);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> band_touching(bands);
    const std::uint32_t contrast = std::uint32_t(kThinLineContrast * 1000.0);
    run_parts(bands, threads, [&](std::size_t band) {
        std::vector<LineSums>& sums = band_sums[band];
        std::unordered_map<std::uint64_t, InkSpread>& pieces = band_pieces[band];
        std::uint64_t last_key = std::numeric_limits<std::uint64_t>::max();
        InkSpread* last_piece = nullptr;
        const auto add_ink = [&](std::uint32_t line, std::uint32_t l, std::size_t x, std::size_t y) {
            const LineBox& b = line_boxes[line];
            sums[line].spread.add(l, x + kSpreadMargin - b.x0, y + kSpreadMargin - b.y0);
            const std::uint64_t key = std::uint64_t(line) << 40 | std::uint64_t(y / kSpreadBlock) << 20 | (x / kSpreadBlock);
            if (key != last_key)
                last_key = key, last_piece = &pieces[key];
            last_piece->add(l, x % kSpreadBlock + kSpreadMargin, y % kSpreadBlock + kSpreadMargin);
        };
        std::vector<Middle>& middle = band_middle[band];
        std::vector<std::pair<std::uint32_t, std::uint32_t>>& touching = band_touching[band];
        const auto ridge = [&](std::uint32_t l, std::size_t a, std::size_t b) {
            const std::uint32_t la = milli_luma(d + 3 * a), lb = milli_luma(d + 3 * b);
            return l <= la && l <= lb && (l < la || l < lb);
        };
        const auto [top, bottom] = rows(band);
        // The darkest line's shade within the spread's reach of each pixel of
        // the row in hand: most pixels lie far from every line darker than
        // they are, and their 24 neighbours' labels were looked up for
        // nothing. Each row's lines' shades are read once, in a ring of the
        // rows about it.
        constexpr std::size_t kRingRows = 2 * kSpreadReachMost + 1;
        constexpr std::uint32_t kNoLine = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::vector<std::uint32_t>> ring(soft ? 0 : kRingRows);
        std::vector<std::uint32_t> column, darkest_near;
        const auto read_lines = [&](std::size_t y) {
            std::vector<std::uint32_t>& row = ring[y % kRingRows];
            row.resize(w);
            for (std::size_t x = 0; x < w; ++x)
                row[x] = line_luma[labels[y * w + x]];
        };
        const auto read_darkest_near = [&](std::size_t y) {
            const std::size_t first = y >= kSpreadReachMost ? y - kSpreadReachMost : 0,
                              last = std::min(y + kSpreadReachMost, h - 1);
            if (y == top)
                for (std::size_t q = first; q < last; ++q)
                    read_lines(q);
            if (y == top || last == y + kSpreadReachMost)
                read_lines(last);
            column.assign(w, kNoLine);
            for (std::size_t q = first; q <= last; ++q) {
                const std::vector<std::uint32_t>& row = ring[q % kRingRows];
                for (std::size_t x = 0; x < w; ++x)
                    column[x] = std::min(column[x], row[x]);
            }
            darkest_near.assign(w, kNoLine);
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t x0 = x >= kSpreadReachMost ? x - kSpreadReachMost : 0,
                                  x1 = std::min(x + kSpreadReachMost + 1, w);
                for (std::size_t q = x0; q < x1; ++q)
                    darkest_near[x] = std::min(darkest_near[x], column[q]);
            }
        };
        for (std::size_t y = top; y < bottom; ++y) {
            if (!soft)
                read_darkest_near(y);
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                const std::uint32_t r = labels[p], s = slot[r];
                // A lighter pixel near a line holds a part of its ink;
                // the nearest line takes it (on a crisp soft band only).
                const std::uint32_t l = milli_luma(d + 3 * p);
                if (!soft && l < kSpreadLightest && darkest_near[x] < colour_luma[seg.region_colour_index[r]]) {
                    const std::uint32_t own = colour_luma[seg.region_colour_index[r]];
                    for (const auto& [dx, dy] : kSpreadReach) {
                        if ((dx < 0 && x < std::size_t(-dx)) || (dy < 0 && y < std::size_t(-dy)) ||
                            x + std::size_t(std::max(dx, 0)) >= w || y + std::size_t(std::max(dy, 0)) >= h)
                            continue;
                        const std::uint32_t o = labels[std::size_t(std::ptrdiff_t(p) + dy * std::ptrdiff_t(w) + dx)];
                        if (o == r || line_luma[o] >= own)
                            continue;
                        add_ink(slot[o], l, x, y);
                        if (s != kNoRegion)
                            ++sums[s].lent;
                        break;
                    }
                }
                if (s == kNoRegion)
                    continue;
                LineSums& m = sums[s];
                // A region found too thick is walked no further.
                if (m.inner * kThinLineInnerShare > seg.region_sizes[r])
                    continue;
                m.luma += l;
                if (!soft)
                    add_ink(s, l, x, y);
                bool inner = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
                if (inner)
                    for (const std::size_t q : {p - w - 1, p - w, p - w + 1, p - 1, p + 1, p + w - 1, p + w, p + w + 1})
                        if (labels[q] != r) {
                            inner = false;
                            break;
                        }
                m.inner += inner;
                const auto side = [&](std::size_t q) {
                    const std::uint32_t o = labels[q];
                    if (o == r)
                        return;
                    const std::uint32_t lq = milli_luma(d + 3 * q);
                    ++m.sides;
                    m.darker += lq + contrast < l;
                    m.lightest_side = std::max(m.lightest_side, lq);
                    if (slot[o] != kNoRegion && o > r)
                        touching.emplace_back(r, o);
                };
                if (x > 0)
                    side(p - 1);
                if (x + 1 < w)
                    side(p + 1);
                if (y > 0)
                    side(p - w);
                if (y + 1 < h)
                    side(p + w);
                if ((x > 0 && x + 1 < w && ridge(l, p - 1, p + 1)) || (y > 0 && y + 1 < h && ridge(l, p - w, p + w)))
                    middle.push_back({s, l, std::uint32_t(p)});
            }
        }
    });
    std::vector<LineSums> sums = std::move(band_sums[0]);
    for (std::size_t band = 1; band < bands; ++band)
        for (std::size_t s = 0; s < lines; ++s) {
            const LineSums& o = band_sums[band][s];
            LineSums& m = sums[s];
            m.inner += o.inner, m.sides += o.sides, m.darker += o.darker, m.luma += o.luma;
            m.spread.add(o.spread), m.lent += o.lent;
            m.lightest_side = std::max(m.lightest_side, o.lightest_side);
        }
    std::vector<std::vector<LineSums>>().swap(band_sums);
    // Each line's pieces' inks and darkness, whichever rows a worker walked.
    std::map<std::uint64_t, InkSpread> pieces;
    for (const auto& band : band_pieces)
        for (const auto& [key, piece] : band)
            pieces[key].add(piece);
    std::vector<std::unordered_map<std::uint64_t, InkSpread>>().swap(band_pieces);
    std::vector<std::vector<std::tuple<double, double, std::uint64_t>>> piece_inks(lines);
    std::vector<std::vector<SpreadPiece>> fine_pieces(lines);
    for (const auto& [key, piece] : pieces)
        if (const std::optional<SpreadPiece> p = spread_piece(piece, kSpreadLeastPiece, 0.0, 0.0)) {
            if (p->width <= kSpreadPieceMostWidth)
                piece_inks[key >> 40].emplace_back(p->across, p->width, piece.ink);
            fine_pieces[key >> 40].push_back(*p);
        }
    std::map<std::uint64_t, InkSpread>().swap(pieces);
    std::vector<Middle> middle;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> touching;
    for (std::size_t band = 0; band < bands; ++band) {
        middle.insert(middle.end(), band_middle[band].begin(), band_middle[band].end());
        touching.insert(touching.end(), band_touching[band].begin(), band_touching[band].end());
    }
    std::vector<std::uint32_t> line_region(lines);
    for (std::size_t r = 0; r < count; ++r)
        if (slot[r] != kNoRegion)
            line_region[slot[r]] = std::uint32_t(r);
    // Each line's middle pixels together, darkest first.
    std::ranges::sort(middle, [](const Middle& a, const Middle& b) {
        return a.line != b.line ? a.line < b.line : a.luma != b.luma ? a.luma < b.luma : a.pixel < b.pixel;
    });
    // The shade each line would take, by line.
    std::vector<std::optional<std::array<std::uint8_t, 3>>> shade(lines);
    for (std::size_t i = 0; i < middle.size();) {
        const std::uint32_t s = middle[i].line;
        std::size_t end = i;
        while (end < middle.size() && middle[end].line == s)
            ++end;
        const std::size_t from = i, size = end - i;
        i = end;
        const std::uint32_t r = line_region[s];
        const LineSums& m = sums[s];
        const double n = double(seg.region_sizes[r]);
        if (m.inner * kThinLineInnerShare > seg.region_sizes[r] || m.darker * kThinLineDarkerSides > m.sides ||
            double(m.luma) / n > double(m.lightest_side) - double(contrast) || size * 2 < kThinLineLeast)
            continue;
        const std::size_t first = from + std::size_t(double(size) * kThinLineMiddleFrom);
        const std::uint16_t c = seg.region_colour_index[r];
        const double palette_luma = shade_luma(seg.palette[c].rgb);
        const double tenth = double(middle[first].luma) / 1000.0;
        const std::size_t quarter = from + std::size_t(double(size) * kThinLineOtherInkFrom),
                          most = std::max(quarter + 1, from + std::size_t(double(size) * kThinLineMiddleTo)) - 1;
        const double darkest = double(middle[from + std::size_t(double(size) * kThinLineOtherInkDarkest)].luma) / 1000.0;
        const bool other_ink = palette_luma >= kThinLineDarkInk && tenth - palette_luma > kThinLineDarkerMost &&
                               darkest - palette_luma >= kThinLineOtherInkApart &&
                               double(middle[most].luma - middle[quarter].luma) / 1000.0 <= kThinLineOtherInkFlat;
        const bool lighten = other_ink || (slanted[s] && palette_luma >= kThinLineDarkInk &&
                                           tenth - palette_luma >= kThinLineDarker &&
                                           tenth - palette_luma <= kThinLineDarkerMost);
        const double to = lighten && !other_ink ? kThinLineLightenTo : kThinLineMiddleTo;
        const std::size_t start = other_ink ? quarter : first;
        const std::size_t last = std::max(start + 1, from + std::size_t(double(size) * to));
        std::array<double, 3> sum{};
        for (std::size_t k = start; k < last; ++k)
            for (std::size_t ch = 0; ch < 3; ++ch)
                sum[ch] += d[3 * middle[k].pixel + ch];
        std::array<std::uint8_t, 3> ink{};
        for (std::size_t ch = 0; ch < 3; ++ch)
            ink[ch] = std::uint8_t(std::lround(sum[ch] / double(last - start)));
        // The darker of its middle's shade and the ink its spread holds: a
        // line narrower than a pixel spreads as one a pixel wide, and its
        // middle is the nearer. A line drawn lighter than its shade keeps
        // its middle's: its spread reads the darker shade's ink.
        // A compressed image's ringing about a lone hairline spreads it
        // past what line_ink reads; the fit reads it from the pixels near
        // it alone.
        std::optional<double> spread;
        if (!lighten)
            spread = line_ink(m, line_boxes[s], seg.region_sizes[r], piece_inks[s]);
        bool hairline = false;
        // Its darkness as narrowing reads it: on a tinted ground its spread
        // holds the ground's pixels about it too.
        double held_darkness = double(m.spread.ink) / 1000.0;
        // A line under a pixel wide has its middle paler than its ink, and
        // its palette shade lies below its middle however it is drawn: where
        // its ink is read as one such line's, it is drawn in that, lightened
        // or not.
        if (!other_ink && m.lent * kSpreadRimShare <= seg.region_sizes[r]) {
            std::optional<double> fine = hairline_ink(fine_pieces[s]);
            if (!fine)
                fine = fitted_hairline_ink(image, labels, line_boxes[s], m.spread, r, &held_darkness);
            if (fine && *fine > spread.value_or(-1.0))
                spread = fine, hairline = true;
        }
        if (spread) {
            const std::array<std::uint8_t, 3>& pal = seg.palette[c].rgb;
            const double pale = 255.0 - shade_luma(pal);
            std::array<std::uint8_t, 3> held{};
            for (std::size_t ch = 0; ch < 3 && pale > 0.0; ++ch)
                held[ch] = std::uint8_t(std::clamp(std::lround(255.0 - (255.0 - pal[ch]) * *spread / pale), 0l, 255l));
            if (pale > 0.0 && shade_luma(held) < shade_luma(ink))
                ink = held;
            else
                hairline = false;
        }
        if (hairline && hairlines)
            (*hairlines)[r] = held_darkness;
        if (!lighten && palette_luma - shade_luma(ink) < (soft ? kThinLineSoftLighter : kThinLineLighter))
            continue;
        shade[s] = ink;
    }
    // No two regions that touch share a colour. Lines of one ink often
    // touch (a hatch and its frame, lines that cross): one of them is then
    // drawn a level apart, which no eye or cutter tells from the ink, rather
    // than both being left at the paler palette shade.
    std::vector<std::vector<std::uint32_t>> next_to(lines);
    for (const auto& [a, b] : touching) {
        const std::uint32_t sa = slot[a], sb = slot[b];
        if (shade[sa] || shade[sb])
            next_to[sa].push_back(sb), next_to[sb].push_back(sa);
    }
    std::vector<std::optional<std::array<std::uint8_t, 3>>> drawn(lines);
    const auto colour_of = [&](std::uint32_t s) {
        return drawn[s] ? *drawn[s] : seg.palette[seg.region_colour_index[line_region[s]]].rgb;
    };
    std::unordered_map<std::uint32_t, std::uint16_t> added;
    for (std::uint32_t s = 0; s < lines; ++s) {
        if (!shade[s])
            continue;
        const std::uint32_t r = line_region[s];
        for (const int step : {0, 1, -1, 2, -2, 3, -3}) {
            std::array<std::uint8_t, 3> ink{};
            for (std::size_t c = 0; c < 3; ++c)
                ink[c] = std::uint8_t(std::clamp(int((*shade[s])[c]) + step, 0, 255));
            if (std::ranges::any_of(next_to[s], [&](std::uint32_t o) { return colour_of(o) == ink; }))
                continue;
            const std::uint32_t key = std::uint32_t(ink[0]) << 16 | std::uint32_t(ink[1]) << 8 | ink[2];
            auto found = added.find(key);
            if (found == added.end()) {
                if (seg.palette.size() >= std::numeric_limits<std::uint16_t>::max())
                    break;
                PaletteColour colour;
                colour.rgb = ink;
                colour.lab = srgb_to_lab(ink[0], ink[1], ink[2]);
                found = added.emplace(key, std::uint16_t(seg.palette.size())).first;
                seg.palette.push_back(colour);
            }
            const std::uint16_t c = seg.region_colour_index[r];
            drawn[s] = ink;
            seg.region_colour_index[r] = found->second;
            seg.palette[c].pixel_count -= seg.region_sizes[r];
            seg.palette[found->second].pixel_count += seg.region_sizes[r];
            break;
        }
    }
    removed.resize(seg.palette.size(), 0);
    if (hairlines)
        for (std::uint32_t s = 0; s < lines; ++s)
            if (!drawn[s])
                hairlines->erase(line_region[s]);
    // The regions drawn in a line's shade, for placing their sides.
    std::vector<std::uint8_t> shaded(count, 0);
    for (std::uint32_t s = 0; s < lines; ++s)
        shaded[line_region[s]] = drawn[s].has_value();
    return shaded;
}

// Paper under uneven light or a soft cast is clustered into several near
// shades, and where the page passes from one to the next its grain leaves
// thousands of specks of each shade in the others: a scanned logo came out
// in tens of thousands of paths, nearly all paper. The page's shades are the
// colours that cover much of the picture and those near them; a small region
// of one, bordered only by regions of colours near its own, whose pixels lie
// near the colour of the one it borders most, is taken by that one. A mark
// on the page keeps its region: one far from the paper borders specks that
// then stay, and a faint one's pixels lie off the paper's colour, where
// grain's lie about it. A clean gradient's bands are no specks.
constexpr double kPageColourShare = 0.02;  // of the picture, at least: a colour of the page itself
constexpr float kPageShadeDistance = 6.0f; // L*a*b*: near shades of one paper, at most
constexpr float kSpeckPixelsDistance = 4.0f; // L*a*b*: a speck's pixels' mean from its taker's colour, at most
constexpr std::uint64_t kPageSpeckShare = 2000; // a speck is at most 1 in this of the picture's pixels...
constexpr std::uint32_t kPageSpeckLeast = 400;  // ...or this many, whichever is more
// Where the shades lie patched all over, specks border mostly specks: each
// pass joins those beside a larger piece, and the pieces grow.
constexpr int kPageSpeckPasses = 8;
// Faint text on a tinted page is clustered into a shade nearer the paper
// than kSpeckPixelsDistance, so its words passed for specks and the page was
// drawn blank. Grain a pixel or two across is shared by the pixels around a
// speck, so its pixels lie about the paper just beside it; a word's strokes
// stand off that paper, and their cores farther off than grain reaches. A
// piece of this size or more whose pixels' mean lies this far from the
// pixels bordering it, with a pixel this far from its taker's colour, stays.
constexpr std::uint32_t kFaintMarkLeast = 10;    // pixels
constexpr float kFaintMarkRingDistance = 2.2f;   // L*a*b*
constexpr float kFaintMarkCoreDistance = 6.0f;   // L*a*b*
// A hairline face's word, blurred, has no core that far off: its strokes
// are a shade of the paper, their mean only a few levels under it, and went
// whole into the paper. But its colour is drawn in pieces only, where a
// shade of the paper itself lies open somewhere past a speck's size, and its
// darkest pixel lies under the paper beside it by many times that paper's
// own spread, where grain's lies within the spread it shares with the
// pixels about it. A piece of a colour that lies open nowhere, whose mean
// lies this far under the paper bordering it, with a pixel this far under
// it, stays.
constexpr double kFaintWordUnder = 2.5;       // luma levels, the mean at least
constexpr double kFaintWordCoreSpreads = 4.0; // standard deviations of the bordering paper's luma, the darkest...
constexpr double kFaintWordCoreUnder = 5.0;   // ...and luma levels, at least
// A faint line drawn in a colour of its own lies in the paper's shades too,
// its pixels a JPEG spread short of the core a word has: a piece this long,
// no thicker than this on average, and this much darker than the paper
// beside it is a line, not grain, and stays. A line a few levels under
// white, 1.5 px wide, has its pixels' mean only about one L* under the
// paper once its paler rim pixels are joined to it, and one three levels
// under white, 2 px wide, less than three quarters of one; one three levels
// under white and 1.5 px wide at a slant, or one of a pale tint under in one
// channel alone, stood 0.25 to 0.5 under, and the line the segmentation had
// drawn went to the paper here. The paper is the lighter of the pixels
// bordering the piece and its taker's colour: the bordering pixels are the
// line's own rims, which the segmentation gave the paper, and against them
// alone a line 1 px wide three levels under white stood only 0.05-0.2 under.
constexpr std::uint64_t kFaintLineSpan = 16;  // px along the longer side of its box, at least
constexpr std::uint64_t kFaintLineThick = 3;  // pixels per px of that span, at most
constexpr float kFaintLineUnder = 0.25f;      // L* under the paper bordering it, at least
// A line under the paper in one channel alone lies less far under it in L*
// than a grey one as many levels under: three levels under in blue are a
// tenth of an L*, and such lines went to the paper. A piece under the paper
// beside it in one channel by as many levels as a grey line 0.25 L* under
// is in each, and lighter in none, is under it too.
constexpr double kFaintLineUnderLevel = 0.75;  // levels in its channel most under, at least
constexpr double kFaintLineOverLevel = 0.25;   // levels over the paper in any channel, at most

// The segmentation draws a JPEG'd faint line in dashes where its blocks
// lift it to the paper, and dashes shorter than kFaintLineSpan went to the
// paper although they lie end to end along one course: pieces of one colour
// this long at least, thin, running the same way within a pixel or two of
// each other's axis with gaps this short between them are judged as one
// line by the span they cover together.
constexpr std::uint64_t kFaintPieceSpan = 8;  // px, a piece's box at least
constexpr double kFaintPieceTurn = 0.966;     // cosine of the angle between two pieces' courses, at least (15 degrees)
constexpr double kFaintPieceOffCourse = 1.5;  // px from the other's axis, the centre at most
constexpr double kFaintPieceGap = 12.0;       // px between their ends along the course, at most: a JPEG block at a slant

void keep_pieces_on_one_course(const RegionMap& seg, std::span<const std::uint32_t> pieces,
                               std::span<const std::array<double, 5>> moments, std::vector<std::uint8_t>& kept)
{
    if (pieces.size() < 2)
        return;
    struct Course {
        double cx, cy, ux, uy, half;
    };
    std::vector<Course> course(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& m = moments[pieces[i]];
        const auto n = double(seg.region_sizes[pieces[i]]);
        const double cx = m[0] / n, cy = m[1] / n;
        const double sxx = m[2] / n - cx * cx, sxy = m[3] / n - cx * cy, syy = m[4] / n - cy * cy;
        // The axis of most spread, and the half length of a uniform run with that spread.
        const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
        const double ux = std::cos(angle), uy = std::sin(angle);
        const double along = std::max(sxx * ux * ux + 2.0 * sxy * ux * uy + syy * uy * uy, 0.0);
        course[i] = {cx, cy, ux, uy, std::sqrt(3.0 * along) + 0.5};
    }
    std::vector<std::size_t> parent(pieces.size());
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    const auto root = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    const auto off_axis = [](const Course& a, const Course& b) {
        return std::abs(-(b.cx - a.cx) * a.uy + (b.cy - a.cy) * a.ux);
    };
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            if (seg.region_colour_index[pieces[i]] != seg.region_colour_index[pieces[j]])
                continue;
            const Course &a = course[i], &b = course[j];
            if (std::abs(a.ux * b.ux + a.uy * b.uy) < kFaintPieceTurn || off_axis(a, b) > kFaintPieceOffCourse ||
                off_axis(b, a) > kFaintPieceOffCourse)
                continue;
            const double apart = std::abs((b.cx - a.cx) * a.ux + (b.cy - a.cy) * a.uy);
            if (apart - a.half - b.half <= kFaintPieceGap)
                parent[root(i)] = root(j);
        }
    // Each group's span along its root piece's course.
    std::vector<double> low(pieces.size(), std::numeric_limits<double>::max()),
        high(pieces.size(), std::numeric_limits<double>::lowest());
    std::vector<std::size_t> members(pieces.size(), 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t g = root(i);
        const Course &a = course[g], &b = course[i];
        const double at = (b.cx - a.cx) * a.ux + (b.cy - a.cy) * a.uy;
        low[g] = std::min(low[g], at - b.half);
        high[g] = std::max(high[g], at + b.half);
        ++members[g];
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t g = root(i);
        if (members[g] >= 2 && high[g] - low[g] >= double(kFaintLineSpan))
            kept[pieces[i]] = 1;
    }
}

// One pass of merge_page_specks: each speck takes its taker's colour, and
// `took` marks the colours that took any. Returns whether any did.
bool join_page_specks(RegionMap& seg, const RgbRaster& image, std::span<const std::uint8_t> shade,
                      std::span<const std::uint8_t> near, std::vector<std::uint8_t>& took, std::uint64_t threads)
{
    const std::size_t colours = seg.palette.size(), regions = seg.region_sizes.size();
    const std::uint64_t W = seg.width, H = seg.height;
    const std::uint64_t speck_most = std::max<std::uint64_t>(W * H / kPageSpeckShare, kPageSpeckLeast);
    std::vector<std::uint8_t> speck(regions, 0);
    for (std::size_t r = 0; r < regions; ++r)
        speck[r] = shade[seg.region_colour_index[r]] && seg.region_sizes[r] <= speck_most;
    std::vector<std::uint8_t> kept(regions, 0);
    // Per pixel side, the neighbour's pixel: the paper bordering the speck.
    struct Border {
        std::uint32_t sides = 0;
        std::array<std::uint64_t, 3> rgb{};
        std::uint64_t luma_sq = 0; // of thousandths of a level
    };
    const auto luma_of = [&](std::uint64_t p) {
        const std::uint8_t* c = image.data.data() + 3 * p;
        return std::uint64_t(299) * c[0] + std::uint64_t(587) * c[1] + std::uint64_t(114) * c[2];
    };
    std::unordered_map<std::uint64_t, Border> border; // speck << 32 | neighbour
    const auto side = [&](std::uint32_t r, std::uint32_t n, std::uint64_t beside) {
        if (!speck[r] || kept[r])
            return;
        if (!near[std::size_t(seg.region_colour_index[r]) * colours + seg.region_colour_index[n]]) {
            kept[r] = 1;
            return;
        }
        Border& b = border[(std::uint64_t(r) << 32) | n];
        ++b.sides;
        for (std::size_t k = 0; k < 3; ++k)
            b.rgb[k] += image.data[3 * beside + k];
        const std::uint64_t luma = luma_of(beside);
        b.luma_sq += luma * luma;
    };
    for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x) {
            const std::uint64_t p = y * W + x;
            const std::uint32_t r = seg.labels[p];
            if (x + 1 < W && seg.labels[p + 1] != r) {
                side(r, seg.labels[p + 1], p + 1);
                side(seg.labels[p + 1], r, p);
            }
            if (y + 1 < H && seg.labels[p + W] != r) {
                side(r, seg.labels[p + W], p + W);
                side(seg.labels[p + W], r, p);
            }
        }
    std::vector<std::uint32_t> taker(regions, kNoRegion), most(regions, 0);
    for (const auto& [key, b] : border) {
        const auto r = std::uint32_t(key >> 32), to = std::uint32_t(key & 0xffffffffu);
        if (!kept[r] && (b.sides > most[r] || (b.sides == most[r] && to < taker[r]))) {
            most[r] = b.sides;
            taker[r] = to;
        }
    }
    // A speck goes only to a piece that stays this pass, so two specks never
    // swap their colours.
    const RegionSums sums = region_sums(seg, image);
    const auto mean_of = [](const std::array<std::uint64_t, 3>& rgb, std::uint64_t pixels) {
        const auto n = float(pixels);
        return srgb_to_lab(float(rgb[0]) / n, float(rgb[1]) / n, float(rgb[2]) / n);
    };
    // Pieces that stand off the paper beside them: kept if a core pixel
    // stands off their taker's colour too.
    std::vector<std::uint8_t> standing(regions, 0);
    bool any_standing = false;
    for (std::size_t r = 0; r < regions; ++r) {
        const std::uint32_t t = taker[r];
        if (kept[r] || t == kNoRegion || seg.region_sizes[r] < kFaintMarkLeast)
            continue;
        const Border& b = border.at((std::uint64_t(r) << 32) | t);
        if (lab_distance(mean_of(sums.rgb[r], sums.pixels[r]), mean_of(b.rgb, b.sides)) >=
            kFaintMarkRingDistance * kFaintMarkRingDistance)
            standing[r] = 1, any_standing = true;
    }
    if (any_standing) {
        std::vector<std::uint8_t> cored(regions, 0);
        for (std::size_t p = 0; p < seg.labels.size(); ++p) {
            const std::uint32_t r = seg.labels[p];
            if (!standing[r] || cored[r])
                continue;
            const std::uint8_t* c = image.data.data() + 3 * p;
            if (lab_distance(srgb_to_lab(c[0], c[1], c[2]), seg.palette[seg.region_colour_index[taker[r]]].lab) >=
                kFaintMarkCoreDistance * kFaintMarkCoreDistance)
                cored[r] = 1;
        }
        for (std::size_t r = 0; r < regions; ++r)
            kept[r] = kept[r] || cored[r];
    }
    {
        // A faint word: a piece of a colour no open patch of paper has, its
        // mean under the paper beside it, then its darkest pixel.
        const auto luma_mean = [](const std::array<std::uint64_t, 3>& rgb, std::uint64_t pixels) {
            return (0.299 * double(rgb[0]) + 0.587 * double(rgb[1]) + 0.114 * double(rgb[2])) / double(pixels);
        };
        std::vector<std::uint8_t> lies_open(colours, 0);
        for (std::size_t r = 0; r < regions; ++r)
            lies_open[seg.region_colour_index[r]] |= seg.region_sizes[r] > speck_most;
        std::vector<double> core_under(regions, -1.0);
        bool any_word = false;
        for (std::size_t r = 0; r < regions; ++r) {
            if (kept[r] || taker[r] == kNoRegion || seg.region_sizes[r] < kFaintMarkLeast ||
                lies_open[seg.region_colour_index[r]])
                continue;
            const Border& b = border.at((std::uint64_t(r) << 32) | taker[r]);
            const double paper = luma_mean(b.rgb, b.sides);
            if (paper - luma_mean(sums.rgb[r], sums.pixels[r]) < kFaintWordUnder)
                continue;
            const double spread_sq = std::max(double(b.luma_sq) / 1e6 / double(b.sides) - paper * paper, 0.0);
            core_under[r] = paper - std::max(kFaintWordCoreSpreads * std::sqrt(spread_sq), kFaintWordCoreUnder);
            any_word = true;
        }
        for (std::size_t p = 0; any_word && p < seg.labels.size(); ++p) {
            const std::uint32_t r = seg.labels[p];
            if (!kept[r] && core_under[r] >= 0.0 && double(luma_of(p)) / 1000.0 <= core_under[r])
                kept[r] = 1;
        }
    }
    {
        // Only a piece darker than the paper beside it has its box measured.
        std::vector<std::uint8_t> under(regions, 0);
        bool any_under = false;
        for (std::size_t r = 0; r < regions; ++r) {
            if (kept[r] || taker[r] == kNoRegion || seg.region_sizes[r] < kFaintLineSpan)
                continue;
            const Border& b = border.at((std::uint64_t(r) << 32) | taker[r]);
            double most = 0.0, least = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = double(b.rgb[k]) / double(b.sides) - double(sums.rgb[r][k]) / double(sums.pixels[r]);
                most = std::max(most, d);
                least = std::min(least, d);
            }
            const float paper =
                std::max(mean_of(b.rgb, b.sides)[0], seg.palette[seg.region_colour_index[taker[r]]].lab[0]);
            under[r] = mean_of(sums.rgb[r], sums.pixels[r])[0] <= paper - kFaintLineUnder ||
                       (most >= kFaintLineUnderLevel && least >= -kFaintLineOverLevel);
            any_under = any_under || under[r];
        }
        std::vector<std::array<std::uint32_t, 4>> box(any_under ? regions : 0, {~0u, ~0u, 0u, 0u});
        // x, y, xx, xy, yy sums, for a piece's course.
        std::vector<std::array<double, 5>> moments(any_under ? regions : 0, std::array<double, 5>{});
        for (std::uint64_t p = 0; any_under && p < seg.labels.size(); ++p) {
            const std::uint32_t r = seg.labels[p];
            if (!under[r])
                continue;
            const auto x = std::uint32_t(p % W), y = std::uint32_t(p / W);
            auto& b = box[r];
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
            auto& m = moments[r];
            const double fx = x, fy = y;
            m[0] += fx, m[1] += fy, m[2] += fx * fx, m[3] += fx * fy, m[4] += fy * fy;
        }
        std::vector<std::uint32_t> pieces;
        for (std::size_t r = 0; any_under && r < regions; ++r) {
            if (!under[r])
                continue;
            const std::uint64_t span = std::max(box[r][2] - box[r][0], box[r][3] - box[r][1]) + 1;
            const bool thin = seg.region_sizes[r] <= kFaintLineThick * span;
            kept[r] = span >= kFaintLineSpan && thin;
            if (thin && span >= kFaintPieceSpan)
                pieces.push_back(std::uint32_t(r));
        }
        keep_pieces_on_one_course(seg, pieces, moments, kept);
    }
    std::vector<std::uint16_t> colour_of(seg.region_colour_index);
    bool changed = false;
    for (std::size_t r = 0; r < regions; ++r) {
        const std::uint32_t t = taker[r];
        if (kept[r] || t == kNoRegion || (speck[t] && !kept[t] && taker[t] != kNoRegion))
            continue;
        const Lab mean = mean_of(sums.rgb[r], sums.pixels[r]);
        if (lab_distance(mean, seg.palette[seg.region_colour_index[t]].lab) >
            kSpeckPixelsDistance * kSpeckPixelsDistance)
            continue;
        colour_of[r] = seg.region_colour_index[t];
        took[colour_of[r]] = 1;
        changed = true;
    }
    if (!changed)
        return false;
    std::vector<std::uint16_t> pixel_colours(seg.labels.size());
    for (std::size_t p = 0; p < seg.labels.size(); ++p)
        pixel_colours[p] = colour_of[seg.labels[p]];
    relabel_by_colours(seg, pixel_colours, threads);
    return true;
}

void merge_page_specks(RegionMap& seg, const RgbRaster& image, std::uint64_t threads)
{
    const std::size_t colours = seg.palette.size();
    const std::uint64_t pixels = seg.width * seg.height;
    if (colours < 2 || colours > kPhotoPaletteColours || pixels == 0 || image.data.size() != 3 * pixels)
        return;
    const auto near_colours = [&](std::size_t a, std::size_t b) {
        return a != b && lab_distance(seg.palette[a].lab, seg.palette[b].lab) <= kPageShadeDistance * kPageShadeDistance;
    };
    std::vector<std::uint8_t> shade(colours, 0);
    bool any = false;
    for (std::size_t a = 0; a < colours; ++a) {
        if (double(seg.palette[a].pixel_count) < kPageColourShare * double(pixels))
            continue;
        shade[a] = 1;
        for (std::size_t b = 0; b < colours; ++b)
            if (near_colours(a, b)) {
                shade[b] = 1;
                any = true;
            }
    }
    if (!any)
        return;
    std::vector<std::uint8_t> near(colours * colours, 0);
    for (std::size_t a = 0; a < colours; ++a)
        for (std::size_t b = 0; shade[a] && b < colours; ++b)
            near[a * colours + b] = near_colours(a, b);
    std::vector<std::uint8_t> took(colours, 0);
    for (int pass = 0; pass < kPageSpeckPasses && join_page_specks(seg, image, shade, near, took, threads); ++pass) {
    }
    // A shade that took specks is drawn in the mean of all its pixels now:
    // the grain that made them lay on both sides of it.
    mean_colours_of_pixels(seg, region_sums(seg, image), took);
}

Result<std::optional<TraceOutput>> trace_image(const RgbRaster& picture, const TraceOptions& options,
                                               const CancelFlag& cancel, const RgbaRaster* unflattened)
{
    const std::optional<TraceOutput> none;
    const Clock::time_point start = Clock::now();
    const std::uint64_t threads = trace_thread_count();
    // Pixel art keeps its square corners, unless the curves are asked for.
    const bool blocks = !options.smoothing && (block_size(picture, unflattened) >= 2 ||
                                               on_fractional_block_grid(picture, unflattened));
    // A dither is traced as the shades it stands for. Not over a matte: the
    // averaging would carry the matte into the artwork's edges.
    RgbRaster shades;
    const bool screened = !blocks && !options.remove_colour && dithered(picture);
    if (screened)
        shades = descreened(picture);
    const bool grained = !blocks && !screened && !options.remove_colour &&
                         std::size_t(picture.width) * picture.height >= kLeastGrainedPixels;
    const Grain read = grained ? grain_level(picture, threads) : Grain{};
    const auto smooth_at = [&](std::size_t apart, double least) {
        const double past = shading_past_grain(picture, apart, threads);
        return past <= kSmoothShading && past >= least;
    };
    // A reading farther apart is taken where it stands well past the
    // neighbours', under heavy grain, over shading smooth at its scale and
    // no screen.
    const auto reads_past_neighbours = [&](double reading, double share, std::size_t apart) {
        return reading < kHeavyGrain && reading >= share * read.near &&
               smooth_at(apart, kSoftenedGrainLeastShading) &&
               screen_tile_share(picture, threads) <= kSoftenedGrainScreenShare;
    };
    const bool softened = read.softened >= kLightGrain &&
                          reads_past_neighbours(read.softened, kSoftenedGrainShare, kSoftenedGrainApart);
    const bool far = read.softened < kLightGrain && read.far >= kLeastFarGrain &&
                     reads_past_neighbours(read.far, kFarGrainShare, kFarGrainApart);
    const double grain = far ? read.far : softened ? read.softened : read.near;
    const bool degrain = far || softened || (grain <= kMostGrain &&
                                      (grain >= kHeavyGrain ||
                                       (grain >= kLightGrain &&
                                        (flat_ink_share(picture, threads) >= kFlatInkShare || smooth_at(1, 0.0)))));
    if (degrain)
        shades = degrained(picture, grain, threads);
    const RgbRaster& image = screened || degrain ? shades : picture;

    // The palette's merge radius absorbs grain and the shades of soft edges.
    // Pixel art has neither: every block carries a shade the artist chose,
    // and shading a few units apart merged into one colour drew its
    // gradients in flat bands. There only shades the eye cannot tell apart
    // are joined.
    const float merge_radius = blocks ? std::min(options.merge_radius, kPixelArtMergeRadius) : options.merge_radius;
    std::optional<std::uint64_t> colours = options.colours;
    if (colours && options.remove_colour)
        ++*colours; // the removed colour must not take one of the colours asked for
    const std::optional<RgbColour> see_through =
        options.remove_colour ? std::optional<RgbColour>(options.removed_colour) : std::nullopt;
    // A picture of noise takes minutes and gigabytes to segment whole before
    // its count is known. A sample of tiles tells within a second; it refuses
    // only a picture estimated at twice the limit, past the error of the
    // estimate, so any picture the full count would take is still traced.
    const StopProbe stopped = [&cancel] { return cancelled(cancel); };
    const std::uint64_t refused_from =
        options.shape_limit > std::numeric_limits<std::uint64_t>::max() / kEarlyRefusalMargin
            ? std::numeric_limits<std::uint64_t>::max()
            : kEarlyRefusalMargin * options.shape_limit;
    const std::uint64_t photo_regions = options.shape_limit / kPhotoLimitDivisor;
    const std::optional<std::uint64_t> estimate = sampled_region_count(
        image, merge_radius, colours, options.noise, threads, stopped, see_through, refused_from, photo_regions, blocks);
    if (cancelled(cancel))
        return none;
    if (estimate && *estimate > refused_from)
        return fail(too_many_shapes_message(*estimate));
    auto segmented =
        TRY(segment_image(image, merge_radius, colours, options.noise, threads, cancel, see_through, photo_regions,
                          blocks));
    if (!segmented)
        return none;
    RegionMap& seg = *segmented;
    LooseGrid loose;
    std::optional<SidePlaces> places;
    // Only on opaque pictures: over a matte a block's rim is its cover.
    if (!blocks && !screened && !options.remove_colour && !unflattened) {
        loose = loose_block_grid(picture);
        // A clean icon's shading on a unit grid is no block's flat colour.
        // Nor is a clean flat icon's, its sides crisp and its curves smooth.
        if (loose.side > 0 && (shaded_cells(picture, loose) || crisp_stepped(picture)))
            loose = {};
        if (loose.side > 0) {
            snap_to_block_grid(seg, loose);
            recolour_far_blocks(seg, loose, picture);
            join_ringing_pieces(seg, loose, picture);
            const RegionSums sums = region_sums(seg, picture);
            mean_colours_of_pixels(seg, sums);
            // Not where the number of colours was asked for.
            if (!options.colours)
                own_colours_of_far_regions(seg, sums);
            // Blended across pixels by a rescaling, the sides are drawn
            // where they lie instead.
            places = blended_side_places(picture, loose);
            // Drawn in their pixels' mean, regions that took blocks of two
            // far colours (a light block and the dark one below it, joined as
            // a speck by the segmentation) came out in a shade neither shows.
            // A block the first pass gave a colour other blocks share is
            // drawn in that colour's mean over all of them, and takes its own
            // again where that lies far from its pixels. Where a rescaling
            // blended the sides, that mean holds the blend, and so does a
            // core of a pixel or two: read against each other, a code's
            // modules of 2-3 px each took a shade of their own.
            if (recolour_far_blocks(seg, loose, picture, places.has_value())) {
                const RegionSums again = region_sums(seg, picture);
                mean_colours_of_pixels(seg, again);
                if (!options.colours)
                    own_colours_of_far_regions(seg, again);
            }
            if (!options.colours && !places)
                shade_soft_sides(seg, picture);
        } else if (!options.colours) {
            // Shapes of colours the palette has no cluster for; not where
            // the number of colours was asked for.
            own_colours_of_far_cores(seg, picture, threads);
            tone_colours_of_screens(seg, picture, threads);
        }
    } else if (!blocks && !screened && unflattened && options.remove_colour && !options.colours) {
        // Over a matte too: the bands of a soft shadow or glow, flattened
        // over white, took the one grey the palette has for the shadow, tens
        // of levels off their pixels. The ground left out keeps its colour.
        own_colours_of_far_cores(seg, picture, threads, removed_palette_colours(seg, options), unflattened);
    }
    // Not where a colour is removed: the matte is judged on the shades as
    // they were segmented.
    if (!blocks && !options.remove_colour)
        merge_page_specks(seg, image, threads);
    std::vector<std::uint8_t> removed = removed_palette_colours(seg, options);
    if (unflattened && !screened && options.remove_colour) {
        same_opacity_neighbours_colours(seg, image, *unflattened, removed, threads);
        join_line_steps_by_cover(seg, image, *unflattened, removed, options.removed_colour, threads);
    }
    std::vector<std::uint8_t> shaded_lines;
    std::unordered_map<std::uint32_t, double> hairlines;
    if (!blocks && !options.colours && options.subpixel_edges && seg.edge_width <= kThinLineEdgeWidth)
        shaded_lines = darken_thin_line_cores(seg, image, removed, threads, &hairlines);
    const Clock::time_point segmented_at = Clock::now();

    const FitSettings fit = fit_settings(options, seg);
    const auto region_count = std::uint32_t(seg.region_sizes.size());
    if (region_count > options.shape_limit)
        return fail(too_many_shapes_message(region_count));
    auto followed = follow_boundaries(seg.labels, image.width, image.height, region_count, threads, stopped);
    if (!followed)
        return none;
    TopologyResult& topology = *followed;

    // Every chain is fitted on its own, so bands of chains go to the workers
    // and the fitted chains keep the chain order.
    const std::size_t chain_count = topology.chains.size();
    std::vector<ScenePath> paths(chain_count);
    std::uint64_t total_points = 0;
    for (const BoundaryChain& chain : topology.chains)
        total_points += chain.points.size();
    constexpr std::uint64_t kMinBandPoints = 4096;
    const std::size_t bands = band_count(threads, total_points, kMinBandPoints);
    // Band b starts at the first chain with at least b / bands of all points before it.
    std::vector<std::size_t> band_first(bands + 1, chain_count);
    band_first[0] = 0;
    {
        std::uint64_t before = 0;
        std::size_t band = 1;
        for (std::size_t c = 0; c < chain_count && band < bands; ++c) {
            while (band < bands && before * bands >= total_points * band)
                band_first[band++] = c;
            before += topology.chains[c].points.size();
        }
    }
    // The dots the steps below give an ink are grown to it once fitted.
    const std::vector<std::uint16_t> colours_before_inks = seg.region_colour_index;
    if (options.subpixel_edges) {
        // A colour added for pale marks' cores only where the palette's size
        // was left to the trace.
        std::vector<WordInk> words;
        if (!options.colours) {
            inks_of_smeared_letters(seg, image, topology, removed, words);
            removed.resize(seg.palette.size(), 0);
        }
        ink_of_pale_marks(seg, image, topology, removed, !options.colours);
        removed.resize(seg.palette.size(), 0);
        inks_of_dots_beside_letters(seg, image, topology, removed);
        inks_of_dots_of_smeared_words(seg, image, topology, words, removed);
        removed.resize(seg.palette.size(), 0);
    }
    const std::vector<std::uint8_t> marks = options.subpixel_edges ? lone_marks(seg, topology) : std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> letters =
        options.subpixel_edges ? lone_marks(seg, topology, kLetterSize) : std::vector<std::uint8_t>{};
    if (options.subpixel_edges) {
        add_thin_letters(seg, topology, letters);
        mark_straight_strokes(seg, letters, threads);
    }
    const ClearGround ground{removed, screened ? nullptr : unflattened, options.seamless};
    const ChainFit chain_fits =
        thin_chain_fit(topology, seg, fit, options.smoothing.has_value(), options.tolerance.has_value());
    std::vector<std::vector<Point>> chain_points(blocks ? 0 : chain_count);
    std::vector<std::vector<double>> chain_shifts(blocks ? 0 : chain_count);
    if (!blocks) {
        run_parts(bands, threads, [&](std::size_t band) {
            for (std::size_t c = band_first[band]; c < band_first[band + 1]; ++c) {
                if (cancelled(cancel))
                    return;
                chain_points[c] = boundary_chain_points(topology.chains[c], image, seg, options.subpixel_edges, marks,
                                                        letters, ground, &chain_shifts[c], shaded_lines);
            }
        });
        if (cancelled(cancel))
            return none;
        if (options.subpixel_edges)
            place_junctions(topology.chains, chain_points, chain_shifts);
        // JPEG'd pixel art's sides run along its grid: each straight run of
        // steps is drawn straight, where its shifts place it, and runs meet
        // in square corners. Fitted as curves, the cut of each staircase's
        // corner drew every step of an outline slanted.
        if (loose.side > 0) {
            for (std::size_t c = 0; c < chain_count; ++c) {
                paths[c] = squared_outline(topology.chains[c], chain_points[c], chain_shifts[c]);
                if (places)
                    paths[c] = placed_sides(paths[c], *places);
            }
        }
        chain_shifts = {};
    }
    run_parts(bands, threads, [&](std::size_t band) {
        FitSettings chain_fit = fit;
        chain_fit.least_straight_run = kLeastStraightRun;
        for (std::size_t c = band_first[band]; c < band_first[band + 1]; ++c) {
            if (cancelled(cancel))
                return;
            const BoundaryChain& chain = topology.chains[c];
            if (blocks) {
                paths[c] = block_outline(chain);
                continue;
            }
            if (loose.side > 0)
                continue;
            std::vector<Point> points = std::move(chain_points[c]);
            const std::optional<DotInk> dot =
                options.subpixel_edges ? dot_ink(chain, image, seg, removed, points) : std::nullopt;
            chain_fit.smoothing = chain_fits.smoothing[c];
            chain_fit.tolerance = chain_fits.tolerance[c];
            chain_fit.extreme_hold = 0.0;
            if (!options.tolerance.has_value() && ground.seamless && beside_ground(chain, seg, ground))
                chain_fit.tolerance = std::min(chain_fit.tolerance, kSeamTolerance);
            const bool by_letter = beside_mark(chain, seg, letters);
            if (!options.tolerance.has_value() && by_letter) {
                chain_fit.tolerance = std::min(chain_fit.tolerance, kLetterTolerance);
                // A dot is grown to its ink once fitted.
                if (!dot)
                    chain_fit.extreme_hold = kLetterExtremeHold;
            }
            // A corner of a blurred edge is placed from straight sides
            // beyond its rounding: a shape thinner than that has none.
            chain_fit.soft_edges = fit.soft_edges && chain_fits.thickness[c] >= kSoftCornerThickness;
            const PreparedFit prepared = prepare_fit(points, chain.closed, chain_fit);
            paths[c] = fit_prepared(points, prepared, chain.closed, chain_fit);
            if (!options.tolerance.has_value() && by_letter && !dot && chain.closed && options.subpixel_edges &&
                blend_reach(seg) == 1)
                if (double least = most_ink_lost(chain, points, paths[c], seg, letters); least > kLetterCoverSlack) {
                    FitSettings again = chain_fit;
                    for (int k = 0; k < kLetterRefits && least > kLetterCoverSlack; ++k) {
                        again.tolerance /= 2.0;
                        again.line_tolerance /= 2.0;
                        ScenePath refitted = fit_prepared(points, prepared, chain.closed, again);
                        if (const double lost = most_ink_lost(chain, points, refitted, seg, letters); lost < least)
                            least = lost, paths[c] = std::move(refitted);
                    }
                }
            if (dot) {
                dot_as_lines(paths[c]);
                keep_dot_ink(*dot, chain, paths[c]);
            }
        }
    });
    if (cancelled(cancel))
        return none;
    if (!blocks && options.subpixel_edges)
        grow_dots_amid_halos(seg, image, topology, removed, colours_before_inks, paths);
    if (!blocks)
        narrow_hairlines(image, seg, topology, hairlines, paths);
    if (!blocks && loose.side == 0)
        unflatten_small_marks(seg, topology, paths, &image);
    std::vector<FittedChain> fitted;
    fitted.reserve(chain_count);
    for (std::size_t c = 0; c < chain_count; ++c)
        fitted.push_back({std::move(topology.chains[c]), std::move(paths[c])});

    std::vector<RgbColour> region_colours(region_count);
    for (std::uint32_t r = 0; r < region_count; ++r) {
        const std::uint16_t c = seg.region_colour_index[r];
        region_colours[r] = removed[c] ? RgbColour{255, 255, 255} : to_rgb(seg.palette[c].rgb);
    }
    // The label map is not read here again: it moves into the result.
    auto assembled = assemble_trace_result(seg.width, seg.height, std::move(seg.labels), std::move(region_colours),
                                           std::move(topology.region_rings), std::move(fitted), stopped);
    if (!assembled)
        return none;
    TraceResult& result = *assembled;
    if (options.remove_colour && std::find(removed.begin(), removed.end(), 1) != removed.end()) {
        result.removed_regions.resize(region_count);
        for (std::uint32_t r = 0; r < region_count; ++r)
            result.removed_regions[r] = removed[seg.region_colour_index[r]];
    }
    if (!seg.edge_side.empty()) {
        result.edge_shade_regions.resize(region_count);
        result.edge_shade_sides.resize(region_count);
        for (std::uint32_t r = 0; r < region_count; ++r) {
            const std::uint16_t c = seg.region_colour_index[r];
            result.edge_shade_regions[r] = is_edge_shade(seg, c);
            if (result.edge_shade_regions[r] != 0)
                result.edge_shade_sides[r] = to_rgb(seg.palette[seg.edge_side[c]].rgb);
        }
    }
    if (cancelled(cancel))
        return none;

    TraceOutput out;
    auto scene_built =
        build_scene(result, std::vector<std::uint8_t>(region_count, 0), options.seamless, stopped, true, true);
    if (!scene_built)
        return none;
    SceneBuild& built = *scene_built;
    out.scene = std::move(built.scene);
    if (cancelled(cancel))
        return none;
    if (options.preview) {
        auto svg = TRY(write_scene_svg(out.scene, false, stopped));
        if (!svg || cancelled(cancel))
            return none;
        out.svg = std::move(*svg);
    }
    out.line_count = built.line_count;
    out.curve_count = built.curve_count;
    out.vectorise_ms = ms_between(segmented_at, Clock::now());
    out.segmentation_ms = ms_between(start, segmented_at);

    out.palette.reserve(seg.palette.size());
    for (std::size_t c = 0; c < seg.palette.size(); ++c) {
        out.palette.push_back({removed[c] ? RgbColour{255, 255, 255} : to_rgb(seg.palette[c].rgb),
                               seg.palette[c].pixel_count});
        out.colours_used += seg.palette[c].pixel_count != 0;
    }
    out.width = seg.width;
    out.height = seg.height;
    out.path_count = out.scene.shapes.size();
    out.svg_length = out.svg.size();
    out.edge_width = seg.edge_width;
    out.smoothing = fit.smoothing;
    out.tolerance = fit.tolerance;
    out.min_region_size = seg.min_region_size;
    out.result = std::move(result);
    return out;
}

Result<TraceOutput> trace_image_uncancellable(const RgbRaster& image, const TraceOptions& options,
                                              const RgbaRaster* unflattened)
{
    const CancelFlag never{false};
    auto traced = TRY(trace_image(image, options, never, unflattened));
    return std::move(*traced);
}

} // namespace tracer
