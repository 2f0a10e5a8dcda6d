/*
 * Turns a PDF mesh shading of type 4 to 7 into a raster of its colours and a vector outline that
 * bounds them. The packed stream is read into triangles or patches whose points are already in
 * pixel space, and the outline is the union of their shapes. Patches are then cut into small
 * triangles in the same list, which is why the outline has to be made first. Each triangle
 * interpolates its raw values over the raster, and only at the end are these turned into colours,
 * pixel by pixel. Finally the colours are spread a little past the covered area, so that the
 * outline alone decides where the mesh stops.
 */
#include "mesh_shading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "colour_space.h"
#include "pdf_function.h"
#include "stream_data.h"
#include "tracer/flatten.h"
#include "tracer/polygon.h"

namespace tracer::import {

namespace {

constexpr std::size_t kMaxMeshBytes = std::size_t{64} << 20;
// About 4.2 million. Patches are capped at a thirty-second of this, 131072, since each is cut into
// at least two triangles later.
constexpr std::size_t kMaxTriangles = std::size_t{4} << 20;
// Sizes the arrays inside Vertex and Patch, so read_format has to refuse larger counts before a
// value is read.
constexpr std::size_t kMaxValues = 32; // colour components of a vertex
// The finest raster used; a large mesh gets a coarser one to stay within the caller's pixel limit.
constexpr double kRasterPerPx = 2.0;

// Bits read from the most significant end of each byte onward.
class BitReader {
public:
    explicit BitReader(std::string_view data) : data_(data) {}
    // Gives nothing when the data ends before the last bit asked for; the bits taken until then
    // stay consumed. From the byte 0xB4 (10110100), reading 2 bits gives 2 and reading 3 more
    // gives 6. Callers ask for at most 32 bits, which valid_bits ensures.
    std::optional<std::uint32_t> read(int bits)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < bits; ++i) {
            const std::size_t byte = bit_ / 8;
            if (byte >= data_.size())
                return std::nullopt;
            value = value << 1 | ((static_cast<unsigned char>(data_[byte]) >> (7 - bit_ % 8)) & 1u);
            ++bit_;
        }
        return static_cast<std::uint32_t>(value);
    }
    // Moves on to the next whole byte: bit 9 goes to 16, and 16 stays where it is.
    void align() { bit_ = (bit_ + 7) / 8 * 8; }
    // A last byte that is partly used doesn't count as the end. Loops over unpadded data may
    // therefore start once more on leftover bits and stop when a read fails.
    bool at_end() const { return bit_ / 8 >= data_.size(); }

private:
    std::string_view data_;
    std::size_t bit_ = 0;
};

// The point is in pixel space, and only the first MeshFormat::values entries of v are in use.
struct Vertex {
    Point p;
    std::array<double, kMaxValues> v{};
};

struct Triangle {
    std::array<Vertex, 3> corner;
};

// A missing key or one of another type gives -1, which the checks on bit sizes and row length
// refuse.
int integer_key(QPDFObjectHandle dict, const char* key)
{
    QPDFObjectHandle v = dict.getKey(key);
    return v.isInteger() ? static_cast<int>(v.getIntValue()) : -1;
}

