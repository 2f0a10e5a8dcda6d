// Preview images through librsvg and cairo. cairo's image surfaces hold
// premultiplied pixels as native-endian 32-bit ARGB words; the window takes
// straight RGBA bytes, so every canvas is converted once at the end.
// glib names a field "signals", which Qt defines as a keyword: the C headers come first.
#include "tracer/import/svg_library.h"

#include <cairo.h>
#include <libdeflate.h>

#include "document/preview_render.h"

#include "tracer/parallel_for.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace kl {
namespace {

constexpr int pane_limit = 16384;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

Surface new_surface(int width, int height)
{
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return s;
}

// A canvas drawn straight into the bytes of the pane's image, turned into
// straight RGBA in place when done, so the pixels are gone through once and no
// second buffer of some megabytes is filled.
struct PaneCanvas {
    tracer::RgbaRaster raster;
    Surface surface; // cairo's premultiplied native-endian words over raster's bytes
};

// Whole pixels [left, right) x [top, bottom) the caller paints opaque before
// anything else is drawn: what was in them does not show.
struct OpaqueRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Cleared outside `opaque`: the bytes are left unwritten where the caller paints
// them anyway, so that a large pane's canvas is not written twice.
std::optional<PaneCanvas> new_canvas(int width, int height, OpaqueRect opaque = {})
{
    if (width < 1 || height < 1 || cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != width * 4)
        return std::nullopt;
    PaneCanvas canvas;
    canvas.raster.width = std::uint32_t(width);
    canvas.raster.height = std::uint32_t(height);
    const std::size_t row = std::size_t(width) * 4;
    canvas.raster.data.resize(row * std::size_t(height)); // writes nothing
    std::uint8_t* const data = canvas.raster.data.data();
    const int l = std::clamp(opaque.left, 0, width), r = std::clamp(opaque.right, l, width);
    const int t = std::clamp(opaque.top, 0, height), b = std::clamp(r > l ? opaque.bottom : t, t, height);
    std::memset(data, 0, row * std::size_t(t));
    for (int y = t; y < b; ++y) {
        std::memset(data + row * std::size_t(y), 0, std::size_t(l) * 4);
        std::memset(data + row * std::size_t(y) + std::size_t(r) * 4, 0, std::size_t(width - r) * 4);
    }
    std::memset(data + row * std::size_t(b), 0, row * std::size_t(height - b));
    canvas.surface.reset(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, width * 4));
    if (cairo_surface_status(canvas.surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return canvas;
}

// The canvas's straight RGBA as the pane's image. A pane's canvas has a million
// pixels or more, and going through them is bound by memory: the rows are shared
// among a few threads.
Image finish_canvas(PaneCanvas canvas)
{
    cairo_surface_flush(canvas.surface.get());
    canvas.surface.reset();
    tracer::RgbaRaster& out = canvas.raster;
    const std::size_t w = out.width, h = out.height;
    const auto convert = [&](std::size_t y) {
        std::uint8_t* row = out.data.data() + y * w * 4;
        const auto one = [&](std::size_t x) {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * x, 4);
            const unsigned a = p >> 24;
            unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (a != 0 && a != 255) {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            row[4 * x] = std::uint8_t(r);
            row[4 * x + 1] = std::uint8_t(g);
            row[4 * x + 2] = std::uint8_t(b);
            row[4 * x + 3] = std::uint8_t(a);
        };
        std::size_t x = 0;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little) {
            // Four at a time where all four are clear or opaque: their bytes only
            // change places, red and blue swapped.
            const __m128i alpha = _mm_set1_epi32(int(0xff000000u)), alpha_green = _mm_set1_epi32(int(0xff00ff00u));
            const __m128i low = _mm_set1_epi32(0xff), third = _mm_set1_epi32(0xff0000);
            for (; x + 4 <= w; x += 4) {
                auto* at = reinterpret_cast<__m128i*>(row + 4 * x);
                const __m128i p = _mm_loadu_si128(at);
                const __m128i a = _mm_and_si128(p, alpha);
                const __m128i plain = _mm_or_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), _mm_cmpeq_epi32(a, alpha));
                if (_mm_movemask_epi8(plain) != 0xffff) {
                    for (std::size_t k = x; k < x + 4; ++k)
                        one(k);
                    continue;
                }
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(p, alpha_green),
                                                  _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                               _mm_and_si128(_mm_slli_epi32(p, 16), third))));
            }
        }
#endif
        for (; x < w; ++x)
            one(x);
    };
    // Four parts of a large canvas, each on a thread of its own; a small one at once.
    const std::size_t parts = w * h >= (std::size_t(1) << 18) ? 4 : 1;
    const std::size_t rows = (h + parts - 1) / parts;
    tracer::parallel_for(parts, [&](std::size_t i) {
        for (std::size_t y = i * rows, end = std::min(h, y + rows); y < end; ++y)
            convert(y);
    });
    return Image::from(std::move(out));
}

// A cairo surface holding the pixmap's premultiplied pixels.
Surface pixmap_surface(const Pixmap& pixmap)
{
    if (pixmap.width == 0 || pixmap.height == 0 || pixmap.width > std::uint32_t(std::numeric_limits<int>::max() / 4)
        || pixmap.height > std::uint32_t(std::numeric_limits<int>::max()))
        return nullptr;
    Surface s = new_surface(int(pixmap.width), int(pixmap.height));
    if (!s)
        return nullptr;
    const int stride = cairo_image_surface_get_stride(s.get());
    unsigned char* base = cairo_image_surface_get_data(s.get());
    for (std::uint32_t y = 0; y < pixmap.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(base + std::size_t(y) * std::size_t(stride));
        const std::uint8_t* src = pixmap.data.data() + std::size_t(y) * pixmap.width * 4;
        for (std::uint32_t x = 0; x < pixmap.width; ++x)
            row[x] = (std::uint32_t(src[4 * x + 3]) << 24) | (std::uint32_t(src[4 * x]) << 16)
                     | (std::uint32_t(src[4 * x + 1]) << 8) | std::uint32_t(src[4 * x + 2]);
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// Sampling filter of a raster drawn `factor` screen pixels per source pixel: crisp
// pixels once one source pixel covers two screen pixels.
cairo_filter_t raster_filter(double factor) { return factor >= 2 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BEST; }

bool finite_rect(double x, double y, double w, double h)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h);
}

void draw_overlay(cairo_t* cr, const PreviewDrawing* overlay, const PreviewFit& fit)
{
    if (overlay)
        overlay->render(cr, fit.scale, fit.scale, fit.x0, fit.y0);
}

} // namespace

SvgTree::~SvgTree()
{
    if (handle_)
        tracer::svg::loaded().g_object_unref(static_cast<RsvgHandle*>(handle_));
}

void SvgTree::render(cairo_t* cr, double sx, double sy, double tx, double ty) const
{
    cairo_save(cr);
    cairo_translate(cr, tx, ty);
    cairo_scale(cr, sx, sy);
    const RsvgRectangle viewport{0, 0, width_, height_};
    GError* error = nullptr;
    const tracer::svg::Library& rsvg = tracer::svg::loaded();
    const std::lock_guard lock(render_mutex_);
    rsvg.rsvg_handle_render_document(static_cast<RsvgHandle*>(handle_), cr, &viewport, &error);
    if (error)
        rsvg.g_error_free(error);
    cairo_restore(cr);
}

tracer::Result<std::shared_ptr<const SvgTree>> parse_svg(std::string_view text)
{
    const auto library = tracer::svg::load();
    if (!library)
        return tracer::fail(library.error());
    const tracer::svg::Library& rsvg = **library;
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (!handle) {
        std::string message = error && error->message ? error->message : "SVG data parsing failed";
        if (error)
            rsvg.g_error_free(error);
        return tracer::fail(std::move(message));
    }
    std::shared_ptr<SvgTree> tree(new SvgTree());
    tree->handle_ = handle;
    double w = 0, h = 0;
    if (!rsvg.rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg.rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        if (!has_viewbox)
            return tracer::fail("SVG has an invalid size");
        w = viewbox.width;
        h = viewbox.height;
    }
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return tracer::fail("SVG has an invalid size");
    tree->width_ = w;
    tree->height_ = h;
    return std::shared_ptr<const SvgTree>(std::move(tree));
}

namespace {

class SvgParsedWhenDrawn final : public PreviewDrawing {
public:
    SvgParsedWhenDrawn(std::shared_ptr<const TextWhenRead> text, double width, double height)
        : text_(std::move(text)), width_(width), height_(height)
    {
    }
    double width() const override { return width_; }
    double height() const override { return height_; }
    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const override
    {
        std::call_once(parsed_, [this] {
            if (auto tree = parse_svg(text_->text()))
                tree_ = *tree;
            text_.reset();
        });
        if (tree_)
            tree_->render(cr, sx, sy, tx, ty);
    }

private:
    mutable std::shared_ptr<const TextWhenRead> text_;
    double width_ = 0;
    double height_ = 0;
    mutable std::once_flag parsed_;
    mutable std::shared_ptr<const SvgTree> tree_;
};

} // namespace

