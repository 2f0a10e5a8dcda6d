// Whole-scene geometry: the scaled copy used before export, and growing the
// page around the cut lines so that a cut never falls off the sheet.
#include "tracer/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <unordered_map>

namespace tracer {

namespace {

// The spot names met so far, in blocks that never move: a name is read from its
// place without a lock, as whoever holds the place was handed the colour after
// its name was stored.
constexpr unsigned kNameBlockBits = 12;
// A place splits into a block number (high bits) and a slot (low 12 bits): place 5000 is block 1,
// slot 904. The two sizes multiply to 2^28 places, which fits the 32-bit ids.
constexpr std::size_t kNameBlock = std::size_t(1) << kNameBlockBits;
constexpr std::size_t kNameBlocks = std::size_t(1) << 16;

struct SpotNames {
    std::mutex lock;
    std::unordered_map<std::string_view, std::uint32_t> places; // views of the stored names
    // Starts at 1 because place 0 stands for the empty name.
    std::uint32_t next = 1;
};

SpotNames& spot_names()
{
    static SpotNames* names = new SpotNames; // never destroyed: names may be read to the very end
    return *names;
}

// A null entry is a block not yet needed. Entries are filled under the lock, and once set they are
// neither replaced nor freed.
std::string* spot_name_blocks[kNameBlocks];

// Gives a name its place, adding it on first sight. Equal names get the same place in every
// thread, as the lookup and the insertion happen under one lock.
std::uint32_t spot_name_place(std::string_view name)
{
    if (name.empty())
        return 0;
    // Most colours of a drawing name the ink the one before named.
    thread_local std::string last;
    thread_local std::uint32_t last_place = 0;
    // A repeat of this thread's last name is answered without taking the lock. The answer cannot
    // go stale, as a place keeps its name for good.
    if (last_place != 0 && name == last)
        return last_place;
    SpotNames& names = spot_names();
    std::uint32_t place = 0;
    {
        const std::lock_guard hold(names.lock);
        if (const auto found = names.places.find(name); found != names.places.end()) {
            place = found->second;
        } else {
            if (names.next >= kNameBlocks * kNameBlock)
                throw std::length_error("too many spot colour names");
            place = names.next++;
            std::string*& block = spot_name_blocks[place >> kNameBlockBits];
            if (!block)
                block = new std::string[kNameBlock];
            std::string& stored = block[place & (kNameBlock - 1)];
            stored.assign(name);
            // The key views the stored string, not the `name` argument, whose characters belong to
            // the caller and may be gone after the call.
            names.places.emplace(std::string_view(stored), place);
        }
    }
    last.assign(name);
    last_place = place;
    return place;
}

} // namespace

SpotName::SpotName(std::string_view name) : id_(spot_name_place(name)) {}

// The reference stays good until the program ends, since the blocks are not freed and a stored
// name is not rewritten.
const std::string& SpotName::str() const noexcept
{
    static const std::string none;
    if (id_ == 0)
        return none;
    return spot_name_blocks[id_ >> kNameBlockBits][id_ & (kNameBlock - 1)];
}

namespace {

// Equal pointers, two nulls included, settle it without looking inside; one null against an object
// is unequal. Otherwise the objects are compared by value, so separately made copies still count
// as equal.
template <typename T>
bool same_shared(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b)
{
    if (a == b)
        return true;
    return a && b && *a == *b;
}

Point scaled(Point p, double f) { return {p.x * f, p.y * f}; }

ScenePath scale_path(const ScenePath& path, double f)
{
    ScenePath out;
    out.start = scaled(path.start, f);
    out.segments.reserve(path.segments.size());
    for (const PathSegment& seg : path.segments) {
        if (seg.is_line()) {
            out.segments.push_back(PathSegment::line(scaled(seg.end(), f)));
        } else {
            const CubicSegment& c = seg.as_cubic();
            out.segments.push_back(
                PathSegment::cubic(scaled(c.control1, f), scaled(c.control2, f), scaled(c.end, f)));
        }
    }
    return out;
}

std::vector<ScenePath> scale_paths(const std::vector<ScenePath>& paths, double f)
{
    std::vector<ScenePath> out;
    out.reserve(paths.size());
    for (const ScenePath& p : paths)
        out.push_back(scale_path(p, f));
    return out;
}

// Every entry is scaled, translation included, so the result applies the old matrix first and the
// scaling after it. What the matrix maps, such as an image's pixels, keeps its own units.
Affine scale_affine(const Affine& t, double f)
{
    Affine out{};
    for (std::size_t i = 0; i < t.size(); ++i)
        out[i] = t[i] * f;
    return out;
}

// Scales the geometry of one shape and leaves mask and group unset; Scaler::shapes fills those in,
// so that shared ones stay shared.
SceneShape scale_shape(const SceneShape& shape, double f)
{
    SceneShape out;
    out.rings = scale_paths(shape.rings, f);
    if (shape.clip)
        out.clip = scale_paths(*shape.clip, f);
    out.fill = shape.fill;
    if (shape.stroke) {
        out.stroke = *shape.stroke;
        out.stroke->width = shape.stroke->width * f;
        if (shape.stroke->dash) {
            // The dash, gradient, pattern and image objects may be shared with the source scene,
            // so each is copied before its numbers are changed.
            auto dash = std::make_shared<StrokeDash>(*shape.stroke->dash);
            for (double& length : dash->lengths)
                length *= f;
            dash->phase *= f;
            out.stroke->dash = std::move(dash);
        }
        if (shape.stroke->gradient) {
            auto gradient = std::make_shared<ShapeGradient>(*shape.stroke->gradient);
            gradient->transform = scale_affine(shape.stroke->gradient->transform, f);
            out.stroke->gradient = std::move(gradient);
        }
        if (shape.stroke->pattern) {
            auto pattern = std::make_shared<ShapePattern>(*shape.stroke->pattern);
            pattern->transform = scale_affine(shape.stroke->pattern->transform, f);
            out.stroke->pattern = std::move(pattern);
        }
    }
    if (shape.image) {
        auto image = std::make_shared<ShapeImage>(*shape.image); // raster stays shared
        image->transform = scale_affine(shape.image->transform, f);
        out.image = std::move(image);
    }
    if (shape.gradient) {
        auto gradient = std::make_shared<ShapeGradient>(*shape.gradient);
        gradient->transform = scale_affine(shape.gradient->transform, f);
        out.gradient = std::move(gradient);
    }
    if (shape.pattern) {
        auto pattern = std::make_shared<ShapePattern>(*shape.pattern); // the cell stays in its own space
        pattern->transform = scale_affine(shape.pattern->transform, f);
        out.pattern = std::move(pattern);
    }
    out.even_odd = shape.even_odd;
    out.open = shape.open;
    out.fill_opacity = shape.fill_opacity;
    out.stroke_opacity = shape.stroke_opacity;
    out.blend = shape.blend;
    return out;
}

// Masks and groups are shared by many shapes: each is scaled once, and the
// scaled shapes share the copy as the originals shared it.
struct Scaler {
    double f;
    // Keyed by the address of the original. The source shapes hold the originals for as long as
    // the Scaler works, so an address cannot be reused for another mask.
    std::unordered_map<const SceneMask*, std::shared_ptr<const SceneMask>> masks;
    std::unordered_map<const SceneGroup*, std::shared_ptr<const SceneGroup>> groups;

