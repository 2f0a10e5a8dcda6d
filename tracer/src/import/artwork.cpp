/*
 * Holds imported artwork's shared clip lists, compact per-path flags and lazily made PDF bytes,
 * and answers questions about its objects: their boxes, which one lies under a point, what colour
 * they show and which are cut lines. Hit tests run through the objects from last to first, asking
 * the stored box first, then the flattened outline, then every clip in force. Boxes come in two
 * kinds, one round the control points and one round the curve itself, and PrintedBounds cuts an
 * object's box down by its clips. Cut lines and spot inks are found by scanning the objects, with
 * a removal mask where the caller passes one.
 */
#include "tracer/import/artwork.h"

#include <algorithm>
#include <cmath>

#include "tracer/layers.h"

namespace tracer::import {

// Runs make_ on the first call and hands every later caller the same shared string. When make_
// yields nothing the result stays null for good, as make_ is dropped too. If it throws, call_once
// does not count the call as done and make_ is still there, so the next caller tries again.
std::shared_ptr<const std::string> SourcePdf::Later::bytes()
{
    std::call_once(once_, [&] {
        if (auto made = make_())
            bytes_ = std::make_shared<const std::string>(std::move(*made));
        make_ = {}; // what it kept to write the page is let go
    });
    return bytes_;
}

const ArtworkColour& ObjectColour::value() const
{
    if (!colour_)
        throw std::bad_optional_access();
    return *colour_;
}

// An empty vector allocates nothing: list_ stays null and list() stands in a static empty vector
// for it.
ClipList::ClipList(std::vector<ClipPath> clips)
{
    if (!clips.empty())
        list_ = std::make_shared<const std::vector<ClipPath>>(std::move(clips));
}

const std::vector<ClipPath>& ClipList::list() const
{
    static const std::vector<ClipPath> none;
    return list_ ? *list_ : none;
}

// Builds a new vector instead of changing the shared one, so other ClipLists that hold the old
// list keep it as it was. Each call copies the whole list; to set many clips, pass them to the
// constructor at once.
void ClipList::push_back(ClipPath clip)
{
    std::vector<ClipPath> longer;
    longer.reserve(size() + 1);
    longer = list();
    longer.push_back(std::move(clip));
    list_ = std::make_shared<const std::vector<ClipPath>>(std::move(longer));
}

PathFlags::PathFlags(std::initializer_list<bool> flags)
{
    for (bool flag : flags)
        push_back(flag);
}

// The size, not the capacity, decides where the copy lives: up to 64 flags go into the inline word
// even if the source keeps them on the heap.
PathFlags::PathFlags(const PathFlags& other) : size_(other.size_)
{
    if (other.size_ > 64) {
        const std::size_t count = (other.size_ + 63) / 64;
        heap_ = new std::uint64_t[count];
        std::copy(other.heap_, other.heap_ + count, heap_);
        capacity_ = static_cast<std::uint32_t>(count * 64);
    } else {
        bits_ = other.words()[0];
    }
}

// Overwrites the storage without freeing it, so this object must own no heap block when it is
// called; move assignment calls release() first for that reason. The source ends as an empty
// inline list, which keeps its destructor from freeing the block that has just changed hands.
void PathFlags::take(PathFlags& other) noexcept
{
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap())
        heap_ = other.heap_;
    else
        bits_ = other.bits_;
    other.size_ = 0;
    other.capacity_ = 64;
    other.bits_ = 0;
}

PathFlags::PathFlags(PathFlags&& other) noexcept { take(other); }