const std::string& TextWhenRead::text() const
{
    std::call_once(written_, [this] {
        text_ = write_();
        write_ = {};
    });
    return text_;
}

std::shared_ptr<const PreviewDrawing> svg_parsed_when_drawn(std::shared_ptr<const TextWhenRead> text, double width,
                                                            double height)
{
    return std::make_shared<const SvgParsedWhenDrawn>(std::move(text), width, height);
}

std::shared_ptr<const PreviewDrawing> svg_parsed_when_drawn(std::string text, double width, double height)
{
    return svg_parsed_when_drawn(
        std::make_shared<const TextWhenRead>([text = std::move(text)]() mutable { return std::move(text); }), width,
        height);
}

std::optional<PreviewFit> fit_preview(const PreviewView& view, double cw, double ch)
{
    const double fw = std::floor(view.width), fh = std::floor(view.height);
    if (!(fw >= 1 && fw <= pane_limit && fh >= 1 && fh <= pane_limit))
        return std::nullopt;
    PreviewFit fit;
    fit.canvas_width = int(fw);
    fit.canvas_height = int(fh);
    const double avail_w = std::max(view.width - 72 * view.scale, 16.0);
    const double avail_h = std::max(view.height - 72 * view.scale, 16.0);
    double f = avail_w / cw;
    const double fv = avail_h / ch;
    if (!std::isnan(fv))
        f = std::min(f, fv);
    fit.scale = f * view.zoom;
    fit.drawn_width = cw * fit.scale;
    fit.drawn_height = ch * fit.scale;
    fit.x0 = view.width / 2 + view.pan_x - fit.drawn_width / 2;
    fit.y0 = view.height / 2 + view.pan_y - fit.drawn_height / 2;
    return fit;
}

void draw_backdrop(cairo_t* cr, int canvas_width, int canvas_height, double m, int backdrop, double x, double y,
                   double dw, double dh)
{
    const double left = std::max(x, 0.0), top = std::max(y, 0.0);
    const double right = std::min(x + dw, double(canvas_width)), bottom = std::min(y + dh, double(canvas_height));
    if (!finite_rect(left, top, right, bottom) || !(right > left) || !(bottom > top))
        return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr, left - 1, top - 1, right - left + 2, bottom - top + 2);
    cairo_set_source_rgba(cr, 1, 1, 1, 20.0 / 255.0);
    cairo_fill(cr);

    cairo_rectangle(cr, left, top, right - left, bottom - top);
    if (backdrop == 1 || backdrop == 2) {
        const double v = backdrop == 1 ? 1.0 : 0.0;
        cairo_set_source_rgb(cr, v, v, v);
        cairo_fill(cr);
    } else {
        const int q = std::max(4, int(std::lround(8 * m)));
        Surface tile = new_surface(2 * q, 2 * q);
        if (tile) {
            Context t(cairo_create(tile.get()));
            cairo_set_source_rgb(t.get(), 236 / 255.0, 237 / 255.0, 240 / 255.0);
            cairo_paint(t.get());
            cairo_set_source_rgb(t.get(), 198 / 255.0, 201 / 255.0, 208 / 255.0);
            cairo_rectangle(t.get(), 0, 0, q, q);
            cairo_rectangle(t.get(), q, q, q, q);
            cairo_fill(t.get());
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile.get());
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
            cairo_matrix_t matrix;
            cairo_matrix_init_translate(&matrix, -std::round(x), -std::round(y));
            cairo_pattern_set_matrix(pattern, &matrix);
            cairo_set_source(cr, pattern);
            cairo_fill(cr);
            cairo_pattern_destroy(pattern);
        } else {
            // Without the pattern, its light squares: the page is always covered.
            cairo_set_source_rgb(cr, 236 / 255.0, 237 / 255.0, 240 / 255.0);
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);
}

namespace {

// A pane's canvas with its backdrop drawn; every pixel of the page that the
// backdrop covers whole is painted opaque by it, so only the rest is cleared
// first. Those on the page's border keep a pixel's margin: they are blended.
std::optional<PaneCanvas> backdrop_canvas(const PreviewFit& fit, const PreviewView& view)
{
    const double left = std::max(fit.x0, 0.0), top = std::max(fit.y0, 0.0);
    const double right = std::min(fit.x0 + fit.drawn_width, double(fit.canvas_width));
    const double bottom = std::min(fit.y0 + fit.drawn_height, double(fit.canvas_height));
    OpaqueRect opaque;
    if (finite_rect(left, top, right, bottom) && right - left > 2 && bottom - top > 2)
        opaque = {int(std::ceil(left)) + 1, int(std::ceil(top)) + 1, int(std::floor(right)) - 1,
                  int(std::floor(bottom)) - 1};
    auto canvas = new_canvas(fit.canvas_width, fit.canvas_height, opaque);
    if (!canvas)
        return std::nullopt;
    Context cr(cairo_create(canvas->surface.get()));
    draw_backdrop(cr.get(), fit.canvas_width, fit.canvas_height, view.scale, view.backdrop, fit.x0, fit.y0,
                  fit.drawn_width, fit.drawn_height);
    return canvas;
}

// The visible page: the page rectangle clipped to the canvas; none when it is empty
// or not finite.
struct VisiblePage {
    double left, top, right, bottom;
};

std::optional<VisiblePage> visible_page(const PreviewFit& fit)
{
    const VisiblePage v{std::max(fit.x0, 0.0), std::max(fit.y0, 0.0),
                        std::min(fit.x0 + fit.drawn_width, double(fit.canvas_width)),
                        std::min(fit.y0 + fit.drawn_height, double(fit.canvas_height))};
    if (!finite_rect(v.left, v.top, v.right, v.bottom) || !(v.right > v.left) || !(v.bottom > v.top))
        return std::nullopt;
    return v;
}

// A piece of the page's drawing with the canvas pixel its top-left pixel lands on.
struct Placed {
    cairo_surface_t* pixels = nullptr;
    double x = 0, y = 0;
};

// The tree pane's image: the backdrop, then the pieces of the page's drawing shown
// only inside the page, then the overlay.
Image compose_pieces(const PreviewFit& fit, const PreviewView& view, std::span<const Placed> pieces,
                     const PreviewDrawing* overlay)
{
    auto canvas = backdrop_canvas(fit, view);
    if (!canvas)
        return {};
    Context cr(cairo_create(canvas->surface.get()));
    // Only the page is shown: what the design draws outside it stays hidden.
    const auto page = visible_page(fit);
    if (!pieces.empty() && page) {
        // Each piece fills its own part of the page: pieces meet on whole pixels,
        // so only the page's own border is antialiased, and no piece pays for a
        // clip of the whole page.
        for (const Placed& piece : pieces) {
            const double l = std::max(page->left, piece.x), t = std::max(page->top, piece.y);
            const double r = std::min(page->right, piece.x + cairo_image_surface_get_width(piece.pixels));
            const double b = std::min(page->bottom, piece.y + cairo_image_surface_get_height(piece.pixels));
            if (!(r > l) || !(b > t))
                continue;
            cairo_set_source_surface(cr.get(), piece.pixels, piece.x, piece.y);
            cairo_rectangle(cr.get(), l, t, r - l, b - t);
            cairo_fill(cr.get());
        }
    }
    draw_overlay(cr.get(), overlay, fit);
    cr.reset();
    return finish_canvas(std::move(*canvas));
}

Image compose_tree_pane(const PreviewFit& fit, const PreviewView& view, cairo_surface_t* drawing, double dx,
                        double dy, const PreviewDrawing* overlay)
{
    const Placed piece{drawing, dx, dy};
    return compose_pieces(fit, view, drawing ? std::span(&piece, 1) : std::span<const Placed>(), overlay);
}

} // namespace

// The page drawn on its own: the pixel grid of the canvas moved so that the page's
// top-left corner falls in pixel (0, 0) at the sub-pixel phase it has on the
// canvas, on a surface just large enough for the page. Its pixels depend only on
// the tree, the scale and the phase, never on the pan: the rasteriser's results
// near a surface's border (and along every row that reaches it) change with where
// that border falls, so a drawing whose border moved with the pan could not be
// reused with the same pixels.
struct PageDrawing {
    Surface pixels;
    double phase_x = 0, phase_y = 0;
    double origin_x = 0, origin_y = 0; // the canvas pixel holding the page's pixel (0, 0)
};

