// Which layers the panes show for each state of the work on the document, with
// their texts, and the ORIGINAL pane's placeholder and chip.
#include "preview_test_support.h"

#include <QAccessible>

namespace kl::ui::test {
namespace {

// Adds nothing to PreviewTest; it only gives these tests a suite name of their own.
class PaneLayers : public PreviewTest {};

// Which of the pane's layers exist at one moment. Comparing all five flags at once means a layer
// that wrongly stays behind fails the row just as a missing one does.
struct Shown {
    bool picture, placeholder, tracing, updating, notice;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this operator by argument lookup and uses it to print both sides of a failed
// EXPECT_EQ; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "picture " << s.picture << ", placeholder " << s.placeholder << ", tracing " << s.tracing
               << ", updating " << s.updating << ", notice " << s.notice;
}

TEST_F(PaneLayers, VectorPaneStateTable)
{
    mw_->on_render_preview_b(draw_picture);
    load_vector_pane(0, 0, 500, 380, 900, 400);
    // The eight rows are every combination of ready, busy and notice. The picture follows ready
    // alone; busy gives the tracing overlay without a result and the updating badge with one; a
    // notice shows only while not busy; the placeholder is left for the case where all three are
    // false. For example, ready, busy and notice together give picture and badge, but no card.
    const struct {
        const char* state;
        bool ready, busy, notice;
        Shown expected;
    } cases[] = {
        {"empty", false, false, false, {false, true, false, false, false}},
        {"tracing", false, true, false, {false, false, true, false, false}},
        {"tracing with a notice left", false, true, true, {false, false, true, false, false}},
        {"updating", true, true, false, {true, false, false, true, false}},
        {"updating with a notice left", true, true, true, {true, false, false, true, false}},
        {"ready", true, false, false, {true, false, false, false, false}},
        {"notice, no result", false, false, true, {false, false, false, false, true}},
        {"notice over a result", true, false, true, {true, false, false, false, true}},
    };
    // One pane lives through all the rows, so each row also tests the change from the row before:
    // going from "updating with a notice left" to "ready" must remove the badge and keep the
    // picture. Each row sets all three inputs, so nothing carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        mw_->set_result_ready(c.ready);
        mw_->set_busy(c.busy);
        set_notice("Tracing failed", "The tracing engine stopped unexpectedly.", "", 0, c.notice);
        relayout();
        // The calls must stand in the order of Shown's fields: all are flags, so two swapped names
        // would still compile.
        const Shown shown{exists("PreviewImageLayer"), exists("VectorResultPlaceholder"), exists("TracingOverlay"),
                          exists("UpdatingBadge"), exists("PreviewNoticeCard")};
        EXPECT_EQ(shown, c.expected);
        // No summary text is set in this test, so the chip shows its caption alone in every state.
        EXPECT_TRUE(exists("PaneInfoText") == false);
        EXPECT_EQ(find("chip_caption")->property("text").toString(), "VECTOR");
        // The touch area answers only while there is a picture.
        EXPECT_EQ(find("pane_touch")->property("enabled").toBool(), c.ready);
    }
}

// A layer's texts can be found only while that layer exists, so the test leads one pane through
// empty, tracing, updating and notice, and reads the texts at each stop.
TEST_F(PaneLayers, LayerTexts)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    EXPECT_EQ(find("placeholder_caption")->property("text").toString(), "Your vector result appears here");
    EXPECT_EQ(find("placeholder_hint")->property("text").toString(),
              "Rendered live as true vector graphics — zoom without pixelation");
    EXPECT_EQ(find("placeholder_glyph")->property("text").toString(), QString(QChar(0xE945)));

    mw_->set_busy(true);
    relayout();
    EXPECT_EQ(find("tracing_title")->property("text").toString(), "Tracing…");
    EXPECT_EQ(find("tracing_cancel")->property("label").toString(), "Cancel");

