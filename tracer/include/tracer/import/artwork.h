// Imported vector artwork: the objects painted on a file's first page, in px at
// 96 per inch with y downward, and the queries the document runs on them (hit
// tests, display colours, spot-colour use, the file's own cut lines).
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tracer/flatten.h"
#include "tracer/scene.h"

namespace tracer::import {

enum class ArtworkKind : std::uint8_t { Pdf = 0, Eps = 1, Svg = 2, Traced = 3 };

// What kind of content an object is. Traced shapes come from images inside a
// page that were traced into vector regions.
enum class ObjectKind : std::uint8_t { Path = 0, Text = 1, TracedImage = 2, Image = 3, Shading = 4 };

// How an object is painted. Values below Stroke are flat fills whose colour a
// bleed may continue.
enum class PaintKind : std::uint8_t { Fill = 0, FillStroke = 1, Stroke = 2, Pattern = 3, Image = 4, Shading = 5 };

// A colorant named by the file, at a tint, with the process colour it stands
// for at that tint and its on-screen colour.
struct ArtworkSpot {
    std::string name;
    double tint = 1.0;
    std::array<float, 4> cmyk{};
    RgbColour preview;
    friend bool operator==(const ArtworkSpot&, const ArtworkSpot&) = default;
};

using ArtworkColour = std::variant<RgbColour, CmykColour, ArtworkSpot>;

// An object's fill or stroke: none, or a colour that never changes once set,
// shared by the objects painted in it. Read as a std::optional<ArtworkColour>;
// held in place, a colour with its spot name would make up half of each object
// of a drawing of hundreds of thousands.
class ObjectColour {
public:
    ObjectColour() = default;
    ObjectColour(std::nullopt_t) {}
    ObjectColour(const std::optional<ArtworkColour>& colour)
        : colour_(colour ? std::make_shared<const ArtworkColour>(*colour) : nullptr)
    {
    }
    ObjectColour(std::shared_ptr<const ArtworkColour> colour) : colour_(std::move(colour)) {}
    template <class T>
        requires std::is_constructible_v<ArtworkColour, T&&> &&
                 (!std::is_same_v<std::remove_cvref_t<T>, ObjectColour>)
    ObjectColour(T&& colour) : colour_(std::make_shared<const ArtworkColour>(std::forward<T>(colour)))
    {
    }

    bool has_value() const { return colour_ != nullptr; }
    explicit operator bool() const { return colour_ != nullptr; }
    const ArtworkColour& operator*() const { return *colour_; }
    const ArtworkColour* operator->() const { return colour_.get(); }
    const ArtworkColour& value() const;
    void reset() { colour_.reset(); }
    // The colour as a value of its own, for code that keeps or changes one.
    std::optional<ArtworkColour> copy() const
    {
        return colour_ ? std::optional<ArtworkColour>(*colour_) : std::nullopt;
    }
    const std::shared_ptr<const ArtworkColour>& shared() const { return colour_; }
    operator std::optional<ArtworkColour>() const { return copy(); }

    friend bool operator==(const ObjectColour& a, const ObjectColour& b)
    {
        return a.colour_ == b.colour_ || (a.colour_ && b.colour_ && *a.colour_ == *b.colour_);
    }
    friend bool operator==(const ObjectColour& a, const std::optional<ArtworkColour>& b)
    {
        return a.colour_ ? b && *a.colour_ == *b : !b;
    }

private:
    std::shared_ptr<const ArtworkColour> colour_;
};

struct BoundingBox {
    Point min;
    Point max;
    friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

// The box of the paths' starts, end points and control points; none for no paths.
std::optional<BoundingBox> bounds_of(std::span<const ScenePath> paths);

// The box the paths' lines and curves reach: their end points and the furthest
// points of each curve, whose control points may lie well outside it (as on an
// offset cut line). Points that are not finite are left out; none for no points.
std::optional<BoundingBox> extent_of(std::span<const ScenePath> paths);

// An object's paths: most objects of a large drawing have one or two, and
// their lists may come from the import's pool. Where a plain list is wanted,
// a copy is made.
struct ObjectPaths : std::vector<ScenePath, PooledAllocator<ScenePath>> {
    using List = std::vector<ScenePath, PooledAllocator<ScenePath>>;
    using List::List;
    using List::operator=;
    ObjectPaths() = default;
    ObjectPaths(std::vector<ScenePath>&& paths)
        : List(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()))
    {
    }
    ObjectPaths(const std::vector<ScenePath>& paths) : List(paths.begin(), paths.end()) {}
    operator std::vector<ScenePath>() const { return {begin(), end()}; }
    // Brings the list's first paths near ahead of their reading.
    void prefetch() const noexcept
    {
        if (!empty())
            prefetch_memory(data());
    }
};

// Where in the page's content an object was painted: content stream number
// (0 for the page's first stream, in the order the page lists them) and the
// operator numbers within it, counted from 0 over every operator of that stream,
// from the first operator of the object's path to its painting operator. An
// object painted inside a Form XObject points at the operator that invoked it.
struct ContentPosition {
    std::uint32_t stream = 0;
    std::uint32_t operator_index = 0;
    friend bool operator==(const ContentPosition&, const ContentPosition&) = default;
};

struct ClipPath {
    std::vector<ScenePath> paths;
    bool even_odd = false;
    friend bool operator==(const ClipPath&, const ClipPath&) = default;
};

// The clips in force for an object, outermost first. Objects painted under the
// same clips share one list: a clip group of thousands of objects would
// otherwise hold a copy of every clip path in each of them.
class ClipList {
public:
    ClipList() = default;
    ClipList(std::vector<ClipPath> clips);
    ClipList(std::initializer_list<ClipPath> clips) : ClipList(std::vector<ClipPath>(clips)) {}

