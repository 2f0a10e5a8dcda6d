/*
 * Renders a blurred rounded rectangle once and serves it from a shared cache afterwards.
 * ShadowPainter::paint() rounds the shape to whole pixels and calls soft_shadow_image(), which
 * looks the image up and, on a miss, has render() draw an alpha mask, blur it and tint it. Both
 * the image size and the item's margin property come from shadow_margin(), so the two agree on
 * where the shape sits.
 */
#include "soft_shadow.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace kl::ui {

namespace {

// Widths of three box blurs whose sum approximates a Gaussian of `sigma`
// (three passes of a box are within a few per cent of the bell curve).
std::array<int, 3> box_sizes(double sigma) {
  // For sigma 4 the ideal width is about 8.06, so lower is 7 and upper 9; m rounds from 1.5 to 2
  // and the widths are 7, 7 and 9.
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  // Odd widths have a middle sample, so the blur does not shift the shape.
  if (lower % 2 == 0)
    --lower;
  const int upper = lower + 2;
  const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) /
                              (-4.0 * lower - 4.0));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i)
    sizes[static_cast<std::size_t>(i)] = i < m ? lower : upper;
  return sizes;
}

// One running-sum box blur of half-width r along lines of `count` samples
// `stride` apart, from `src` into `dst`; samples beyond the ends count as 0.
void box_line(const std::uint16_t* src, std::uint16_t* dst, int count, int stride, int r) {
  const int width = 2 * r + 1;
  std::uint32_t sum = 0;
  // Preloads the samples ahead of the first one; the loop then adds the one entering the window
  // and subtracts the one leaving it.
  for (int i = 0; i < std::min(r, count); ++i)
    sum += src[i * stride];
  for (int i = 0; i < count; ++i) {
    if (i + r < count)
      sum += src[(i + r) * stride];
    if (i - r - 1 >= 0)
      sum -= src[(i - r - 1) * stride];
    // Dividing by the full width even at the ends makes the edges fade, and adding half of it
    // rounds to nearest. With r = 1, the samples 0, 300, 0 become 100, 100, 100.
    dst[i * stride] = static_cast<std::uint16_t>((sum + width / 2) / width);
  }
}

void blur_plane(std::vector<std::uint16_t>& plane, int w, int h, double sigma) {
  // Rows are blurred into scratch and columns back into plane, so each round ends in plane.
  // box_line() needs separate buffers because it still reads samples behind the one it writes.
  std::vector<std::uint16_t> scratch(plane.size());
  for (int size : box_sizes(sigma)) {
    const int r = (size - 1) / 2;
    if (r <= 0)
      continue;
    for (int y = 0; y < h; ++y)
      box_line(plane.data() + y * w, scratch.data() + y * w, w, 1, r);
    for (int x = 0; x < w; ++x)
      box_line(scratch.data() + x, plane.data() + x, h, w, r);
  }
}

// Radius and blur are kept in sixteenths of a pixel, so 8 and 8.01 both become 128 and share an
// image.
struct CacheKey {
  int width, height, radius_q, blur_q;
  QRgb colour;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};
size_t qHash(const CacheKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.width, k.height, k.radius_q, k.blur_q, k.colour);
}

std::mutex cache_mutex;
// Cost in bytes; a few dozen window-sized cards.
QCache<CacheKey, QImage>& cache() {
  static QCache<CacheKey, QImage> images(48 * 1024 * 1024);
  return images;
}

QImage render(int width, int height, double radius, double blur, QColor colour) {
  const int m = shadow_margin(blur);
  const int w = width + 2 * m;
  const int h = height + 2 * m;
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(m, m, width, height), radius, radius);
  }
  // 8.8 fixed point keeps the three passes from losing the faint tail.
  std::vector<std::uint16_t> plane(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < w; ++x)
      plane[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(line[x] << 8);
  }
  blur_plane(plane, w, h, blur / 2.0);

  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  const int ca = colour.alpha();
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int coverage = plane[static_cast<std::size_t>(y) * w + x];  // 0 .. 65280
      // Full coverage is 255 << 8 = 65280 and yields the colour's own alpha; 32640 is half of
      // that, for rounding.
      const int a = (coverage * ca + 32640) / 65280;
      line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), a));
    }
  }
  return out;
}

} // namespace

// A blur of 16 gives 25: three deviations of 8, plus one pixel.
int shadow_margin(double blur) {
  // Three standard deviations hold all but a trace of the Gaussian.
  return blur > 0 ? static_cast<int>(std::ceil(1.5 * blur)) + 1 : 0;
}

QImage soft_shadow_image(int width, int height, double radius, double blur, QColor colour) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  radius = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
  const CacheKey key{width, height, static_cast<int>(std::lround(radius * 16)),
                     static_cast<int>(std::lround(blur * 16)), colour.rgba()};
  {
    std::lock_guard lock(cache_mutex);
    // The image is copied while the lock is held, since an insert from another thread may delete
    // the cached object.
    if (const QImage* hit = cache().object(key))
      return *hit;
  }
  // Rendering happens outside the lock so that other lookups need not wait. Two threads may then
  // render the same key, and the later insert replaces the earlier one.
  QImage image = render(width, height, radius, blur, colour);
  std::lock_guard lock(cache_mutex);
  // The cache owns the new QImage and may delete it at once if it exceeds the whole limit; the
  // returned image stays valid.
  cache().insert(key, new QImage(image), static_cast<qsizetype>(image.sizeInBytes()));
  return image;
}

ShadowPainter::ShadowPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
}

void ShadowPainter::paint(QPainter* painter) {
  if (blur_ <= 0 || color_.alpha() == 0 || shape_width_ <= 0 || shape_height_ <= 0)
    return;
  const QImage image = soft_shadow_image(static_cast<int>(std::lround(shape_width_)),
                                         static_cast<int>(std::lround(shape_height_)), radius_, blur_, color_);
  // The image already includes the margin, so it starts at the item's own corner.
  painter->drawImage(QPointF(0, 0), image);
}

void ShadowPainter::changed() {
  emit shape_changed();
  update();
}

void ShadowPainter::set_shape_width(double v) {
  if (v != shape_width_) { shape_width_ = v; changed(); }
}
void ShadowPainter::set_shape_height(double v) {
  if (v != shape_height_) { shape_height_ = v; changed(); }
}
void ShadowPainter::set_radius(double v) {
  if (v != radius_) { radius_ = v; changed(); }
}
void ShadowPainter::set_blur(double v) {
  if (v != blur_) { blur_ = v; changed(); }
}
void ShadowPainter::set_color(const QColor& c) {
  if (c != color_) { color_ = c; changed(); }
}

} // namespace kl::ui
