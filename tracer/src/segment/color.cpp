// sRGB to CIE L*a*b* and the palette: histogram, greedy clustering, minimum
// count, and the merge-down to a requested number of colours.
#include "tracer/color.h"

#include "segment/eight_pixels.h"
#include "segment/palette.h"
#include "segment/parallel.h"
#include "tracer/fresh_pages.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace tracer {
namespace {

// The sRGB transfer curve undone, one entry per 8-bit value. Built once, on
// first use, and only read afterwards (a function-local static is initialised
// exactly once even when several workers reach it together).
const std::array<float, 256>& linearisation_table()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float c = float(i) / 255.0f;
            t[std::size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

float linear_channel(const std::array<float, 256>& table, float v)
{
    if (!(v >= 0.0f)) // also catches NaN
        v = 0.0f;
    v = std::min(v, 255.0f);
    const float whole = std::floor(v);
    const float t = v - whole;
    const auto i = std::size_t(whole);
    return (1.0f - t) * table[i] + t * table[std::min<std::size_t>(i, 254) + 1];
}

float lab_f(float s)
{
    return s > 0.008856f ? std::cbrt(s) : 7.787f * s + 16.0f / 116.0f;
}

constexpr std::size_t kBins = 32768;
// A bin of samples that starts a cluster of its own, however near another:
// this share of all samples, this share of the nearer cluster, and at least
// this far from it (Lab), beyond what splits one flat colour over two bins.
constexpr double kOwnShapeShare = 0.15;
constexpr double kOwnShapeOfCluster = 0.25;
constexpr float kOwnShapeDistance = 2.0f;
// A band of a smooth gradient, as the clusters cut it: its samples spread
// more than this (RMS, Lab) about their mean, over at least this many bins
// (fewer are one colour with noise or a rim), and it holds at least this
// share of the samples and, over the picture's side, this width in pixels
// (a narrower band gains less from finer colour than its new edges cost).
constexpr double kGradientSpread = 3.5;
constexpr std::uint32_t kGradientLeastBins = 6;
constexpr double kGradientLeastShare = 0.05;
constexpr double kGradientLeastWidth = 5.0;
// A cluster that holds a long soft ramp beside a large fill (a white-to-grey
// shell fading into a white ground) spreads little about its mean, the fill
// outweighing the ramp; the ramp shows as the samples beyond half the radius,
// at least this share of all samples and as many pixels as above, lying
// along one line in L*a*b* (this share of their spread, at least, on its
// main axis: grain and noise spread every way about a fill's colour).
constexpr double kGradientTailShare = 0.01;
constexpr double kGradientTailLine = 0.95;
// A ramp's tail crosses bins along its line: two of them at least, so that
// it is a line and not one off colour, out of three at least in the cluster.
constexpr std::uint32_t kGradientTailBins = 2;
constexpr std::uint32_t kGradientTailClusterBins = 3;
// A cluster that is two or more wide flat colours near each other (pale
// tints of panels side by side, each too small a share to start a cluster of
// its own): its bins fall in tight lumps this near their lump's mean (Lab;
// one flat colour under JPEG or a blur spreads less), each lump at least this
// far from every other, two of them or more holding this share of all
// samples, and those lumps together this share of the cluster. A gradient's
// bins fill the way between and fail the last.
constexpr float kFlatLumpRadius = 1.5f;
constexpr float kFlatLumpApart = 3.0f;
constexpr double kFlatLumpShare = 0.02;
constexpr double kFlatLumpCover = 0.9;
// Up to this many pixels the histogram is built from the sorted samples; a key
// (15 bits) and a pixel index fit one 32-bit word.
constexpr std::size_t kSparseShift = 14;
constexpr std::size_t kSparsePixels = std::size_t{1} << kSparseShift;
// How often the clustering asks whether to stop: every this many pixels of a
// band, and every this many bins (each compared with every cluster so far).
constexpr std::size_t kPollPixels = std::size_t{1} << 16;
constexpr std::size_t kPollBins = 64;

std::size_t bin_key(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return std::size_t(r >> 3) * 1024 + std::size_t(g >> 3) * 32 + std::size_t(b >> 3);
}

Lab mean_lab(const std::array<double, 3>& sum, std::uint64_t count)
{
    const double n = double(std::max<std::uint64_t>(count, 1));
    return srgb_to_lab(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));
}

void absorb(ColourCluster& into, const ColourCluster& from)
{
    for (int c = 0; c < 3; ++c)
        into.sum[std::size_t(c)] += from.sum[std::size_t(c)];
    into.count += from.count;
    into.lab = mean_lab(into.sum, into.count);
}

// The share of a spread (its second moments about a centre, row by row)
// that lies along its main axis: 1 for samples on one line, a third for
// samples spread alike every way.
double main_axis_share(const std::array<double, 9>& m)
{
    const double trace = m[0] + m[4] + m[8];
    if (trace <= 0.0)
        return 0.0;
    // Power iteration from a start no axis of L*a*b* is square to.
    std::array<double, 3> v{0.8, 0.5, 0.33};
    double largest = 0.0;
    for (int step = 0; step < 32; ++step) {
        std::array<double, 3> w{};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                w[a] += m[3 * a + b] * v[b];
        const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (norm <= 0.0)
            return 0.0;
        largest = norm;
        for (std::size_t a = 0; a < 3; ++a)
            v[a] = w[a] / norm;
    }
    return largest / trace;
}

// A smooth gradient's flat pixels fill a long run of bins, and the clusters
// cut it into bands as wide as the merge radius allows; painted flat, each
// band shows a step of up to twice that radius at its edges. A cluster that
// is such a band (see kGradientSpread) is clustered again from its bins at
// half the radius: no pass over the pixels.
template <typename Bin>
void split_gradient_clusters(std::vector<ColourCluster>& clusters, std::span<const std::uint32_t> member,
                             std::span<const std::uint32_t> order, std::span<const Bin> found, float merge_radius,
                             std::size_t pixels)
{
    const double spread_limit = kGradientSpread * kGradientSpread;
    const float finer_sq = (merge_radius / 2) * (merge_radius / 2);
    const std::size_t before = clusters.size();
    std::vector<std::uint8_t> split(before, 0);
    std::vector<double> spread(before, 0.0), tail(before, 0.0);
    std::vector<std::array<double, 9>> tail_moments(before, std::array<double, 9>{});
    std::vector<std::uint32_t> tail_bins(before, 0);
    std::vector<Lab> bin_lab(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Bin& bin = found[order[i]];
        bin_lab[i] = mean_lab(bin.sum, bin.count);
        const Lab& centre = clusters[member[i]].lab;
        const float d_sq = lab_distance(bin_lab[i], centre);
        spread[member[i]] += double(bin.count) * double(d_sq);
        if (d_sq > finer_sq) {
            tail[member[i]] += double(bin.count);
            ++tail_bins[member[i]];
            const double d[3] = {bin_lab[i][0] - centre[0], bin_lab[i][1] - centre[1], bin_lab[i][2] - centre[2]};
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t b = 0; b < 3; ++b)
                    tail_moments[member[i]][3 * a + b] += double(bin.count) * d[a] * d[b];
        }
    }
    std::vector<std::uint32_t> bins_of(before, 0);
    double samples = 0.0;
    for (std::size_t i = 0; i < order.size(); ++i)
        ++bins_of[member[i]];
    for (const ColourCluster& c : clusters)
        samples += double(c.count);
    const double least_count =
        std::max(kGradientLeastShare * samples, kGradientLeastWidth * std::sqrt(double(pixels)));
    const double least_tail =
        std::max(kGradientTailShare * samples, kGradientLeastWidth * std::sqrt(double(pixels)));
    for (std::size_t c = 0; c < before; ++c) {
        const double count = double(clusters[c].count);
        const bool spread_wide =
            spread[c] > spread_limit * count && count >= least_count && bins_of[c] >= kGradientLeastBins;
        const bool ramp_tail = tail[c] >= least_tail && tail_bins[c] >= kGradientTailBins &&
                               bins_of[c] >= kGradientTailClusterBins &&
                               main_axis_share(tail_moments[c]) >= kGradientTailLine;
        split[c] = spread_wide || ramp_tail;
    }
    if (std::ranges::none_of(split, [](std::uint8_t s) { return s != 0; }))
        return;
    std::vector<ColourCluster> out;
    for (std::size_t c = 0; c < before; ++c) {
        if (!split[c]) {
            out.push_back(clusters[c]);
            continue;
        }
        const std::size_t first = out.size();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (member[i] != c)
                continue;
            const Bin& bin = found[order[i]];
            std::size_t nearest = out.size();
            float nearest_distance = 0.0f;
            for (std::size_t k = first; k < out.size(); ++k) {
                const float d = lab_distance(bin_lab[i], out[k].lab);
                if (nearest == out.size() || d < nearest_distance) {
                    nearest = k;
                    nearest_distance = d;
                }
            }
            if (nearest != out.size() && nearest_distance <= finer_sq)
                absorb(out[nearest], ColourCluster{bin.sum, bin.count, bin_lab[i]});
            else
                out.push_back(ColourCluster{bin.sum, bin.count, bin_lab[i]});
        }
    }
    clusters = std::move(out);
}