namespace {

constexpr double page_side_limit = 4096;

// The page's surface size at this fit; none beyond the side limit or not finite.
std::optional<std::pair<int, int>> page_extent(const PreviewFit& fit, double phase_x, double phase_y)
{
    const double w = std::ceil(phase_x + fit.drawn_width), h = std::ceil(phase_y + fit.drawn_height);
    if (!(w >= 1 && w <= page_side_limit && h >= 1 && h <= page_side_limit))
        return std::nullopt;
    return std::pair(int(w), int(h));
}

std::optional<PageDrawing> draw_page(const PreviewDrawing& tree, const PreviewFit& fit)
{
    if (!std::isfinite(fit.x0) || !std::isfinite(fit.y0))
        return std::nullopt;
    PageDrawing page;
    page.origin_x = std::floor(fit.x0);
    page.origin_y = std::floor(fit.y0);
    page.phase_x = fit.x0 - page.origin_x;
    page.phase_y = fit.y0 - page.origin_y;
    const auto extent = page_extent(fit, page.phase_x, page.phase_y);
    if (!extent)
        return std::nullopt;
    page.pixels = new_surface(extent->first, extent->second);
    if (!page.pixels)
        return std::nullopt;
    Context d(cairo_create(page.pixels.get()));
    tree.render(d.get(), fit.scale, fit.scale, page.phase_x, page.phase_y);
    return page;
}

// A page too large to draw on its own: the tree drawn straight into a pane-sized
// surface.
Image render_tree_direct(const PreviewDrawing& tree, const PreviewDrawing* overlay, const PreviewView& view, const PreviewFit& fit)
{
    Surface drawing = new_surface(fit.canvas_width, fit.canvas_height);
    if (!drawing)
        return {};
    {
        Context d(cairo_create(drawing.get()));
        tree.render(d.get(), fit.scale, fit.scale, fit.x0, fit.y0);
    }
    return compose_tree_pane(fit, view, drawing.get(), 0, 0, overlay);
}

// Two phases this close are one origin reached along different sums of the view's
// numbers (a double near 16384 is off by about 4e-12); the rasteriser's grid is 1/256.
constexpr double phase_tolerance = 1e-9;

} // namespace

// The tiles of a drawing that draws its parts, at one scale and phase.
struct PaneRenderCache::Tiles {
    std::weak_ptr<const PreviewDrawing> drawing; // compared by owner, as the kept page is
    double page_w = 0, page_h = 0; // the drawing's page size
    std::optional<std::pair<double, double>> origin; // the drawing's page_origin
    double scale = 0, phase_x = 0, phase_y = 0;
    std::map<std::pair<std::int64_t, std::int64_t>, Surface> tiles; // by (column, row)
    std::map<std::pair<std::int64_t, std::int64_t>, std::uint64_t> keys; // what each tile shows, where told
    std::size_t bytes = 0;
};

namespace {

constexpr std::int64_t tile_side = 256;
constexpr std::size_t tile_bytes_limit = std::size_t(64) << 20;

std::size_t surface_bytes(cairo_surface_t* s)
{
    return std::size_t(cairo_image_surface_get_stride(s)) * std::size_t(cairo_image_surface_get_height(s));
}

// The tiles of the page that the pane shows at a fit: columns c0..c1 and rows
// r0..r1, the canvas pixel of the page's pixel (0, 0) and the page's size in pixels.
struct TileRange {
    std::int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    double origin_x = 0, origin_y = 0, page_w = 0, page_h = 0;
};

std::optional<TileRange> tile_range(const PaneRenderCache::Tiles& kept, const PreviewFit& fit)
{
    const auto page = visible_page(fit);
    if (!page)
        return std::nullopt;
    TileRange range;
    range.origin_x = std::floor(fit.x0), range.origin_y = std::floor(fit.y0);
    range.page_w = std::ceil(kept.phase_x + fit.drawn_width), range.page_h = std::ceil(kept.phase_y + fit.drawn_height);
    const double left = std::clamp(std::floor(page->left - range.origin_x), 0.0, range.page_w);
    const double right = std::clamp(std::ceil(page->right - range.origin_x), 0.0, range.page_w);
    const double top = std::clamp(std::floor(page->top - range.origin_y), 0.0, range.page_h);
    const double bottom = std::clamp(std::ceil(page->bottom - range.origin_y), 0.0, range.page_h);
    if (!(right > left) || !(bottom > top) || !(range.page_w < 9.0e15) || !(range.page_h < 9.0e15))
        return std::nullopt;
    range.c0 = std::int64_t(left) / tile_side, range.c1 = (std::int64_t(right) - 1) / tile_side;
    range.r0 = std::int64_t(top) / tile_side, range.r1 = (std::int64_t(bottom) - 1) / tile_side;
    return range;
}

} // namespace

// Tiles of the last picture that a new drawing on the same grid may keep: each
// with what it shows, shared with the picture they came from.
struct TileSnapshot {
    std::map<std::pair<std::int64_t, std::int64_t>, std::pair<Surface, std::uint64_t>> tiles;
};

namespace {

// The tiles of `last` that `next` (scale, phase and page size) could take over.
std::shared_ptr<const TileSnapshot> reusable_tiles(const PaneRenderCache::Tiles* last, double page_w, double page_h,
                                                   double scale, double phase_x, double phase_y)
{
    if (!last || last->keys.empty() || last->page_w != page_w || last->page_h != page_h || last->scale != scale
        || std::fabs(last->phase_x - phase_x) > phase_tolerance || std::fabs(last->phase_y - phase_y) > phase_tolerance)
        return nullptr;
    auto snapshot = std::make_shared<TileSnapshot>();
    for (const auto& [at, key] : last->keys)
        if (auto it = last->tiles.find(at); it != last->tiles.end())
            snapshot->tiles.emplace(at, std::pair(Surface(cairo_surface_reference(it->second.get())), key));
    return snapshot;
}

// How many tiles of the view at `fit` a drawing would draw anew, taking over
// those of `last` that show what it draws there.
std::size_t tiles_to_draw(const PreviewDrawing& drawing, const PreviewFit& fit, double scale, double phase_x,
                          double phase_y, const TileSnapshot& last)
{
    PaneRenderCache::Tiles grid;
    grid.scale = scale, grid.phase_x = phase_x, grid.phase_y = phase_y;
    const auto range = tile_range(grid, fit);
    if (!range)
        return 0;
    std::size_t left = 0;
    for (auto r = range->r0; r <= range->r1; ++r)
        for (auto c = range->c0; c <= range->c1; ++c) {
            const double w = std::min(double(tile_side), range->page_w - double(c * tile_side));
            const double h = std::min(double(tile_side), range->page_h - double(r * tile_side));
            const double x = double(c * tile_side) - phase_x, y = double(r * tile_side) - phase_y;
            const auto it = last.tiles.find({c, r});
            const auto key = it == last.tiles.end() ? std::nullopt : drawing.part_key(scale, x, y, x + w, y + h);
            left += key && *key == it->second.second ? 0 : 1;
        }
    return left;
}

// The tiles of the range that `kept` lacks, drawn (side by side when there are
// several), each on a surface of its own whose pixels depend only on the drawing,
// the scale, the phase and where the tile lies on the page; a tile of `last` that
// showed what this one shows is taken over instead of drawn. Fewer tiles than
// workers are cut into bands of rows drawn side by side, where the drawing says
// that gives the same pixels. Then, past the memory limit, those out of the range
// dropped. A tile not yet started when `stop` turns true is not drawn. `left`, when
// given, is told how many tiles are to be drawn as soon as that is known. The
// number of tiles drawn.
std::uint64_t draw_missing_tiles(PaneRenderCache::Tiles& kept, const PreviewDrawing& drawing, const TileRange& range,
                                 const std::atomic<bool>* stop = nullptr, const TileSnapshot* last = nullptr,
                                 std::atomic<std::int64_t>* left = nullptr)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> missing;
    for (auto r = range.r0; r <= range.r1; ++r)
        for (auto c = range.c0; c <= range.c1; ++c)
            if (!kept.tiles.contains({c, r}))
                missing.emplace_back(c, r);
    std::vector<Surface> made(missing.size());
    std::vector<std::optional<std::uint64_t>> keys(missing.size());
    std::vector<char> taken(missing.size(), 0);
    const auto tile_rect = [&](std::size_t i) {
        const auto [c, r] = missing[i];
        const double w = std::min(double(tile_side), range.page_w - double(c * tile_side));
        const double h = std::min(double(tile_side), range.page_h - double(r * tile_side));
        const double left = double(c * tile_side) - kept.phase_x, top = double(r * tile_side) - kept.phase_y;
        return std::array<double, 4>{left, top, w, h};
    };
    // What each tile shows, and those the last picture lends.
    const auto look_up = [&](std::size_t i) {
        if (stop && stop->load())
            return;
        const auto [left, top, w, h] = tile_rect(i);
        keys[i] = drawing.part_key(kept.scale, left, top, left + w, top + h);
        if (last && keys[i])
            if (auto it = last->tiles.find(missing[i]); it != last->tiles.end() && it->second.second == *keys[i]) {
                made[i] = Surface(cairo_surface_reference(it->second.first.get()));
                taken[i] = 1;
            }
    };
    if (missing.size() > 1)
        tracer::parallel_for(missing.size(), look_up);
    else if (missing.size() == 1)
        look_up(0);
    // The rest drawn, a band of rows per job.
    struct Band {
        std::size_t tile;
        int top, rows;
    };
    std::vector<std::size_t> to_draw;
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (!taken[i] && !(stop && stop->load()))
            to_draw.push_back(i);
    if (left) {
        left->store(std::int64_t(to_draw.size()));
        left->notify_all();
    }
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Band> bands;
    for (const std::size_t i : to_draw) {
        const auto [left, top, w, h] = tile_rect(i);
        made[i] = new_surface(int(w), int(h));
        if (!made[i])
            continue;
        const int rows = int(h);
        int parts = 1;
        if (to_draw.size() < workers && drawing.draws_in_bands(kept.scale, left, top, left + w, top + h))
            parts = int(std::clamp<std::size_t>(workers / to_draw.size(), 1, 8));
        const int step = (rows + parts - 1) / parts;
        for (int y = 0; y < rows; y += step)
            bands.push_back({i, y, std::min(step, rows - y)});
    }
    const auto draw_band = [&](std::size_t b) {
        if (stop && stop->load())
            return;
        const Band& band = bands[b];
        const auto [c, r] = missing[band.tile];
        cairo_surface_t* tile = made[band.tile].get();
        const int stride = cairo_image_surface_get_stride(tile);
        // A surface over the band's rows of the tile: no copy, and the clip a
        // render skips the other rows' items by.
        Surface rows(cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(tile) + std::size_t(band.top) * std::size_t(stride), CAIRO_FORMAT_ARGB32,
            cairo_image_surface_get_width(tile), band.rows, stride));
        Context d(cairo_create(rows.get()));
        drawing.render(d.get(), kept.scale, kept.scale, kept.phase_x - double(c * tile_side),
                       kept.phase_y - double(r * tile_side) - band.top);
    };
    if (bands.size() > 1)
        tracer::parallel_for(bands.size(), draw_band);
    else if (bands.size() == 1)
        draw_band(0);
    for (const std::size_t i : to_draw)
        if (made[i])
            cairo_surface_mark_dirty(made[i].get());
    // Stopped before all its bands were drawn, a tile is not kept.
    if (stop && stop->load())
        for (const std::size_t i : to_draw)
            made[i].reset();
    std::uint64_t drawn = 0;
    for (std::size_t i = 0; i < missing.size(); ++i)
        if (made[i]) {
            kept.bytes += surface_bytes(made[i].get());
            kept.tiles.emplace(missing[i], std::move(made[i]));
            if (keys[i])
                kept.keys.emplace(missing[i], *keys[i]);
            drawn += taken[i] ? 0 : 1;
        }
    // Past the limit, what is out of view goes.
    if (kept.bytes > tile_bytes_limit)
        for (auto it = kept.tiles.begin(); it != kept.tiles.end();) {
            const auto [c, r] = it->first;
            if (c < range.c0 || c > range.c1 || r < range.r0 || r > range.r1) {
                kept.bytes -= surface_bytes(it->second.get());
                kept.keys.erase(it->first);
                it = kept.tiles.erase(it);
            } else {
                ++it;
            }
        }
    return drawn;
}

