// The preview panes' images: what a pane draws (a PreviewDrawing: the scene drawn
// straight from the model, see scene_drawing.h, a raster preview, or an SVG text
// parsed into a tree for the overlays and the window icon), the two pane
// renderers fitted into the pane with a margin, the backdrop behind the page,
// premultiplied pixels of a decoded image, and the PNG of the export. Pure
// functions of their inputs, except the pane cache that keeps a pane's drawing
// between repaints so that panning is a copy.
#pragma once

#include "main_window/values.h"
#include "tracer/error.h"
#include "tracer/raster.h"
#include "tracer/scene.h"
#include "tracer/topology.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace kl {

// Premultiplied RGBA pixels, 4 bytes per pixel, row by row.
struct Pixmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const Pixmap&, const Pixmap&) = default;
};

// What a pane shows: a page of width x height CSS pixels that draws itself.
class PreviewDrawing {
public:
    PreviewDrawing() = default;
    PreviewDrawing(const PreviewDrawing&) = delete;
    PreviewDrawing& operator=(const PreviewDrawing&) = delete;
    virtual ~PreviewDrawing() = default;

    virtual double width() const = 0;
    virtual double height() const = 0;
    // Renders the whole page scaled by (sx, sy) and then moved by (tx, ty).
    virtual void render(cairo_t* cr, double sx, double sy, double tx, double ty) const = 0;
    // Whether a render inside a small clip costs only what lies in it and renders
    // of the drawing may run on several threads at once, so that a pane may draw
    // its page piece by piece, the visible pieces only, side by side.
    virtual bool draws_parts() const { return false; }
    // Whether some of it is drawn whole, one thread at a time, whatever part is
    // asked (runs composed over the page's box): drawn in bands, such a page
    // pays for that whole run again in every band.
    virtual bool draws_runs_whole() const { return false; }
    // What a render at `scale` draws in the rectangle (x0, y0)-(x1, y1) of its
    // pixels, the page's top-left corner at (0, 0), folded into a number: two
    // drawings that give a rectangle the same number draw the same pixels there
    // when placed alike. None when the drawing cannot tell; never 0. Callable from
    // several threads at once, as render is.
    virtual std::optional<std::uint64_t> part_key(double, double, double, double, double) const
    {
        return std::nullopt;
    }
    // Whether a render of that rectangle cut into bands of whole pixel rows, each
    // band drawn on a surface of its own over those rows, gives exactly the pixels of
    // one render of the whole rectangle, so that several threads may share one part.
    // False when the drawing cannot tell.
    virtual bool draws_in_bands(double, double, double, double, double) const { return false; }
    // A far cheaper drawing of the same page (a small copy of a large raster), shown
    // while this one's first picture is drawn behind it; none when there is none.
    virtual std::shared_ptr<const PreviewDrawing> stand_in() const { return nullptr; }
    // Whether a picture of the whole page takes long enough to hold a frame up (a
    // design of thousands of items), so that a pane with nothing to stand in for it
    // shows its empty page at once rather than wait for it.
    virtual bool slow_to_draw() const { return false; }
    // Where the page's top-left corner lies in the coordinates that the drawings of
    // one document share (a scene's pixels), so that the picture of one page can
    // stand in, placed right, for a page of another size; none without such a place.
    virtual std::optional<std::pair<double, double>> page_origin() const { return std::nullopt; }
};

// A parsed SVG document with its size in CSS pixels.
class SvgTree final : public PreviewDrawing {
public:
    ~SvgTree() override;

    double width() const override { return width_; }
    double height() const override { return height_; }
    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const override;

private:
    friend tracer::Result<std::shared_ptr<const SvgTree>> parse_svg(std::string_view text);
    SvgTree() = default;
    void* handle_ = nullptr; // RsvgHandle
    // One handle is not drawn from two threads at once: panes draw on workers of
    // their own, and the pane dump on the window's thread.
    mutable std::mutex render_mutex_;
    double width_ = 0;
    double height_ = 0;
};

tracer::Result<std::shared_ptr<const SvgTree>> parse_svg(std::string_view text);

// A text written when it is first read, on whichever thread reads it first: the
// cut overlay of a large design is written out on the pane's helper, not at each
// refresh on the window's thread.
class TextWhenRead {
public:
    explicit TextWhenRead(std::function<std::string()> write) : write_(std::move(write)) {}
    const std::string& text() const;

private:
    mutable std::once_flag written_;
    mutable std::function<std::string()> write_;
    mutable std::string text_;
};

// An SVG text of width x height CSS pixels as a drawing that parses it when it is
// first drawn, on whichever thread draws it: the cut overlay of a large design
// took the window's thread tens of milliseconds to parse, at every refresh, for a
// pane that may not be shown. A text that does not parse draws nothing.
std::shared_ptr<const PreviewDrawing> svg_parsed_when_drawn(std::string text, double width, double height);
std::shared_ptr<const PreviewDrawing> svg_parsed_when_drawn(std::shared_ptr<const TextWhenRead> text, double width,
                                                            double height);