    // Busy is still set from the step above, so the arrival of a result alone turns the overlay
    // into the badge.
    mw_->set_result_ready(true);
    relayout();
    EXPECT_EQ(find("updating_text")->property("text").toString(), "Updating…");
    EXPECT_EQ(find("updating_cancel_label")->property("text").toString(), "Cancel");

    // Busy has to go first, since a notice is held back while work is running.
    mw_->set_busy(false);
    set_notice("Tracing stopped", "Your image is still open. To trace it, open it again, or click Retrace in Advanced mode.",
               "Very large images take longer. A smaller copy of the image traces much faster.", 1, true);
    relayout();
    EXPECT_EQ(find("notice_title")->property("text").toString(), "Tracing stopped");
    EXPECT_EQ(find("notice_message")->property("text").toString(),
              "Your image is still open. To trace it, open it again, or click Retrace in Advanced mode.");
    EXPECT_EQ(find("notice_detail")->property("text").toString(),
              "Very large images take longer. A smaller copy of the image traces much faster.");
    // The record is followed live while the card shows.
    set_notice("Tracing failed", "The traced SVG could not be parsed.", "", 0, true);
    relayout();
    EXPECT_EQ(find("notice_title")->property("text").toString(), "Tracing failed");
    EXPECT_FALSE(exists("PreviewNoticeDetail"));
}

TEST_F(PaneLayers, OriginalPaneFollowsTheOpenDocument)
{
    mw_->on_render_preview_a(draw_picture);
    load_panes("OriginalPreviewPane { objectName: \"original\"; width: 400; height: 300; main_window: root.mw }",
               400, 300);
    EXPECT_TRUE(exists("PreviewPlaceholder"));
    EXPECT_FALSE(exists("PreviewImageLayer"));
    EXPECT_EQ(find("placeholder_caption")->property("text").toString(), "No image loaded");
    EXPECT_EQ(find("placeholder_glyph")->property("text").toString(), QString(QChar(0xE91B)));
    // The hint's cell is there but inactive, as this pane has a caption and no hint.
    EXPECT_FALSE(find("placeholder_hint_cell")->property("active").toBool());
    EXPECT_EQ(find("chip_caption")->property("text").toString(), "ORIGINAL");

    mw_->set_document_open(true);
    mw_->set_source_dimensions_text(QStringLiteral("1200 × 900"));
    relayout();
    EXPECT_FALSE(exists("PreviewPlaceholder"));
    EXPECT_TRUE(exists("PreviewImageLayer"));
    EXPECT_EQ(find("chip_info")->property("text").toString(), "1200 × 900");

    // The VECTOR pane's states do not reach the ORIGINAL pane.
    mw_->set_busy(true);
    set_notice("Opening failed", "The file reader stopped unexpectedly.", "", 0, true);
    relayout();
    EXPECT_FALSE(exists("TracingOverlay"));
    EXPECT_FALSE(exists("PreviewNoticeCard"));
    EXPECT_TRUE(exists("PreviewImageLayer"));
}

// The chip hugs its row: 10 + caption + 10, and 8 + the info text more while one shows.
TEST_F(PaneLayers, ChipWidthFollowsItsTexts)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    QQuickItem* chip = find("PaneLabelChip");
    const double caption = find("chip_caption")->property("implicitWidth").toDouble();
    // Guards the sums below: a caption that measured zero would let them pass without testing
    // much.
    ASSERT_GT(caption, 30);
    EXPECT_EQ(chip->x(), 12);
    EXPECT_EQ(chip->y(), 12);
    EXPECT_EQ(chip->height(), 26);
    // The 20 is the 10 px margin on both sides: a caption 48 wide gives a chip of 68. With an info
    // text 60 wide it becomes 68 + 8 + 60 = 136, and the info starts at 10 + 48 + 8 = 66.
    EXPECT_DOUBLE_EQ(chip->width(), caption + 20);

    mw_->set_vector_summary_text(QStringLiteral("3 shapes · 1.2 KB"));
    relayout();
    QQuickItem* info = find("chip_info");
    ASSERT_TRUE(info);
    const double info_width = info->property("implicitWidth").toDouble();
    EXPECT_DOUBLE_EQ(chip->width(), caption + 20 + 8 + info_width);
    EXPECT_DOUBLE_EQ(info->mapToItem(chip, QPointF(0, 0)).x(), 10 + caption + 8);

    // An empty summary must take away the 8 px gap along with the text, so the chip returns to
    // exactly its first width.
    mw_->set_vector_summary_text(QString());
    relayout();
    EXPECT_FALSE(exists("PaneInfoText"));
    EXPECT_DOUBLE_EQ(chip->width(), caption + 20);
}

