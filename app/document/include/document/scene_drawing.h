// A scene drawn straight from the scene model with cairo, for the preview panes:
// bleed first, then the artwork (inside the trim clip when there is one), then the
// cut lines; the ink layers stay hidden, as in the written SVG. Marks (tinted
// paths the Wizard draws over the design) come last. Everything a render needs is
// prepared once when the drawing is made (colours, gradients, image surfaces, the
// bounds of every item), so a render walks a flat list and skips what lies
// outside the clip it is given: a pane showing part of the page pays for that part.
// What a part of the page draws can be told as a number (part_key), so that a pane
// keeps the pieces of its last picture that a new drawing draws alike.
#pragma once

#include "document/preview_render.h"
#include "tracer/error.h"
#include "tracer/scene.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _cairo_matrix cairo_matrix_t;

namespace kl {

// Folds a value into a running key of what a drawing draws (splitmix64's
// finaliser over the sum), so drawings made of others fold their keys alike.
std::uint64_t fold_drawing_key(std::uint64_t key, std::uint64_t value);

// An allocator whose vectors leave the elements that `resize` adds unset, for
// records that are all written before they are read: a page of hundreds of
// thousands of shapes has its records written by runs side by side, which then
// fault their memory in side by side, not one thread clearing it all first.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept
    {
    }
    // Nothing is written: the records are aggregates, whose storage holds them.
    template <class U>
    void construct(U*) noexcept
    {
        static_assert((std::is_trivially_destructible_v<U> && std::is_aggregate_v<U>) || std::is_trivial_v<U>);
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// A tinted path drawn over the scene.
struct DrawingMark {
    std::vector<tracer::ScenePath> rings;
    bool close = true;
    std::optional<std::array<double, 4>> fill; // straight RGBA, 0..1
    bool even_odd = false;
    std::optional<std::array<double, 4>> stroke;
    double stroke_width = 0;
    bool round_join = false;
    std::vector<double> dashes; // on, off, ... in page units; none for a solid line
};

// Which parts of the scene are drawn.
struct DrawingLayers {
    bool artwork = true;
    bool bleed = true;
    bool cut = true;
    // The bleed pieces in this one colour instead of their own.
    std::optional<tracer::RgbColour> bleed_colour = std::nullopt;
};

class SceneDrawing final : public PreviewDrawing {
public:
    ~SceneDrawing() override;

    double width() const override { return width_; }
    double height() const override { return height_; }
    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const override;
    // The same with the page's top-left corner at (ox, oy) of the scene's pixels
    // instead of this page's own, as the drawing of a larger page of one document
    // places it.
    void render_placed(cairo_t* cr, double sx, double sy, double tx, double ty, double ox, double oy) const;
    // Whether runs of shapes are drawn through the SVG renderer, each over this
    // page's box alone.
    bool composes_runs() const;
    bool draws_runs_whole() const override { return composes_runs(); }
    bool draws_parts() const override { return true; }
    std::optional<std::uint64_t> part_key(double scale, double x0, double y0, double x1, double y1) const override;
    bool draws_in_bands(double scale, double x0, double y0, double x1, double y1) const override;
    std::optional<std::pair<double, double>> page_origin() const override { return std::pair(origin_x_, origin_y_); }
    bool slow_to_draw() const override;
    // The scene when this draws it as it is (every layer, its own bleed and trim,
    // no marks), else none.
    const tracer::Scene* whole_scene() const { return whole_ ? scene_.get() : nullptr; }

    // The drawing of `scene`, which it keeps alive and reads when drawing. A bleed
    // or trim given here replaces the scene's own. Refused with a message when the
    // page has no size or a number in the scene is not finite.
    static tracer::Result<std::shared_ptr<const SceneDrawing>>
    make(std::shared_ptr<const tracer::Scene> scene, const DrawingLayers& layers = {},
         std::vector<DrawingMark> marks = {},
         std::optional<std::vector<tracer::SceneShape>> bleed = std::nullopt,
         std::optional<std::optional<std::vector<tracer::ScenePath>>> trim = std::nullopt);

    struct Item;
    struct Kept;
    struct Paints;
    struct Keys;

private:
    SceneDrawing();
    const Keys& keys() const;
    cairo_pattern_t* tile_source(cairo_t* cr, const tracer::ShapePattern& p, int cell_index) const;
    bool draw_turned_cells(cairo_t* cr, const tracer::ShapePattern& p, int cell_index, double opacity) const;
    cairo_pattern_t* device_tile_source(const cairo_matrix_t& ctm, const cairo_matrix_t& to_device,
                                        const tracer::ShapePattern& p, int cell_index) const;
    // The items a render at `scale` of that rectangle might touch, in drawing order,
    // each handed to `take` until it returns false; false then, true otherwise.
    template <class Take>
    bool each_item_in(double scale, double x0, double y0, double x1, double y1, Take&& take) const;
    std::shared_ptr<const tracer::Scene> scene_;
    std::vector<tracer::SceneShape> bleed_;
    std::optional<std::vector<tracer::ScenePath>> trim_;
    std::vector<DrawingMark> marks_;
    // The item as it is drawn, from what is kept of it.
    Item item_at(std::size_t i) const;
    UnsetVector<Kept> items_;
    std::unique_ptr<Paints> paints_;
    std::unique_ptr<Keys> keys_; // made by the first part_key, which may run on any thread
    double origin_x_ = 0, origin_y_ = 0, width_ = 0, height_ = 0;
    bool whole_ = false;
};

} // namespace kl