    std::shared_ptr<const SceneMask> mask(const std::shared_ptr<const SceneMask>& m)
    {
        if (!m)
            return nullptr;
        if (auto it = masks.find(m.get()); it != masks.end())
            return it->second;
        auto out = std::make_shared<SceneMask>(*m);
        // Masks hold shapes, and shapes refer to masks and groups, so this recurses. It relies on
        // no mask or group containing itself, as a copy is entered in the map once it is finished.
        out->shapes = shapes(m->shapes);
        return masks[m.get()] = std::move(out);
    }
    std::shared_ptr<const SceneGroup> group(const std::shared_ptr<const SceneGroup>& g)
    {
        if (!g)
            return nullptr;
        if (auto it = groups.find(g.get()); it != groups.end())
            return it->second;
        auto out = std::make_shared<SceneGroup>(*g);
        // Going through group() again gives sibling groups the same scaled parent.
        out->parent = group(g->parent);
        out->mask = mask(g->mask);
        return groups[g.get()] = std::move(out);
    }
    std::vector<SceneShape> shapes(const std::vector<SceneShape>& in)
    {
        std::vector<SceneShape> out;
        out.reserve(in.size());
        for (const SceneShape& s : in) {
            out.push_back(scale_shape(s, f));
            out.back().mask = mask(s.mask);
            out.back().group = group(s.group);
        }
        return out;
    }
};

std::vector<SceneShape> scale_shapes(const std::vector<SceneShape>& shapes, double f)
{
    // The maps live for this one call: a mask used by two lists, say shapes and bleed, gets a copy
    // for each.
    return Scaler{f, {}, {}}.shapes(shapes);
}

// An axis-aligned box that ignores values that are not numbers.
struct Box {
    // Starts inside out, so that the first point sets both corners. A box that took in no number
    // stays that way, and inside() then holds for it.
    Point min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    Point max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // Tells a box that saw no ring from one whose rings had no usable coordinates.
    bool any_ring = false;