bool valid_bits(int bits, std::initializer_list<int> allowed)
{
    return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

// What is needed to unpack the stream. decode holds the lowest and highest x, the same for y, and
// then one such pair for each value.
struct MeshFormat {
    int type = 4;
    int coordinate_bits = 0, component_bits = 0, flag_bits = 0, per_row = 0;
    std::size_t values = 0; // per vertex: colour components, or one t with a function
    std::vector<double> decode;
};

Result<MeshFormat> read_format(QPDFObjectHandle dict, int type, std::size_t components, bool function)
{
    MeshFormat f;
    f.type = type;
    f.coordinate_bits = integer_key(dict, "/BitsPerCoordinate");
    f.component_bits = integer_key(dict, "/BitsPerComponent");
    // Type 5 has no flags, since the position in the lattice says which vertices join.
    f.flag_bits = type == 5 ? 0 : integer_key(dict, "/BitsPerFlag");
    if (!valid_bits(f.coordinate_bits, {1, 2, 4, 8, 12, 16, 24, 32}) ||
        !valid_bits(f.component_bits, {1, 2, 4, 8, 12, 16}) || (type != 5 && !valid_bits(f.flag_bits, {2, 4, 8})))
        return fail("a mesh shading has unusable bit sizes");
    if (type == 5) {
        f.per_row = integer_key(dict, "/VerticesPerRow");
        if (f.per_row < 2)
            return fail("a mesh shading has no usable VerticesPerRow");
    }
    // With a function a vertex carries a single parameter, however many components the colour
    // space has.
    f.values = function ? 1 : components;
    if (f.values == 0 || f.values > kMaxValues)
        return fail("a mesh shading has an unusable colour space");
    // Three colour components need 4 + 2 * 3 = 10 numbers, and a function's single parameter needs
    // 6. Further entries are ignored.
    QPDFObjectHandle decode = dict.getKey("/Decode");
    if (!decode.isArray() || static_cast<std::size_t>(decode.getArrayNItems()) < 4 + 2 * f.values)
        return fail("a mesh shading has no usable Decode");
    for (std::size_t i = 0; i < 4 + 2 * f.values; ++i) {
        QPDFObjectHandle v = decode.getArrayItem(static_cast<int>(i));
        if (!v.isNumber() || !std::isfinite(v.getNumericValue()))
            return fail("a mesh shading has no usable Decode");
        f.decode.push_back(v.getNumericValue());
    }
    return f;
}

// Maps 0 to lo and the largest raw value, all bits set, to hi. In 8 bits over -100..155, a raw 128
// gives -100 + 128 * 255 / 255 = 28.
double decoded(std::uint32_t raw, int bits, double lo, double hi)
{
    const double top = bits >= 32 ? 4294967295.0 : static_cast<double>((std::uint64_t{1} << bits) - 1);
    return lo + static_cast<double>(raw) * (hi - lo) / top;
}

// The matrix is applied here, at the only place where points enter, so later steps work in pixel
// space throughout.
std::optional<Point> read_point(BitReader& in, const MeshFormat& f, const Affine& to_px)
{
    auto x = in.read(f.coordinate_bits);
    auto y = in.read(f.coordinate_bits);
    if (!x || !y)
        return std::nullopt;
    const double sx = decoded(*x, f.coordinate_bits, f.decode[0], f.decode[1]);
    const double sy = decoded(*y, f.coordinate_bits, f.decode[2], f.decode[3]);
    return Point{to_px[0] * sx + to_px[2] * sy + to_px[4], to_px[1] * sx + to_px[3] * sy + to_px[5]};
}

bool read_values(BitReader& in, const MeshFormat& f, std::array<double, kMaxValues>& out)
{
    for (std::size_t i = 0; i < f.values; ++i) {
        auto raw = in.read(f.component_bits);
        if (!raw)
            return false;
        // The pairs for the values follow the four numbers for x and y.
        out[i] = decoded(*raw, f.component_bits, f.decode[4 + 2 * i], f.decode[5 + 2 * i]);
    }
    return true;
}

// The stream has the point first and its values after it. A vertex cut off by the end of the data
// is dropped whole.
std::optional<Vertex> read_vertex(BitReader& in, const MeshFormat& f, const Affine& to_px)
{
    Vertex v;
    auto p = read_point(in, f, to_px);
    if (!p || !read_values(in, f, v.v))
        return std::nullopt;
    v.p = *p;
    return v;
}

// Types 4 and 5: each vertex starts on a byte boundary.
std::vector<Triangle> read_triangles(std::string_view data, const MeshFormat& f, const Affine& to_px)
{
    std::vector<Triangle> out;
    BitReader in(data);
    if (f.type == 4) {
        std::optional<Vertex> a, b;
        // Counts 0 to 2 while a triangle is being collected. The value 3 means that one is
        // complete and the next vertex may extend it.
        std::size_t have = 0; // vertices of the triangle being started
        while (!in.at_end() && out.size() < kMaxTriangles) {
            auto flag = in.read(f.flag_bits);
            if (!flag)
                break;
            auto v = read_vertex(in, f, to_px);
            // Done before the result is looked at; the next flag starts on a byte boundary.
            in.align();
            if (!v)
                break;
            // Only the two lowest bits of a flag count, whatever its width.
            const std::uint32_t edge = *flag & 3u;
            // Vertices A to E with the flags 0, 0, 0, 1, 2 give ABC, then BCD, then BDE: each flag
            // refers to the triangle added just before.
            if (have < 2 || (edge == 0 && have == 3)) {
                // A new triangle begins with a flag of 0; its next two vertices
                // complete it whatever their flags.
                if (have == 3)
                    have = 0;
                (have == 0 ? a : b) = v;
                ++have;
                continue;
            }
            // The third vertex completes the triangle, whatever its flag says.
            if (have == 2) {
                out.push_back(Triangle{{*a, *b, *v}});
                have = 3;
                continue;
            }
            // Flag 1 joins the last two vertices, flag 2 the first and the last.
            const Triangle& last = out.back();
            // The corners are copied out of last before push_back can move the vector's storage.
            if (edge == 1)
                out.push_back(Triangle{{last.corner[1], last.corner[2], *v}});
            else
                out.push_back(Triangle{{last.corner[0], last.corner[2], *v}});
        }
        return out;
    }
    // Type 5 is a lattice: two neighbouring rows of n vertices enclose n - 1 cells, each cut into
    // two triangles. Rows of 3 give 4 triangles. An unfinished last row adds nothing.
    std::vector<Vertex> previous, row;
    while (!in.at_end() && out.size() < kMaxTriangles) {
        auto v = read_vertex(in, f, to_px);
        in.align();
        if (!v)
            break;
        row.push_back(*v);
        if (row.size() < static_cast<std::size_t>(f.per_row))
            continue;
        if (!previous.empty())
            for (std::size_t i = 0; i + 1 < row.size(); ++i) {
                out.push_back(Triangle{{previous[i], previous[i + 1], row[i]}});
                out.push_back(Triangle{{previous[i + 1], row[i + 1], row[i]}});
            }
        // A moved-from vector has no promised content, so row is cleared before it is filled
        // again.
        previous = std::move(row);
        row.clear();
    }
    return out;
}

// A patch: the sixteen points of its tensor form (p[i][j], i along the side
// from p00 to p30, j along the side from p00 to p03) and its corner values.
struct Patch {
    std::array<std::array<Point, 4>, 4> p{};
    std::array<std::array<double, kMaxValues>, 4> corner{}; // at p00, p03, p33, p30
};

// The boundary in stream order: p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10.
constexpr std::array<std::pair<int, int>, 12> kBoundary{{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                                        {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}}};
// The inner points in the order a type 7 stream gives them, after the boundary.
constexpr std::array<std::pair<int, int>, 4> kInner{{{1, 1}, {1, 2}, {2, 2}, {2, 1}}};

// A weighted sum of points. The caller's weights have to add up to 1 for the result to move along
// with the points.
Point lerp_sum(std::initializer_list<std::pair<double, Point>> terms)
{
    Point r{0, 0};
    for (const auto& [k, q] : terms) {
        r.x += k * q.x;
        r.y += k * q.y;
    }
    return r;
}

// A Coons patch's inner points, as its tensor form has them.
void coons_inner(Patch& patch)
{
    auto& p = patch.p;
    // The weights of each inner point are -4, 6, 6, -2, -2, 3, 3 and -1 ninths, which add up to 1.
    // The four formulas are the same one seen from each corner in turn.
    const double n = 1.0 / 9.0;
    p[1][1] = lerp_sum({{-4 * n, p[0][0]}, {6 * n, p[0][1]}, {6 * n, p[1][0]}, {-2 * n, p[0][3]}, {-2 * n, p[3][0]},
                        {3 * n, p[3][1]}, {3 * n, p[1][3]}, {-n, p[3][3]}});
    p[1][2] = lerp_sum({{-4 * n, p[0][3]}, {6 * n, p[0][2]}, {6 * n, p[1][3]}, {-2 * n, p[0][0]}, {-2 * n, p[3][3]},
                        {3 * n, p[3][2]}, {3 * n, p[1][0]}, {-n, p[3][0]}});
    p[2][1] = lerp_sum({{-4 * n, p[3][0]}, {6 * n, p[3][1]}, {6 * n, p[2][0]}, {-2 * n, p[3][3]}, {-2 * n, p[0][0]},
                        {3 * n, p[0][1]}, {3 * n, p[2][3]}, {-n, p[0][3]}});
    p[2][2] = lerp_sum({{-4 * n, p[3][3]}, {6 * n, p[3][2]}, {6 * n, p[2][3]}, {-2 * n, p[3][0]}, {-2 * n, p[0][3]},
                        {3 * n, p[2][0]}, {3 * n, p[0][2]}, {-n, p[0][0]}});
}

// Types 6 and 7: patches follow each other without padding.
std::vector<Patch> read_patches(std::string_view data, const MeshFormat& f, const Affine& to_px)
{
    std::vector<Patch> out;
    BitReader in(data);
    const bool tensor = f.type == 7;
    while (!in.at_end() && out.size() < kMaxTriangles / 32) {
        auto flag = in.read(f.flag_bits);
        if (!flag)
            break;
        const std::uint32_t edge = *flag & 3u;
        // A patch that shares an edge needs one before it, so a stream that starts with such a
        // flag yields no patches.
        if (edge != 0 && out.empty())
            break;
        Patch patch;
        std::array<Point, 12> boundary{};
        std::size_t first = 0;
        if (edge != 0) {
            const Patch& last = out.back();
            for (std::size_t i = 0; i < 4; ++i) {
                // Each side is three steps along the boundary. Flag 1 takes entries 3 to 6, from
                // p03 to p33. Flag 3 takes 9, 10, 11 and, by the modulo, 0: from p30 back to p00.
                // These become the new patch's first side.
                const auto [a, b] = kBoundary[(edge * 3 + i) % 12];
                boundary[i] = last.p[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
            }
            // The corners are stored in boundary order, so flag 1 takes over those at p03 and p33,
            // and flag 3 those at p30 and p00.
            patch.corner[0] = last.corner[edge % 4];
            patch.corner[1] = last.corner[(edge + 1) % 4];
            first = 4;
        }
        bool ok = true;
        // A patch with a flag of 0 reads all twelve boundary points, the others only the eight
        // that are not shared. After a failed read the remaining points stay at zero, and the
        // patch is thrown away below.
        for (std::size_t i = first; i < 12 && ok; ++i) {
            auto q = read_point(in, f, to_px);
            ok = q.has_value();
            if (ok)
                boundary[i] = *q;
        }
        for (std::size_t i = 0; i < 12; ++i) {
            const auto [a, b] = kBoundary[i];
            patch.p[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = boundary[i];
        }
        if (tensor)
            for (std::size_t i = 0; i < 4 && ok; ++i) {
                auto q = read_point(in, f, to_px);
                ok = q.has_value();
                if (ok)
                    patch.p[static_cast<std::size_t>(kInner[i].first)][static_cast<std::size_t>(kInner[i].second)] = *q;
            }
        // The colours follow all the points: four of them, or two when the first two corners were
        // taken over.
        for (std::size_t c = edge != 0 ? 2 : 0; c < 4 && ok; ++c)
            ok = read_values(in, f, patch.corner[c]);
        if (!ok)
            break;
        // Works from the boundary points, so these have to be in place first.
        if (!tensor)
            coons_inner(patch);
        out.push_back(patch);
    }
    return out;
}

// The four cubic weights at t, which add up to 1. At t = 0 only the first counts and at t = 1 only
// the last, so patches pass through their corner points.
double bernstein(int i, double t)
{
    const double s = 1 - t;
    switch (i) {
    case 0: return s * s * s;
    case 1: return 3 * t * s * s;
    case 2: return 3 * t * t * s;
    default: return t * t * t;
    }
}

// u runs along the first index and v along the second: u = 0 with v = 1 is p[0][3].
Point surface(const Patch& patch, double u, double v)
{
    Point r{0, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double k = bernstein(i, u) * bernstein(j, v);
            const Point& q = patch.p[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            r.x += k * q.x;
            r.y += k * q.y;
        }
    return r;
}

// Small enough triangles that the patch's curves and colours show smooth: about
// one every few raster pixels along its longest side, within bounds.
int patch_steps(const Patch& patch, double scale)
{
    // Three times the longest leg between neighbouring control points is at least as long as any
    // side, as a curve is never longer than its control polygon.
    double longest = 0;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j + 1 < 4; ++j) {
            longest = std::max(longest, std::hypot(patch.p[i][j + 1].x - patch.p[i][j].x,
                                                   patch.p[i][j + 1].y - patch.p[i][j].y) * 3);
            longest = std::max(longest, std::hypot(patch.p[j + 1][i].x - patch.p[j][i].x,
                                                   patch.p[j + 1][i].y - patch.p[j][i].y) * 3);
        }
    const double steps = longest * scale / 3;
    // A longest leg of 20 at a scale of 2 gives 20 * 3 * 2 / 3 = 40 steps, and one of 40 would
    // give 80 and is held to 64. Infinite or undefined lengths have no integer value and take a
    // single step.
    return std::isfinite(steps) ? std::clamp(static_cast<int>(std::ceil(steps)), 1, 64) : 1;
}

void patch_triangles(const Patch& patch, std::size_t values, double scale, std::vector<Triangle>& out)
{
    const int n = patch_steps(patch, scale);
    // n steps need n + 1 points each way and make 2 * n * n triangles: at 64 steps, 4225 points
    // and 8192 triangles.
    std::vector<Vertex> grid(static_cast<std::size_t>((n + 1) * (n + 1)));
    for (int a = 0; a <= n; ++a)
        for (int b = 0; b <= n; ++b) {
            const double u = static_cast<double>(a) / n, v = static_cast<double>(b) / n;
            Vertex& g = grid[static_cast<std::size_t>(a * (n + 1) + b)];
            g.p = surface(patch, u, v);
            // Colours are blended bilinearly between the corners, in their stored order p00, p03,
            // p33, p30. At u = 0 and v = 1 only corner 1 counts.
            for (std::size_t k = 0; k < values; ++k)
                g.v[k] = (1 - u) * (1 - v) * patch.corner[0][k] + (1 - u) * v * patch.corner[1][k] +
                         u * v * patch.corner[2][k] + u * (1 - v) * patch.corner[3][k];
        }
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            // Neighbouring cells use the very same grid points, so no gap opens between their
            // triangles.
            const auto at = [&](int i, int j) { return grid[static_cast<std::size_t>(i * (n + 1) + j)]; };
            out.push_back(Triangle{{at(a, b), at(a + 1, b), at(a + 1, b + 1)}});
            out.push_back(Triangle{{at(a, b), at(a + 1, b + 1), at(a, b + 1)}});
        }
}

// The triangle's values at the centre of every raster pixel it covers; edges
// shared by two triangles give each pixel to one of them.
void fill_triangle(const Triangle& t, std::size_t values, double scale, double ox, double oy, std::uint32_t w,
                   std::uint32_t h, std::vector<float>& out, std::vector<std::uint8_t>& covered)
{
    // From pixel space to raster space; the transform set on the finished image undoes this.
    std::array<Point, 3> q;
    for (std::size_t i = 0; i < 3; ++i)
        q[i] = {(t.corner[i].p.x - ox) * scale, (t.corner[i].p.y - oy) * scale};
    const double area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
    // Written as a negation so that an undefined area returns as well. The area is a divisor
    // below.
    if (!(std::abs(area) > 1e-12))
        return;
    const double x0 = std::min({q[0].x, q[1].x, q[2].x}), x1 = std::max({q[0].x, q[1].x, q[2].x});
    const double y0 = std::min({q[0].y, q[1].y, q[2].y}), y1 = std::max({q[0].y, q[1].y, q[2].y});
    // Pixel x has its centre at x + 0.5, hence the shift. For a triangle from 3.2 to 5.4 this
    // visits pixels 2 to 5; the range is a little generous, and the edge tests below decide.
    const long cx0 = std::max(0l, static_cast<long>(std::floor(x0 - 0.5)));
    const long cx1 = std::min(static_cast<long>(w) - 1, static_cast<long>(std::ceil(x1 - 0.5)));
    const long cy0 = std::max(0l, static_cast<long>(std::floor(y0 - 0.5)));
    const long cy1 = std::min(static_cast<long>(h) - 1, static_cast<long>(std::ceil(y1 - 0.5)));
    // Dividing by the signed area makes the result positive inside for either winding. The three
    // results add up to 1 and serve as the weights of the corners opposite the edges.
    const auto edge = [&](const Point& a, const Point& b, double x, double y) {
        return ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / area;
    };
    // A point on an edge belongs to the triangle on the edge's left or top.
    const auto owns = [&](const Point& a, const Point& b) {
        // Directions are turned to one winding first. Two triangles on either side of an edge then
        // run along it in opposite directions, so exactly one of them owns it.
        const double dx = (b.x - a.x) * (area > 0 ? 1 : -1), dy = (b.y - a.y) * (area > 0 ? 1 : -1);
        return dy < 0 || (dy == 0 && dx > 0);
    };
    const bool own0 = owns(q[1], q[2]), own1 = owns(q[2], q[0]), own2 = owns(q[0], q[1]);
    for (long y = cy0; y <= cy1; ++y)
        for (long x = cx0; x <= cx1; ++x) {
            const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
            const double l0 = edge(q[1], q[2], px, py), l1 = edge(q[2], q[0], px, py), l2 = edge(q[0], q[1], px, py);
            if (l0 < 0 || l1 < 0 || l2 < 0 || (l0 == 0 && !own0) || (l1 == 0 && !own1) || (l2 == 0 && !own2))
                continue;
            const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            // Where triangles overlap, the later one replaces the values, which gives the painting
            // order of the stream.
            covered[at] = 1;
            for (std::size_t k = 0; k < values; ++k)
                out[at * values + k] = static_cast<float>(l0 * t.corner[0].v[k] + l1 * t.corner[1].v[k] +
                                                          l2 * t.corner[2].v[k]);
        }
}

// Uncovered pixels beside covered ones take a neighbour's colour, so that the
// sharp outline, not the raster's own edge, bounds what shows.
void spread_edges(std::vector<std::uint8_t>& rgba, std::vector<std::uint8_t>& covered, std::uint32_t w, std::uint32_t h)
{
    // Each pass widens the covered area by one pixel. New coverage is collected in next, so a
    // pixel filled in this pass is not a source until the following one.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::uint8_t> next = covered;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t at = std::size_t(y) * w + x;
                if (covered[at])
                    continue;
                // The first covered neighbour wins, in the order left, right, above, below. Its
                // opacity is copied too, so the pixel becomes opaque.
                for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                    const long nx = long(x) + dx, ny = long(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= long(w) || ny >= long(h))
                        continue;
                    const std::size_t from = std::size_t(ny) * w + std::size_t(nx);
                    if (!covered[from])
                        continue;
                    std::copy_n(rgba.begin() + std::ptrdiff_t(from * 4), 4, rgba.begin() + std::ptrdiff_t(at * 4));
                    next[at] = 1;
                    break;
                }
            }
        covered = std::move(next);
    }
}

