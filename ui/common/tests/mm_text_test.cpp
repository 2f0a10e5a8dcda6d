// Millimetre texts: rounding of halves away from zero, the shortest float text,
// the "Off" form of the smoothing and the locale's decimal separator.
#include "mm_text.h"
#include "qml_harness.h"

#include <QLocale>

using namespace kl::ui::test;

namespace {

TEST(UiCommonMmText, RoundsToATenthAndWritesTheShortestText) {
  struct Case { double mm; const char* text; };
  // Halves move away from zero, so 0.25 gives 0.3 and -0.75 gives -0.8. A whole result has no
  // decimal part (49.95 gives 50), and -0.04 must read 0, without a minus sign.
  const Case cases[] = {
      {-1, "-1"},      {0, "0"},        {0.25, "0.3"},   {-0.75, "-0.8"}, {2, "2"},
      {-12, "-12"},    {2.25, "2.3"},   {1.234, "1.2"},  {0.05, "0.1"},   {-0.04, "0"},
      {0.3, "0.3"},    {49.95, "50"},   {-49.95, "-50"}, {3.0000001, "3"}, {0.1, "0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kl::ui::mm_number_text(c.mm).toStdString(), c.text) << c.mm;
}

TEST(UiCommonMmText, StoredValueHasAtMostOneDecimal) {
  struct Case { double mm; float stored; };
  const Case cases[] = {{1.234, 1.2f}, {0.25, 0.3f}, {-0.75, -0.8f}, {2.5, 2.5f}, {-5, -5.0f}, {2.96, 3.0f}};
  // Exact equality on purpose: the result must be the very float the literal names, since a double
  // 1.2 would not equal 1.2f.
  for (const Case& c : cases)
    EXPECT_EQ(kl::ui::round_tenth(c.mm), c.stored) << c.mm;
}

TEST(UiCommonMmText, DecimalSeparatorTakesTheFullStopsPlace) {
  EXPECT_EQ(kl::ui::mm_number_text(-0.75, QStringLiteral(",")), QStringLiteral("-0,8"));
  // Holds the default locale for the restore below; the checks between are EXPECT, so a failed one
  // still reaches it and later tests don't inherit the German comma.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  kl::ui::MmText helper;
  EXPECT_EQ(helper.length(1.5), QStringLiteral("1,5 mm"));
  EXPECT_EQ(helper.smoothing(0.25), QStringLiteral("0,3 mm"));
  QLocale::setDefault(before);
}

class UiCommonMmTextQml : public QmlTest {};

TEST_F(UiCommonMmTextQml, QmlReadsTheSameTexts) {
  ASSERT_TRUE(load("Item { objectName: 'probe';"
                   " property string offset: MmText.length(-1);"
                   " property string off: MmText.smoothing(0.04);"
                   " property string smooth: MmText.smoothing(3);"
                   " property real stored: MmText.round_tenth(0.25) }"));
  QQuickItem* probe = find("probe");
  EXPECT_EQ(probe->property("offset").toString(), QStringLiteral("-1 mm"));
  // 0.04 is not zero but rounds to it, so the text is Off instead of 0 mm.
  EXPECT_EQ(probe->property("off").toString(), QStringLiteral("Off"));
  EXPECT_EQ(probe->property("smooth").toString(), QStringLiteral("3 mm"));
  // A QML real is a double; narrowing it to float first lets it match 0.3f exactly.
  EXPECT_EQ(float(probe->property("stored").toDouble()), 0.3f);
}

} // namespace
