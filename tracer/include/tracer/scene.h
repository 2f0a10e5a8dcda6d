// The scene model: the one drawing record of the system. The tracer and the
// artwork import build it, the cut-line, bleed and ink builders extend it, the
// preview shows it and the SVG, PDF and EPS writers write it.
//
// Lengths are 64-bit floats in CSS px at 96 per inch, x to the right, y downward.
// A Scene is a plain value; ShapeImage and ShapeGradient (and the raster inside an
// image) are immutable records shared by reference count, and the list of shapes is
// shared between copies until one of them changes it (SceneShapes).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tracer/block_pool.h"
#include "tracer/raster.h"

namespace tracer {

inline constexpr double kPxPerMm = 96.0 / 25.4; // 3.7795275590551185

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct LineSegment {
    Point end;
    friend bool operator==(const LineSegment&, const LineSegment&) = default;
};

struct CubicSegment {
    Point control1;
    Point control2;
    Point end;
    friend bool operator==(const CubicSegment&, const CubicSegment&) = default;
};

// Tag 0 Line, tag 1 Cubic. A Line has no control points.
struct PathSegment {
    enum class Tag : std::uint64_t { Line = 0, Cubic = 1 };

    std::variant<LineSegment, CubicSegment> value;

    static PathSegment line(Point end) { return {LineSegment{end}}; }
    static PathSegment cubic(Point c1, Point c2, Point end) { return {CubicSegment{c1, c2, end}}; }