std::vector<ScenePath> mesh_outline(const std::vector<Triangle>& triangles, const std::vector<Patch>& patches)
{
    std::vector<Polyline> rings;
    const auto add = [&](Polyline ring) {
        if (ring.size() < 3)
            return;
        // All rings get the same winding. Overlapping ones then add up under the non-zero rule
        // instead of cancelling, and an edge shared by two neighbours is run in opposite
        // directions.
        if (signed_ring_area(ring) < 0)
            std::reverse(ring.begin(), ring.end());
        rings.push_back(std::move(ring));
    };
    for (const Triangle& t : triangles)
        add({t.corner[0].p, t.corner[1].p, t.corner[2].p});
    for (const Patch& patch : patches) {
        ScenePath side;
        side.start = patch.p[0][0];
        // Each side is one cubic from where the last one ended. Side 0 uses p01, p02 and p03; side
        // 3 uses entries 10, 11 and 0 and so returns to p00.
        for (std::size_t s = 0; s < 4; ++s) {
            const auto [a1, b1] = kBoundary[(s * 3 + 1) % 12];
            const auto [a2, b2] = kBoundary[(s * 3 + 2) % 12];
            const auto [a3, b3] = kBoundary[(s * 3 + 3) % 12];
            const auto at = [&](int a, int b) { return patch.p[std::size_t(a)][std::size_t(b)]; };
            side.segments.push_back(PathSegment::cubic(at(a1, b1), at(a2, b2), at(a3, b3)));
        }
        add(flatten_path(side, kFlattenContour));
    }
    // Neighbouring triangles and patches share their edges: those are dropped
    // before the union, which a mesh of thousands would otherwise join one by one.
    auto united = polygon_union_shared_edges(rings, FillRule::NonZero);
    // A failed union gives an empty outline rather than an error.
    return united ? polygons_to_paths(*united) : std::vector<ScenePath>{};
}

} // namespace