PathFlags& PathFlags::operator=(const PathFlags& other)
{
    if (this != &other) {
        // The copy is made before anything here is released, so a failed allocation leaves this
        // list unchanged.
        PathFlags copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PathFlags& PathFlags::operator=(PathFlags&& other) noexcept
{
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
}

// Leaves size_ as it was: grow() counts on that when it swaps the storage under the same flags,
// and take() sets a new size itself.
void PathFlags::release()
{
    if (on_heap())
        delete[] heap_;
    capacity_ = 64;
    bits_ = 0;
}

void PathFlags::grow(std::size_t bits)
{
    if (bits <= capacity_)
        return;
    // At least doubles, so repeated push_back calls stay cheap. From the inline 64, asking for 65
    // gives max(65, 128) bits, which is 2 words and a capacity of 128.
    const std::size_t count = (std::max<std::size_t>(bits, std::size_t{capacity_} * 2) + 63) / 64;
    auto* words = new std::uint64_t[count]();
    const std::uint64_t* from = this->words();
    // The old words must be copied before release(), which frees or clears them.
    std::copy(from, from + (size_ + 63) / 64, words);
    release();
    heap_ = words;
    capacity_ = static_cast<std::uint32_t>(count * 64);
}

void PathFlags::push_back(bool value)
{
    grow(std::size_t{size_} + 1);
    ++size_;
    set(size_ - 1, value);
}

// Fills whole words, so with true the bits past count in the last word are set as well. They mean
// nothing, and push_back() writes its own bit when it reaches them.
void PathFlags::assign(std::size_t count, bool value)
{
    grow(count);
    size_ = static_cast<std::uint32_t>(count);
    std::uint64_t* w = words();
    std::fill(w, w + (count + 63) / 64, value ? ~std::uint64_t{0} : 0);
}

bool operator==(const PathFlags& a, const PathFlags& b)
{
    if (a.size_ != b.size_)
        return false;
    // Compared flag by flag because bits past size_ can differ between equal lists: assign(3,
    // true) sets a full word, three push_back calls do not.
    for (std::size_t i = 0; i < a.size_; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Takes in control points as well as ends, so the box holds the whole curve but can be larger than
// it. Without paths there is no box.
std::optional<BoundingBox> bounds_of(std::span<const ScenePath> paths)
{
    std::optional<BoundingBox> box;
    auto add = [&](const Point& p) {
        if (!box)
            box = BoundingBox{p, p};
        box->min = {std::min(box->min.x, p.x), std::min(box->min.y, p.y)};
        box->max = {std::max(box->max.x, p.x), std::max(box->max.y, p.y)};
    };
    for (const ScenePath& path : paths) {
        add(path.start);
        for (const PathSegment& s : path.segments) {
            if (s.is_cubic()) {
                add(s.as_cubic().control1);
                add(s.as_cubic().control2);
            }
            add(s.end());
        }
    }
    return box;
}


// The box of the curves themselves: path ends plus the points where x or y turns. A cubic whose y
// runs 0, 1, 1, 0 reaches only 0.75 here, while bounds_of() gives 1. Points that are not finite
// are left out, and if none remain there is no box.
std::optional<BoundingBox> extent_of(std::span<const ScenePath> paths)
{
    std::optional<BoundingBox> box;
    auto add = [&](const Point& p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        if (!box)
            box = BoundingBox{p, p};
        box->min = {std::min(box->min.x, p.x), std::min(box->min.y, p.y)};
        box->max = {std::max(box->max.x, p.x), std::max(box->max.y, p.y)};
    };
    // Where one coordinate of a cubic turns: the roots in (0, 1) of its derivative.
    auto turns = [](double p0, double p1, double p2, double p3, double out[2]) {
        // A third of the derivative, written as a*t*t + b*t + c; the common factor does not move
        // the roots. For 0, 1, 1, 0 this gives a = 0, b = -2 and c = 1, so the linear case below
        // finds t = 0.5.
        const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
        int n = 0;
        const auto keep = [&](double t) {
            if (t > 0 && t < 1)
                out[n++] = t;
        };
        if (std::abs(a) < 1e-12) {
            if (std::abs(b) > 1e-12)
                keep(-c / b);
            return n;
        }
        const double d = b * b - 4 * a * c;
        if (d < 0)
            return n;
        // The form that keeps its digits when a is small beside b.
        const double q = -0.5 * (b + std::copysign(std::sqrt(d), b));
        keep(q / a);
        // q is zero only when b and the discriminant both are; the root is then 0, which keep()
        // refuses anyway, and c / q would divide by zero.
        if (q != 0)
            keep(c / q);
        return n;
    };
    for (const ScenePath& path : paths) {
        Point from = path.start;
        add(from);
        for (const PathSegment& s : path.segments) {
            if (s.is_cubic()) {
                const CubicSegment& q = s.as_cubic();
                // Room for two turns in x and two in y, as each derivative is at most quadratic.
                double ts[4];
                int n = turns(from.x, q.control1.x, q.control2.x, q.end.x, ts);
                n += turns(from.y, q.control1.y, q.control2.y, q.end.y, ts + n);
                for (int i = 0; i < n; ++i) {
                    const double t = ts[i], u = 1 - t;
                    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
                    add({w0 * from.x + w1 * q.control1.x + w2 * q.control2.x + w3 * q.end.x,
                         w0 * from.y + w1 * q.control1.y + w2 * q.control2.y + w3 * q.end.y});
                }
            }
            from = s.end();
            add(from);
        }
    }
    return box;
}

// The boxes of a clip list are intersected once and kept under the list's address, so objects
// sharing one list share the work. The lists must therefore stay alive and unchanged while this
// cache is in use.
std::optional<BoundingBox> PrintedBounds::operator()(const ArtworkObject& object)
{
    if (!object.bounds || object.clips.empty())
        return object.bounds;
    const std::vector<ClipPath>& clips = object.clips.list();
    auto [at, fresh] = clip_boxes_.try_emplace(&clips);
    if (fresh)
        for (const ClipPath& clip : clips)
            if (const auto box = extent_of(clip.paths)) {
                auto& area = at->second;
                // Clips at 20..50 and 40..80 leave 40..50. Clips that do not meet leave min above
                // max, which carries through to `shown` below and gives no box.
                area = area ? BoundingBox{{std::max(area->min.x, box->min.x), std::max(area->min.y, box->min.y)},
                                          {std::min(area->max.x, box->max.x), std::min(area->max.y, box->max.y)}}
                            : *box;
            }
    const auto& area = at->second;
    // No clip had an extent, so none of them bounds the object.
    if (!area)
        return object.bounds;
    const BoundingBox& b = *object.bounds;
    const BoundingBox shown{{std::max(b.min.x, area->min.x), std::max(b.min.y, area->min.y)},
                            {std::min(b.max.x, area->max.x), std::min(b.max.y, area->max.y)}};
    if (shown.min.x > shown.max.x || shown.min.y > shown.max.y)
        return std::nullopt;
    return shown;
}


namespace {

// Hit tests flatten finely enough that a click on a thin curve still lands.
constexpr double kHitTolerance = 0.1;

bool inside_box(const std::optional<BoundingBox>& box, double x, double y)
{
    return box && x >= box->min.x && x <= box->max.x && y >= box->min.y && y <= box->max.y;
}

// How the rings of `paths` (closing edges included) cross a ray from the point
// to the right: an odd count, and the winding number; `rings` counts the rings
// that enclose any area.
struct Crossings {
    bool odd = false;
    int winding = 0;
    std::size_t rings = 0;
};

Crossings crossings(std::span<const ScenePath> paths, double x, double y)
{
    Crossings out;
    for (const ScenePath& path : paths) {
        Polyline ring = flatten_path(path, kHitTolerance);
        if (ring.size() < 3)
            continue;
        ++out.rings;
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const Point& a = ring[j];
            const Point& b = ring[i];
            // Counting one end of the edge and not the other makes a corner shared by two edges
            // count once. It also keeps level edges out, so the division never meets b.y == a.y.
            if ((y < a.y) != (y < b.y) && x < a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y)) {
                out.odd = !out.odd;
                out.winding += b.y > a.y ? 1 : -1;
            }
        }
    }
    return out;
}

// Even-odd over every ring.
bool inside_paths(std::span<const ScenePath> paths, double x, double y) { return crossings(paths, x, y).odd; }

// Whether every clip in force leaves the point showing, each by its own rule.
// A clip without a ring to go by hides nothing here, as it bounds nothing for
// the printed boxes.
bool inside_clips(const ClipList& clips, double x, double y)
{
    if (clips.empty())
        return true;
    return std::ranges::all_of(clips.list(), [&](const ClipPath& clip) {
        const Crossings c = crossings(clip.paths, x, y);
        // Two nested rings running the same way give the inner point a winding of 2 and an even
        // count: it shows under the nonzero rule and is hidden under even-odd.
        return c.rings == 0 || (clip.even_odd ? c.odd : c.winding != 0);
    });
}

double outline_area(const ArtworkObject& object)
{
    double area = 0;
    for (const ScenePath& path : object.paths)
        area += ring_area(flatten_path(path, kHitTolerance));
    return area;
}

// The mask may be shorter than the object list; objects past its end count as kept, as does any
// value other than 1.
bool removed_by(const std::vector<std::uint8_t>& mask, std::size_t index)
{
    return index < mask.size() && mask[index] == 1;
}

bool is_spot(const ObjectColour& colour, std::string_view name)
{
    if (!colour)
        return false;
    const auto* spot = std::get_if<ArtworkSpot>(&*colour);
    return spot && spot->name == name;
}

std::uint8_t clamp_byte(double v)
{
    // Written as a negation so that NaN gives 0 too and never reaches lround.
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : static_cast<std::uint8_t>(std::lround(v));
}

} // namespace

std::optional<std::uint32_t> find_object_at_point(const std::vector<ArtworkObject>& objects, double x, double y)
{
    // Counts down so that, where objects overlap, the one later in the list wins. The decrement
    // sits in the test because i is unsigned and could not go below zero.
    for (std::size_t i = objects.size(); i-- > 0;) {
        const ArtworkObject& object = objects[i];
        if (inside_box(object.bounds, x, y) && inside_paths(object.paths, x, y) && inside_clips(object.clips, x, y))
            return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> find_object_at_point(const ImportedArtwork& artwork, double x, double y)
{
    return find_object_at_point(artwork.objects, x, y);
}

// Tests the outline alone: clips and the stored box are not asked, so a point can be inside here
// and still not be found by find_object_at_point().
bool object_contains_point(const ImportedArtwork& artwork, std::uint32_t index, double x, double y)
{
    if (index >= artwork.objects.size())
        return false;
    return inside_paths(artwork.objects[index].paths, x, y);
}

// Compares whatever each artwork has on top at the point, not equal indices: boxes within 0.5 on
// each side, then outline areas, then display colour. Two objects without a fill have equal
// colours here.
bool same_object_at_point(const ImportedArtwork& a, const ImportedArtwork& b, double x, double y)
{
    auto ia = find_object_at_point(a, x, y);
    auto ib = find_object_at_point(b, x, y);
    if (!ia || !ib)
        return false;
    const ArtworkObject& oa = a.objects[*ia];
    const ArtworkObject& ob = b.objects[*ib];
    if (!oa.bounds || !ob.bounds)
        return false;
    auto near = [](double p, double q) { return std::fabs(p - q) <= 0.5; };
    if (!near(oa.bounds->min.x, ob.bounds->min.x) || !near(oa.bounds->min.y, ob.bounds->min.y) ||
        !near(oa.bounds->max.x, ob.bounds->max.x) || !near(oa.bounds->max.y, ob.bounds->max.y))
        return false;
    double area_a = outline_area(oa), area_b = outline_area(ob);
    // The slack is 1 or one percent of the larger area, whichever is greater: 10000 against 10080
    // passes, as 80 is below 100.8.
    if (std::fabs(area_a - area_b) > std::max(1.0, 0.01 * std::max(area_a, area_b)))
        return false;
    return object_display_colour(a, *ia) == object_display_colour(b, *ib);
}

RgbColour display_rgb(const ArtworkColour& colour)
{
    if (const auto* rgb = std::get_if<RgbColour>(&colour))
        return *rgb;
    if (const auto* spot = std::get_if<ArtworkSpot>(&colour))
        return spot->preview;
    const CmykColour& c = std::get<CmykColour>(colour);
    // Black darkens what each ink leaves: c = 0 with k = 0.5 gives 127.5, rounded to 128.
    return {clamp_byte((1.0 - c.c) * (1.0 - c.k) * 255.0), clamp_byte((1.0 - c.m) * (1.0 - c.k) * 255.0),
            clamp_byte((1.0 - c.y) * (1.0 - c.k) * 255.0)};
}

std::optional<RgbColour> object_display_colour(const ImportedArtwork& artwork, std::uint32_t index)
{
    if (index >= artwork.objects.size() || !artwork.objects[index].fill)
        return std::nullopt;
    return display_rgb(*artwork.objects[index].fill);
}

std::vector<Polyline> object_rings(const ImportedArtwork& artwork, std::uint32_t index)
{
    std::vector<Polyline> rings;
    if (index >= artwork.objects.size())
        return rings;
    for (const ScenePath& path : artwork.objects[index].paths) {
        Polyline ring = flatten_path(path, kFlattenContour);
        // Keeps lines of two points, which the hit test ignores because it needs three for a ring.
        if (ring.size() >= 2)
            rings.push_back(std::move(ring));
    }
    return rings;
}

bool artwork_uses_spot_colour(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                              std::string_view name)
{
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& object = artwork.objects[i];
        if (removed_by(removal_mask, i))
            continue;
        if (is_spot(object.fill, name) || is_spot(object.stroke, name))
            return true;
    }
    return false;
}

// Takes no removal mask, so objects the caller has removed are listed as well.
std::vector<std::uint64_t> file_ink_objects(const ImportedArtwork& artwork)
{
    std::vector<std::uint64_t> indices;
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& object = artwork.objects[i];
        for (std::string_view ink : {kWhiteInk, kGlossInk})
            if (is_spot(object.fill, ink) || is_spot(object.stroke, ink)) {
                indices.push_back(i);
                break;
            }
    }
    return indices; // built in index order, so sorted and without repeats
}

// Gathers cut lines into one layer per spot name, in order of first appearance. Those without a
// stroke, or with a stroke that is no spot colour, share a single layer without a name.
std::vector<FileCutLayer> extract_file_cut_lines(const ImportedArtwork& artwork,
                                                 const std::vector<std::uint8_t>& removal_mask)
{
    std::vector<FileCutLayer> layers;
    for (std::size_t i = 0; i < artwork.objects.size(); ++i) {
        const ArtworkObject& object = artwork.objects[i];
        if (!object.cut_line || removed_by(removal_mask, i) || object.removed || object.paths.empty())
            continue;
        std::optional<std::string> name;
        if (object.stroke)
            if (const auto* spot = std::get_if<ArtworkSpot>(&*object.stroke))
                name = spot->name;
        auto layer = std::find_if(layers.begin(), layers.end(), [&](const FileCutLayer& l) { return l.spot_name == name; });
        if (layer == layers.end()) {
            layers.push_back(FileCutLayer{name, {}, false});
            // push_back may have moved the layers, so the iterator is taken anew.
            layer = layers.end() - 1;
        }
        for (std::size_t p = 0; p < object.paths.size(); ++p) {
            layer->paths.push_back(object.paths[p]);
            // A path without a flag of its own counts as closed. One open path marks the whole
            // layer open, and nothing resets it.
            if (p < object.closed.size() && !object.closed[p])
                layer->open = true;
        }
    }
    return layers;
}

} // namespace tracer::import