// The pane's image of a drawing that draws its parts: the tiles in view, those
// missing drawn first. `drawn` counts the tiles drawn.
Image render_tiles(PaneRenderCache::Tiles& kept, const PreviewDrawing& drawing, const PreviewDrawing* overlay,
                   const PreviewView& view, const PreviewFit& fit, std::uint64_t& drawn,
                   const TileSnapshot* last = nullptr)
{
    const auto range = tile_range(kept, fit);
    if (!range)
        return compose_pieces(fit, view, {}, overlay);
    drawn += draw_missing_tiles(kept, drawing, *range, nullptr, last);
    std::vector<Placed> pieces;
    for (auto r = range->r0; r <= range->r1; ++r)
        for (auto c = range->c0; c <= range->c1; ++c)
            if (auto it = kept.tiles.find({c, r}); it != kept.tiles.end())
                pieces.push_back({it->second.get(), range->origin_x + double(c * tile_side),
                                  range->origin_y + double(r * tile_side)});
    return compose_pieces(fit, view, pieces, overlay);
}

// A stand-in picture while the tiles of a new scale are drawn: the kept tiles of
// another scale stretched onto this fit, inside the page, with the overlay drawn
// exactly over them. (shift_x, shift_y): where the kept page's corner lies from
// this page's, in canvas pixels, when the kept tiles show a page of another place.
Image render_stretched_tiles(const PaneRenderCache::Tiles& kept, const PreviewDrawing* overlay,
                             const PreviewView& view, const PreviewFit& fit, double shift_x = 0, double shift_y = 0)
{
    auto canvas = backdrop_canvas(fit, view);
    if (!canvas)
        return {};
    Context cr(cairo_create(canvas->surface.get()));
    const double k = fit.scale / kept.scale;
    if (const auto page = visible_page(fit); page && std::isfinite(k) && k > 0) {
        // Each tile fills its own part of the page, its edges rounded to whole
        // pixels so that neighbours meet without a seam, and no clip is needed.
        for (const auto& [at, tile] : kept.tiles) {
            const double x = fit.x0 + shift_x + (double(at.first * tile_side) - kept.phase_x) * k;
            const double y = fit.y0 + shift_y + (double(at.second * tile_side) - kept.phase_y) * k;
            const double l = std::max(page->left, std::round(x)), t = std::max(page->top, std::round(y));
            const double r = std::min(page->right, std::round(x + cairo_image_surface_get_width(tile.get()) * k));
            const double b = std::min(page->bottom, std::round(y + cairo_image_surface_get_height(tile.get()) * k));
            if (!(r > l) || !(b > t))
                continue;
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile.get());
            cairo_matrix_t m;
            cairo_matrix_init_scale(&m, 1 / k, 1 / k);
            cairo_matrix_translate(&m, -x, -y);
            cairo_pattern_set_matrix(pattern, &m);
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            cairo_set_source(cr.get(), pattern);
            cairo_rectangle(cr.get(), l, t, r - l, b - t);
            cairo_fill(cr.get());
            cairo_pattern_destroy(pattern);
        }
    }
    draw_overlay(cr.get(), overlay, fit);
    cr.reset();
    return finish_canvas(std::move(*canvas));
}

} // namespace

Image render_tree_preview(const PreviewDrawing& tree, const PreviewDrawing* overlay, const PreviewView& view)
{
    const auto fit = fit_preview(view, tree.width(), tree.height());
    if (!fit)
        return {};
    if (tree.draws_parts()) {
        PaneRenderCache::Tiles tiles;
        tiles.scale = fit->scale;
        tiles.phase_x = fit->x0 - std::floor(fit->x0);
        tiles.phase_y = fit->y0 - std::floor(fit->y0);
        std::uint64_t drawn = 0;
        return render_tiles(tiles, tree, overlay, view, *fit, drawn);
    }
    if (!visible_page(*fit))
        return compose_tree_pane(*fit, view, nullptr, 0, 0, overlay);
    if (auto page = draw_page(tree, *fit))
        return compose_tree_pane(*fit, view, page->pixels.get(), page->origin_x, page->origin_y, overlay);
    return render_tree_direct(tree, overlay, view, *fit);
}

// Tiles of a new scale or phase drawn on a thread of their own while the pane
// shows the kept ones stretched.
struct PaneRenderCache::Behind {
    std::shared_ptr<const PreviewDrawing> drawing;
    double scale = 0, phase_x = 0, phase_y = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::unique_ptr<Tiles> tiles; // written by the thread, read once done
    std::shared_ptr<const TileSnapshot> last; // what the last picture may lend it
    std::uint64_t drawn = 0; // tiles drawn, not taken over
    PreviewFit fit; // the view it draws for
    std::atomic<std::int64_t> left{-1}; // tiles it draws, not takes over; known once they are looked up
    tracer::HelperTask task; // the drawing, on a long-lived helper

    ~Behind()
    {
        stop = true;
        task.wait_quietly();
    }
};

struct PaneRenderCache::Kept {
    std::weak_ptr<const PreviewDrawing> tree; // compared by owner: never confused with a later tree
    double scale = 0;
    PageDrawing page;
};

PaneRenderCache::PaneRenderCache() = default;
PaneRenderCache::~PaneRenderCache() = default;

void PaneRenderCache::clear()
{
    kept_.reset();
    tiles_.reset();
    behind_.clear();
}

void PaneRenderCache::draw_behind(bool on)
{
    progressive_ = on;
    if (!on)
        behind_.clear();
}

bool PaneRenderCache::take_tiles_ready() { return ready_->exchange(false); }