// The wide flat colours (see kFlatLumpRadius) of each cluster that holds
// several, as clusters of their own that share out the cluster's other bins
// by nearness; none for any other cluster.
template <typename Bin>
std::vector<std::vector<ColourCluster>> flat_lumps_of(const std::vector<ColourCluster>& clusters,
                                                      std::span<const std::uint32_t> member,
                                                      std::span<const std::uint32_t> order,
                                                      std::span<const Bin> found, std::uint64_t sampled)
{
    const std::size_t before = clusters.size();
    std::vector<std::vector<ColourCluster>> split(before);
    if (before == 0 || order.size() < 2)
        return split;
    const float radius_sq = kFlatLumpRadius * kFlatLumpRadius;
    const float apart_sq = kFlatLumpApart * kFlatLumpApart;
    const double least = kFlatLumpShare * double(sampled);
    std::vector<Lab> bin_lab(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        bin_lab[i] = mean_lab(found[order[i]].sum, found[order[i]].count);
    // Lumps of every cluster at once: bins in falling count, each into the
    // nearest lump of its cluster within the radius, else a lump of its own.
    std::vector<ColourCluster> lumps;
    std::vector<std::uint32_t> lump_of(order.size());
    std::vector<std::uint32_t> lump_cluster;
    std::vector<std::vector<std::uint32_t>> lumps_in(before);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Bin& bin = found[order[i]];
        std::size_t nearest = lumps.size();
        float nearest_distance = 0.0f;
        for (const std::uint32_t k : lumps_in[member[i]]) {
            const float d = lab_distance(bin_lab[i], lumps[k].lab);
            if (nearest == lumps.size() || d < nearest_distance) {
                nearest = k;
                nearest_distance = d;
            }
        }
        if (nearest != lumps.size() && nearest_distance <= radius_sq) {
            absorb(lumps[nearest], ColourCluster{bin.sum, bin.count, bin_lab[i]});
        } else {
            nearest = lumps.size();
            lumps.push_back(ColourCluster{bin.sum, bin.count, bin_lab[i]});
            lump_cluster.push_back(member[i]);
            lumps_in[member[i]].push_back(std::uint32_t(nearest));
        }
        lump_of[i] = std::uint32_t(nearest);
    }
    std::vector<std::vector<std::uint32_t>> wide(before);
    for (std::size_t c = 0; c < before; ++c) {
        double covered = 0.0;
        for (const std::uint32_t k : lumps_in[c])
            if (double(lumps[k].count) >= least) {
                wide[c].push_back(k);
                covered += double(lumps[k].count);
            }
        bool apart = wide[c].size() >= 2 && covered >= kFlatLumpCover * double(clusters[c].count);
        for (std::size_t a = 0; apart && a < wide[c].size(); ++a)
            for (std::size_t b = a + 1; apart && b < wide[c].size(); ++b)
                apart = lab_distance(lumps[wide[c][a]].lab, lumps[wide[c][b]].lab) >= apart_sq;
        if (!apart)
            wide[c].clear();
    }
    for (std::size_t c = 0; c < before; ++c)
        split[c].insert(split[c].end(), wide[c].size(), ColourCluster{});
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t c = member[i];
        if (wide[c].empty())
            continue;
        // A bin of a wide lump stays in it; any other joins the nearest.
        std::size_t into = 0;
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t w = 0; w < wide[c].size(); ++w) {
            if (wide[c][w] == lump_of[i]) {
                into = w;
                break;
            }
            const float d = lab_distance(bin_lab[i], lumps[wide[c][w]].lab);
            if (d < best) {
                into = w;
                best = d;
            }
        }
        const Bin& bin = found[order[i]];
        absorb(split[c][into], ColourCluster{bin.sum, bin.count, bin_lab[i]});
    }
    return split;
}

} // namespace

