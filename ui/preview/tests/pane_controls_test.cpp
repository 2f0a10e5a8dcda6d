// The VECTOR pane's layers up close: Cancel on the tracing overlay and on the
// updating badge reaches on_stop, by every way and only those; the overlay, the
// badge and the notice card are placed and sized as the pane and the window say;
// the card's icon and colours follow the notice's kind and the theme.
#include "preview_test_support.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

namespace kl::ui::test {
namespace {

class PaneControls : public PreviewTest {
protected:
    QQuickItem* cancel_face() const { return find_item(find("tracing_cancel"), "face"); }
    bool ring_shown() const
    {
        QQuickItem* ring = find_item(find("tracing_cancel"), "ring_cell");
        return ring && ring->property("active").toBool();
    }
    // A colour property of a named item; "border.color" reads the border's.
    QColor colour_of(const char* name, const char* property = "color") const
    {
        QObject* item = find(QString::fromLatin1(name));
        if (QByteArray(property) == "border.color")
            return border_of(static_cast<QQuickItem*>(item));
        return item->property(property).value<QColor>();
    }
};

TEST_F(PaneControls, TracingCancelStopsOnceByEveryWay)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    mw_->set_busy(true);
    relayout();
    ASSERT_TRUE(exists("TracingOverlay"));

    // A click stops, and does not take the keyboard focus.
    click(find("tracing_cancel"));
    EXPECT_EQ(stops(), 1);
    EXPECT_FALSE(ring_shown());
    // Tab reaches the button and shows its ring; each key stops once.
    ASSERT_TRUE(tab_to(find("tracing_cancel")));
    EXPECT_TRUE(ring_shown());
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        int stops;
    } keys[] = {
        {Qt::Key_Return, Qt::NoModifier, 1}, {Qt::Key_Enter, Qt::NoModifier, 1}, {Qt::Key_Space, Qt::NoModifier, 1},
        {Qt::Key_Return, Qt::ControlModifier, 0}, {Qt::Key_Space, Qt::AltModifier, 0},
        {Qt::Key_Enter, Qt::ControlModifier, 0}, {Qt::Key_Space, Qt::ControlModifier, 0}, {Qt::Key_A, Qt::NoModifier, 0},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(testing::Message() << "key " << k.key << " modifiers " << int(k.mods));
        const int before = stops();
        key(k.key, k.mods);
        EXPECT_EQ(stops() - before, k.stops);
    }
    // Assistive technology sees an enabled button "Cancel" whose default action stops.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(cancel_face());
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), "Cancel");
    EXPECT_FALSE(face->state().disabled);
    const int before = stops();
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(stops() - before, 1);

    // The logic's stop clears busy; the overlay goes and a stop notice takes its place.
    mw_->set_busy(false);
    set_notice("Tracing stopped", "Your image is still open.", "", 1, true);
    relayout();
    EXPECT_FALSE(exists("TracingOverlay"));
    EXPECT_TRUE(exists("PreviewNoticeCard"));
}

// After the overlay's Cancel the window's shortcuts get the focus back (the button
// goes with the overlay); the badge's Cancel leaves the focus alone.
TEST_F(PaneControls, CancelAndTheKeyboardFocus)
{
    load_panes("property int focus_returns: 0\n"
               "property int stops_seen: 0\n"
               "VectorPreviewPane { objectName: \"vector\"; width: 500; height: 380; main_window: root.mw\n"
               "  return_focus: () => { root.stops_seen = root.mw.busy ? 1 : 0; root.focus_returns++ } }",
               600, 400);
    mw_->on_stop([&] { mw_->set_busy(false); });
    mw_->set_busy(true);
    relayout();
    ASSERT_TRUE(tab_to(find("tracing_cancel")));
    key(Qt::Key_Space);
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(root_->property("focus_returns").toInt(), 1);
    EXPECT_EQ(root_->property("stops_seen").toInt(), 0) << "the stop comes first";

    mw_->set_result_ready(true);
    mw_->set_busy(true);
    relayout();
    click(find("updating_cancel_touch"));
    EXPECT_EQ(stops(), 2);
    EXPECT_EQ(root_->property("focus_returns").toInt(), 1);
}