    void add(Point p)
    {
        // Each axis is tested by itself: a point with a bad x still counts for y.
        if (!std::isnan(p.x)) {
            min.x = std::min(min.x, p.x);
            max.x = std::max(max.x, p.x);
        }
        if (!std::isnan(p.y)) {
            min.y = std::min(min.y, p.y);
            max.y = std::max(max.y, p.y);
        }
    }

    // The control polygon, not the curve's tight box.
    void add_ring(const ScenePath& ring)
    {
        any_ring = true;
        add(ring.start);
        for (const PathSegment& seg : ring.segments) {
            // A cubic lies within the hull of its end points and control points, so the box may be
            // larger than the curve but does not cut it off.
            if (seg.is_cubic()) {
                add(seg.as_cubic().control1);
                add(seg.as_cubic().control2);
            }
            add(seg.end());
        }
    }

    void add_shapes(const std::vector<SceneShape>& shapes)
    {
        for (const SceneShape& s : shapes)
            for (const ScenePath& r : s.rings)
                add_ring(r);
    }

    // `grow` widens this box on all sides before the comparison; touching the edge of `base` still
    // counts as inside.
    bool inside(const TrimBox& base, double grow) const
    {
        return min.x - grow >= base.min.x && min.y - grow >= base.min.y &&
               max.x + grow <= base.max.x && max.y + grow <= base.max.y;
    }
};

// An edge moves outward or stays: with base 0, a value of -5 gives -5, and a value of 3 gives 0. A
// NaN keeps the base.
double grown_min(double base, double v) { return std::isnan(v) ? base : std::min(base, v); }
double grown_max(double base, double v) { return std::isnan(v) ? base : std::max(base, v); }

} // namespace

bool operator==(const ShapeStroke& a, const ShapeStroke& b)
{
    return a.colour == b.colour && a.width == b.width && a.round_join == b.round_join &&
           a.bevel_join == b.bevel_join && a.cap == b.cap && a.miter_limit == b.miter_limit &&
           same_shared(a.dash, b.dash) && same_shared(a.gradient, b.gradient) && same_shared(a.pattern, b.pattern) &&
           a.fitted == b.fitted;
}

bool styled_line(const ShapeStroke& stroke)
{
    // A round join takes precedence over a bevel, and the miter limit counts when neither is set:
    // a limit of 4 with round_join does not make a line styled. An empty dash list is a solid
    // line.
    return stroke.cap != 0 || (stroke.bevel_join && !stroke.round_join) ||
           (stroke.miter_limit != 10.0 && !stroke.round_join && !stroke.bevel_join) ||
           (stroke.dash && !stroke.dash->lengths.empty());
}

bool operator==(const SceneShape& a, const SceneShape& b)
{
    return a.rings == b.rings && a.clip == b.clip && a.fill == b.fill && a.stroke == b.stroke &&
           same_shared(a.image, b.image) && same_shared(a.gradient, b.gradient) &&
           a.even_odd == b.even_odd && a.open == b.open && a.fitted == b.fitted && a.fill_opacity == b.fill_opacity &&
           a.stroke_opacity == b.stroke_opacity && same_shared(a.pattern, b.pattern) &&
           a.blend == b.blend && same_shared(a.mask, b.mask) &&
           same_shared(a.group, b.group);
}

SceneShapes::SceneShapes(std::vector<SceneShape> shapes)
{
    *this = std::move(shapes);
}

SceneShapes::SceneShapes(std::initializer_list<SceneShape> shapes) : SceneShapes(std::vector<SceneShape>(shapes)) {}

SceneShapes& SceneShapes::operator=(std::vector<SceneShape> shapes)
{
    // An empty list is held as a null pointer, so it needs no allocation; get() and edit() have to
    // cope with that.
    if (shapes.empty())
        shapes_.reset();
    else
        shapes_ = std::make_shared<std::vector<SceneShape>>(std::move(shapes));
    return *this;
}

// Gives a list that may be changed without other holders seeing it: a shared one is copied first,
// an absent one created. References and iterators taken before the call may then belong to the old
// list.
std::vector<SceneShape>& SceneShapes::edit()
{
    if (!shapes_) {
        shapes_ = std::make_shared<std::vector<SceneShape>>();
    } else if (shapes_.use_count() != 1) {
        shapes_ = std::make_shared<std::vector<SceneShape>>(*shapes_);
    } else {
        // The last other holder let go with a release: its reads come before the changes.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *shapes_;
}

std::vector<SceneShape> SceneShapes::take() &&
{
    // A sole holder gives up its list by move, going through edit() for the fence; a shared list
    // is copied. This object is empty afterwards in both cases.
    std::vector<SceneShape> out = shapes_ && shapes_.use_count() == 1 ? std::move(edit()) : get();
    shapes_.reset();
    return out;
}

SceneShapes::iterator SceneShapes::erase(const_iterator first, const_iterator last)
{
    // Turned into distances before edit(), which may switch to a copy that the given iterators do
    // not point into.
    const difference_type from = first - begin(), to = last - begin();
    auto& list = edit();
    return list.erase(list.begin() + from, list.begin() + to);
}

static_assert(std::is_trivially_copyable_v<PathSegment> && std::is_trivially_destructible_v<PathSegment>,
              "segments are copied and dropped as plain memory");

// `copies` counts the holders beyond the first, so 0 means a single owner. Relaxed order is
// enough, as `other` keeps the block alive during the call.
PathSegments::PathSegments(const PathSegments& other) noexcept : block_(other.block_)
{
    if (block_)
        block_->copies.fetch_add(1, std::memory_order_relaxed);
}

PathSegments& PathSegments::operator=(const PathSegments& other) noexcept
{
    if (block_ != other.block_) {
        // The temporary takes its share of the new block before the swap and carries the old block
        // away with it.
        PathSegments copy(other);
        std::swap(block_, copy.block_);
    }
    return *this;
}

PathSegments& PathSegments::operator=(PathSegments&& other) noexcept
{
    // Moving onto itself would release the block and then read it back.
    if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

void PathSegments::release() noexcept
{
    if (!block_)
        return;
    // fetch_sub gives the value before the change. With two holders the first release sees 1 and
    // leaves the block, and the second sees 0 and frees it.
    if (block_->copies.fetch_sub(1, std::memory_order_acq_rel) == 0)
        pool_deallocate(block_);
    block_ = nullptr;
}

// A block of its own of at least `capacity` holding this list's segments.
void PathSegments::regrow(size_type capacity)
{
    const size_type n = size();
    // Never less than the present size, so no segment is lost whatever the caller asks for.
    capacity = std::max(capacity, n);
    // The block keeps its size and capacity in 32 bits.
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a path of too many segments");
    // Header and segments share one allocation, the segments starting at kItemsAt. Allocating
    // before release() means that a failure leaves the list as it was.
    auto* block = static_cast<Block*>(pool_allocate(kItemsAt + capacity * sizeof(PathSegment)));
    new (block) Block{{0}, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(capacity)};
    if (n)
        std::memcpy(static_cast<void*>(items(block)), items(block_), n * sizeof(PathSegment));
    // Has to follow the copy, because it may free the block the segments come from.
    release();
    block_ = block;
}

// Every change in place goes through here or through regrow, so that other holders of the block
// keep their segments. An empty list without a block gives null. Earlier pointers are stale if the
// block was shared.
PathSegment* PathSegments::own()
{
    if (!block_)
        return nullptr;
    if (block_->copies.load(std::memory_order_acquire) != 0)
        regrow(block_->size);
    return items(block_);
}

void PathSegments::reserve(size_type n)
{
    // A shared block is replaced even when it has room, so the appends that follow write to a
    // block of this list's own.
    if (n > capacity() || (block_ && block_->copies.load(std::memory_order_acquire) != 0))
        regrow(std::max(n, size()));
}

void PathSegments::push_back(const PathSegment& segment)
{
    const PathSegment copy = segment; // it may lie in this very block
    const size_type n = size();
    // A list without a block has size and capacity 0, so the first test catches it before block_
    // is read. Room grows 0, 4, 8, 16; a shared block with room left is copied at the same
    // capacity.
    if (n == capacity() || block_->copies.load(std::memory_order_acquire) != 0)
        regrow(n == capacity() ? std::max<size_type>(4, n * 2) : capacity());
    std::construct_at(items(block_) + n, copy);
    ++block_->size;
}

void PathSegments::resize(size_type n)
{
    if (n == size())
        return;
    // Emptying the list lets go of the block. Shrinking to any other size keeps the capacity.
    if (n == 0) {
        release();
        return;
    }
    const size_type had = size();
    // Growth at least doubles: going from 10 to 11 segments in a full block makes room for 20.
    if (n > capacity())
        regrow(std::max(n, had * 2));
    else
        own();
    for (size_type i = had; i < n; ++i)
        std::construct_at(items(block_) + i);
    block_->size = static_cast<std::uint32_t>(n);
}

// Opens a gap at `at` and fills it from `from`, which must lie outside this list: the block may be
// replaced and its segments shifted before they are read.
PathSegments::iterator PathSegments::splice(size_type at, const PathSegment* from, size_type count)
{
    const size_type n = size();
    if (count == 0)
        return own() + at;
    if (n + count > capacity())
        regrow(std::max(n + count, n * 2));
    else
        own();
    PathSegment* list = items(block_);
    // The ranges may overlap, hence memmove. With 5 segments, at = 2 and count = 3, segments 2 to
    // 4 move to 5 to 7 and the size becomes 8.
    std::memmove(static_cast<void*>(list + at + count), list + at, (n - at) * sizeof(PathSegment));
    std::memcpy(static_cast<void*>(list + at), from, count * sizeof(PathSegment));
    block_->size = static_cast<std::uint32_t>(n + count);
    return list + at;
}

PathSegments::iterator PathSegments::erase(const_iterator first, const_iterator last)
{
    // Positions are worked out first, as own() may replace the block the iterators point into.
    const size_type from = size_type(first - begin()), to = size_type(last - begin()), n = size();
    if (from == to)
        return own() + from;
    PathSegment* list = own();
    std::memmove(static_cast<void*>(list + from), list + to, (n - to) * sizeof(PathSegment));
    block_->size = static_cast<std::uint32_t>(n - (to - from));
    return list + from;
}

bool operator==(const PathSegments& a, const PathSegments& b) noexcept
{
    // Lists sharing a block are equal without a look at the segments; separate blocks are compared
    // one segment at a time.
    return a.block_ == b.block_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

const std::vector<SceneShape>& SceneShapes::empty_list()
{
    static const std::vector<SceneShape> none;
    return none;
}

bool operator==(const SceneGroup& a, const SceneGroup& b)
{
    return same_shared(a.parent, b.parent) && same_shared(a.mask, b.mask) && a.opacity == b.opacity &&
           a.blend == b.blend && a.isolated == b.isolated && a.knockout == b.knockout;
}

bool operator==(const SceneMask& a, const SceneMask& b)
{
    return a.shapes == b.shapes && a.alpha == b.alpha && a.backdrop == b.backdrop && a.transfer == b.transfer;
}

Scene scale_scene(const Scene& scene, double factor)
{
    if (factor == 1.0)
        return scene;

    // Built member by member, so a member added to Scene has to be added here too or the scaled
    // copy loses it.
    Scene out;
    if (scene.seam_stroke_width)
        out.seam_stroke_width = *scene.seam_stroke_width * factor;
    if (scene.trim_box)
        out.trim_box = TrimBox{scaled(scene.trim_box->min, factor), scaled(scene.trim_box->max, factor)};
    out.shapes = scale_shapes(scene.shapes, factor);
    out.ink_layers.reserve(scene.ink_layers.size());
    for (const InkLayer& layer : scene.ink_layers) {
        // The copy keeps the layer's other settings; its shapes are then replaced by scaled ones.
        InkLayer scaled_layer = layer;
        scaled_layer.shapes = scale_shapes(layer.shapes, factor);
        out.ink_layers.push_back(std::move(scaled_layer));
    }
    out.cut_layers = scale_shapes(scene.cut_layers, factor);
    out.bleed = scale_shapes(scene.bleed, factor);
    out.bleed_sources = scene.bleed_sources;
    if (scene.trim_path)
        out.trim_path = scale_paths(*scene.trim_path, factor);
    out.page_size = {scene.page_size.width * factor, scene.page_size.height * factor};
    return out;
}

// Enlarges the trim box when the cut lines or the bleed do not fit in it. Without any cut ring the
// scene is left alone. The page size itself is not changed.
void fit_bounds_to_layers(Scene& scene, double margin_mm)
{
    Box cut;
    cut.add_shapes(scene.cut_layers);
    if (!cut.any_ring)
        return;

    double widest = 0.0;
    bool stroked = false;
    for (const SceneShape& s : scene.cut_layers) {
        if (s.stroke) {
            widest = stroked ? std::max(widest, s.stroke->width) : s.stroke->width;
            stroked = true;
        }
    }
    // A stroke is centred on its path, so half of the widest one reaches beyond the box.
    const double h = stroked ? widest / 2.0 : 0.0;

    // Without a trim box the page serves as the base, with its corner at the origin.
    const TrimBox base = scene.trim_box.value_or(
        TrimBox{{0.0, 0.0}, {scene.page_size.width, scene.page_size.height}});

    Box bleed;
    bleed.add_shapes(scene.bleed);

    const bool fits = cut.inside(base, h) && (!bleed.any_ring || bleed.inside(base, 0.0));
    if (fits)
        return;

    // Millimetres to units of 96 to the inch, plus the half stroke: a margin of 25.4 mm and a
    // stroke 2 wide give 96 + 1 = 97. A cut reaching -3 then moves a left edge at 0 to -100.
    const double g = margin_mm * 96.0 / 25.4 + h;
    TrimBox grown;
    grown.min.x = grown_min(base.min.x, cut.min.x - g);
    grown.min.y = grown_min(base.min.y, cut.min.y - g);
    grown.max.x = grown_max(base.max.x, cut.max.x + g);
    grown.max.y = grown_max(base.max.y, cut.max.y + g);
    scene.trim_box = grown;
}

} // namespace tracer