    Tag tag() const { return value.index() == 0 ? Tag::Line : Tag::Cubic; }
    bool is_line() const { return value.index() == 0; }
    bool is_cubic() const { return value.index() == 1; }
    const Point& end() const
    {
        return is_line() ? std::get<LineSegment>(value).end : std::get<CubicSegment>(value).end;
    }
    const CubicSegment& as_cubic() const { return std::get<CubicSegment>(value); }

    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// A path's segments, a list like std::vector's. A drawing read from a file may
// have hundreds of thousands of short ones: their blocks may come from the
// import's pool, and a copy holds the same block until one of them is changed,
// so a page scene made from imported artwork holds the artwork's path data
// rather than a second copy of it. Access that may change the list (the members
// that are not const) first makes this copy's block its own.
class PathSegments {
public:
    using value_type = PathSegment;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = PathSegment&;
    using const_reference = const PathSegment&;
    using pointer = PathSegment*;
    using const_pointer = const PathSegment*;
    using iterator = PathSegment*;
    using const_iterator = const PathSegment*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    PathSegments() noexcept = default;
    PathSegments(std::initializer_list<PathSegment> segments) : PathSegments(segments.begin(), segments.end()) {}
    template <std::input_iterator It>
    PathSegments(It first, It last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }
    PathSegments(const PathSegments& other) noexcept;
    PathSegments(PathSegments&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    PathSegments& operator=(const PathSegments& other) noexcept;
    PathSegments& operator=(PathSegments&& other) noexcept;
    PathSegments& operator=(std::initializer_list<PathSegment> segments) { return *this = PathSegments(segments); }
    ~PathSegments() { release(); }

    size_type size() const noexcept { return block_ ? block_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    size_type capacity() const noexcept { return block_ ? block_->capacity : 0; }

    const PathSegment* data() const noexcept { return block_ ? items(block_) : nullptr; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const PathSegment& operator[](size_type i) const noexcept { return data()[i]; }
    const PathSegment& front() const noexcept { return data()[0]; }
    const PathSegment& back() const noexcept { return data()[size() - 1]; }

    PathSegment* data() { return own(); }
    iterator begin() { return own(); }
    iterator end() { return own() + size(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    PathSegment& operator[](size_type i) { return own()[i]; }
    PathSegment& front() { return own()[0]; }
    PathSegment& back() { return own()[size() - 1]; }

    void reserve(size_type n);
    void push_back(const PathSegment& segment);
    template <class... Args>
    PathSegment& emplace_back(Args&&... args)
    {
        push_back(PathSegment(std::forward<Args>(args)...));
        return back();
    }
    void pop_back() { resize(size() - 1); }
    void resize(size_type n);
    void clear() noexcept { release(); }
    iterator insert(const_iterator pos, const PathSegment& segment) { return insert(pos, &segment, &segment + 1); }
    template <std::input_iterator It>
    iterator insert(const_iterator pos, It first, It last)
    {
        const difference_type at = pos - begin();
        PathSegments added(first, last);
        return splice(size_type(at), added.begin(), added.size());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last);

    friend bool operator==(const PathSegments& a, const PathSegments& b) noexcept;

    // Brings the block near ahead of a copy, which counts itself on it: a
    // drawing's many short paths lie far apart, and a copy of each waited for its
    // own block.
    void prefetch() const noexcept
    {
        if (block_)
            prefetch_memory(block_, true);
    }

private:
    struct Block {
        std::atomic<std::uint32_t> copies; // how many lists hold it, less one
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static constexpr std::size_t kItemsAt = (sizeof(Block) + alignof(PathSegment) - 1) / alignof(PathSegment) * alignof(PathSegment);
    static PathSegment* items(Block* block) noexcept
    {
        return reinterpret_cast<PathSegment*>(reinterpret_cast<char*>(block) + kItemsAt);
    }
    PathSegment* own();
    void regrow(size_type capacity);
    iterator splice(size_type at, const PathSegment* from, size_type count);
    void release() noexcept;
    Block* block_ = nullptr;
};

// Drawing starts at `start`; each segment starts where the previous one ended.
// A ring is closed implicitly back to `start` unless its shape is open.
struct ScenePath {
    PathSegments segments;
    Point start;
    friend bool operator==(const ScenePath&, const ScenePath&) = default;
};

struct RgbColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

// A spot colour's name, exact to the byte, held as its place in one table of the
// names met so far: a drawing of hundreds of thousands of shapes names a few
// inks, and a whole string in every colour record made each shape 40 bytes
// larger (every colour is as large as its largest kind). Names stay in the
// table for the program's life. Equal names have one place, so two names
// compare by their places.
class SpotName {
public:
    SpotName() noexcept = default;
    SpotName(std::string_view name);
    SpotName(const std::string& name) : SpotName(std::string_view(name)) {}
    SpotName(const char* name) : SpotName(std::string_view(name)) {}

    const std::string& str() const noexcept;
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    bool empty() const noexcept { return id_ == 0; }
    std::size_t size() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }

    friend bool operator==(SpotName a, SpotName b) noexcept { return a.id_ == b.id_; }
    friend bool operator==(SpotName a, std::string_view b) noexcept { return a.str() == b; }
    friend bool operator==(SpotName a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(SpotName a, const char* b) noexcept { return a.str() == b; }

private:
    std::uint32_t id_ = 0; // 0: the empty name
};

struct SpotColour {
    SpotName name;
    std::array<float, 4> cmyk{};   // the alternate process colour, each 0..1
    std::array<std::uint8_t, 3> rgb{}; // the on-screen preview
    friend bool operator==(const SpotColour&, const SpotColour&) = default;
};

struct CmykColour {
    float c = 0, m = 0, y = 0, k = 0;
    friend bool operator==(const CmykColour&, const CmykColour&) = default;
};

// Rgb, Spot or Cmyk. Where a colour is optional, std::optional<SceneColour> holds absence.
struct SceneColour {
    std::variant<RgbColour, SpotColour, CmykColour> value;

    static SceneColour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {RgbColour{r, g, b}}; }
    static SceneColour cmyk(float c, float m, float y, float k) { return {CmykColour{c, m, y, k}}; }
    static SceneColour spot(SpotColour s) { return {std::move(s)}; }

    bool is_rgb() const { return value.index() == 0; }
    bool is_spot() const { return value.index() == 1; }
    bool is_cmyk() const { return value.index() == 2; }
    const RgbColour& as_rgb() const { return std::get<RgbColour>(value); }
    const SpotColour& as_spot() const { return std::get<SpotColour>(value); }
    const CmykColour& as_cmyk() const { return std::get<CmykColour>(value); }

    friend bool operator==(const SceneColour&, const SceneColour&) = default;
};

struct ShapeGradient;
struct ShapePattern;

// Dashes along a line: lengths on and off in turn (px), repeated, started
// `phase` px into the pattern.
struct StrokeDash {
    std::vector<double> lengths;
    double phase = 0.0;
    friend bool operator==(const StrokeDash&, const StrokeDash&) = default;
};

struct ShapeStroke {
    SceneColour colour;
    double width = 0.0;       // px
    bool round_join = false;  // otherwise mitred joins
    // Opened artwork's lines as the file draws them; the defaults are what
    // every other stroke of a scene has always been.
    bool bevel_join = false;  // without round_join: joins cut flat, not mitred
    std::uint8_t cap = 0;     // ends: 0 butt, 1 round, 2 square
    double miter_limit = 10.0;
    std::shared_ptr<const StrokeDash> dash{};        // none: a solid line
    std::shared_ptr<const ShapeGradient> gradient{}; // painted along the line in place of the colour
    std::shared_ptr<const ShapePattern> pattern{};   // tiles painted along the line in place of the colour
    // Shown fitted to the screen's pixels where it runs along them, as readers of
    // PDF and PostScript draw lines (an SVG's lines are drawn as they are).
    bool fitted = false;
    // Shared records compare by their content, not by address.
    friend bool operator==(const ShapeStroke& a, const ShapeStroke& b);
};

// Whether a writer must set more of the line than its width and join: ends,
// a bevel, a miter limit other than 10, or dashes.
bool styled_line(const ShapeStroke& stroke);

// A value or none, used as std::optional<T> is but held out of line: for the
// parts of a shape that most shapes lack (a stroke takes 144 bytes, a clip 32),
// which a drawing of hundreds of thousands of shapes carried in every one.
// Copies are deep.
template <class T>
class OutOfLine {
public:
    using value_type = T;

    OutOfLine() noexcept = default;
    OutOfLine(std::nullopt_t) noexcept {}
    OutOfLine(const T& value) : value_(std::make_unique<T>(value)) {}
    OutOfLine(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
    OutOfLine(const std::optional<T>& value)
        : value_(value ? std::make_unique<T>(*value) : nullptr)
    {
    }
    OutOfLine(const OutOfLine& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr)
    {
    }
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& other)
    {
        if (this != &other)
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(std::nullopt_t) noexcept
    {
        value_.reset();
        return *this;
    }
    OutOfLine& operator=(const T& value)
    {
        emplace(value);
        return *this;
    }
    OutOfLine& operator=(T&& value)
    {
        emplace(std::move(value));
        return *this;
    }
    OutOfLine& operator=(const std::optional<T>& value) { return *this = OutOfLine(value); }

    template <class... Args>
    T& emplace(Args&&... args)
    {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }
    T& value()
    {
        if (!value_)
            throw std::bad_optional_access();
        return *value_;
    }
    const T& value() const
    {
        if (!value_)
            throw std::bad_optional_access();
        return *value_;
    }
    operator std::optional<T>() const
    {
        return value_ ? std::optional<T>(*value_) : std::nullopt;
    }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b)
    {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const OutOfLine& a, std::nullopt_t) noexcept { return !a; }
    friend bool operator==(const OutOfLine& a, const T& b) { return a && *a == b; }

private:
    std::unique_ptr<T> value_;
};

using OptionalStroke = OutOfLine<ShapeStroke>;

// Six values a, b, c, d, e, f: point' = (a*x + c*y + e, b*x + d*y + f).
using Affine = std::array<double, 6>;

struct ShapeImage {
    std::string href;  // the image as a data URI, for when the raster is not at hand
    Affine transform{1, 0, 0, 1, 0, 0};
    std::shared_ptr<const RgbaRaster> pixels; // optional decoded raster, shared further
    std::uint32_t width = 0;  // size in image units, mapped onto the page by transform
    std::uint32_t height = 0;
    // A shading drawn as a picture: readers paint a shading's edges, and those of
    // the clips it shows through, whole pixel by pixel centre, not smoothed.
    bool shading = false;

    friend bool operator==(const ShapeImage&, const ShapeImage&) = default;
};

struct GradientStop {
    double offset = 0.0; // 0..1
    std::array<std::uint8_t, 3> colour{};
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct ShapeGradient {
    std::vector<GradientStop> stops;
    // Linear: x1, y1, x2, y2 (the last two unused); radial: fx, fy, fr, cx, cy, r.
    std::array<double, 6> geometry{};
    Affine transform{1, 0, 0, 1, 0, 0};
    bool radial = false;
    // Whether the colour goes on past the start and the end; where it does not,
    // nothing is painted there.
    bool extend_start = true;
    bool extend_end = true;
    friend bool operator==(const ShapeGradient&, const ShapeGradient&) = default;
};

// How a shape's colour is combined with what lies under it.
enum class BlendMode : std::uint8_t {
    Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
    HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity
};

struct SceneShape;
struct SceneMask;

// Shapes composited together before they meet the backdrop: at an opacity, in a
// blend mode, through a mask. Shared by its shapes; groups nest by `parent`.
struct SceneGroup {
    std::shared_ptr<const SceneGroup> parent;
    std::shared_ptr<const SceneMask> mask;
    double opacity = 1.0;
    BlendMode blend = BlendMode::Normal;
    bool isolated = false; // its shapes blend with nothing under the group
    bool knockout = false; // each shape replaces the group's earlier ones where it covers them
    friend bool operator==(const SceneGroup& a, const SceneGroup& b);
};

struct SceneShape {
    std::vector<ScenePath> rings;                 // outer boundary first, holes after
    OutOfLine<std::vector<ScenePath>> clip;       // nonzero rule
    std::optional<SceneColour> fill;
    OptionalStroke stroke;
    std::shared_ptr<const ShapeImage> image;
    std::shared_ptr<const ShapeGradient> gradient;
    bool even_odd = false;
    bool open = false;
    // Shown with its edges on the screen's pixels where it is a box along them,
    // as readers of PDF and PostScript fill boxes (an SVG's are drawn as they are).
    bool fitted = false;
    // Constant opacity of the fill (and of an image) and of the stroke, 0..1.
    double fill_opacity = 1.0;
    double stroke_opacity = 1.0;
    // A tiling pattern the fill repeats (from imported artwork); the fill is then
    // none and no gradient is set.
    std::shared_ptr<const ShapePattern> pattern;
    // Compositing beyond a constant opacity: the shape's own blend mode and
    // mask, and the innermost group it is drawn in.
    BlendMode blend = BlendMode::Normal;
    std::shared_ptr<const SceneMask> mask;
    std::shared_ptr<const SceneGroup> group;

    // Shared records compare by their content, not by address.
    friend bool operator==(const SceneShape& a, const SceneShape& b);
};

// A tiling pattern: the shapes of one cell, in the pattern's own space, shown
// only inside `cell` (x0, y0, x1, y1), repeated every x_step and y_step along
// the axes of that space, and mapped onto the page by `transform`.
struct ShapePattern {
    std::vector<SceneShape> shapes;
    std::array<double, 4> cell{};
    double x_step = 0.0;
    double y_step = 0.0;
    Affine transform{1, 0, 0, 1, 0, 0};
    friend bool operator==(const ShapePattern&, const ShapePattern&) = default;
};

// A soft mask: its shapes drawn over the backdrop colour give, by their
// luminosity (or by their coverage alone), how much of what it masks shows.
struct SceneMask {
    std::vector<SceneShape> shapes;
    bool alpha = false;
    RgbColour backdrop;
    std::vector<double> transfer; // what the mask's value becomes, sampled evenly over 0..1; none keeps it
    friend bool operator==(const SceneMask& a, const SceneMask& b);
};

struct TrimBox {
    Point min;
    Point max;
    friend bool operator==(const TrimBox&, const TrimBox&) = default;
};

// A special-ink layer: shapes filled with the spot colour, "RUR_White" when
// gloss is 0, "RUR_Gloss" otherwise.
struct InkLayer {
    std::vector<SceneShape> shapes;
    std::optional<std::vector<std::uint32_t>> indices; // copied by scale_scene, read by no writer
    std::uint8_t gloss = 0;
    friend bool operator==(const InkLayer&, const InkLayer&) = default;
};

// A cut line of a scene is a SceneShape with no fill and a spot-colour stroke.
using CutLayer = SceneShape;

struct PageSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const PageSize&, const PageSize&) = default;
};

// The shapes of a scene, shared between copies of it until one is changed: an
// output scene made from a design of hundreds of thousands of shapes holds the
// design's own shapes instead of a second copy of their geometry. Reading goes
// through the shared list; anything that changes it (the members below that are
// not const, and edit()) first makes this copy's list its own.
class SceneShapes {
public:
    using value_type = SceneShape;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = SceneShape&;
    using const_reference = const SceneShape&;
    using iterator = std::vector<SceneShape>::iterator;
    using const_iterator = std::vector<SceneShape>::const_iterator;

    SceneShapes() = default;
    SceneShapes(std::vector<SceneShape> shapes);
    SceneShapes(std::initializer_list<SceneShape> shapes);
    template <class It>
    SceneShapes(It first, It last) : SceneShapes(std::vector<SceneShape>(first, last))
    {
    }
    SceneShapes& operator=(std::vector<SceneShape> shapes);
    SceneShapes& operator=(std::initializer_list<SceneShape> shapes) { return *this = std::vector<SceneShape>(shapes); }

    const std::vector<SceneShape>& get() const { return shapes_ ? *shapes_ : empty_list(); }
    operator const std::vector<SceneShape>&() const { return get(); }
    // The list to change, this copy's own from now on.
    std::vector<SceneShape>& edit();
    // The list handed over: moved out when no other copy holds it, copied otherwise.
    std::vector<SceneShape> take() &&;
    // Whether both hold the one list (a copy not changed since).
    bool shares_with(const SceneShapes& other) const { return shapes_ && shapes_ == other.shapes_; }

    size_type size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const_iterator cbegin() const { return get().cbegin(); }
    const_iterator cend() const { return get().cend(); }
    std::vector<SceneShape>::const_reverse_iterator rbegin() const { return get().rbegin(); }
    std::vector<SceneShape>::const_reverse_iterator rend() const { return get().rend(); }
    const SceneShape& operator[](size_type i) const { return get()[i]; }
    const SceneShape& at(size_type i) const { return get().at(i); }
    const SceneShape& front() const { return get().front(); }
    const SceneShape& back() const { return get().back(); }
    const SceneShape* data() const { return get().data(); }

    void push_back(const SceneShape& shape) { edit().push_back(shape); }
    void push_back(SceneShape&& shape) { edit().push_back(std::move(shape)); }
    template <class... Args>
    SceneShape& emplace_back(Args&&... args)
    {
        return edit().emplace_back(std::forward<Args>(args)...);
    }
    // Positions are taken as offsets: the list they point into may be replaced by this copy's own.
    template <class... Args>
    iterator insert(const_iterator pos, Args&&... args)
    {
        const difference_type at = pos - begin();
        auto& list = edit();
        return list.insert(list.begin() + at, std::forward<Args>(args)...);
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last);
    template <class It>
    void assign(It first, It last)
    {
        *this = std::vector<SceneShape>(first, last);
    }
    void clear() { shapes_.reset(); }
    void reserve(size_type n) { edit().reserve(n); }
    void resize(size_type n) { edit().resize(n); }
    void pop_back() { edit().pop_back(); }

    friend bool operator==(const SceneShapes& a, const SceneShapes& b)
    {
        return a.shapes_ == b.shapes_ || a.get() == b.get();
    }

private:
    static const std::vector<SceneShape>& empty_list();
    std::shared_ptr<std::vector<SceneShape>> shapes_; // none while empty
};

// The seam underlay's joins are mitred up to this many half widths, bevelled
// past it. Beside a left-out region each chain is drawn half the width inside
// its shape with its corners moved as far as this allows, so the mitre puts
// back the traced corner: a round join cut a square corner there (every
// corner of pixel art on a transparent ground, a pixel left 5 % see-through).
constexpr double kSeamMiterLimit = 2.0;

struct Scene {
    std::optional<double> seam_stroke_width; // joins mitred to kSeamMiterLimit
    std::optional<TrimBox> trim_box;
    SceneShapes shapes;                 // first at the bottom
    std::vector<InkLayer> ink_layers;
    std::vector<CutLayer> cut_layers;
    std::vector<SceneShape> bleed;
    std::vector<std::uint64_t> bleed_sources; // parallel to bleed
    std::optional<std::vector<ScenePath>> trim_path; // even-odd clip of the whole drawing
    PageSize page_size;

    friend bool operator==(const Scene&, const Scene&) = default;
};

// A copy of the scene scaled by `factor`; 1.0 exactly gives a plain copy.
Scene scale_scene(const Scene& scene, double factor);

// Grows the trim box around the cut lines (with half their stroke) when they or
// the bleed do not fit the page; `margin_mm` is added only then.
void fit_bounds_to_layers(Scene& scene, double margin_mm);

} // namespace tracer