// Clicks beside the button reach the disabled touch area: nothing happens.
TEST_F(PaneControls, TracingOverlayPassesOtherClicks)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    mw_->set_busy(true);
    relayout();
    click_at(find("vector")->mapToScene(QPointF(60, 300)));
    EXPECT_EQ(stops(), 0);
    EXPECT_TRUE(clicks().empty());
}

// Stacked in the middle: bar row (0 high), 14, title, 14, the 32 px button row;
// the bar and the button centred, never at a negative x.
TEST_F(PaneControls, TracingOverlayGeometry)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    mw_->set_busy(true);
    for (const int width : {500, 150}) {
        SCOPED_TRACE(width);
        find("vector")->setWidth(width);
        relayout();
        QQuickItem* title = find("tracing_title");
        QQuickItem* bar = find("tracing_bar");
        QQuickItem* button = find("tracing_cancel");
        const double ht = title->height();
        const double top = (380 - (ht + 60)) / 2;
        EXPECT_DOUBLE_EQ(bar->width(), 220);
        EXPECT_DOUBLE_EQ(bar->x(), std::max(width - 220, 0) / 2.0);
        EXPECT_DOUBLE_EQ(bar->y() + 1.5, top);
        EXPECT_DOUBLE_EQ(title->y(), top + 14);
        EXPECT_EQ(title->width(), width);
        EXPECT_DOUBLE_EQ(button->y(), top + 14 + ht + 14);
        EXPECT_EQ(button->height(), 32);
        EXPECT_DOUBLE_EQ(button->x(), std::max(width - button->width(), 0.0) / 2);
        const double label = find_item(button, "label")->property("implicitWidth").toDouble();
        EXPECT_NEAR(button->width(), label + 25, 1);
    }
}

TEST_F(PaneControls, UpdatingBadge)
{
    mw_->on_render_preview_b(draw_picture);
    load_vector_pane(20, 10, 500, 380, 900, 400);
    mw_->set_result_ready(true);
    mw_->set_busy(true);
    for (const int width : {140, 500}) {
        SCOPED_TRACE(width);
        find("vector")->setWidth(width);
        relayout();
        QQuickItem* badge = layer("vector", "UpdatingBadge");
        ASSERT_TRUE(badge);
        const QPointF corner = badge->mapToItem(find("vector"), QPointF(0, 0));
        EXPECT_EQ(corner, QPointF(width - 162, 12));
        EXPECT_EQ(badge->size(), QSizeF(150, 26));
        EXPECT_EQ(find("updating_cancel")->x(), 90);
        EXPECT_EQ(find("updating_cancel")->size(), QSizeF(56, 26));
    }
    // Hovering Cancel fills it; a click stops once; a click on "Updating…" is a click
    // on the pane; the badge is never reached by Tab.
    QQuickItem* pill = find("updating_cancel");
    EXPECT_EQ(pill->property("color").value<QColor>().alpha(), 0);
    QTest::mouseMove(view_.get(), centre(pill));
    EXPECT_EQ(argb(pill->property("color").value<QColor>()), argb(colour_of("vector", "border.color")));
    click(find("updating_cancel_touch"));
    EXPECT_EQ(stops(), 1);
    click_at(find("updating_text")->mapToScene(QPointF(20, 13)));
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(clicks().size(), 1u);
    for (int i = 0; i < 6; ++i) {
        key(Qt::Key_Tab);
        for (QQuickItem* f = view_->activeFocusItem(); f; f = f->parentItem())
            EXPECT_NE(f->objectName(), "UpdatingBadge");
    }
    // While it shows, the result under it still pans.
    mw_->clear();
    press_move_release(find("updating_text")->mapToScene(QPointF(20, 13)),
                       find("updating_text")->mapToScene(QPointF(50, 33)));
    EXPECT_FLOAT_EQ(mw_->get_view_pan_x(), 30);
}