namespace {

bool same_owner(const std::weak_ptr<const PreviewDrawing>& a, const std::shared_ptr<const PreviewDrawing>& b)
{
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

bool same_fit(const PreviewFit& a, const PreviewFit& b)
{
    return a.canvas_width == b.canvas_width && a.canvas_height == b.canvas_height && a.scale == b.scale
           && a.x0 == b.x0 && a.y0 == b.y0 && a.drawn_width == b.drawn_width && a.drawn_height == b.drawn_height;
}

bool same_grid(double scale, double phase_x, double phase_y, double s, double px, double py)
{
    return scale == s && std::fabs(phase_x - px) <= phase_tolerance && std::fabs(phase_y - py) <= phase_tolerance;
}

} // namespace

std::size_t PaneRenderCache::bytes() const
{
    if (tiles_)
        return tiles_->bytes;
    if (!kept_ || !kept_->page.pixels)
        return 0;
    cairo_surface_t* s = kept_->page.pixels.get();
    return std::size_t(cairo_image_surface_get_stride(s)) * std::size_t(cairo_image_surface_get_height(s));
}

void PaneRenderCache::start_behind(const std::shared_ptr<const PreviewDrawing>& tree, const PreviewFit& fit,
                                   double phase_x, double phase_y, std::shared_ptr<const TileSnapshot> shown)
{
    for (auto& b : behind_)
        b->stop = true;
    auto job = std::make_unique<Behind>();
    job->drawing = tree;
    job->scale = fit.scale;
    job->phase_x = phase_x;
    job->phase_y = phase_y;
    job->last = std::move(shown);
    job->fit = fit;
    // On a long-lived helper: making a thread here, on the window's thread, waited
    // for the memory-map lock while a trace faulted its pages in.
    job->task = tracer::HelperTask([b = job.get(), fit = fit, ready = ready_] {
        auto tiles = std::make_unique<Tiles>();
        tiles->drawing = b->drawing;
        tiles->page_w = b->drawing->width();
        tiles->page_h = b->drawing->height();
        tiles->origin = b->drawing->page_origin();
        tiles->scale = b->scale;
        tiles->phase_x = b->phase_x;
        tiles->phase_y = b->phase_y;
        try {
            if (const auto range = tile_range(*tiles, fit))
                b->drawn = draw_missing_tiles(*tiles, *b->drawing, *range, &b->stop, b->last.get(), &b->left);
        } catch (...) {
            tiles.reset();
        }
        // Never left unknown: a render may be waiting for it.
        std::int64_t unknown = -1;
        b->left.compare_exchange_strong(unknown, std::numeric_limits<std::int64_t>::max());
        b->left.notify_all();
        if (!b->stop)
            b->tiles = std::move(tiles);
        b->done = true;
        if (!b->stop)
            *ready = true;
    });
    behind_.push_back(std::move(job));
}

void PaneRenderCache::draw_ahead(const std::shared_ptr<const PreviewDrawing>& tree)
{
    if (!progressive_ || !tree || !tree->draws_parts() || !last_view_ || !tiles_ || same_owner(tiles_->drawing, tree))
        return;
    const auto fit = fit_preview(*last_view_, tree->width(), tree->height());
    if (!fit || !visible_page(*fit))
        return;
    const double phase_x = fit->x0 - std::floor(fit->x0), phase_y = fit->y0 - std::floor(fit->y0);
    if (auto shown = reusable_tiles(tiles_.get(), tree->width(), tree->height(), fit->scale, phase_x, phase_y))
        start_behind(tree, *fit, phase_x, phase_y, std::move(shown));
}

Image PaneRenderCache::render(const std::shared_ptr<const PreviewDrawing>& tree, const PreviewDrawing* overlay,
                              const PreviewView& view)
{
    if (!tree) {
        clear();
        return {};
    }
    const auto fit = fit_preview(view, tree->width(), tree->height());
    if (!fit)
        return {};
    if (tree->draws_parts()) {
        kept_.reset();
        if (!visible_page(*fit))
            return compose_tree_pane(*fit, view, nullptr, 0, 0, overlay);
        const double phase_x = fit->x0 - std::floor(fit->x0), phase_y = fit->y0 - std::floor(fit->y0);
        // Tiles finished behind take the place of the kept ones, even when the view
        // or the drawing moved on: they are the latest picture.
        last_view_ = view;
        std::erase_if(behind_, [](const std::unique_ptr<Behind>& b) { return b->stop && b->done; });
        const auto adopt_finished = [&] {
            if (behind_.empty() || !behind_.back()->done)
                return;
            std::unique_ptr<Behind> finished = std::move(behind_.back());
            behind_.pop_back();
            // Shown now: the pump need not ask for them again.
            finished->task.wait_quietly();
            ready_->store(false);
            if (finished->tiles) {
                tiles_ = std::move(finished->tiles);
                stats_.tiles += finished->drawn;
            }
        };
        adopt_finished();
        bool same = tiles_ && same_owner(tiles_->drawing, tree)
                    && same_grid(tiles_->scale, tiles_->phase_x, tiles_->phase_y, fit->scale, phase_x, phase_y);
        // A drawing replacing the shown one on the same grid keeps the tiles that
        // show what it would draw there; when at most a few are left to draw, they
        // are drawn before the render returns: no stand-in, no later repaint.
        std::shared_ptr<const TileSnapshot> shown =
            same ? nullptr : reusable_tiles(tiles_.get(), tree->width(), tree->height(), fit->scale, phase_x, phase_y);
        // A job drawing this drawing for this very view (started by draw_ahead)
        // knows how many it draws once it has looked its tiles up.
        Behind* ahead = !behind_.empty() && behind_.back()->drawing == tree
                                && same_grid(behind_.back()->scale, behind_.back()->phase_x, behind_.back()->phase_y,
                                             fit->scale, phase_x, phase_y)
                            ? behind_.back().get()
                            : nullptr;
        const auto count_left = [&]() -> std::size_t {
            if (ahead && same_fit(ahead->fit, *fit)) {
                std::int64_t n = ahead->left.load();
                for (; n < 0; n = ahead->left.load())
                    ahead->left.wait(n);
                return std::size_t(n);
            }
            return tiles_to_draw(*tree, *fit, fit->scale, phase_x, phase_y, *shown);
        };
        bool few_left = shown && progressive_ && count_left() <= 2;
        // Those few may be drawing already, started by draw_ahead: waited for.
        if (few_left && ahead) {
            behind_.back()->task.wait_quietly();
            adopt_finished();
            same = tiles_ && same_owner(tiles_->drawing, tree)
                   && same_grid(tiles_->scale, tiles_->phase_x, tiles_->phase_y, fit->scale, phase_x, phase_y);
            few_left = !same;
            if (same)
                shown.reset();
        }
        // The last picture stands in for the next one of a page of the same size:
        // the same drawing at another scale, or the drawing that replaced it; and
        // for a page of another size whose place it knows (a cut line moved out
        // grows the page), placed where its own page lies: drawing that page at
        // once held a large design's window for a frame of a few hundred ms.
        const auto origin = tree->page_origin();
        const bool placed = tiles_ && tiles_->origin && origin;
        const bool stand_in = !same && !few_left && progressive_ && tiles_ && !tiles_->tiles.empty()
                              && ((tiles_->page_w == tree->width() && tiles_->page_h == tree->height()) || placed);
        // Without such a picture (the first, or a page of another size) the
        // drawing's own stand-in is shown instead, where it has one.
        const auto quick = !same && !few_left && progressive_ && !stand_in ? tree->stand_in() : nullptr;
        // Without either, a large design's first picture would be drawn in this
        // frame (the Wizard's first one held the window up to 200 ms): its empty
        // page now, the design when its tiles land.
        const bool empty_page = !same && !few_left && progressive_ && empty_page_first_ && !stand_in && !quick
                                && tree->slow_to_draw();
        if (stand_in || quick || empty_page) {
            const Behind* last = behind_.empty() ? nullptr : behind_.back().get();
            const bool start = !last || last->drawing != tree
                               || !same_grid(last->scale, last->phase_x, last->phase_y, fit->scale, phase_x, phase_y);
            // The stand-in first, the new job after: its workers would take the
            // cores this frame needs. Jobs for older views stop at once.
            if (start)
                for (auto& b : behind_)
                    b->stop = true;
            Image image = empty_page ? compose_pieces(*fit, view, {}, overlay)
                          : quick        ? render_tree_preview(*quick, overlay, view)
                          : placed ? render_stretched_tiles(*tiles_, overlay, view, *fit,
                                                            (tiles_->origin->first - origin->first) * fit->scale,
                                                            (tiles_->origin->second - origin->second) * fit->scale)
                                   : render_stretched_tiles(*tiles_, overlay, view, *fit);
            if (start)
                start_behind(tree, *fit, phase_x, phase_y, shown);
            ++stats_.stand_ins;
            return image;
        }
        if (same) {
            ++stats_.reuses;
        } else {
            tiles_ = std::make_unique<Tiles>();
            tiles_->drawing = tree;
            tiles_->page_w = tree->width();
            tiles_->page_h = tree->height();
            tiles_->origin = origin;
            tiles_->scale = fit->scale;
            tiles_->phase_x = phase_x;
            tiles_->phase_y = phase_y;
            ++stats_.fills;
        }
        return render_tiles(*tiles_, *tree, overlay, view, *fit, stats_.tiles, shown.get());
    }
    tiles_.reset();
    if (!visible_page(*fit))
        return compose_tree_pane(*fit, view, nullptr, 0, 0, overlay); // nothing of the page shows
    const double origin_x = std::floor(fit->x0), origin_y = std::floor(fit->y0);
    const double phase_x = fit->x0 - origin_x, phase_y = fit->y0 - origin_y;
    // A live kept tree of the same owner is this tree; a dead one (or one not owned
    // at all) never is.
    const bool reuse = kept_ && !kept_->tree.expired() && !kept_->tree.owner_before(tree)
                       && !tree.owner_before(kept_->tree)
                       && kept_->scale == fit->scale && std::fabs(kept_->page.phase_x - phase_x) <= phase_tolerance
                       && std::fabs(kept_->page.phase_y - phase_y) <= phase_tolerance
                       && page_extent(*fit, phase_x, phase_y)
                              == page_extent(*fit, kept_->page.phase_x, kept_->page.phase_y);
    if (reuse) {
        ++stats_.reuses;
    } else {
        // The old pixels go first: never two pages held at once.
        clear();
        auto page = draw_page(*tree, *fit);
        if (!page) {
            ++stats_.direct;
            return render_tree_direct(*tree, overlay, view, *fit);
        }
        kept_ = std::make_unique<Kept>(Kept{tree, fit->scale, std::move(*page)});
        ++stats_.fills;
    }
    return compose_tree_pane(*fit, view, kept_->page.pixels.get(), origin_x, origin_y, overlay);
}

Image render_raster_preview(const Pixmap& pixmap, double sw, double sh, const PreviewDrawing* overlay,
                            const PreviewView& view)
{
    const auto fit = fit_preview(view, sw, sh);
    if (!fit)
        return {};
    auto canvas = backdrop_canvas(*fit, view);
    if (!canvas)
        return {};
    Context cr(cairo_create(canvas->surface.get()));
    if (Surface image = pixmap_surface(pixmap)) {
        const double fx = fit->scale * sw / pixmap.width;
        const double fy = fit->scale * sh / pixmap.height;
        if (std::isfinite(fx) && std::isfinite(fy) && fx > 0 && fy > 0) {
            cairo_save(cr.get());
            cairo_translate(cr.get(), fit->x0, fit->y0);
            cairo_scale(cr.get(), fx, fy);
            cairo_set_source_surface(cr.get(), image.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr.get()), raster_filter(fx));
            cairo_rectangle(cr.get(), 0, 0, pixmap.width, pixmap.height);
            cairo_fill(cr.get());
            cairo_restore(cr.get());
        }
    }
    draw_overlay(cr.get(), overlay, *fit);
    cr.reset();
    return finish_canvas(std::move(*canvas));
}

