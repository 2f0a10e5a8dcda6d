// Hint text, section heading and caption pill: sizes, wrapping and colours.
#include "qml_harness.h"

#include <QFontInfo>

using namespace kl::ui::test;

namespace {

class UiCommonTextTest : public QmlTest {};

// Both hints have the same width, so a height above one and a half times the one-line hint's shows
// a second line without pinning the font's line height.
TEST_F(UiCommonTextTest, HintWrapsBetweenWordsAndNeverElides) {
  ASSERT_TRUE(load("Column { HintText { objectName: 'one'; width: 328; text: 'Short note.' }"
                   " HintText { objectName: 'long'; width: 328; text: 'Click a shape in the preview to "
                   "remove or restore it. Click a shape in the preview to remove or restore it.' } }"));
  QQuickItem* one = find("one");
  QQuickItem* longer = find("long");
  EXPECT_GT(longer->height(), 1.5 * one->height());
  EXPECT_EQ(longer->width(), 328);
  EXPECT_EQ(longer->property("elide").toInt(), int(Qt::ElideNone));
  EXPECT_FALSE(longer->property("truncated").toBool());
  // 11.5 px, regular, muted.
  EXPECT_NEAR(QFontInfo(one->property("font").value<QFont>()).pixelSize(), 11.5, 0.5);
  EXPECT_EQ(one->property("font").value<QFont>().weight(), QFont::Normal);
  set_dark(false);
  EXPECT_EQ(argb(one->property("color").value<QColor>()), "#ff7a8091");
  // Narrower: more lines.
  const double h = longer->height();
  // The new height is read right after the width is set, so wrapping has to follow the width
  // without a turn of the event loop.
  longer->setWidth(160);
  EXPECT_GT(longer->height(), h);
}

TEST_F(UiCommonTextTest, HeadingKeepsCaseAndOnlyColourFollowsTheme) {
  ASSERT_TRUE(load("Column { SectionHeading { objectName: 'caps'; text: 'SAMPLE JOBS (OPTIONAL)' }"
                   " SectionHeading { objectName: 'lower'; text: 'sample jobs' } }"));
  QQuickItem* caps = find("caps");
  EXPECT_EQ(find("lower")->property("text").toString(), "sample jobs");
  // MixedCase means the font applies no capitalisation of its own, so lower-case text is drawn as
  // given.
  EXPECT_EQ(find("lower")->property("font").value<QFont>().capitalization(), QFont::MixedCase);
  const QFont font = caps->property("font").value<QFont>();
  EXPECT_EQ(font.weight(), 700);
  // The toolkit keeps letter spacing in 1/64 px.
  EXPECT_NEAR(font.letterSpacing(), 1.2, 1.0 / 64);
  const double w = caps->width();
  // No set_dark call has run yet: the scene starts dark, so this is the dark muted text colour.
  EXPECT_EQ(argb(caps->property("color").value<QColor>()), "#ff6d7383");
  set_dark(false);
  EXPECT_EQ(argb(caps->property("color").value<QColor>()), "#ff7a8091");
  // An exact match with the width taken before the switch: a change of family, weight or spacing
  // with the theme would show here.
  EXPECT_EQ(caps->width(), w);
}

TEST_F(UiCommonTextTest, CaptionPillHugsItsText) {
  ASSERT_TRUE(load("CaptionPill { objectName: 'pill'; text: 'ORIGINAL'; padding_left: 10; padding_right: 10 }"));
  QQuickItem* pill = find("pill");
  const double w = pill->width();
  // The two paddings alone make 10 + 10 = 20, so anything above that is the text's own width.
  EXPECT_GT(w, 20);
  pill->setProperty("text", "ORIGINAL ARTWORK");
  EXPECT_GT(pill->width(), w);
  pill->setProperty("text", "");
  // With no text only the padding is left; there is no larger minimum width.
  EXPECT_EQ(pill->width(), 20);
}

} // namespace