// Card width min(window − 48, 460) from the window, not the pane; centred with
// 24 px margins at least; rows 22 in, 10 apart; the detail row only with a detail.
TEST_F(PaneControls, NoticeCardGeometry)
{
    const struct {
        int window, pane_w, pane_h;
        double card_w;
    } cases[] = {{400, 364, 400, 352}, {1200, 700, 400, 460}, {509, 480, 400, 460}, {1200, 300, 400, 460}};
    load_vector_pane(0, 0, 500, 400, 900, 420);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " pane " << c.pane_w);
        view_->resize(c.window, 420);
        find("vector")->setSize(QSizeF(c.pane_w, c.pane_h));
        set_notice("Tracing stopped", "Your image is still open. To trace it, open it again, or click Retrace in "
                                      "Advanced mode.", "Very large images take longer.", 1, true);
        relayout();
        QQuickItem* card = find("notice_card");
        ASSERT_TRUE(card);
        EXPECT_DOUBLE_EQ(card->width(), c.card_w);
        const QPointF at = card->mapToItem(find("vector"), QPointF(0, 0));
        EXPECT_DOUBLE_EQ(at.x(), 24 + std::max(0.0, c.pane_w - 48 - c.card_w) / 2);
        EXPECT_DOUBLE_EQ(at.y(), 24 + std::max(0.0, c.pane_h - 48 - card->height()) / 2);
        QQuickItem* title = find("notice_title");
        QQuickItem* message = find("notice_message");
        QQuickItem* detail = find("notice_detail");
        const double header = std::max(34.0, title->height());
        EXPECT_DOUBLE_EQ(title->width(), c.card_w - 90);
        EXPECT_DOUBLE_EQ(message->width(), c.card_w - 44);
        EXPECT_DOUBLE_EQ(detail->width(), c.card_w - 44);
        EXPECT_DOUBLE_EQ(message->y(), 22 + header + 10);
        EXPECT_DOUBLE_EQ(card->height(), 22 + header + 10 + message->height() + 10 + detail->height() + 22);
        const double with_detail = card->height();
        const double detail_height = detail->height();
        set_notice("Tracing stopped", "Your image is still open. To trace it, open it again, or click Retrace in "
                                      "Advanced mode.", "", 1, true);
        relayout();
        EXPECT_FALSE(exists("PreviewNoticeDetail"));
        EXPECT_DOUBLE_EQ(card->height(), with_detail - 10 - detail_height);
    }
}

// A long title wraps within W − 90 and makes the header taller; the badge stays at
// the top; a card taller than the pane keeps 24 px above it.
TEST_F(PaneControls, NoticeCardGrowsWithItsTexts)
{
    load_vector_pane(0, 0, 600, 200, 1200, 420);
    const QString words = QStringLiteral("The traced SVG could not be parsed because the document ended early. ");
    set_notice(words + words, words.repeated(6), words.repeated(3), 0, true);
    relayout();
    QQuickItem* card = find("notice_card");
    QQuickItem* title = find("notice_title");
    EXPECT_GT(title->height(), 34);
    EXPECT_GT(title->property("lineCount").toInt(), 1);
    EXPECT_EQ(find("notice_badge")->y(), 22);
    EXPECT_GT(card->height(), 200 - 48);
    EXPECT_EQ(card->mapToItem(find("vector"), QPointF(0, 0)).y(), 24);
    // Information only: a drag over the card pans the result below.
    mw_->on_render_preview_b(draw_picture);
    mw_->set_result_ready(true);
    relayout();
    press_move_release(card->mapToScene(QPointF(100, 60)), card->mapToScene(QPointF(140, 60)));
    EXPECT_FLOAT_EQ(mw_->get_view_pan_x(), 40);
}