namespace {

class PixmapDrawing final : public PreviewDrawing {
public:
    PixmapDrawing(Surface pixels, double width, double height)
        : pixels_(std::move(pixels)), width_(width), height_(height)
    {
        std::call_once(made_, [] {});
    }
    // The surface is made from `source` at the first render, which with the pane's
    // draw_behind runs on a worker: converting a 4096-pixel preview held a frame up.
    PixmapDrawing(std::shared_ptr<const Pixmap> source, double width, double height)
        : source_(std::move(source)), width_(width), height_(height)
    {
    }
    double width() const override { return width_; }
    double height() const override { return height_; }
    bool draws_parts() const override { return true; }

    void render(cairo_t* cr, double sx, double sy, double tx, double ty) const override
    {
        // Renders run on several threads at once: the first makes the surface, the
        // others wait for it.
        std::call_once(made_, [this] {
            pixels_ = pixmap_surface(*source_);
            source_.reset();
        });
        cairo_surface_t* kept = pixels_.get();
        if (!kept)
            return;
        const int w = cairo_image_surface_get_width(kept), h = cairo_image_surface_get_height(kept);
        const double fx = sx * width_ / w, fy = sy * height_ / h;
        if (!std::isfinite(fx) || !std::isfinite(fy) || !(fx > 0) || !(fy > 0))
            return;
        // A surface of this render's own over the kept pixels: the renderer sets
        // sampling state on its source, which threads must not share.
        Surface own(cairo_image_surface_create_for_data(cairo_image_surface_get_data(kept), CAIRO_FORMAT_ARGB32, w, h,
                                                        cairo_image_surface_get_stride(kept)));
        cairo_save(cr);
        cairo_translate(cr, tx, ty);
        cairo_scale(cr, fx, fy);
        cairo_set_source_surface(cr, own.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), raster_filter(fx));
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    std::shared_ptr<const PreviewDrawing> stand_in() const override { return stand_in_; }
    void set_stand_in(std::shared_ptr<const PreviewDrawing> small) { stand_in_ = std::move(small); }

private:
    mutable std::once_flag made_;
    mutable std::shared_ptr<const Pixmap> source_;
    mutable Surface pixels_;
    double width_, height_;
    std::shared_ptr<const PreviewDrawing> stand_in_;
};

constexpr std::uint32_t stand_in_side = 640;

// The pixmap reduced to fit within stand_in_side pixels a side: each pixel the mean
// of up to 4 x 4 samples spread over the area it covers (premultiplied, so edges of
// transparency average as they should); far less work than reading every pixel.
Surface reduced_surface(const Pixmap& pixmap)
{
    const double k = double(stand_in_side) / double(std::max(pixmap.width, pixmap.height));
    const int w = std::max(1, int(std::lround(pixmap.width * k))), h = std::max(1, int(std::lround(pixmap.height * k)));
    Surface s = new_surface(w, h);
    if (!s)
        return nullptr;
    const double fx = double(pixmap.width) / w, fy = double(pixmap.height) / h;
    const int n = 4;
    const int stride = cairo_image_surface_get_stride(s.get());
    unsigned char* base = cairo_image_surface_get_data(s.get());
    // Rows side by side on the helpers, each its own: it is made on the way to
    // showing an opened page.
    tracer::parallel_for(std::size_t(h), std::size_t(w) * std::size_t(h) * n * n, [&](std::size_t row_index) {
        const int y = int(row_index);
        std::array<std::size_t, n> rows;
        for (int j = 0; j < n; ++j)
            rows[std::size_t(j)] = std::min<std::size_t>(pixmap.height - 1, std::size_t((y + (j + 0.5) / n) * fy));
        auto* row = reinterpret_cast<std::uint32_t*>(base + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < w; ++x) {
            std::array<std::uint32_t, 4> sum{};
            for (int i = 0; i < n; ++i) {
                const std::size_t col = std::min<std::size_t>(pixmap.width - 1, std::size_t((x + (i + 0.5) / n) * fx));
                for (const std::size_t r : rows) {
                    const std::uint8_t* p = pixmap.data.data() + (r * pixmap.width + col) * 4;
                    for (std::size_t c = 0; c < 4; ++c)
                        sum[c] += p[c];
                }
            }
            const auto mean = [&](std::size_t c) { return (sum[c] + n * n / 2) / (n * n); };
            row[x] = (mean(3) << 24) | (mean(0) << 16) | (mean(1) << 8) | mean(2);
        }
    });
    cairo_surface_mark_dirty(s.get());
    return s;
}

} // namespace

namespace {

// `shared()` gives the pixmap to keep for a large one's first render.
template <class Shared>
std::shared_ptr<const PreviewDrawing> pixmap_drawing(const Pixmap& pixmap, double width, double height,
                                                     const Shared& shared)
{
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return nullptr;
    if (std::max(pixmap.width, pixmap.height) <= stand_in_side) {
        Surface pixels = pixmap_surface(pixmap);
        if (!pixels)
            return nullptr;
        return std::make_shared<const PixmapDrawing>(std::move(pixels), width, height);
    }
    // A large one is converted when first drawn, behind its stand-in.
    Surface small = pixmap.width <= std::uint32_t(std::numeric_limits<int>::max() / 4)
                            && pixmap.height <= std::uint32_t(std::numeric_limits<int>::max())
                            && pixmap.data.size() >= std::size_t(pixmap.width) * pixmap.height * 4
                        ? reduced_surface(pixmap)
                        : nullptr;
    if (!small)
        return nullptr;
    auto drawing = std::make_shared<PixmapDrawing>(shared(), width, height);
    drawing->set_stand_in(std::make_shared<const PixmapDrawing>(std::move(small), width, height));
    return drawing;
}

} // namespace

std::shared_ptr<const PreviewDrawing> make_pixmap_drawing(const Pixmap& pixmap, double width, double height)
{
    return pixmap_drawing(pixmap, width, height, [&] { return std::make_shared<const Pixmap>(pixmap); });
}

std::shared_ptr<const PreviewDrawing> make_pixmap_drawing(std::shared_ptr<const Pixmap> pixmap, double width,
                                                          double height)
{
    if (!pixmap)
        return nullptr;
    return pixmap_drawing(*pixmap, width, height, [&] { return pixmap; });
}

namespace {

// A stop is asked before each band, and a band can't be left midway: one
// stroke of a line of many thousand segments kept a band of 256 rows busy for
// seconds. Narrower bands answer sooner and share the work out more evenly.
constexpr std::uint32_t preview_band = 64;

// The rows of a band of a picture reduced from a pixmap. In bands side by side:
// reducing a 4096-pixel preview on one thread took half a second, on the way to
// showing an opened page. Every row costs alike here, so the rows are shared out
// in one band for each thread: 64 rows a band left a 360-row thumbnail on 6
// threads. Where the bands start moves a pixel of the reduction by a rounding.
std::uint32_t reduction_band(std::uint32_t height)
{
    const std::uint32_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    return std::max<std::uint32_t>(16, (height + threads - 1) / threads);
}

// render_tree_pixmap_in_bands with bands of `band` rows.
std::optional<Pixmap> render_in_bands(const PreviewDrawing& tree, double scale, std::uint32_t width,
                                      std::uint32_t height, const tracer::StopProbe& stopped, std::uint32_t band);

} // namespace

