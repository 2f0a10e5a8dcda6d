// The blurred shadow: a Gaussian fall-off of the colour around the rounded shape,
// one image per size and look, and drawn under the software renderer.
#include "qml_harness.h"
#include "soft_shadow.h"

using namespace kl::ui::test;

namespace {

int alpha_at(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(UiCommonSoftShadow, FallsOffLikeABlurredEdge) {
  // (blur, colour alpha): the settings card, the notice card and a selected tab.
  const struct { double blur; int alpha; } cases[] = {{40, 0xaa}, {24, 0x80}, {4, 0x66}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blur);
    const int m = kl::ui::shadow_margin(c.blur);
    const QImage image = kl::ui::soft_shadow_image(200, 120, 14, c.blur, QColor(0, 0, 0, c.alpha));
    ASSERT_EQ(image.size(), QSize(200 + 2 * m, 120 + 2 * m));
    const int mid_y = m + 60;
    // Deep inside the shape: the full colour; on its edge about half; one blur
    // radius out (two standard deviations) only a trace; at the margin nothing.
    EXPECT_NEAR(alpha_at(image, m + 100, mid_y), c.alpha, 2);
    EXPECT_NEAR(alpha_at(image, m, mid_y), c.alpha / 2, c.alpha * 0.1);
    EXPECT_LT(alpha_at(image, m - static_cast<int>(c.blur), mid_y), c.alpha * 0.06);
    EXPECT_EQ(alpha_at(image, 0, 0), 0);
    // Outwards the alpha never rises.
    for (int x = m; x > 0; --x)
      EXPECT_LE(alpha_at(image, x - 1, mid_y), alpha_at(image, x, mid_y));
  }
}

TEST(UiCommonSoftShadow, KeepsTheColourAndBlursEachLookOnce) {
  const QColor accent(0x80, 0x91, 0xff, 0x40);
  const QImage a = kl::ui::soft_shadow_image(319, 46, 12, 18, accent);
  const QImage b = kl::ui::soft_shadow_image(319, 46, 12, 18, accent);
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
  const QColor centre = QColor::fromRgba(qUnpremultiply(a.pixel(a.width() / 2, a.height() / 2)));
  EXPECT_NEAR(centre.red(), 0x80, 3);
  EXPECT_NEAR(centre.green(), 0x91, 3);
  EXPECT_EQ(centre.blue(), 0xff);
  // Another size is another image.
  EXPECT_NE(kl::ui::soft_shadow_image(320, 46, 12, 18, accent).cacheKey(), a.cacheKey());
  EXPECT_EQ(kl::ui::shadow_margin(0), 0);
}

class UiCommonSoftShadowView : public QmlTest {};

TEST_F(UiCommonSoftShadowView, TheCurrentTabAloneCastsAShadowOnThePage) {
  ASSERT_TRUE(load(QStringLiteral(
      "Rectangle { color: Theme.surface; width: 400; height: 80;"
      " SegmentedChoice { objectName: 'choice'; x: 20; y: 20; track_width: 300;"
      "   options: ['One', 'Two'] } }")));
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    set_dark(dark);
    settle();
    const auto tabs = find_items(find("choice"), "tab_shadow");
    ASSERT_EQ(tabs.size(), 2);
    // Just below each tab, inside the track: darker under the current one only.
    QColor under_current, under_other;
    for (auto* shadow : tabs) {
      const QPointF below = shadow->mapToScene(QPointF(shadow->width() / 2, shadow->height() + 1));
      const QColor seen = pixel(int(below.x()), int(below.y()));
      (shadow->parentItem()->property("is_current").toBool() ? under_current : under_other) = seen;
    }
    // On the near-black dark page a shadow can darken by a step or two only.
    EXPECT_LT(under_current.lightness(), under_other.lightness() - (dark ? 0 : 3))
        << argb(under_current) << " " << argb(under_other);
  }
}

} // namespace

namespace {

class UiCommonRoundedCornersView : public QmlTest {};

TEST_F(UiCommonRoundedCornersView, PaintsThePageAndTheBorderBackOverSquareContent) {
  // Square content fills the card; the corners put the 12 px rounding back.
  ASSERT_TRUE(load(QStringLiteral(
      "Rectangle { color: '#0000ff'; width: 200; height: 120;"
      " Rectangle { x: 20; y: 20; width: 160; height: 80; color: '#ff0000' }"
      " RoundedCorners { x: 20; y: 20; width: 160; height: 80; radius: 12; border_width: 2;"
      "   border_color: '#00ff00'; outside_color: '#0000ff' } }")));
  settle();
  const struct { int x, y; const char* colour; const char* where; } cases[] = {
      {21, 21, "#ff0000ff", "the corner outside the rounding shows the page"},
      {178, 98, "#ff0000ff", "and so does the opposite corner"},
      {24, 24, "#ff00ff00", "the ring between the outer and inner arcs is the border"},
      {100, 20, "#ffff0000", "the straight edges are left to the card"},
      {100, 60, "#ffff0000", "the content inside is untouched"},
      {34, 34, "#ffff0000", "inside the inner arc too"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(argb(pixel(c.x, c.y)), c.colour) << c.where;
}

} // namespace
