// Cut-line smoothing. The ring is resampled at an even spacing, corners are
// found from the turning angle over a window, and two Gaussian passes smooth
// the samples without reaching across a corner: beyond a corner the kernel sees
// the point reflection through it, so a corner stays put and its sides stay
// straight. Smoothing pulls a curve inward; twice the first pass minus the
// second takes most of that back, so the cut line keeps its size.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/cutline.h"
#include "tracer/fit.h"
#include "tracer/flatten.h"

namespace tracer {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

struct Smoother {
    std::vector<double> weights; // index c + K
    std::int64_t k = 0;
    std::vector<bool> corner;
    std::vector<std::int64_t> ahead;  // distance to the next corner forward, or max
    std::vector<std::int64_t> behind; // distance to the next corner backward, or max

    std::vector<Point> pass(const std::vector<Point>& q) const
    {
        const auto m = static_cast<std::int64_t>(q.size());
        const auto at = [&](std::int64_t i) { return q[static_cast<std::size_t>(((i % m) + m) % m)]; };
        std::vector<Point> out = q;
        for (std::int64_t s = 0; s < m; ++s) {
            if (corner[static_cast<std::size_t>(s)])
                continue;
            double sx = 0.0, sy = 0.0, sw = 0.0;
            for (std::int64_t c = -k; c <= k; ++c) {
                Point v = at(s + c);
                if (c != 0) {
                    const std::int64_t reach = c > 0 ? ahead[static_cast<std::size_t>(s)]
                                                     : behind[static_cast<std::size_t>(s)];
                    if (reach <= (c > 0 ? c : -c)) {
                        const std::int64_t delta = c > 0 ? reach : -reach;
                        const Point pivot = at(s + delta);
                        const Point far = at(s + 2 * delta - c);
                        v = {2.0 * pivot.x - far.x, 2.0 * pivot.y - far.y};
                    }
                }
                const double w = weights[static_cast<std::size_t>(c + k)];
                sx += w * v.x;
                sy += w * v.y;
                sw += w;
            }
            out[static_cast<std::size_t>(s)] = {sx / sw, sy / sw};
        }
        return out;
    }
};

} // namespace

ScenePath smooth_cut_path(const ScenePath& path, double d, double corner_angle)
{
    if (!(d > 0.0) || !std::isfinite(d))
        return path;
    const Polyline f = flatten_path(path, kFlattenContour);
    const std::size_t n = f.size();
    const double s = std::min(2.0, std::max(0.25, d / 6.0));

    std::vector<Point> p;
    double carry = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = f[i];
        const Point b = f[(i + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (!std::isfinite(len))
            return path; // a non-finite point: nothing to smooth
        while (carry < len) {
            const double t = carry / len;
            p.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
            carry += s;
        }
        carry -= len;
    }
    const std::size_t m = p.size();
    if (m < 12 || 6.0 * d > static_cast<double>(m) * s)
        return path;

    const auto w = static_cast<std::int64_t>(std::ceil(3.0 * d / s));
    const std::int64_t kc = w == 0 ? 1 : std::min<std::int64_t>(w, static_cast<std::int64_t>(m / 4));
    const auto sm = static_cast<std::int64_t>(m);
    const auto at = [&](std::int64_t i) { return p[static_cast<std::size_t>(((i % sm) + sm) % sm)]; };

    std::vector<double> angle(m);
    for (std::int64_t k = 0; k < sm; ++k) {
        const Point here = at(k);
        const Point e{here.x - at(k - kc).x, here.y - at(k - kc).y};
        const Point g{at(k + kc).x - here.x, at(k + kc).y - here.y};
        angle[static_cast<std::size_t>(k)] =
            std::fabs(std::atan2(e.x * g.y - e.y * g.x, e.x * g.x + e.y * g.y)) * kDegreesPerRadian;
    }
    Smoother smoother;
    smoother.k = w;
    smoother.corner.assign(m, false);
    std::vector<std::int64_t> corners;
    for (std::int64_t k = 0; k < sm; ++k) {
        const double a = angle[static_cast<std::size_t>(k)];
        if (!(a > corner_angle))
            continue;
        bool peak = true;
        for (std::int64_t l = 1; l <= kc && peak; ++l)
            peak = a >= angle[static_cast<std::size_t>((k + l) % sm)] &&
                   a >= angle[static_cast<std::size_t>(((k - l) % sm + sm) % sm)];
        if (peak) {
            smoother.corner[static_cast<std::size_t>(k)] = true;
            corners.push_back(k);
        }
    }

    const std::int64_t none = std::numeric_limits<std::int64_t>::max();
    smoother.ahead.assign(m, none);
    smoother.behind.assign(m, none);
    if (!corners.empty()) {
        // Two sweeps round the ring give each sample its nearest corner either way.
        std::int64_t last = none;
        for (std::int64_t i = 0; i < 2 * sm; ++i) {
            const std::int64_t k = i % sm;
            if (last != none)
                smoother.behind[static_cast<std::size_t>(k)] =
                    std::min(smoother.behind[static_cast<std::size_t>(k)], i - last);
            if (smoother.corner[static_cast<std::size_t>(k)])
                last = i;
        }
        last = none;
        for (std::int64_t i = 2 * sm - 1; i >= 0; --i) {
            const std::int64_t k = i % sm;
            if (last != none)
                smoother.ahead[static_cast<std::size_t>(k)] =
                    std::min(smoother.ahead[static_cast<std::size_t>(k)], last - i);
            if (smoother.corner[static_cast<std::size_t>(k)])
                last = i;
        }
        // A sample's own corner status is not a corner "found at an offset".
        for (std::int64_t k = 0; k < sm; ++k) {
            auto& a = smoother.ahead[static_cast<std::size_t>(k)];
            auto& b = smoother.behind[static_cast<std::size_t>(k)];
            if (a == 0) a = none;
            if (b == 0) b = none;
        }
    }
    smoother.weights.reserve(static_cast<std::size_t>(2 * w + 1));
    for (std::int64_t c = -w; c <= w; ++c) {
        const double x = static_cast<double>(c) * s / d;
        smoother.weights.push_back(std::exp(-0.5 * x * x));
    }

    const std::vector<Point> pass1 = smoother.pass(p);
    const std::vector<Point> pass2 = smoother.pass(pass1);
    std::vector<Point> final_points(m);
    for (std::size_t k = 0; k < m; ++k)
        final_points[k] = {2.0 * pass1[k].x - pass2[k].x, 2.0 * pass1[k].y - pass2[k].y};
    return fit_curves_to_polyline(final_points, std::min(corner_angle, 40.0), 0.04);
}

} // namespace tracer
