// The Preview step: which layer rows exist for each job, the note, the 8 px
// stacking, and the switches writing the layer flag before the preview rebuild.
#include "steps_test_support.h"

#include <QAccessible>

#include <vector>

using namespace kl::ui::test;

namespace {

class PreviewStepTest : public StepsTest {
protected:
    QQuickItem* load_preview()
    {
        return load_step(QStringLiteral("PreviewStep { objectName: 'step'; x: 6; y: 6; wizard: wiz }"), 360, 500);
    }
    // Holds only visible children, by object name and in child order, so comparing the list checks
    // missing, extra and misplaced rows at once.
    std::vector<std::string> present_rows() const { return present("preview_column"); }
    QString note() const { return find(QStringLiteral("preview_note"))->property("text").toString(); }
};

// The three notes are compared with the panel's text character by character, so a wording change
// has to be made in both places.
const char* const kTints =
    "The tints only identify production layers; they are not extra printed colours. Hidden layers are still saved.";
const char* const kInspect = "Inspect the cut line. Hiding it here does not remove it from your saved file.";
const char* const kPlain = "Hidden layers are still saved in your file.";

TEST_F(PreviewStepTest, RowsAndNotePerJob) {
    ASSERT_TRUE(load_preview());
    struct Case {
        int job;
        bool cut, white, gloss, bleed;
        std::vector<std::string> rows;
        const char* note;
    };
    const std::string head = "preview_heading", tail = "preview_note";
    // Job 0 shows no row but the cut line, even with all four flags on. The other jobs, -1
    // included, start with the artwork row. White ink or gloss brings the tints note.
    const Case cases[] = {
        {0, true, true, true, true, {head, "PreviewLayerCut", tail}, kInspect},
        {0, false, false, false, false, {head, tail}, kInspect},
        {1, true, false, false, false, {head, "PreviewLayerArtwork", "PreviewLayerCut", tail}, kPlain},
        {-1, false, false, false, false, {head, "PreviewLayerArtwork", tail}, kPlain},
        {1, false, false, true, false, {head, "PreviewLayerArtwork", "PreviewLayerGloss", tail}, kTints},
        {2, true, true, false, false, {head, "PreviewLayerArtwork", "PreviewLayerCut", "PreviewLayerWhite", tail},
         kTints},
        {2, true, true, true, true,
         {head, "PreviewLayerArtwork", "PreviewLayerCut", "PreviewLayerWhite", "PreviewLayerGloss",
          "PreviewLayerBleed", tail},
         kTints},
    };
    // One loaded panel runs through all cases, so each case sets all five properties and inherits
    // nothing. The case with every row must stay last, because the geometry checks below measure
    // what it leaves on screen.
    for (const Case& c : cases) {
        set("wizard_job_type", c.job);
        set("job_has_cut_line", c.cut);
        set("job_has_white_ink", c.white);
        set("job_has_gloss", c.gloss);
        set("job_has_bleed", c.bleed);
        relayout();
        EXPECT_EQ(present_rows(), c.rows) << c.job;
        EXPECT_EQ(note().toStdString(), c.note) << c.job;
    }

    // All five: 38 px rows, 8 px gaps, every cell 328 px wide.
    QList<QQuickItem*> cells;
    for (QQuickItem* child : find(QStringLiteral("preview_column"))->childItems())
        if (child->isVisible())
            cells.push_back(child);
    ASSERT_EQ(cells.size(), 7);
    // Cells 0 and 6 are the heading and the note; their heights are not fixed here, only their
    // width and gaps.
    for (int i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i]->width(), 328);
        if (i > 0 && i < 6) {
            EXPECT_EQ(cells[i]->height(), 38);
        }
        if (i > 0) {
            EXPECT_EQ(cells[i]->y(), cells[i - 1]->y() + cells[i - 1]->height() + 8);
        }
    }
    // Seven cells have six gaps: 5 * 38 + 6 * 8 = 238 px, plus the heading and the note.
    EXPECT_EQ(find(QStringLiteral("step"))->implicitHeight(),
              cells[0]->height() + 5 * 38 + cells[6]->height() + 6 * 8);
}

TEST_F(PreviewStepTest, SwitchWritesTheFlagBeforeTheRebuild) {
    ASSERT_TRUE(load_preview());
    set("job_has_cut_line", true);
    relayout();
    // made returns null while the row's loader is inactive, hence the flag and the relayout first.
    QQuickItem* cut = made(QStringLiteral("PreviewLayerCut"));
    ASSERT_TRUE(cut);
    QQuickItem* box = find_item(cut, QStringLiteral("layer_check"));
    click(box);
    EXPECT_FALSE(get("preview_show_cut_line").toBool());
    click(box);
    EXPECT_EQ(calls(), (QStringList{"step false", "step true"}));

    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::CheckBox);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Cut line \u00b7 magenta"));
    // Leaves the flag false, so that setting it to true below is a real change.
    click(box);
    EXPECT_FALSE(get("preview_show_cut_line").toBool());
    EXPECT_EQ(calls().size(), 3);

    // The logic sets the flags back for a new file: the box follows, nothing raised.
    set("preview_show_cut_line", true);
    // Fails if the clicks had replaced the binding of checked with a plain value.
    EXPECT_TRUE(cut->property("checked").toBool());
    EXPECT_EQ(calls().size(), 3);
}

TEST_F(PreviewStepTest, ArtworkSwatchFollowsTheTheme) {
    ASSERT_TRUE(load_preview());
    set("job_has_cut_line", true);
    relayout();
    auto swatch = [&](const char* row) {
        return argb(made(QString::fromLatin1(row))->property("swatch_color").value<QColor>());
    };
    set_dark(false);
    EXPECT_EQ(swatch("PreviewLayerArtwork"), "#ff15171c");
    EXPECT_EQ(swatch("PreviewLayerCut"), "#ffec008c");
    // The rows stay loaded across the switch, so the artwork colour has to change in place while
    // the cut line keeps its magenta.
    set_dark(true);
    EXPECT_EQ(swatch("PreviewLayerArtwork"), "#ffeceef3");
    EXPECT_EQ(swatch("PreviewLayerCut"), "#ffec008c");
}

} // namespace
