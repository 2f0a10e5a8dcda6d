// The About box over a recording main window: its lines, the card's size and
// place, "Close" by click, keys and accessibility, and keys that do not close it.
#include "settings_test_support.h"

namespace kl::ui::test {
namespace {

class AboutBoxTest : public OverlayTest {
protected:
    // The flag and the version are set before the box loads, so its first layout already has them.
    // The clear() afterwards leaves both in place: the tests still read them.
    QQuickItem* open_box(int w = 900, int h = 700)
    {
        mw.set_about_open(true);
        mw.set_version_text(QStringLiteral("1.0.4"));
        QQuickItem* box = open(QStringLiteral("AboutBox"), &mw, w, h);
        mw.clear();
        return box;
    }
    RecordingMainWindow mw;
};

TEST_F(AboutBoxTest, LinesAndCardFollowTheColumnRule)
{
    ASSERT_TRUE(open_box());
    EXPECT_EQ(text_of("version_line").toStdString(), "Kestraline 1.0.4");
    EXPECT_EQ(text_of("tagline").toStdString(), "Professional Print & Cut Preparation");
    EXPECT_EQ(text_of("notices_line").toStdString(),
              "Third-party notices are installed with Kestraline in the ThirdPartyNotices folder.");
    // With no version the line keeps the name and its trailing space.
    mw.set_version_text(QString());
    relayout();
    EXPECT_EQ(text_of("version_line").toStdString(), "Kestraline ");

    QQuickItem* card = find("card");
    double texts = 0;
    // The four line heights are read from the items, so the check does not depend on font metrics;
    // 270 is the rest of the card's height. If the lines came to 100, the card would be 370 high
    // and start at y = (700 - 370) / 2 = 165.
    for (const char* name : {"version_line", "tagline", "maker_line", "notices_line"})
        texts += find(name)->height();
    EXPECT_EQ(card->width(), 420);
    EXPECT_DOUBLE_EQ(card->height(), 270 + texts);
    EXPECT_DOUBLE_EQ(scene_rect(card).y(), (700 - card->height()) / 2);
    EXPECT_EQ(card->property("border").value<QObject*>()->property("width").toInt(), 0);
    EXPECT_EQ(find("toolkit_badge")->height(), 130);
    QQuickItem* close = find("close_button");
    EXPECT_EQ(close->width(), 372);
    EXPECT_DOUBLE_EQ(close->y(), find("toolkit_badge")->y() + 130 + 12);
    // The label is centred in the wide button.
    QQuickItem* label = find_item(close, "label_cell");
    // Of the button's 372, 25 is not available to the label, which starts from 12: a label 47 wide
    // would sit at 12 + 300 / 2 = 162. Half a pixel is allowed for rounding.
    EXPECT_NEAR(label->x(), 12 + (372 - 25 - label->width()) / 2, 0.5);
    for (const bool dark : {false, true}) {
        set_dark(dark);
        EXPECT_EQ(colour_of("card"), dark ? "#ff15171c" : "#ffffffff");
        EXPECT_EQ(colour_of("tagline"), dark ? "#ffa7adbb" : "#ff4b5162");
        EXPECT_EQ(colour_of("notices_line"), dark ? "#ff6d7383" : "#ff7a8091");
    }
}

TEST_F(AboutBoxTest, OnlyCloseClosesIt)
{
    // Way 0 closes by pointer, 1 through accessibility, 2 by keyboard. Each round opens the box
    // again, since the round before ended with the flag false.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        ASSERT_TRUE(open_box());
        QQuickItem* close = find("close_button");
        key(Qt::Key_Escape);
        click_at(QPoint(10, 10));
        relayout();
        EXPECT_TRUE(mw.get_about_open());
        if (way == 0) {
            click(close);
            // A pointer click must not light the focus ring.
            EXPECT_FALSE(find_item(close, "ring_cell")->property("active").toBool());
        } else if (way == 1) {
            press_accessibly(close);
        } else {
            ASSERT_TRUE(tab_to(close));
            // The keys that must be ignored come first, with the button focused, and the flag is
            // checked before Shift+Return; otherwise a wrong close by one of them would pass as
            // the expected one.
            key(Qt::Key_Return, Qt::ControlModifier);
            key(Qt::Key_Space, Qt::AltModifier);
            key(Qt::Key_Escape);
            EXPECT_TRUE(mw.get_about_open());
            key(Qt::Key_Return, Qt::ShiftModifier);
        }
        EXPECT_FALSE(mw.get_about_open());
    }
}

} // namespace
} // namespace kl::ui::test