    const std::vector<ClipPath>& list() const;
    operator const std::vector<ClipPath>&() const { return list(); }
    bool empty() const { return list().empty(); }
    std::size_t size() const { return list().size(); }
    const ClipPath& operator[](std::size_t i) const { return list()[i]; }
    const ClipPath& back() const { return list().back(); }
    std::vector<ClipPath>::const_iterator begin() const { return list().begin(); }
    std::vector<ClipPath>::const_iterator end() const { return list().end(); }

    // A new list with the clip added last; those who share the old one keep it.
    void push_back(ClipPath clip);

    friend bool operator==(const ClipList& a, const ClipList& b) { return a.list_ == b.list_ || a.list() == b.list(); }

private:
    std::shared_ptr<const std::vector<ClipPath>> list_;
};

// One flag per path. Up to 64 are held in the object itself: nearly every
// object has a few paths, and a list of its own would be one more allocation
// for each of a drawing's objects.
class PathFlags {
public:
    PathFlags() = default;
    PathFlags(std::initializer_list<bool> flags);
    PathFlags(const PathFlags& other);
    PathFlags(PathFlags&& other) noexcept;
    PathFlags& operator=(const PathFlags& other);
    PathFlags& operator=(PathFlags&& other) noexcept;
    ~PathFlags() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool operator[](std::size_t i) const { return (words()[i / 64] >> (i % 64) & 1u) != 0; }
    bool back() const { return (*this)[size_ - 1]; }
    void set(std::size_t i, bool value)
    {
        std::uint64_t& word = words()[i / 64];
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        word = value ? word | bit : word & ~bit;
    }
    void push_back(bool value);
    void assign(std::size_t count, bool value);
    void clear() { size_ = 0; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = bool;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = bool;
        const_iterator() = default;
        const_iterator(const PathFlags* flags, std::size_t i) : flags_(flags), i_(i) {}
        bool operator*() const { return (*flags_)[i_]; }
        const_iterator& operator++()
        {
            ++i_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

    private:
        const PathFlags* flags_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    friend bool operator==(const PathFlags& a, const PathFlags& b);

private:
    bool on_heap() const { return capacity_ > 64; }
    std::uint64_t* words() { return on_heap() ? heap_ : &bits_; }
    const std::uint64_t* words() const { return on_heap() ? heap_ : &bits_; }
    void grow(std::size_t bits);
    void release();
    void take(PathFlags& other) noexcept; // other's flags become ours, other is left empty

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 64; // in flags; above 64 they are on the heap
    union {
        std::uint64_t bits_ = 0;
        std::uint64_t* heap_;
    };
};

struct ArtworkPattern;
struct ArtworkCompositing;

// Fields of one size sit together, so the object (a drawing may have hundreds
// of thousands) carries no padding.
struct ArtworkObject {
    ObjectKind kind = ObjectKind::Path;
    PaintKind paint = PaintKind::Fill;
    bool even_odd = false;
    bool removed = false;       // the importer left it out: clipped away or off the page
    bool non_printing = false;  // in optional content that does not print
    bool always_removed = false; // painted in the colorant "None": never output
    bool cut_line = false;      // a stroked line in a cutting spot colour: the file's own cut line
    bool pattern_stroke = false; // its line is painted with a pattern or shading, not a colour
    // How the stroke's lines end and meet, as the file sets them (PDF and
    // PostScript numbers): cap 0 butt, 1 round, 2 square; join 0 miter, 1 round, 2 bevel.
    std::uint8_t line_cap = 0;
    std::uint8_t line_join = 0;
    BlendMode blend = BlendMode::Normal; // how its colour meets what is under it
    // The constant opacity it is painted with (0 clear to 1 opaque): fills and
    // pictures take the first, strokes the second.
    double fill_opacity = 1.0;
    double stroke_opacity = 1.0;
    std::optional<std::uint32_t> group; // objects of one top-level form go together
    ContentPosition first;
    ContentPosition last;
    double stroke_width = 0.0; // px
    double miter_limit = 10.0; // a miter longer than this many times the width is bevelled
    ObjectColour fill;
    ObjectColour stroke;
    ObjectPaths paths;
    PathFlags closed;          // per path: ended by a close, or painted as a fill
    ClipList clips;            // every clip in force, outermost first
    std::optional<BoundingBox> bounds; // of all path points
    std::shared_ptr<const ShapeImage> image;       // a decoded image the object paints
    std::shared_ptr<const ShapeGradient> gradient; // a shading the object paints
    std::shared_ptr<const StrokeDash> dash;                   // px; none for a solid line
    std::shared_ptr<const ShapeGradient> stroke_gradient;     // the shading its line is painted with
    std::shared_ptr<const ArtworkPattern> pattern; // a tiling pattern its fill repeats
    std::shared_ptr<const ArtworkPattern> stroke_pattern; // a tiling pattern its line is painted with
    // Its soft mask and the transparency group it is painted in, when it has
    // either; objects painted alike share one.
    std::shared_ptr<const ArtworkCompositing> compositing;
    friend bool operator==(const ArtworkObject&, const ArtworkObject&) = default;
};

// A soft mask: the objects of its group, drawn over the backdrop colour, give by
// their luminosity (or their coverage alone) how much of what it masks shows.
struct ArtworkSoftMask {
    std::vector<ArtworkObject> objects;
    bool alpha = false;
    RgbColour backdrop;
    std::vector<double> transfer; // what the mask's value becomes, sampled evenly over 0..1; none keeps it
};

// A transparency group: objects composited together, then onto what lies
// under them at the group's opacity, blend mode and mask.
struct ArtworkGroup {
    std::shared_ptr<const ArtworkGroup> parent;
    std::shared_ptr<const ArtworkSoftMask> mask;
    double opacity = 1.0;
    BlendMode blend = BlendMode::Normal;
    bool isolated = false;
    bool knockout = false;
};

struct ArtworkCompositing {
    std::shared_ptr<const ArtworkSoftMask> mask; // the object's own
    std::shared_ptr<const ArtworkGroup> group;   // the innermost it is painted in
};

// A font the file names and the font it is shown with.
struct FontReplacement {
    std::string requested;
    std::string used;
    bool embedded = false;
    friend bool operator==(const FontReplacement&, const FontReplacement&) = default;
};

// Counts of content that EPS output can't keep.
struct UnkeptContent {
    std::uint32_t images = 0;
    std::uint32_t shadings = 0;
    std::uint32_t text = 0;
    std::uint32_t patterns = 0;
    std::uint32_t transparency = 0; // soft masks, blend modes, alpha below 1
    std::uint32_t images_not_kept = 0; // JPX, JBIG2, CCITT images
    friend bool operator==(const UnkeptContent&, const UnkeptContent&) = default;
};

// A page box in PDF points: llx, lly, urx, ury.
using PdfBox = std::array<double, 4>;

struct PageBoxes {
    PdfBox media{};
    std::optional<PdfBox> crop;
    std::optional<PdfBox> trim;
    std::optional<PdfBox> bleed;
    std::optional<PdfBox> art;
    friend bool operator==(const PageBoxes&, const PageBoxes&) = default;
};

// The PDF the artwork was read from (for EPS and SVG, the PDF they were turned
// into), kept for the writers that copy the original page. Equal when the bytes are.
// The EPS reader's page is written only when a writer first asks (`later`): writing
// it costs a large part of reading the file, and most imports never save it.
struct SourcePdf {
    std::shared_ptr<const std::string> bytes;

    class Later {
    public:
        explicit Later(std::function<std::optional<std::string>()> make) : make_(std::move(make)) {}
        std::shared_ptr<const std::string> bytes();

    private:
        std::once_flag once_;
        std::function<std::optional<std::string>()> make_;
        std::shared_ptr<const std::string> bytes_;
    };
    std::shared_ptr<Later> later;

    // The bytes, made now if they were left for later; none when there are none
    // or they could not be made.
    std::shared_ptr<const std::string> get() const { return bytes ? bytes : later ? later->bytes() : nullptr; }

    friend bool operator==(const SourcePdf& a, const SourcePdf& b)
    {
        if (a.bytes == b.bytes && a.later == b.later)
            return true;
        auto x = a.get(), y = b.get();
        return x == y || (x && y && *x == *y);
    }
};

struct ImportedArtwork {
    ArtworkKind kind = ArtworkKind::Pdf;
    std::vector<ArtworkObject> objects;
    PageSize page_size;              // px, the visible box after rotation
    int rotation = 0;                // degrees: 0, 90, 180 or 270
    PageBoxes boxes;
    std::optional<TrimBox> trim_box; // the TrimBox in px, when the page has one
    std::vector<std::string> spot_colours; // colorant names in order of first use
    std::vector<std::string> warnings;
    std::vector<std::string> repair_notes; // the PDF reader's own words on what it repaired, for the log
    std::vector<FontReplacement> font_replacements;
    std::uint32_t annotations = 0;   // printing stamps or markup
    UnkeptContent unkept;
    bool dashed_cut_lines = false;
    std::string eps_text;            // the original program, for EPS artwork
    SourcePdf source_pdf;
    friend bool operator==(const ImportedArtwork&, const ImportedArtwork&) = default;
};

// A tiling pattern as the scene shows it, with its cell read as artwork of its
// own (in the cell's space, as `shown` places it) that makes what it prints.
struct ArtworkPattern {
    std::shared_ptr<const ShapePattern> shown;
    ImportedArtwork cell;
};

// The topmost object whose box (edges included) and paths (even-odd) hold the point
// where its clips leave it showing: a click on a part a clip hides reaches what
// shows there.
std::optional<std::uint32_t> find_object_at_point(const std::vector<ArtworkObject>& objects,
                                                  double x, double y);
std::optional<std::uint32_t> find_object_at_point(const ImportedArtwork& artwork, double x, double y);

// Whether the object's paths hold the point by the even-odd rule.
bool object_contains_point(const ImportedArtwork& artwork, std::uint32_t index, double x, double y);

// True when the point hits an object in both and the two are the same object:
// boxes within 0.5 px, outline areas within 1% (and 1 px²), equal fill colours.
bool same_object_at_point(const ImportedArtwork& a, const ImportedArtwork& b, double x, double y);

// The object's fill as on-screen RGB: spot colours by their alternate, CMYK as
// (1-c)(1-k)*255 and so on; an object without fill gives none.
std::optional<RgbColour> object_display_colour(const ImportedArtwork& artwork, std::uint32_t index);
RgbColour display_rgb(const ArtworkColour& colour);

// The object's paths flattened, for a highlight overlay.
std::vector<Polyline> object_rings(const ImportedArtwork& artwork, std::uint32_t index);

// Whether an object not removed by the mask (1 = removed; empty removes
// nothing) is filled or stroked in the named spot colour.
bool artwork_uses_spot_colour(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                              std::string_view name);

// Sorted indices of the objects painted in "RUR_White" or "RUR_Gloss".
std::vector<std::uint64_t> file_ink_objects(const ImportedArtwork& artwork);

// The boxes of objects as they print: an object's box cut down to the box its
// clips leave (the extents of every clip in force, nested ones and a group's
// included, intersected). A clip whose paths have no box leaves the object's box
// as it is, so the result is never larger than the object's own box. None for an
// object without a box or one its clips hide entirely. Objects painted under the
// same clips share their list, whose box is worked out once: one is used for
// one pass over one artwork's objects.
class PrintedBounds {
public:
    std::optional<BoundingBox> operator()(const ArtworkObject& object);

private:
    std::unordered_map<const std::vector<ClipPath>*, std::optional<BoundingBox>> clip_boxes_;
};

// The file's own line layers over the kept objects.
struct FileCutLayer {
    std::optional<std::string> spot_name;
    std::vector<ScenePath> paths;
    bool open = false;
    friend bool operator==(const FileCutLayer&, const FileCutLayer&) = default;
};

std::vector<FileCutLayer> extract_file_cut_lines(const ImportedArtwork& artwork,
                                                 const std::vector<std::uint8_t>& removal_mask);

} // namespace tracer::import