// Kind 0 is an error (error sign, red), kind 1 a warning (warning sign, amber);
// another kind takes the amber colours but the error sign. A theme switch
// recolours the card in place.
TEST_F(PaneControls, NoticeKindsAndThemes)
{
    load_vector_pane(0, 0, 600, 400, 1200, 420);
    const struct {
        int kind;
        bool dark;
        QChar glyph;
        const char *border, *badge, *icon, *surface, *title;
    } cases[] = {
        {0, false, QChar(0xE783), "#40ff6f6f", "#1ad94444", "#ffd94444", "#ffffffff", "#ff15171c"},
        {0, true, QChar(0xE783), "#40ff6f6f", "#1aff6f6f", "#ffff6f6f", "#ff15171c", "#ffeceef3"},
        {1, false, QChar(0xE7BA), "#40f3b65c", "#1af3b65c", "#ffc07a06", "#ffffffff", "#ff15171c"},
        {1, true, QChar(0xE7BA), "#40f3b65c", "#1af3b65c", "#fff3b65c", "#ff15171c", "#ffeceef3"},
        {2, false, QChar(0xE783), "#40f3b65c", "#1af3b65c", "#ffc07a06", "#ffffffff", "#ff15171c"},
    };
    set_notice("Tracing failed", "The tracing engine stopped unexpectedly.", "Detail", 0, true);
    relayout();
    QQuickItem* card = find("notice_card");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " dark " << c.dark);
        set_dark(c.dark);
        set_notice("Tracing failed", "The tracing engine stopped unexpectedly.", "Detail", c.kind, true);
        relayout();
        EXPECT_EQ(find("notice_card"), card) << "recoloured, not recreated";
        EXPECT_EQ(find("notice_icon")->property("text").toString(), QString(c.glyph));
        EXPECT_EQ(argb(colour_of("notice_card", "border.color")), c.border);
        EXPECT_EQ(argb(colour_of("notice_badge")), c.badge);
        EXPECT_EQ(argb(colour_of("notice_icon")), c.icon);
        EXPECT_EQ(argb(colour_of("notice_card")), c.surface);
        EXPECT_EQ(argb(colour_of("notice_title")), c.title);
        EXPECT_EQ(argb(colour_of("notice_message")), c.title);
        EXPECT_EQ(argb(colour_of("notice_detail")), c.dark ? "#ffa7adbb" : "#ff4b5162");
    }
}

// The pane's own colours in both themes, read off the screen.
TEST_F(PaneControls, PaneColoursOnScreen)
{
    load_vector_pane(10, 10, 500, 380, 520, 400);
    const struct {
        bool dark;
        const char *fill, *border, *placeholder_text, *glyph, *chip;
    } cases[] = {
        {false, "#ffe9ebf0", "#ffdde0e7", "#ff7a8091", "#ffc5cad4", "#e0ffffff"},
        {true, "#ff101115", "#ff23262e", "#ff6d7383", "#ff343944", "#d90b0c0f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark);
        set_dark(c.dark);
        relayout();
        const QImage shot = grab();
        const double s = view_->effectiveDevicePixelRatio();
        EXPECT_EQ(argb(shot.pixelColor(int(260 * s), int(300 * s))), c.fill);
        EXPECT_EQ(argb(shot.pixelColor(int(260 * s), int(10 * s))), c.border);
        EXPECT_EQ(argb(colour_of("placeholder_caption")), c.placeholder_text);
        EXPECT_EQ(argb(colour_of("placeholder_glyph")), c.glyph);
        EXPECT_EQ(argb(colour_of("placeholder_hint")), c.glyph);
        EXPECT_EQ(argb(colour_of("PaneLabelChip")), c.chip);
    }
}

} // namespace
} // namespace kl::ui::test
