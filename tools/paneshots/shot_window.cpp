/*
 * Supplies the sample drawing that the pane screenshots show. The constructor prepares the pixel
 * picture and the parsed SVG once and gives the base window two callbacks; a render request then
 * passes through view_of to one of the two preview renderers. Both samples use the same canvas,
 * badge ellipse and fill colours, so a change to one needs the same change in the other.
 */
#include "shot_window.h"

#include "document/preview_render.h"

#include <preview_module.h>

#include <QtQml/qqml.h>

#include <cmath>
#include <memory>
#include <string>

namespace kl::ui::preview {
namespace {

// A 240 x 180 sticker: a rounded coral badge with a white star on a transparent
// ground, as pixels for the ORIGINAL pane.
kl::Pixmap sample_pixels()
{
    constexpr int w = 240, h = 180;
    // The buffer starts as zeros, so pixels that the loop skips stay fully transparent.
    tracer::RgbaRaster raster{w, h, tracer::FreshBytes(std::size_t(w) * h * 4, 0)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Distance scaled by the radii 110 and 80: at y = 90, x = 230 gives exactly 1 and is
            // painted, x = 231 is left out.
            const double dx = (x - 120) / 110.0, dy = (y - 90) / 80.0;
            if (dx * dx + dy * dy > 1)
                continue;
            const double angle = std::atan2(y - 90.0, x - 120.0);
            const double r = std::hypot(x - 120.0, y - 90.0);
            // The star's edge swings between 12 and 48 pixels from the centre, with five tips; the
            // first points right, at angle 0.
            const bool star = r < 30 + 18 * std::cos(5 * angle);
            std::uint8_t* p = &raster.data[(std::size_t(y) * w + x) * 4];
            p[0] = star ? 255 : 238;
            p[1] = star ? 255 : 102;
            p[2] = star ? 255 : 84;
            p[3] = 255;
        }
    }
    return *kl::premultiply_rgba(raster);
}

constexpr const char* sample_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180" viewBox="0 0 240 180">)"
    R"(<ellipse cx="120" cy="90" rx="110" ry="80" fill="#ee6654"/>)"
    R"(<path d="M120 42 L131 76 L166 76 L138 97 L149 131 L120 110 L91 131 L102 97 L74 76 L109 76 Z" fill="#ffffff"/>)"
    R"(<ellipse cx="120" cy="90" rx="114" ry="84" fill="none" stroke="#ec008c" stroke-width="1.5"/>)"
    R"(</svg>)";

kl::PreviewView view_of(const kl::RenderRequest& r)
{
    return {r.width, r.height, r.scale, r.zoom, r.pan_x, r.pan_y, int(r.backdrop)};
}

} // namespace

ShotWindow::ShotWindow(QObject* parent) : kl::MainWindow(parent)
{
    // The callback holds the pixels by shared pointer, so they live as long as it does and copying
    // it copies no pixels.
    auto pixels = std::make_shared<kl::Pixmap>(sample_pixels());
    on_render_preview_a([pixels](const kl::RenderRequest& r) {
        return kl::render_raster_preview(*pixels, 240, 180, nullptr, view_of(r));
    });
    // Stays null if the SVG does not parse; the second pane then gets an empty image.
    std::shared_ptr<const kl::SvgTree> tree;
    if (auto parsed = kl::parse_svg(sample_svg))
        tree = *parsed;
    on_render_preview_b([tree](const kl::RenderRequest& r) {
        return tree ? kl::render_tree_preview(*tree, nullptr, view_of(r)) : kl::Image{};
    });
}

void register_shot_modules()
{
    kl::ui::register_preview_module();
    qmlRegisterType<ShotWindow>("Kestraline.PreviewShots", 1, 0, "ShotWindow");
}

} // namespace kl::ui::preview