// What the window passes with each render request.
struct PreviewView {
    double width = 0;  // pane size in pixels of the image to produce
    double height = 0;
    double scale = 1;  // the window's pixel scale
    double zoom = 1;   // 1 = fit
    double pan_x = 0;
    double pan_y = 0;
    int backdrop = 0;  // 0 checkerboard, 1 white, 2 black
};

// Where the content lands in the pane.
struct PreviewFit {
    int canvas_width = 0;
    int canvas_height = 0;
    double scale = 0;
    double x0 = 0;
    double y0 = 0;
    double drawn_width = 0;
    double drawn_height = 0;
};

// None when the pane is below 1 or above 16384 pixels on a side.
std::optional<PreviewFit> fit_preview(const PreviewView& view, double content_width, double content_height);

Image render_tree_preview(const PreviewDrawing& tree, const PreviewDrawing* overlay, const PreviewView& view);
Image render_raster_preview(const Pixmap& pixmap, double source_width, double source_height,
                            const PreviewDrawing* overlay, const PreviewView& view);

// A raster preview as a pane drawing: the pixmap stretched over a page of
// width x height, drawn as render_raster_preview draws it, so that a raster pane
// keeps its drawing between repaints as a tree pane does. A pixmap of more than
// 640 pixels on a side also gets a stand-in of at most 640 (area averaged). None
// when the pixmap is empty or cannot be held.
std::shared_ptr<const PreviewDrawing> make_pixmap_drawing(const Pixmap& pixmap, double width, double height);
// The same holding the given pixmap rather than a copy of it.
std::shared_ptr<const PreviewDrawing> make_pixmap_drawing(std::shared_ptr<const Pixmap> pixmap, double width,
                                                          double height);
// render_tree_pixmap(*make_pixmap_drawing(pixmap, width, height), scale, canvas_width,
// canvas_height), drawn in bands on the helpers (so a pixel may come out a rounding
// apart, as in render_tree_pixmap_in_bands), without a converted copy of the pixmap
// beside it (tens of MB for a 4096-pixel preview): its bytes are put in the
// renderer's order for the while of the render and then back as they were.
std::optional<Pixmap> render_pixmap_drawing(Pixmap& pixmap, double width, double height, double scale,
                                            std::uint32_t canvas_width, std::uint32_t canvas_height);

struct TileSnapshot;

// One tree pane's drawing kept between repaints. Drawing 20 000 paths takes several
// frames, copying kept pixels a fraction of one: a repaint of the same tree at the
// same scale whose page origin moved by whole pixels (a drag) places the kept page
// at the new offset and draws only the backdrop and the overlay anew (the overlay
// is drawn unclipped over the pane, so it is not part of the kept page). Anything
// else (another tree, zoom, pane size or pixel scale that changes the scale, or a
// pan by a fraction of a pixel, which moves every antialiased edge) draws the tree
// again and keeps that. The image is exactly the one render_tree_preview gives.
//
// What is kept is the whole page at the pane's scale, at most 4096 pixels a side
// (64 MiB); a larger page is drawn for each repaint and nothing is kept.
//
// A drawing that draws its parts is kept instead as square tiles of the page at
// the pane's scale, made when they first come into view (several at once on
// worker threads), so a zoom step draws only what the pane shows and a pan only
// what it uncovers, at any page size; tiles out of view go once 64 MiB are held.
// Such a drawing's pane image is always made of its tiles, kept or not.
//
// With draw_behind on, a repaint that needs new tiles for the whole view (a zoom
// step, or a new drawing of a page of the same size after an option change) does
// not wait for them: it shows the last tiles stretched onto the new view at once,
// and the tiles in view are drawn on a thread of their own; take_tiles_ready()
// then says the pane should ask again, and that repaint shows them, exactly as
// without draw_behind. The first picture, and that of a page of another size, is
// drawn the same way behind the drawing's stand-in where it has one (a newly
// opened photo's frame then costs a small picture, not the photo scaled down),
// and before the render returns where it has none; with empty_page_first on too,
// a drawing slow to draw that has none shows its empty page until its tiles land.
//
// Not thread-safe: each pane has its own, used by that pane's render only, which
// runs on the UI thread (take_tiles_ready alone may be asked from anywhere).
class PaneRenderCache {
public:
    struct Stats {
        std::uint64_t fills = 0;  // the tree drawn and kept
        std::uint64_t reuses = 0; // kept pixels placed at a new offset
        std::uint64_t direct = 0; // drawn without keeping (page too large, no memory)
        std::uint64_t tiles = 0;  // tiles drawn (those drawn behind once shown), not those taken over
        std::uint64_t stand_ins = 0; // kept tiles shown stretched while new ones were drawn behind
    };

    PaneRenderCache();
    ~PaneRenderCache();
    PaneRenderCache(const PaneRenderCache&) = delete;
    PaneRenderCache& operator=(const PaneRenderCache&) = delete;

