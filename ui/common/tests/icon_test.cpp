// Icons: every code point the panels use is mapped once, and drawn in the
// default colour that follows the theme.
#include "icon_table.h"
#include "qml_harness.h"

#include <QFontMetrics>
#include <QRawFont>

using namespace kl::ui::test;

namespace {

// The code points the panels name.
constexpr char16_t kUsed[] = {0xE706, 0xE708, 0xE70D, 0xE70E, 0xE70F, 0xE710, 0xE711,
                              0xE713, 0xE71F, 0xE72B, 0xE72C, 0xE738, 0xE73E, 0xE749,
                              0xE74E, 0xE783, 0xE7BA, 0xE838, 0xE895, 0xE898, 0xE8A3,
                              0xE8A7, 0xE8C6, 0xE91B, 0xE945, 0xE9A6, 0xEE71};

class UiCommonIconTest : public QmlTest {};

TEST_F(UiCommonIconTest, EveryUsedCodePointHasOneDrawableForm) {
  ensure_app();
  const QFont font(QStringLiteral("DejaVu Sans"));
  const QRawFont raw = QRawFont::fromFont(font);
  ASSERT_TRUE(raw.isValid());
  for (char16_t code : kUsed) {
    SCOPED_TRACE(QString::number(code, 16).toStdString());
    const auto entry = kl::ui::find_icon(code);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->glyph.empty(), entry->path.empty()) << "exactly one of glyph and drawing";
    for (char16_t c : entry->glyph)
      EXPECT_TRUE(raw.supportsCharacter(QChar(c))) << "glyph missing from the icon font";
  }
  EXPECT_EQ(kl::ui::icon_entries().size(), std::size(kUsed));
  EXPECT_FALSE(kl::ui::find_icon(0xE000));
}

TEST_F(UiCommonIconTest, DefaultColourFollowsThemeAndDrawingsShow) {
  ASSERT_TRUE(load("Row { IconGlyph { objectName: 'sun'; text: '\\ue706' }"
                   " IconGlyph { objectName: 'zoom'; text: '\\ue8a3'; width: 26; height: 26; font.pixelSize: 13 }"
                   " IconGlyph { objectName: 'own'; text: '\\ue711'; color: '#ff17a06d' } }"));
  auto colour = [&](const char* name) { return argb(find(name)->property("color").value<QColor>()); };
  EXPECT_EQ(colour("sun"), "#ffffffff");
  set_dark(false);
  EXPECT_EQ(colour("sun"), "#e6000000");
  EXPECT_EQ(colour("own"), "#ff17a06d");

  // A glyph is text; a drawing is a shape of the font size, centred in its box.
  auto* zoom = find("zoom");
  auto* drawing = zoom->findChild<QQuickItem*>("icon_drawing");
  ASSERT_TRUE(drawing);
  EXPECT_EQ(drawing->parentItem()->width(), 13);
  EXPECT_EQ(drawing->parentItem()->x(), 6.5);
  EXPECT_EQ(find("sun")->findChild<QQuickItem*>("icon_drawing"), nullptr);
  EXPECT_GT(find("sun")->implicitWidth(), 0);

  // The drawing puts ink in its box.
  set_dark(true);
  settle(100);
  const QImage image = grab();
  const QPoint origin = zoom->mapToScene(QPointF(0, 0)).toPoint();
  int ink = 0;
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 26; ++x)
      ink += image.pixelColor(origin.x() + x, origin.y() + y) != QColor(Qt::black);
  EXPECT_GT(ink, 10);
}

} // namespace
