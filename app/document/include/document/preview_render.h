// The preview panes' images: the program's own SVG parsed into a drawable tree,
// the two pane renderers (a tree, or a raster pixmap) fitted into the pane with a
// margin, the backdrop behind the page, premultiplied pixels of a decoded image,
// and the PNG of the export. Pure functions of their inputs.
#pragma once

#include "main_window/values.h"
#include "tracer/error.h"
#include "tracer/raster.h"
#include "tracer/scene.h"

#include <cstdint>
#include <memory>
#include <optional>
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

// A parsed SVG document with its size in CSS pixels.
class SvgTree {
public:
    ~SvgTree();
    SvgTree(const SvgTree&) = delete;
    SvgTree& operator=(const SvgTree&) = delete;

    double width() const { return width_; }
    double height() const { return height_; }
    // Renders the whole document scaled by (sx, sy) and then moved by (tx, ty).
    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const;

private:
    friend tracer::Result<std::shared_ptr<const SvgTree>> parse_svg(std::string_view text);
    SvgTree() = default;
    void* handle_ = nullptr; // RsvgHandle
    double width_ = 0;
    double height_ = 0;
};

tracer::Result<std::shared_ptr<const SvgTree>> parse_svg(std::string_view text);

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

Image render_tree_preview(const SvgTree& tree, const SvgTree* overlay, const PreviewView& view);
Image render_raster_preview(const Pixmap& pixmap, double source_width, double source_height,
                            const SvgTree* overlay, const PreviewView& view);

// The page's backdrop on a canvas of canvas_width x canvas_height pixels.
void draw_backdrop(cairo_t* cr, int canvas_width, int canvas_height, double scale_factor, int backdrop,
                   double x, double y, double dw, double dh);

// None for an empty image or one wider than 536870911 pixels.
std::optional<Pixmap> premultiply_rgba(const tracer::RgbaRaster& image);

// The tree drawn scaled by `scale` into a new transparent width x height canvas;
// none when the canvas cannot be made.
std::optional<Pixmap> render_tree_pixmap(const SvgTree& tree, double scale, std::uint32_t width, std::uint32_t height);

// The pixmap with everything outside the rings (nonzero rule, scaled by sx, sy)
// made transparent.
Pixmap clip_pixmap(const Pixmap& pixmap, const std::vector<tracer::ScenePath>& rings, double sx, double sy);

// Straight RGBA of premultiplied pixels.
tracer::RgbaRaster unpremultiply(const Pixmap& pixmap);

// PNG bytes of the tree rendered `width` pixels wide on a transparent canvas.
tracer::Result<std::string> render_export_raster(const SvgTree& tree, std::uint32_t width);

} // namespace kl
