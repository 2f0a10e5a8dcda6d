// The Advanced sidebar's source section and RESULT section and the statistics line
// under the preview, on a recording main window: which of the window's figures
// each tile shows, the saved-file line, the tiles' sizes, where the RESULT card's
// extra height goes, and the source card's heading, colours and click.
#include "advanced_test_support.h"

#include <QColor>
#include <QCursor>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kl::ui::test {
namespace {

class SourceResultTest : public AdvancedTest {
protected:
    QString text_of(const QString& name) const { return find(name)->property("text").toString(); }
    QRectF rect_in_view(QQuickItem* item) const
    {
        return QRectF(item->mapToItem(view(), QPointF(0, 0)), QSizeF(item->width(), item->height()));
    }
    void scroll_sidebar_to_end()
    {
        find(QStringLiteral("sidebar_scroll"))->setProperty("contentY", 1e6);
        settle();
    }
    void hover(QQuickItem* item)
    {
        QTest::mouseMove(view_->quick_window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        settle();
    }
};

// Every tile, in the sidebar and under the preview, against the window property
// the document controller writes for it. Distinct figures catch crossed wires.
TEST_F(SourceResultTest, TilesShowTheDocumentsFigures)
{
    struct Tile { const char* name; const char* caption; const char* figure; };
    const Tile tiles[] = {
        {"result_colours", "COLOURS", "7"},
        {"result_paths", "PATHS", "31"},
        {"result_lines_curves", "LINES / CURVES", "120 / 48"},
        {"result_svg_size", "SVG SIZE", "12.4 KB"},
        {"stats_trace_time", "TRACE TIME", "1.25 s"},
        {"stats_colours", "COLOURS", "7"},
        {"stats_paths", "PATHS", "31"},
        {"stats_svg_size", "SVG SIZE", "12.4 KB"},
    };
    // Without a result every figure reads the dash, never 0 or nothing.
    for (const Tile& t : tiles) {
        EXPECT_EQ(text_of(QString::fromLatin1(t.name) + "_value"), QString::fromUtf8("\u2014")) << t.name;
        EXPECT_EQ(text_of(QString::fromLatin1(t.name) + "_caption"), QString::fromLatin1(t.caption)) << t.name;
    }
    mw_->set_result_stats_2(QStringLiteral("7"));
    mw_->set_result_stats_3(QStringLiteral("31"));
    mw_->set_result_stats_4(QStringLiteral("120 / 48"));
    mw_->set_result_stats_5(QStringLiteral("12.4 KB"));
    mw_->set_result_stats_6(QStringLiteral("1.25 s"));
    settle();
    for (const Tile& t : tiles)
        EXPECT_EQ(text_of(QString::fromLatin1(t.name) + "_value"), QString::fromLatin1(t.figure)) << t.name;
    EXPECT_EQ(text_of(QStringLiteral("result_notice")), mw_->get_notice_text());
    mw_->set_notice_text(QStringLiteral("Traced: 7 colours, 31 paths."));
    settle();
    EXPECT_EQ(text_of(QStringLiteral("result_notice")), QStringLiteral("Traced: 7 colours, 31 paths."));
}

// While a trace runs the busy bar stands 3 px high between the notice and the
// figures, 10 px from each; it goes when the trace ends.
TEST_F(SourceResultTest, BusyBarWhileTracing)
{
    QQuickItem* row = find(QStringLiteral("result_colours"))->parentItem();
    const double idle_y = row->y();
    EXPECT_FALSE(find(QStringLiteral("result_busy_cell"))->isVisible());
    mw_->set_busy(true);
    settle();
    QQuickItem* cell = find(QStringLiteral("result_busy_cell"));
    EXPECT_TRUE(cell->isVisible());
    EXPECT_DOUBLE_EQ(cell->height(), 3);
    EXPECT_DOUBLE_EQ(cell->width(), 291);
    EXPECT_DOUBLE_EQ(row->y(), idle_y + 13);
    mw_->set_busy(false);
    settle();
    EXPECT_FALSE(find(QStringLiteral("result_busy_cell"))->isVisible());
    EXPECT_DOUBLE_EQ(row->y(), idle_y);
}

TEST_F(SourceResultTest, SavedFileLineShowsTheFileOrTheFolderAndReveals)
{
    mw_->set_output_dir(QStringLiteral("/home/shop/Pictures/Kestraline"));
    settle();
    EXPECT_EQ(text_of(QStringLiteral("saved_file_caption")), QStringLiteral("OUTPUT FOLDER"));
    EXPECT_EQ(text_of(QStringLiteral("saved_file_value")), QStringLiteral("/home/shop/Pictures/Kestraline"));
    mw_->set_saved_file_text(QStringLiteral("/home/shop/Pictures/Kestraline/sticker.svg"));
    settle();
    EXPECT_EQ(text_of(QStringLiteral("saved_file_caption")), QStringLiteral("SAVED"));
    EXPECT_EQ(text_of(QStringLiteral("saved_file_value")), QStringLiteral("/home/shop/Pictures/Kestraline/sticker.svg"));

    // A click on the value asks for the file to be shown and writes nothing.
    mw_->clear();
    click(find(QStringLiteral("saved_file_reveal")));
    EXPECT_EQ(calls(), std::vector<std::string>{"on_reveal_saved_file"});

    // The next rebuild of the preview empties the path: back to the folder.
    mw_->set_saved_file_text(QString());
    settle();
    EXPECT_EQ(text_of(QStringLiteral("saved_file_caption")), QStringLiteral("OUTPUT FOLDER"));

    // The tiles keep their widths at any window width; the line takes the rest
    // and elides a path that does not fit rather than wrapping it.
    mw_->set_saved_file_text(QStringLiteral("/very/long/folder/").repeated(40) + QStringLiteral("sticker.svg"));
    settle();
    const struct { const char* name; double x, width; } cells[] = {
        {"stats_trace_time", 22, 90}, {"stats_colours", 140, 70}, {"stats_paths", 238, 70},
        {"stats_svg_size", 336, 80}, {"saved_file_line", 444, -1}};
    QQuickItem* line = find(QStringLiteral("stats_line"));
    for (const auto& c : cells) {
        QQuickItem* cell = find(QString::fromLatin1(c.name));
        EXPECT_DOUBLE_EQ(cell->x(), c.x) << c.name;
        EXPECT_DOUBLE_EQ(cell->width(), c.width > 0 ? c.width : line->width() - 462) << c.name;
        EXPECT_DOUBLE_EQ(cell->height(), 48) << c.name;
    }
    QQuickItem* value = find(QStringLiteral("saved_file_value"));
    EXPECT_TRUE(value->property("truncated").toBool());
    EXPECT_EQ(value->property("lineCount").toInt(), 1);
}

TEST_F(SourceResultTest, TileSizes)
{
    // A figure wider than its tile is elided; the caption never is.
    mw_->set_result_stats_6(QStringLiteral("123456789012345.67 s"));
    settle();
    QQuickItem* trace_time = find(QStringLiteral("stats_trace_time"));
    EXPECT_TRUE(find(QStringLiteral("stats_trace_time_value"))->property("truncated").toBool());
    EXPECT_LE(trace_time->property("minimum_width").toDouble(),
              trace_time->property("preferred_width").toDouble());
    EXPECT_GE(trace_time->property("minimum_width").toDouble(),
              find(QStringLiteral("stats_trace_time_caption"))->property("implicitWidth").toDouble());

    // In the 48 px tiles of the statistics line the figure sits 3 px plus half
    // the surplus below the caption's row.
    QQuickItem* caption = find(QStringLiteral("stats_paths_caption"));
    QQuickItem* value = find(QStringLiteral("stats_paths_value"));
    const double natural = caption->implicitHeight() + 3 + value->implicitHeight();
    ASSERT_LT(natural, 48);
    EXPECT_DOUBLE_EQ(value->y(), caption->implicitHeight() + 3 + (48 - natural) / 2);

    // The RESULT card's rows: two tiles 12 apart over the 291 px, each its
    // preferred width plus half of what is left; equal figures split it evenly.
    mw_->set_result_stats_2(QStringLiteral("12"));
    mw_->set_result_stats_3(QStringLiteral("12"));
    settle();
    QQuickItem* colours = find(QStringLiteral("result_colours"));
    QQuickItem* paths = find(QStringLiteral("result_paths"));
    const double left_pref = colours->property("preferred_width").toDouble();
    const double right_pref = paths->property("preferred_width").toDouble();
    const double share = (279 - left_pref - right_pref) / 2;
    EXPECT_NEAR(colours->width(), left_pref + share, 0.01);
    EXPECT_NEAR(paths->x(), colours->width() + 12, 0.01);
    EXPECT_NEAR(colours->width() + 12 + paths->width(), 291, 0.01);
    QQuickItem* lines = find(QStringLiteral("result_lines_curves"));
    QQuickItem* size = find(QStringLiteral("result_svg_size"));
    EXPECT_NEAR(lines->width() + 12 + size->width(), 291, 0.01);
}

TEST_F(SourceResultTest, ShortSidebarStretchesTheResultCardBelowItsTiles)
{
    QQuickItem* second_row_tile = find(QStringLiteral("result_svg_size"));
    QQuickItem* card = find(QStringLiteral("result_card"));
    const double tiles_bottom_in_card = second_row_tile->mapToItem(card, QPointF(0, second_row_tile->height())).y();
    // Without the three tall sections the sidebar is shorter than the window.
    for (const char* slot : {"tracing_section", "background_cut_section", "inks_section"})
        view()->setProperty(slot, QVariant());
    settle();
    card = find(QStringLiteral("result_card"));
    second_row_tile = find(QStringLiteral("result_svg_size"));
    EXPECT_NEAR(rect_in_view(card).bottom(), view()->height() - 18, 0.01);
    EXPECT_GT(card->height(), tiles_bottom_in_card + 14);
    // The tiles stay where they were in the card: the extra lies below them.
    EXPECT_DOUBLE_EQ(second_row_tile->mapToItem(card, QPointF(0, second_row_tile->height())).y(),
                     tiles_bottom_in_card);
}

TEST_F(SourceResultTest, SourceHeadingFollowsTheDocument)
{
    struct Case { bool vector_mode, edit_as_vector; const char* heading; };
    const Case cases[] = {
        {false, false, "SOURCE IMAGE"},
        {true, false, "SOURCE ARTWORK"},
        {true, true, "SOURCE IMAGE \u00b7 EDITING AS VECTOR"},
        {false, false, "SOURCE IMAGE"},
    };
    for (const Case& c : cases) {
        mw_->set_vector_mode(c.vector_mode);
        mw_->set_edit_as_vector(c.edit_as_vector);
        settle();
        EXPECT_EQ(text_of(QStringLiteral("source_heading")), QString::fromUtf8(c.heading)) << c.heading;
    }
}

TEST_F(SourceResultTest, SourceCardLookAndClick)
{
    struct Look { bool dark; QRgb plain_fill, plain_border, hover_fill, hover_border, drag_fill, drag_border; };
    const Look looks[] = {
        {true, 0xff15171c, 0xff23262e, 0xff1b1e24, 0xff343944, 0x1f8091ff, 0xff8091ff},
        {false, 0xffffffff, 0xffdde0e7, 0xfff6f7f9, 0xffc5cad4, 0x1a5466ee, 0xff5466ee},
    };
    const auto fill = [&] { return find(QStringLiteral("source_card"))->property("color").value<QColor>().rgba(); };
    const auto border = [&] {
        return find(QStringLiteral("source_card"))->property("border").value<QObject*>()->property("color").value<QColor>().rgba();
    };
    const auto border_width = [&] {
        return find(QStringLiteral("source_card"))->property("border").value<QObject*>()->property("width").toDouble();
    };
    QQuickItem* area = find(QStringLiteral("source_card_area"));
    for (const Look& l : looks) {
        view_->set_dark(l.dark);
        mw_->set_document_open(false);
        mw_->set_drop_hover(false);
        QTest::mouseMove(view_->quick_window(), QPoint(1400, 5));
        settle(200);
        EXPECT_EQ(fill(), l.plain_fill) << l.dark;
        EXPECT_EQ(border(), l.plain_border) << l.dark;
        EXPECT_EQ(border_width(), 1);

        // Under the pointer with nothing open: the hover colours and the hand.
        hover(area);
        settle(200);
        EXPECT_EQ(fill(), l.hover_fill) << l.dark;
        EXPECT_EQ(border(), l.hover_border) << l.dark;
        EXPECT_EQ(area->cursor().shape(), Qt::PointingHandCursor);

        // With a document open hovering changes nothing.
        mw_->set_document_open(true);
        settle(200);
        EXPECT_EQ(fill(), l.plain_fill) << l.dark;
        EXPECT_EQ(area->cursor().shape(), Qt::ArrowCursor);

        // A dragged file wins over everything, a document open or not.
        mw_->set_drop_hover(true);
        settle(200);
        EXPECT_EQ(fill(), l.drag_fill) << l.dark;
        EXPECT_EQ(border(), l.drag_border) << l.dark;
        EXPECT_EQ(border_width(), 2);
    }

    // A click opens a file only while nothing is open.
    mw_->set_drop_hover(false);
    mw_->set_document_open(true);
    settle();
    mw_->clear();
    click(area);
    EXPECT_TRUE(calls().empty());
    mw_->set_document_open(false);
    settle();
    click(area);
    EXPECT_EQ(calls(), std::vector<std::string>{"on_open_file"});
}

// A sidebar left at its end (the RESULT section in view) comes back at its end
// after the Wizard, though the sections reach their full height only after the
// view is made.
TEST_F(SourceResultTest, SidebarLeftAtItsEndComesBackThere)
{
    QQuickItem* scroll = find(QStringLiteral("sidebar_scroll"));
    scroll->setProperty("contentY", 1e6);
    settle();
    const double end = scroll->property("contentHeight").toDouble() - scroll->height();
    ASSERT_GT(end, 0);
    EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(), end);
    mw_->set_wizard_mode(true);
    settle();
    mw_->set_advanced_scroll_y(-100000);
    mw_->set_wizard_mode(false);
    settle(100);
    scroll = find(QStringLiteral("sidebar_scroll"));
    EXPECT_DOUBLE_EQ(scroll->property("contentY").toDouble(),
                     scroll->property("contentHeight").toDouble() - scroll->height());
}

} // namespace
} // namespace kl::ui::test