std::optional<Pixmap> render_pixmap_drawing(Pixmap& pixmap, double width, double height, double scale,
                                            std::uint32_t canvas_width, std::uint32_t canvas_height)
{
    const auto copied = [&]() -> std::optional<Pixmap> {
        const auto drawing = make_pixmap_drawing(pixmap, width, height);
        return drawing ? render_tree_pixmap(*drawing, scale, canvas_width, canvas_height) : std::nullopt;
    };
    if constexpr (std::endian::native != std::endian::little)
        return copied();
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) || pixmap.width == 0
        || pixmap.height == 0 || pixmap.width > std::uint32_t(std::numeric_limits<int>::max() / 4)
        || pixmap.height > std::uint32_t(std::numeric_limits<int>::max())
        || pixmap.data.size() < std::size_t(pixmap.width) * pixmap.height * 4)
        return copied();
    // Straight RGBA bytes and the renderer's native-endian words differ only in
    // where red and blue sit: swapping them twice gives the bytes back. In runs
    // of rows on the helpers: one pass over a 4096-pixel preview on one thread
    // took tens of ms, twice on the way to showing an opened page.
    const auto swap_red_blue = [&] {
        constexpr std::size_t rows = 64;
        const std::size_t row_bytes = std::size_t(pixmap.width) * 4;
        tracer::parallel_for((pixmap.height + rows - 1) / rows, std::size_t(pixmap.width) * pixmap.height,
                             [&](std::size_t i) {
                                 std::uint8_t* p = pixmap.data.data() + i * rows * row_bytes;
                                 std::uint8_t* const end =
                                     pixmap.data.data() + std::min<std::size_t>((i + 1) * rows, pixmap.height) * row_bytes;
                                 for (; p != end; p += 4)
                                     std::swap(p[0], p[2]);
                             });
    };
    swap_red_blue();
    struct PutBack {
        const decltype(swap_red_blue)& swap;
        ~PutBack() { swap(); }
    } put_back{swap_red_blue};
    Surface pixels(cairo_image_surface_create_for_data(pixmap.data.data(), CAIRO_FORMAT_ARGB32, int(pixmap.width),
                                                       int(pixmap.height), int(pixmap.width * 4)));
    if (cairo_surface_status(pixels.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    const PixmapDrawing drawing(std::move(pixels), width, height);
    return render_in_bands(drawing, scale, canvas_width, canvas_height, {}, reduction_band(canvas_height));
}

std::optional<Pixmap> premultiply_rgba(const tracer::RgbaRaster& image)
{
    if (image.width == 0 || image.height == 0 || image.width > 536870911u)
        return std::nullopt;
    Pixmap out;
    out.width = image.width;
    out.height = image.height;
    out.data.assign(image.data.begin(), image.data.end());
    for (std::size_t i = 0; i + 3 < out.data.size(); i += 4) {
        const unsigned a = out.data[i + 3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c) {
            const unsigned ca = unsigned(out.data[i + c]) * a;
            out.data[i + c] = std::uint8_t((ca + ((ca + 128) >> 8) + 128) >> 8);
        }
    }
    return out;
}

namespace {

bool canvas_fits(std::uint32_t width, std::uint32_t height)
{
    return width != 0 && height != 0 && width <= std::uint32_t(std::numeric_limits<int>::max())
           && height <= std::uint32_t(std::numeric_limits<int>::max());
}

// A native-endian premultiplied word of the renderer as RGBA bytes at `to`.
inline void put_straight(std::uint32_t word, std::uint8_t* to)
{
    to[0] = std::uint8_t(word >> 16);
    to[1] = std::uint8_t(word >> 8);
    to[2] = std::uint8_t(word);
    to[3] = std::uint8_t(word >> 24);
}

// Rows y0 .. y0 + rows of the tree's render into the same rows of `out`
// (width x height, straight RGBA order of premultiplied pixels); false when the
// band's canvas cannot be made.
bool render_rows(const PreviewDrawing& tree, double scale, Pixmap& out, std::uint32_t y0, std::uint32_t rows)
{
    Surface canvas = new_surface(int(out.width), int(rows));
    if (!canvas)
        return false;
    {
        Context cr(cairo_create(canvas.get()));
        tree.render(cr.get(), scale, scale, 0, -double(y0));
    }
    cairo_surface_flush(canvas.get());
    const int stride = cairo_image_surface_get_stride(canvas.get());
    const unsigned char* base = cairo_image_surface_get_data(canvas.get());
    for (std::uint32_t y = 0; y < rows; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(base + std::size_t(y) * std::size_t(stride));
        std::uint8_t* dst = out.data.data() + std::size_t(y0 + y) * out.width * 4;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            put_straight(row[x], dst + 4 * x);
        }
    }
    return true;
}

Pixmap blank_pixmap(std::uint32_t width, std::uint32_t height)
{
    Pixmap out;
    out.width = width;
    out.height = height;
    out.data.resize(std::size_t(width) * height * 4);
    return out;
}

} // namespace

std::optional<Pixmap> render_tree_pixmap(const PreviewDrawing& tree, double scale, std::uint32_t width, std::uint32_t height)
{
    if (!canvas_fits(width, height))
        return std::nullopt;
    Pixmap out = blank_pixmap(width, height);
    if (!render_rows(tree, scale, out, 0, height))
        return std::nullopt;
    return out;
}

std::optional<Pixmap> render_tree_pixmap_in_bands(const PreviewDrawing& tree, double scale, std::uint32_t width,
                                                  std::uint32_t height, const tracer::StopProbe& stopped)
{
    return render_in_bands(tree, scale, width, height, stopped, preview_band);
}