// The placeholder's rows are centred as a group, 6 px apart, each across the pane.
TEST_F(PaneLayers, PlaceholderIsCentred)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    QQuickItem* glyph = find("placeholder_glyph");
    QQuickItem* caption = find("placeholder_caption");
    QQuickItem* hint = find("placeholder_hint");
    const double h1 = glyph->height(), h2 = caption->height(), h3 = hint->height();
    ASSERT_GT(h1, 20);
    // The 12 is the two gaps of 6. With rows 40, 20 and 16 high the group is 88, so the glyph
    // starts at (380 - 88) / 2 = 146, the caption at 192 and the hint at 218, which leaves 146
    // below.
    EXPECT_DOUBLE_EQ(glyph->y(), (380 - (h1 + h2 + h3 + 12)) / 2);
    EXPECT_DOUBLE_EQ(caption->y(), glyph->y() + h1 + 6);
    // Mapped into the glyph's parent because an item's own y counts from its direct parent, which
    // need not be the same for the hint.
    EXPECT_DOUBLE_EQ(hint->mapToItem(glyph->parentItem(), QPointF(0, 0)).y(), caption->y() + h2 + 6);
    for (QQuickItem* row : {glyph, caption, hint}) {
        EXPECT_EQ(row->width(), 500);
        EXPECT_EQ(row->mapToItem(find("vector"), QPointF(0, 0)).x(), 0);
    }
}

// Every text the user reads is offered to assistive technology with its own text.
TEST_F(PaneLayers, TextsAreAccessible)
{
    load_vector_pane(0, 0, 500, 380, 900, 400);
    // A failed ASSERT leaves only this lambda, so the later checks still run; the name in each
    // message tells which call failed.
    const auto check = [](QQuickItem* item, const QString& name) {
        ASSERT_TRUE(item) << name.toStdString();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(a) << name.toStdString();
        EXPECT_EQ(a->role(), QAccessible::StaticText) << name.toStdString();
        EXPECT_EQ(a->text(QAccessible::Name), name);
    };
    check(find("chip_caption"), "VECTOR");
    check(find("placeholder_glyph"), QString(QChar(0xE945)));
    check(find("placeholder_caption"), "Your vector result appears here");
    check(find("placeholder_hint"), "Rendered live as true vector graphics — zoom without pixelation");
    mw_->set_busy(true);
    relayout();
    check(find("tracing_title"), "Tracing…");
    mw_->set_result_ready(true);
    mw_->set_vector_summary_text(QStringLiteral("3 shapes"));
    relayout();
    check(find("updating_text"), "Updating…");
    check(find("updating_cancel_label"), "Cancel");
    check(find("chip_info"), "3 shapes");
    // The picture's item exists only once a result is ready, so it is looked up here and not at
    // the start. It is exposed as a graphic with an empty name.
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(find("pane_image"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    EXPECT_EQ(picture->text(QAccessible::Name), "");
    mw_->set_busy(false);
    set_notice("Tracing stopped", "Your image is still open.", "Very large images take longer.", 1, true);
    relayout();
    check(find("notice_icon"), QString(QChar(0xE7BA)));
    check(find("notice_title"), "Tracing stopped");
    check(find("notice_message"), "Your image is still open.");
    check(find("notice_detail"), "Very large images take longer.");
}

} // namespace
} // namespace kl::ui::test