// Looks at the type alone. A dictionary without a stream passes here and is refused when the mesh
// is read.
bool is_mesh_shading(QPDFObjectHandle shading)
{
    QPDFObjectHandle dict = shading.isStream() ? shading.getDict() : shading;
    if (!dict.isDictionary())
        return false;
    const int type = integer_key(dict, "/ShadingType");
    return type >= 4 && type <= 7;
}

Result<std::optional<MeshShading>> read_mesh_shading(QPDFObjectHandle shading, QPDFObjectHandle colour_spaces,
                                                     const Affine& to_px, const BoundingBox& visible,
                                                     std::size_t max_pixels)
{
    // The accessors of qpdf may throw; the handler at the end turns that into an ordinary failure.
    try {
        if (!shading.isStream())
            return fail("a mesh shading has no data");
        QPDFObjectHandle dict = shading.getDict();
        const int type = integer_key(dict, "/ShadingType");
        if (type < 4 || type > 7)
            return fail("a shading is not a mesh");
        ColourSpacePtr space = TRY(read_colour_space(dict.getKey("/ColorSpace"), colour_spaces));
        if (space->family == ColourSpace::Family::Pattern)
            return fail("a mesh shading has an unusable colour space");
        std::optional<PdfFunction> function;
        if (dict.hasKey("/Function"))
            function = TRY(PdfFunction::parse(dict.getKey("/Function")));
        // PDF doesn't allow a function together with an Indexed space.
        if (function && space->family == ColourSpace::Family::Indexed)
            return fail("a mesh shading has an unusable colour space");
        const MeshFormat format =
            TRY(read_format(dict, type, static_cast<std::size_t>(space->components), function.has_value()));
        const std::string data = TRY(decode_stream(shading, kMaxMeshBytes));

        std::vector<Triangle> triangles;
        std::vector<Patch> patches;
        if (type <= 5)
            triangles = read_triangles(data, format, to_px);
        else
            patches = read_patches(data, format, to_px);
        std::vector<ScenePath> outline = mesh_outline(triangles, patches);
        auto extent = extent_of(outline);
        // An empty result is not a failure: the mesh has nothing to show, here or within the
        // visible area below.
        if (!extent)
            return std::optional<MeshShading>{};
        // Only the visible part gets pixels, while the outline is kept whole.
        const double x0 = std::max(extent->min.x, visible.min.x), y0 = std::max(extent->min.y, visible.min.y);
        const double x1 = std::min(extent->max.x, visible.max.x), y1 = std::min(extent->max.y, visible.max.y);
        if (!(x1 > x0 && y1 > y0))
            return std::optional<MeshShading>{};
        const double area = (x1 - x0) * (y1 - y0);
        // With at most 500000 pixels for a visible area of 1000 by 500, the scale is sqrt(1) = 1.
        // From 2000000 pixels on it reaches the full 2.
        const double scale = std::min(kRasterPerPx, std::sqrt(static_cast<double>(max_pixels) / area));
        const auto w = static_cast<std::uint32_t>(std::max(1.0, std::ceil((x1 - x0) * scale)));
        const auto h = static_cast<std::uint32_t>(std::max(1.0, std::ceil((y1 - y0) * scale)));

        for (const Patch& patch : patches) {
            patch_triangles(patch, format.values, scale, triangles);
            // Checked after each patch, so the list passes the limit by no more than one patch's
            // triangles.
            if (triangles.size() > kMaxTriangles)
                return fail("a mesh shading has too many patches to show");
        }
        const std::size_t pixels = std::size_t(w) * h;
        // The values of a pixel lie side by side, starting at its index times format.values.
        std::vector<float> values(pixels * format.values, 0.0f);
        std::vector<std::uint8_t> covered(pixels, 0);
        for (const Triangle& t : triangles)
            fill_triangle(t, format.values, scale, x0, y0, w, h, values, covered);

        // With a function each pixel holds t, looked up in a fine table of the
        // function's colours; otherwise its own components.
        constexpr std::size_t kTable = 1024;
        std::vector<std::array<std::uint8_t, 3>> table;
        // Without a usable Domain the table spans the range that Decode gives the parameter.
        double t0 = format.decode[4], t1 = format.decode[5];
        if (function) {
            QPDFObjectHandle domain = dict.getKey("/Domain");
            if (domain.isArray() && domain.getArrayNItems() == 2 && domain.getArrayItem(0).isNumber() &&
                domain.getArrayItem(1).isNumber()) {
                t0 = domain.getArrayItem(0).getNumericValue();
                t1 = domain.getArrayItem(1).getNumericValue();
            }
            // The function and the colour conversion run 1024 times here instead of once for each
            // pixel. The first entry is the colour at t0 and the last the one at t1.
            for (std::size_t i = 0; i < kTable; ++i) {
                const double t = t0 + (t1 - t0) * static_cast<double>(i) / (kTable - 1);
                const RgbColour c = display_rgb(process_colour(*space, function->evaluate(std::span<const double>(&t, 1))));
                table.push_back({c.red, c.green, c.blue});
            }
        }
        std::vector<std::uint8_t> rgba(pixels * 4, 0);
        std::vector<double> components(format.values);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Stays transparent until spread_edges may fill it.
            if (!covered[i])
                continue;
            std::array<std::uint8_t, 3> c{};
            if (function) {
                const double t = values[i];
                // Parameters outside the range take the colour at its nearer end, and an empty
                // range takes the first entry. Over 0..2 a t of 0.5 gives k = 0.25 and entry 256,
                // rounded from 255.75.
                const double k = t1 == t0 ? 0.0 : std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
                c = table[static_cast<std::size_t>(std::lround(k * (kTable - 1)))];
            } else {
                for (std::size_t k = 0; k < format.values; ++k)
                    components[k] = values[i * format.values + k];
                const RgbColour rgb = display_rgb(process_colour(*space, components));
                c = {rgb.red, rgb.green, rgb.blue};
            }
            rgba[i * 4] = c[0];
            rgba[i * 4 + 1] = c[1];
            rgba[i * 4 + 2] = c[2];
            rgba[i * 4 + 3] = 255;
        }
        // Copies finished colours, so it has to follow the loop above.
        spread_edges(rgba, covered, w, h);

        auto raster = std::make_shared<RgbaRaster>();
        raster->width = w;
        raster->height = h;
        raster->data.assign(rgba.begin(), rgba.end());
        MeshShading mesh;
        mesh.image.width = w;
        mesh.image.height = h;
        // Takes raster pixels back to pixel space: at a scale of 2, column 10 lies 5 to the right
        // of x0.
        mesh.image.transform = {1 / scale, 0, 0, 1 / scale, x0, y0};
        mesh.image.pixels = std::move(raster);
        mesh.image.shading = true;
        mesh.outline = std::move(outline);
        return std::optional<MeshShading>(std::move(mesh));
    } catch (const std::exception& error) {
        return fail(std::string("a mesh shading can't be read (") + error.what() + ")");
    }
}

} // namespace tracer::import