namespace {

std::optional<Pixmap> render_in_bands(const PreviewDrawing& tree, double scale, std::uint32_t width,
                                      std::uint32_t height, const tracer::StopProbe& stopped, std::uint32_t band)
{
    if (stopped && stopped())
        return std::nullopt;
    if (!tree.draws_parts() || height <= band || tree.draws_runs_whole())
        return render_tree_pixmap(tree, scale, width, height);
    if (!canvas_fits(width, height))
        return std::nullopt;
    Pixmap out = blank_pixmap(width, height);
    std::atomic<bool> made{true};
    tracer::parallel_for((height + band - 1) / band, [&](std::size_t i) {
        const std::uint32_t y0 = std::uint32_t(i) * band;
        if (!made.load(std::memory_order_relaxed))
            return;
        if ((stopped && stopped()) || !render_rows(tree, scale, out, y0, std::min(band, height - y0)))
            made = false;
    });
    if (!made)
        return std::nullopt;
    return out;
}

// Rows [y0, y0 + rows) of `pixels` (native-endian premultiplied words) as
// straight RGBA bytes, in place.
void straighten_rows(Pixmap& pixels, std::uint32_t y0, std::uint32_t rows)
{
    std::uint8_t* p = pixels.data.data() + std::size_t(y0) * pixels.width * 4;
    std::uint8_t* const end = p + std::size_t(rows) * pixels.width * 4;
    for (; p != end; p += 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        put_straight(word, p);
    }
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> reduction_reads(double factor, std::uint32_t top, std::uint32_t bottom,
                                                        std::uint32_t source_height)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return {0, source_height};
    // The reducing filter reads about two source pixels on either side of an output
    // pixel's own, as many as 2 / factor when reducing; twice that, and some, is taken.
    const double reach = 4 / std::min(factor, 1.0) + 4;
    const auto row = [&](double v) { return std::uint32_t(std::clamp(v, 0.0, double(source_height))); };
    return {row(std::floor(top / factor - reach)), row(std::ceil(bottom / factor + reach))};
}

std::optional<PreviewWithThumbnail> render_preview_and_thumbnail(const PreviewDrawing& tree, double scale,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 double thumb_scale, std::uint32_t thumb_width,
                                                                 std::uint32_t thumb_height,
                                                                 const tracer::StopProbe& stopped)
{
    const auto one_after_the_other = [&]() -> std::optional<PreviewWithThumbnail> {
        auto preview = render_tree_pixmap_in_bands(tree, scale, width, height, stopped);
        if (!preview)
            return std::nullopt;
        auto thumb = render_pixmap_drawing(*preview, preview->width / scale, preview->height / scale, thumb_scale,
                                           thumb_width, thumb_height);
        if (!thumb)
            return std::nullopt;
        return PreviewWithThumbnail{std::move(*preview), std::move(*thumb)};
    };
    // Where render_pixmap_drawing would not reduce the pixels where they are, in
    // bands of reduction_band rows, or the page is not drawn in bands, the two
    // are made one after the other.
    if constexpr (std::endian::native != std::endian::little)
        return one_after_the_other();
    if (stopped && stopped())
        return std::nullopt;
    const double page_width = width / scale, page_height = height / scale;
    if (!tree.draws_parts() || tree.draws_runs_whole() || height <= preview_band || !canvas_fits(width, height)
        || width > std::uint32_t(std::numeric_limits<int>::max() / 4) || !canvas_fits(thumb_width, thumb_height)
        || !(page_width > 0) || !(page_height > 0) || !std::isfinite(page_width) || !std::isfinite(page_height))
        return one_after_the_other();
    PreviewWithThumbnail out{blank_pixmap(width, height), blank_pixmap(thumb_width, thumb_height)};
    const int stride = int(width) * 4;
    Surface whole(cairo_image_surface_create_for_data(out.preview.data.data(), CAIRO_FORMAT_ARGB32, int(width),
                                                      int(height), stride));
    if (cairo_surface_status(whole.get()) != CAIRO_STATUS_SUCCESS)
        return one_after_the_other();
    // The preview's pixels stay in the renderer's order until the thumbnail is done with them.
    const PixmapDrawing drawn(std::move(whole), page_width, page_height);

    const std::uint32_t bands = (height + preview_band - 1) / preview_band;
    const std::uint32_t thumb_band = reduction_band(thumb_height);
    const std::uint32_t thumb_bands = thumb_height <= thumb_band ? 1 : (thumb_height + thumb_band - 1) / thumb_band;
    const std::uint32_t thumb_rows = thumb_bands == 1 ? thumb_height : thumb_band;
    // Of each band of the thumbnail, the first and last band of the preview it reads.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads(thumb_bands);
    // Bands of the preview a band of the thumbnail waits for; bands of the
    // thumbnail yet to read a band of the preview.
    const auto unread = std::make_unique<std::atomic<std::uint32_t>[]>(thumb_bands);
    const auto readers = std::make_unique<std::atomic<std::uint32_t>[]>(bands);
    std::vector<std::uint32_t> read_by(bands, 0);
    const double factor = thumb_scale * page_height / height;
    for (std::uint32_t k = 0; k < thumb_bands; ++k) {
        const std::uint32_t top = k * thumb_rows, bottom = std::min(thumb_height, top + thumb_rows);
        const auto [first, last] = reduction_reads(factor, top, bottom, height);
        const std::uint32_t a = std::min(first, height - 1) / preview_band;
        const std::uint32_t b = std::max(a, (std::max(last, 1u) - 1) / preview_band);
        reads[k] = {a, std::min(b, bands - 1)};
        unread[k] = reads[k].second - a + 1;
        for (std::uint32_t i = a; i <= reads[k].second; ++i)
            ++read_by[i];
    }
    for (std::uint32_t i = 0; i < bands; ++i)
        readers[i] = read_by[i];

    std::atomic<bool> made{true};
    const auto band_rows = [&](std::uint32_t i) { return std::min(preview_band, height - i * preview_band); };
    const auto reduce = [&](std::uint32_t k) {
        const std::uint32_t top = k * thumb_rows;
        if (made.load(std::memory_order_relaxed)
            && !render_rows(drawn, thumb_scale, out.thumbnail, top, std::min(thumb_rows, thumb_height - top)))
            made = false;
        for (std::uint32_t i = reads[k].first; i <= reads[k].second; ++i)
            if (readers[i].fetch_sub(1) == 1)
                straighten_rows(out.preview, i * preview_band, band_rows(i));
    };
    tracer::parallel_for(bands, [&](std::size_t index) {
        const auto i = std::uint32_t(index);
        if (!made.load(std::memory_order_relaxed))
            return;
        if (stopped && stopped()) {
            made = false;
            return;
        }
        {
            const std::uint32_t y0 = i * preview_band;
            Surface rows(cairo_image_surface_create_for_data(out.preview.data.data() + std::size_t(y0) * std::size_t(stride),
                                                             CAIRO_FORMAT_ARGB32, int(width), int(band_rows(i)), stride));
            if (cairo_surface_status(rows.get()) != CAIRO_STATUS_SUCCESS) {
                made = false;
                return;
            }
            {
                Context cr(cairo_create(rows.get()));
                // Cleared through the renderer, which then knows it clear, as it
                // knows a surface of its own: the first fill on such a surface is
                // composed otherwise, a rounding apart.
                cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
                cairo_paint(cr.get());
                cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
                tree.render(cr.get(), scale, scale, 0, -double(y0));
            }
            cairo_surface_flush(rows.get());
        }
        if (read_by[i] == 0)
            straighten_rows(out.preview, i * preview_band, band_rows(i));
        // The thread drawing the last band a band of the thumbnail waits for reduces it.
        for (std::uint32_t k = 0; k < thumb_bands; ++k)
            if (reads[k].first <= i && i <= reads[k].second && unread[k].fetch_sub(1) == 1)
                reduce(k);
    });
    if (!made)
        return std::nullopt;
    return out;
}

Pixmap clip_pixmap(const Pixmap& pixmap, const std::vector<tracer::ScenePath>& rings, double sx, double sy)
{
    Pixmap out = pixmap;
    if (pixmap.width == 0 || pixmap.height == 0 || pixmap.width > std::uint32_t(std::numeric_limits<int>::max())
        || pixmap.height > std::uint32_t(std::numeric_limits<int>::max()))
        return out;
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, int(pixmap.width), int(pixmap.height)));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS)
        return out;
    {
        Context cr(cairo_create(mask.get()));
        cairo_scale(cr.get(), sx, sy);
        cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
        cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
        for (const auto& ring : rings) {
            cairo_move_to(cr.get(), ring.start.x, ring.start.y);
            for (const auto& segment : ring.segments) {
                if (const auto* line = std::get_if<tracer::LineSegment>(&segment.value))
                    cairo_line_to(cr.get(), line->end.x, line->end.y);
                else if (const auto* cubic = std::get_if<tracer::CubicSegment>(&segment.value))
                    cairo_curve_to(cr.get(), cubic->control1.x, cubic->control1.y, cubic->control2.x, cubic->control2.y, cubic->end.x,
                                   cubic->end.y);
            }
            cairo_close_path(cr.get());
        }
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        cairo_fill(cr.get());
    }
    cairo_surface_flush(mask.get());
    const int stride = cairo_image_surface_get_stride(mask.get());
    const unsigned char* base = cairo_image_surface_get_data(mask.get());
    for (std::uint32_t y = 0; y < pixmap.height; ++y) {
        const unsigned char* row = base + std::size_t(y) * std::size_t(stride);
        std::uint8_t* px = out.data.data() + std::size_t(y) * pixmap.width * 4;
        for (std::uint32_t x = 0; x < pixmap.width; ++x) {
            const unsigned m = row[x];
            if (m == 255)
                continue;
            for (int c = 0; c < 4; ++c)
                px[4 * x + c] = std::uint8_t((unsigned(px[4 * x + c]) * m + 127) / 255);
        }
    }
    return out;
}

tracer::RgbaRaster unpremultiply(const Pixmap& pixmap)
{
    tracer::RgbaRaster out;
    out.width = pixmap.width;
    out.height = pixmap.height;
    out.data.assign(pixmap.data.begin(), pixmap.data.end());
    for (std::size_t i = 0; i + 3 < out.data.size(); i += 4) {
        const unsigned a = out.data[i + 3];
        if (a == 0 || a == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            out.data[i + c] = std::uint8_t(std::min(255u, (unsigned(out.data[i + c]) * 255 + a / 2) / a));
    }
    return out;
}

namespace {

void put_be32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

// The "pHYs" chunk (pixels per metre on both axes) put right after the header,
// where readers look for it. A resolution that does not fit the chunk is left out:
// no size is better than a wrong one.
void add_png_resolution(std::string& png, double pixels_per_inch)
{
    constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
    const double per_metre = std::round(pixels_per_inch / 0.0254);
    if (!(per_metre >= 1 && per_metre <= double(std::numeric_limits<std::int32_t>::max())))
        return;
    if (png.size() < kAfterHeader || png.compare(12, 4, "IHDR") != 0 || png.compare(8, 4, std::string("\0\0\0\x0d", 4)) != 0)
        return;
    std::string chunk;
    put_be32(chunk, 9);
    chunk += "pHYs";
    put_be32(chunk, std::uint32_t(per_metre));
    put_be32(chunk, std::uint32_t(per_metre));
    chunk.push_back('\x01'); // the unit is the metre
    put_be32(chunk, std::uint32_t(libdeflate_crc32(0, chunk.data() + 4, chunk.size() - 4)));
    png.insert(kAfterHeader, chunk);
}

} // namespace

tracer::Result<std::string> render_export_raster(const PreviewDrawing& tree, std::uint32_t width,
                                                 std::optional<double> design_ppi)
{
    const double s = double(width) / tree.width();
    const double rounded = std::round(tree.height() * s);
    if (!std::isfinite(rounded) || width == 0)
        return tracer::fail("Invalid export size");
    const double height = std::clamp(rounded, 1.0, double(std::numeric_limits<std::uint32_t>::max()));
    if (width > std::uint32_t(std::numeric_limits<int>::max()) || height > double(std::numeric_limits<int>::max()))
        return tracer::fail("Invalid export size");
    Surface canvas = new_surface(int(width), int(height));
    if (!canvas)
        return tracer::fail("Invalid export size");
    {
        Context cr(cairo_create(canvas.get()));
        tree.render(cr.get(), s, s, 0, 0);
    }
    std::string png;
    const auto status = cairo_surface_write_to_png_stream(
        canvas.get(),
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    if (status != CAIRO_STATUS_SUCCESS)
        return tracer::fail(cairo_status_to_string(status));
    // The pixels are square (one scale on both axes): one resolution for both.
    if (design_ppi && std::isfinite(*design_ppi) && *design_ppi > 0)
        add_png_resolution(png, s * *design_ppi);
    return png;
}

} // namespace kl
