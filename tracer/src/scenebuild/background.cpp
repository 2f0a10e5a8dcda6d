// Background detection from the image frame, and the small region and colour
// helpers that go with picking on the preview.
#include "tracer/background.h"

#include <algorithm>
#include <cmath>

#include "invariant.h"

namespace tracer {
namespace {

constexpr RgbColour kWhite{255, 255, 255};

// A removed region counts as white whatever colour it holds, so it pools with regions that really
// are white. The removal test comes first, which lets a removed region lack a colour entry; for
// any other region a missing entry ends the program.
RgbColour frame_colour(const TraceResult& result, std::size_t region)
{
    if (region < result.removed_regions.size() && result.removed_regions[region] != 0)
        return kWhite;
    scenebuild::require(region < result.region_colours.size(), "region without a colour");
    return result.region_colours[region];
}

// Ink and black each scale down the light that is left: ink 0.5 with k 0.2 gives 255 * 0.5 * 0.8 =
// 102. Inputs outside 0 to 1 are clamped, but a NaN passes through the clamp and has to be caught
// before rounding.
std::uint8_t cmyk_channel(float ink, float k)
{
    const float v = 255.0f * (1.0f - std::clamp(ink, 0.0f, 1.0f)) * (1.0f - std::clamp(k, 0.0f, 1.0f));
    // NaN inks read as no ink.
    if (std::isnan(v))
        return 255;
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

RgbColour plain_rgb(const SceneColour& colour)
{
    if (colour.is_rgb())
        return colour.as_rgb();
    if (colour.is_spot()) {
        const auto& rgb = colour.as_spot().rgb;
        return {rgb[0], rgb[1], rgb[2]};
    }
    const CmykColour& c = colour.as_cmyk();
    return {cmyk_channel(c.c, c.k), cmyk_channel(c.m, c.k), cmyk_channel(c.y, c.k)};
}

} // namespace

// Sums the border edge counts by colour, so regions of one colour compete together, then takes the
// largest sum if its share reaches kBackgroundMinShare.
BackgroundDetection detect_background(const TraceResult& result)
{
    const auto& borders = result.border_edge_counts;
    std::uint64_t total = 0;
    for (std::uint32_t count : borders)
        total += count;
    // With no border edges there is nothing to rank; leaving here also keeps `sums` non-empty and
    // the division below away from zero.
    if (total == 0)
        return {};

    std::vector<std::pair<RgbColour, std::uint64_t>> sums; // in order of first appearance
    for (std::size_t r = 0; r < borders.size(); ++r) {
        if (borders[r] == 0)
            continue;
        const RgbColour colour = frame_colour(result, r);
        auto found = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == colour; });
        if (found == sums.end())
            sums.emplace_back(colour, borders[r]);
        else
            found->second += borders[r];
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < sums.size(); ++i)
        if (sums[i].second >= sums[best].second)
            best = i; // a later colour wins a tie
    // The share is returned even when it is too small for a background to be named.
    const double share = static_cast<double>(sums[best].second) / static_cast<double>(total);
    if (share < kBackgroundMinShare)
        return {std::nullopt, share};

    Background background;
    background.share = share;
    background.colour = sums[best].first;
    bool takes_removed = false;
    // Walking the regions in ascending order leaves the list sorted, which the binary search
    // further down relies on.
    for (std::size_t r = 0; r < borders.size(); ++r) {
        if (borders[r] == 0 || !(frame_colour(result, r) == background.colour))
            continue;
        background.regions.push_back(static_cast<std::uint32_t>(r));
        takes_removed |= r < result.removed_regions.size() && result.removed_regions[r] != 0;
    }
    if (takes_removed) {
        // A removed colour owns the frame: every colour-removed region goes too.
        std::vector<std::uint32_t> all;
        // Either list may be the longer one, so the walk covers both. Regions added here have no
        // border edges, since removed ones that do were already matched as white; the share
        // therefore still holds.
        const std::size_t count = std::max(borders.size(), result.removed_regions.size());
        for (std::size_t r = 0; r < count; ++r) {
            const bool listed = std::binary_search(background.regions.begin(), background.regions.end(),
                                                   static_cast<std::uint32_t>(r));
            const bool removed = r < result.removed_regions.size() && result.removed_regions[r] != 0;
            if (listed || removed)
                all.push_back(static_cast<std::uint32_t>(r));
        }
        background.regions = std::move(all);
    }
    return {std::move(background), share};
}

std::optional<std::uint32_t> region_at_point(const TraceResult& result, double x, double y)
{
    // These tests must precede the integer casts: NaN would slip through plain comparisons, and a
    // negative value cannot be cast to unsigned. The right and bottom limits are exclusive.
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 ||
        x >= static_cast<double>(result.width) || y >= static_cast<double>(result.height))
        return std::nullopt;
    // Labels are stored row by row: at width 10, the point (3.2, 2.7) reads index 2 * 10 + 3 = 23.
    const std::uint64_t index =
        static_cast<std::uint64_t>(std::floor(y)) * result.width + static_cast<std::uint64_t>(std::floor(x));
    if (index >= result.labels.size())
        return std::nullopt;
    return result.labels[index];
}

// Returns one flag per point, in the order given. An empty target matches points that hit nothing,
// and an empty hit test counts as hitting nothing.
std::vector<std::uint8_t> same_target_flags(const PickArtwork& artwork, std::span<const Point> points,
                                            std::optional<std::uint32_t> target)
{
    std::vector<std::uint8_t> flags;
    flags.reserve(points.size());
    for (const Point& p : points) {
        std::optional<std::uint32_t> hit;
        if (const auto* objects = std::get_if<ObjectHitTest>(&artwork)) {
            if (*objects)
                hit = (*objects)(p.x, p.y);
        } else if (const auto* trace = std::get_if<std::reference_wrapper<const TraceResult>>(&artwork)) {
            hit = region_at_point(trace->get(), p.x, p.y);
        }
        flags.push_back(hit == target ? 1 : 0);
    }
    return flags;
}

// Red goes in the lowest byte, so 255, 128, 0 packs to 0x0080ff, while colour_to_hex writes the
// same colour red first as "#ff8000".
std::uint32_t colour_to_rgb(const SceneColour& colour)
{
    const RgbColour c = plain_rgb(colour);
    return std::uint32_t(c.red) | std::uint32_t(c.green) << 8 | std::uint32_t(c.blue) << 16;
}

std::string colour_to_hex(const SceneColour& colour)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const RgbColour c = plain_rgb(colour);
    std::string text = "#";
    for (std::uint8_t byte : {c.red, c.green, c.blue}) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

} // namespace tracer