Lab srgb_to_lab(float r, float g, float b)
{
    const auto& table = linearisation_table();
    const float lr = linear_channel(table, r);
    const float lg = linear_channel(table, g);
    const float lb = linear_channel(table, b);

    const float x = (0.4124f * lr + 0.3576f * lg + 0.1805f * lb) / 0.95047f;
    const float y = 0.2126f * lr + 0.7152f * lg + 0.0722f * lb;
    const float z = (0.0193f * lr + 0.1192f * lg + 0.9505f * lb) / 1.08883f;

    const float fx = lab_f(x);
    const float fy = lab_f(y);
    const float fz = lab_f(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

namespace {

float merge_cost(const ColourCluster& p, const ColourCluster& q)
{
    const float smaller = float(std::min(p.count, q.count));
    return std::sqrt(smaller) * std::sqrt(lab_distance(p.lab, q.lab));
}

// The merge-down repeatedly takes the cheapest pair (i < j, first in (i, j)
// order on ties) and folds j into i. Recomputing every pair per merge is cubic
// in the cluster count, which noisy photos make large, so each cluster keeps its
// cheapest partner among the later ones; a merge only disturbs the rows that
// pointed at i or j, and pair order survives removals, so ties resolve as before.
void merge_down(std::vector<ColourCluster>& clusters, std::size_t target, std::vector<std::uint8_t>* tags)
{
    const std::size_t n = clusters.size();
    if (n <= target)
        return;
    constexpr float kNone = std::numeric_limits<float>::infinity();
    std::vector<std::uint8_t> alive(n, 1);
    std::vector<float> best_cost(n, kNone);
    std::vector<std::size_t> best_partner(n, n);

    auto rescan = [&](std::size_t i) {
        best_cost[i] = kNone;
        best_partner[i] = n;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!alive[j])
                continue;
            const float cost = merge_cost(clusters[i], clusters[j]);
            // The first partner of equal cost is kept.
            if (best_partner[i] == n || cost < best_cost[i]) {
                best_cost[i] = cost;
                best_partner[i] = j;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i)
        rescan(i);

    for (std::size_t remaining = n; remaining > target; --remaining) {
        std::size_t i = n;
        for (std::size_t k = 0; k < n; ++k) {
            if (alive[k] && best_partner[k] != n && (i == n || best_cost[k] < best_cost[i]))
                i = k;
        }
        assert(i != n);
        const std::size_t j = best_partner[i];
        absorb(clusters[i], clusters[j]);
        if (tags)
            (*tags)[i] |= (*tags)[j];
        alive[j] = 0;
        best_partner[j] = n;

        rescan(i);
        for (std::size_t k = 0; k < j; ++k) {
            if (!alive[k] || k == i)
                continue;
            if (best_partner[k] == i || best_partner[k] == j) {
                rescan(k);
            } else if (k < i) {
                const float cost = merge_cost(clusters[k], clusters[i]);
                if (cost < best_cost[k] || (cost == best_cost[k] && i < best_partner[k])) {
                    best_cost[k] = cost;
                    best_partner[k] = i;
                }
            }
        }
    }

    std::size_t out = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!alive[k])
            continue;
        if (tags)
            (*tags)[out] = (*tags)[k];
        clusters[out++] = clusters[k];
    }
    clusters.resize(out);
    if (tags)
        tags->resize(out);
}

} // namespace