    // The pane's image of the tree (no image and nothing kept when there is no tree).
    Image render(const std::shared_ptr<const PreviewDrawing>& tree, const PreviewDrawing* overlay,
                 const PreviewView& view);
    // Lets go of the kept pixels (and stops drawing behind).
    void clear();
    // Whether zoom steps draw their tiles behind a stand-in picture (off at first).
    void draw_behind(bool on);
    // Whether the first picture of a drawing slow to draw, with nothing to stand in
    // for it, is drawn behind its empty page too (off at first).
    void empty_page_first(bool on) { empty_page_first_ = on; }
    // True once after tiles drawn behind are ready to be shown.
    bool take_tiles_ready();
    // With draw_behind on: starts drawing the tiles of `tree`, a drawing about to
    // replace the shown one, for the last view, so that the repaint asking for it
    // finds them drawn or under way. Nothing when the page's grid would differ.
    void draw_ahead(const std::shared_ptr<const PreviewDrawing>& tree);
    // Bytes of kept pixels.
    std::size_t bytes() const;
    const Stats& stats() const { return stats_; }

    struct Tiles;
    struct Behind;

private:
    struct Kept;
    void start_behind(const std::shared_ptr<const PreviewDrawing>& tree, const PreviewFit& fit, double phase_x,
                      double phase_y, std::shared_ptr<const TileSnapshot> shown);
    std::optional<PreviewView> last_view_; // of the last render of a drawing that draws its parts
    std::unique_ptr<Kept> kept_;
    std::unique_ptr<Tiles> tiles_;
    std::vector<std::unique_ptr<Behind>> behind_; // the last one is the view's; the others are stopping
    bool progressive_ = false;
    bool empty_page_first_ = false;
    std::shared_ptr<std::atomic<bool>> ready_ = std::make_shared<std::atomic<bool>>(false);
    Stats stats_;
};

// The page's backdrop on a canvas of canvas_width x canvas_height pixels.
void draw_backdrop(cairo_t* cr, int canvas_width, int canvas_height, double scale_factor, int backdrop,
                   double x, double y, double dw, double dh);

// None for an empty image or one wider than 536870911 pixels.
std::optional<Pixmap> premultiply_rgba(const tracer::RgbaRaster& image);

// The tree drawn scaled by `scale` into a new transparent width x height canvas;
// none when the canvas cannot be made.
std::optional<Pixmap> render_tree_pixmap(const PreviewDrawing& tree, double scale, std::uint32_t width, std::uint32_t height);

// The same drawn in bands of rows on several threads when the tree draws parts
// (a scene: each band pays for what lies in it), for a picture that is only
// shown: where the band edges fall, a clip's or a picture's edge pixels may come
// out a rounding apart from one render's. None too once `stopped` says yes
// (asked before each band).
std::optional<Pixmap> render_tree_pixmap_in_bands(const PreviewDrawing& tree, double scale, std::uint32_t width,
                                                  std::uint32_t height, const tracer::StopProbe& stopped = {});

// An opened page's preview and its thumbnail.
struct PreviewWithThumbnail {
    Pixmap preview;
    Pixmap thumbnail;
};

// The preview as render_tree_pixmap_in_bands(tree, scale, width, height, stopped)
// draws it and the thumbnail as render_pixmap_drawing(preview, width / scale,
// height / scale, thumb_scale, thumb_width, thumb_height) then reduces it, byte for
// byte, but without the reduction waiting for the whole page: each band of the
// thumbnail is reduced as soon as the preview's rows it reads are drawn (see
// reduction_reads), and each band of the preview is put in straight order once no
// band of the thumbnail is left to read it. None as either would give none.
std::optional<PreviewWithThumbnail> render_preview_and_thumbnail(const PreviewDrawing& tree, double scale,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 double thumb_scale, std::uint32_t thumb_width,
                                                                 std::uint32_t thumb_height,
                                                                 const tracer::StopProbe& stopped = {});

// The rows [first, last) of a picture `source_height` rows high that rows [top,
// bottom) of its render_pixmap_drawing at `factor` times its size may read.
std::pair<std::uint32_t, std::uint32_t> reduction_reads(double factor, std::uint32_t top, std::uint32_t bottom,
                                                        std::uint32_t source_height);

// The pixmap with everything outside the rings (nonzero rule, scaled by sx, sy)
// made transparent.
Pixmap clip_pixmap(const Pixmap& pixmap, const std::vector<tracer::ScenePath>& rings, double sx, double sy);

// Straight RGBA of premultiplied pixels.
tracer::RgbaRaster unpremultiply(const Pixmap& pixmap);

// PNG bytes of the tree rendered `width` pixels wide on a transparent canvas.
// With `design_ppi` (how many of the tree's units make an inch on the printed
// design), the file carries the resolution that prints it at that size.
tracer::Result<std::string> render_export_raster(const PreviewDrawing& tree, std::uint32_t width,
                                                 std::optional<double> design_ppi = std::nullopt);

} // namespace kl