std::vector<ColourCluster> build_palette(std::span<const std::uint8_t> rgb,
                                         std::span<const std::uint8_t> mask, float merge_radius,
                                         std::optional<std::uint64_t> colour_count)
{
    return build_palette_threaded(rgb, mask, merge_radius, colour_count, 1);
}

std::vector<ColourCluster> build_palette_threaded(std::span<const std::uint8_t> rgb,
                                                  std::span<const std::uint8_t> mask, float merge_radius,
                                                  std::optional<std::uint64_t> colour_count,
                                                  std::uint64_t threads)
{
    std::vector<ColourCluster> clusters = cluster_samples(rgb, mask, merge_radius, threads, 1);
    if (colour_count)
        merge_palette_down(clusters, *colour_count, nullptr);
    return clusters;
}

void merge_palette_down(std::vector<ColourCluster>& clusters, std::uint64_t colour_count,
                        std::vector<std::uint8_t>* tags)
{
    merge_down(clusters, std::size_t(std::max<std::uint64_t>(colour_count, 2)), tags);
}

std::vector<ColourCluster> cluster_samples(std::span<const std::uint8_t> rgb, std::span<const std::uint8_t> mask,
                                           float merge_radius, std::uint64_t threads,
                                           std::uint64_t minimum_divisor, const std::function<bool()>& stopped,
                                           bool split_gradients, HistogramBins* histogram,
                                           std::vector<std::vector<ColourCluster>>* flat_lumps)
{
    std::atomic<bool> halted{false};
    const auto halt_now = [&] {
        if (!stopped || halted.load(std::memory_order_relaxed))
            return halted.load(std::memory_order_relaxed);
        if (stopped())
            halted.store(true, std::memory_order_relaxed);
        return halted.load(std::memory_order_relaxed);
    };
    struct Bin {
        std::uint64_t count = 0;
        std::array<double, 3> sum{};
    };
    const std::size_t pixels = std::min(mask.size(), rgb.size() / 3);
    // The filled bins in key order.
    std::vector<Bin> found;
    std::uint64_t sampled = 0;
    if (pixels <= kSparsePixels) {
        // A small image (an import traces each glyph or icon on its own)
        // fills few bins: its samples sorted by key give them without clearing
        // and scanning the whole histogram each time.
        std::vector<std::uint32_t> keyed; // key above, pixel below
        keyed.reserve(pixels);
        for (std::size_t p = 0; p < pixels; ++p)
            if (mask[p]) {
                const std::uint8_t* c = rgb.data() + 3 * p;
                keyed.push_back(std::uint32_t(bin_key(c[0], c[1], c[2]) << kSparseShift | p));
            }
        std::sort(keyed.begin(), keyed.end());
        sampled = keyed.size();
        for (std::size_t i = 0; i < keyed.size();) {
            const std::uint32_t key = keyed[i] >> kSparseShift;
            std::uint64_t count = 0;
            std::array<std::uint64_t, 3> sum{};
            for (; i < keyed.size() && keyed[i] >> kSparseShift == key; ++i) {
                const std::uint8_t* c = rgb.data() + 3 * (keyed[i] & (kSparsePixels - 1));
                ++count;
                for (std::size_t k = 0; k < 3; ++k)
                    sum[k] += c[k];
            }
            found.push_back(Bin{count, {double(sum[0]), double(sum[1]), double(sum[2])}});
        }
    } else {
        // The histogram in bands of pixels, added up band by band. The channel sums
        // are whole numbers far below 2^53, so every addition is exact and the
        // totals do not depend on the banding.
        constexpr std::size_t kMinBand = 1 << 18;
        const std::size_t bands = std::size_t(std::clamp<std::uint64_t>(
            std::min<std::uint64_t>(threads, pixels / kMinBand), 1, 64));
        // Integer sums within a band: a run of one colour adds to one bin, and an
        // integer addition does not wait on the previous one as long.
        using BandBin = HistogramBins::Bin;
        // One buffer for all bands, taken in here as large pages: a megabyte
        // a band made on each helper came in 4 KB pages, a fault each.
        HistogramBins own;
        HistogramBins& kept = histogram ? *histogram : own;
        bool cleared = !kept.filled;
        if (kept.bins.size() < bands * kBins) {
            FreshVector<BandBin>().swap(kept.bins);
            resize_fresh(kept.bins, bands * kBins, threads, BandBin{});
            cleared = true;
        }
        kept.filled = true;
        const FreshVector<BandBin>& band_bins = kept.bins;
        std::vector<std::uint64_t> band_sampled(bands, 0);
        run_parts(bands, threads, [&](std::size_t band) {
            const std::span<BandBin> bins(kept.bins.data() + band * kBins, kBins);
            if (!cleared)
                std::fill(bins.begin(), bins.end(), BandBin{});
            const std::size_t first = pixels * band / bands, last = pixels * (band + 1) / bands;
            std::uint64_t counted = 0;
            // A run of one colour is added to its bin at once.
            std::array<std::uint8_t, 3> colour{};
            EightOfOneColour eight;
            std::uint64_t run = 0;
            const auto add_run = [&] {
                if (run == 0)
                    return;
                BandBin& bin = bins[bin_key(colour[0], colour[1], colour[2])];
                bin.count += run;
                for (std::size_t k = 0; k < 3; ++k)
                    bin.sum[k] += run * colour[k];
                counted += run;
                run = 0;
            };
            for (std::size_t start = first; start < last; start += kPollPixels) {
                if (halt_now())
                    return;
                const std::size_t end = std::min(last, start + kPollPixels);
                for (std::size_t p = start; p < end; ++p) {
                    // A sparse mask (the line colours' candidates) is mostly
                    // zero: eight bytes of it at a time.
                    // A run goes on eight pixels at a time while they are
                    // all sampled and all its colour (24 bytes, three words).
                    if (p + 8 <= end) {
                        std::uint64_t word = 0;
                        std::memcpy(&word, mask.data() + p, sizeof word);
                        if (word == 0) {
                            p += 7;
                            continue;
                        }
                        const std::uint8_t* c = rgb.data() + 3 * p;
                        if (run != 0 && word == 0x0101010101010101ull && c[0] == colour[0] && c[1] == colour[1] &&
                            c[2] == colour[2]) {
                            if (eight.match(c, colour[0], colour[1], colour[2])) {
                                run += 8;
                                p += 7;
                                continue;
                            }
                        }
                    }
                    if (!mask[p])
                        continue;
                    const std::uint8_t* c = rgb.data() + 3 * p;
                    if (run == 0 || c[0] != colour[0] || c[1] != colour[1] || c[2] != colour[2]) {
                        add_run();
                        colour = {c[0], c[1], c[2]};
                        eight.reset();
                    }
                    ++run;
                }
            }
            add_run();
            band_sampled[band] = counted;
        });
        if (halt_now())
            return {};
        for (std::size_t band = 0; band < bands; ++band)
            sampled += band_sampled[band];
        for (std::size_t k = 0; k < kBins; ++k) {
            BandBin total;
            for (std::size_t band = 0; band < bands; ++band) {
                const BandBin& from = band_bins[band * kBins + k];
                total.count += from.count;
                for (std::size_t c = 0; c < 3; ++c)
                    total.sum[c] += from.sum[c];
            }
            if (total.count)
                found.push_back(Bin{total.count, {double(total.sum[0]), double(total.sum[1]), double(total.sum[2])}});
        }
    }
    std::vector<std::uint32_t> order(found.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return found[a].count > found[b].count; });

    const float radius_sq = merge_radius * merge_radius;
    std::vector<ColourCluster> clusters;
    std::vector<std::uint32_t> member(split_gradients ? order.size() : 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i % kPollBins == 0 && halt_now())
            return {};
        const Bin& bin = found[order[i]];
        const double n = double(bin.count);
        const Lab lab = srgb_to_lab(float(bin.sum[0] / n), float(bin.sum[1] / n), float(bin.sum[2] / n));
        std::size_t nearest = clusters.size();
        float nearest_distance = 0.0f;
        for (std::size_t c = 0; c < clusters.size(); ++c) {
            const float d = lab_distance(lab, clusters[c].lab);
            if (nearest == clusters.size() || d < nearest_distance) {
                nearest = c;
                nearest_distance = d;
            }
        }
        // A flat colour that covers a real part of the picture on its own,
        // as much as a good share of the cluster it would join, is a shape of
        // its own (a pale page on a white ground), not a shade of that
        // cluster: joined, the shape would vanish into its ground.
        const bool own_shape = nearest != clusters.size() && n >= kOwnShapeShare * double(sampled) &&
                               n >= kOwnShapeOfCluster * double(clusters[nearest].count) &&
                               nearest_distance >= kOwnShapeDistance * kOwnShapeDistance;
        if (nearest != clusters.size() && nearest_distance <= radius_sq && !own_shape)
            absorb(clusters[nearest], ColourCluster{bin.sum, bin.count, lab});
        else
            clusters.push_back(ColourCluster{bin.sum, bin.count, lab});
        if (split_gradients)
            member[i] = std::uint32_t(nearest != clusters.size() && nearest_distance <= radius_sq && !own_shape
                                          ? nearest
                                          : clusters.size() - 1);
    }
    if (clusters.empty())
        return clusters;
    std::vector<std::vector<ColourCluster>> lump_records;
    std::vector<ColourCluster> lump_sources;
    if (split_gradients) {
        if (flat_lumps) {
            lump_records = flat_lumps_of<Bin>(clusters, member, order, found, sampled);
            lump_sources = clusters;
        }
        split_gradient_clusters<Bin>(clusters, member, order, found, merge_radius, rgb.size() / 3);
    }

    std::uint64_t largest = 0;
    for (const auto& c : clusters)
        largest = std::max(largest, c.count);
    const auto floor_count = std::uint64_t(std::floor(std::max(double(sampled) * 0.0002, 16.0)));
    const std::uint64_t divided = std::max<std::uint64_t>(floor_count / std::max<std::uint64_t>(minimum_divisor, 1), 4);
    const std::uint64_t minimum = std::min(minimum_divisor > 1 ? divided : floor_count, largest);
    std::erase_if(clusters, [&](const ColourCluster& c) { return c.count < minimum; });
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const ColourCluster& a, const ColourCluster& b) { return a.count > b.count; });
    if (flat_lumps) {
        // Kept and reordered clusters are copies of those the lumps were
        // found in; a gradient band cut finer has none.
        flat_lumps->assign(clusters.size(), {});
        for (std::size_t k = 0; k < clusters.size(); ++k)
            for (std::size_t c = 0; c < lump_sources.size(); ++c)
                if (!lump_records[c].empty() && lump_sources[c] == clusters[k]) {
                    (*flat_lumps)[k] = lump_records[c];
                    break;
                }
    }
    return clusters;
}

std::vector<PaletteColour> palette_colours(std::span<const ColourCluster> clusters)
{
    std::vector<PaletteColour> out;
    out.reserve(clusters.size());
    for (const auto& c : clusters) {
        const double n = double(std::max<std::uint64_t>(c.count, 1));
        PaletteColour p;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const float v = std::round(float(c.sum[ch] / n));
            p.rgb[ch] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
        p.lab = srgb_to_lab(p.rgb[0], p.rgb[1], p.rgb[2]);
        out.push_back(p);
    }
    return out;
}

} // namespace tracer
