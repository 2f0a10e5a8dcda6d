// The update prompt over a recording main window: its texts, the optional rows and
// the card that grows with them, the four states (Offered, Downloading,
// Installing, Failed) with their guarded actions, and the buttons' keys.
#include "settings_test_support.h"

namespace kl::ui::test {
namespace {

// Drives the prompt through the properties of a recording main window, so no update client or
// server takes part and each state can be set directly.
class UpdatePromptTest : public OverlayTest {
protected:
    // The open flag and the texts are written before the prompt is loaded, and the recording is
    // cleared after it. The default 900 x 700 is the size the centring checks count on.
    QQuickItem* open_prompt(int w = 900, int h = 700)
    {
        mw.set_update_prompt_open(true);
        mw.set_version_text(QStringLiteral("1.1.1"));
        mw.set_update_version_text(QStringLiteral("1.2.0"));
        mw.set_update_details_text(QStringLiteral("12.3 MB"));
        QQuickItem* prompt = open(QStringLiteral("UpdatePrompt"), &mw, w, h);
        mw.clear();
        return prompt;
    }
    RecordingMainWindow mw;
};

TEST_F(UpdatePromptTest, TitleAndSubtitleJoinTheirPiecesAsTheyStand)
{
    ASSERT_TRUE(open_prompt());
    EXPECT_EQ(text_of("update_title").toStdString(), "Kestraline 1.2.0 is available");
    EXPECT_EQ(text_of("update_subtitle").toStdString(), "You have v1.1.1 · download 12.3 MB");
    mw.set_update_version_text(QString());
    relayout();
    // The empty version leaves two spaces in a row: the title joins fixed pieces and doesn't tidy
    // them.
    EXPECT_EQ(text_of("update_title").toStdString(), "Kestraline  is available");
    EXPECT_TRUE(text_of("update_paragraph").startsWith(
        "Kestraline downloads only the files that changed and checks their signature, then closes, installs and "
        "restarts. Windows may ask for permission to update Program Files. "));
    // The icon keeps its 36 x 36 place even without a logo.
    EXPECT_EQ(find("icon")->width(), 36);
    EXPECT_EQ(find("icon")->height(), 36);
    // The texts start 12 past the icon's width of 36.
    EXPECT_DOUBLE_EQ(find("update_title")->parentItem()->x(), 48);
}

TEST_F(UpdatePromptTest, OptionalRowsGrowTheCardWhichStaysCentred)
{
    ASSERT_TRUE(open_prompt());
    QQuickItem* card = find("card");
    EXPECT_EQ(card->width(), 520);
    // Rebuilds the card's height from its visible rows: 52 around them plus 14 between neighbours.
    // Three rows give 52 + 28 and their heights, six give 52 + 70. Hidden rows must count for
    // neither height nor gap.
    auto expected_height = [&] {
        double rows = 0;
        int n = 0;
        for (QQuickItem* row : find("card_column")->childItems())
            if (row->isVisible()) {
                rows += row->height();
                ++n;
            }
        return 52 + rows + 14 * (n - 1);
    };
    const double plain = card->height();
    EXPECT_DOUBLE_EQ(plain, expected_height());
    EXPECT_FALSE(exists("notes_row"));
    // Each of these three writes brings in one row: the release text the notes, the progress text
    // the status, and the installing flag the progress.
    mw.set_update_release_text(QStringLiteral("Faster tracing of large images."));
    mw.set_update_progress_text(QStringLiteral("couldn't download the update: timed out"));
    mw.set_update_installing(true);
    relayout();
    EXPECT_TRUE(exists("notes_row"));
    EXPECT_TRUE(exists("progress_row"));
    EXPECT_TRUE(exists("status_row"));
    EXPECT_DOUBLE_EQ(card->height(), expected_height());
    // Three more rows add 3 x 14 = 42 in gaps alone, so with their own heights the card must grow
    // by more than that.
    EXPECT_GT(card->height(), plain + 3 * 14);
    EXPECT_DOUBLE_EQ(scene_rect(card).y(), (700 - card->height()) / 2);
    EXPECT_DOUBLE_EQ(scene_rect(card).x(), (900 - 520) / 2.0);
    // Row order: notes, paragraph, progress, status, buttons.
    double last = -1;
    // Starting from -1 lets the header sit at 0; after that each row must lie strictly below the
    // one before.
    for (const char* name : {"header_row", "notes_row", "update_paragraph", "progress_row", "status_row", "button_row"}) {
        EXPECT_GT(find(name)->y(), last) << name;
        last = find(name)->y();
    }
    // Read before set_dark(false), so this is the dark theme's red.
    EXPECT_EQ(colour_of("UpdateStatusText"), "#ffff6f6f");
    set_dark(false);
    EXPECT_EQ(colour_of("UpdateStatusText"), "#ffd94444");
    EXPECT_EQ(colour_of("UpdateNotesText"), "#ff4b5162");
}

TEST_F(UpdatePromptTest, StatesFollowTheInstallFlagsAndGuardTheActions)
{
    ASSERT_TRUE(open_prompt());
    struct Case {
        const char* state;
        bool installing;
        float progress;
        const char* status;
        const char* install_label;
        const char* progress_line; // "" without the progress row
    };
    // The state name only labels failures; the prompt derives its state from the other values.
    // While installing, 0.426 shows as 43% by rounding, and a full 1.0 turns the line into
    // "Installing…". Failed differs from Offered by its status text, and its leftover 0.4 shows no
    // progress row.
    for (const Case& c : {Case{"Offered", false, 0.0f, "", "Install and restart", ""},
                          Case{"Downloading", true, 0.426f, "", "Updating…", "Downloading… 43%"},
                          Case{"Installing", true, 1.0f, "", "Updating…", "Installing…"},
                          Case{"Failed", false, 0.4f, "The update was downloaded but couldn't start the updater. Nothing was changed.",
                               "Install and restart", ""}}) {
        SCOPED_TRACE(c.state);
        mw.set_update_installing(c.installing);
        mw.set_update_progress(c.progress);
        mw.set_update_progress_text(QString::fromUtf8(c.status));
        relayout();
        // Clearing in every round makes the call counts below start at zero for each case.
        mw.clear();
        QQuickItem* later = find("later_button");
        QQuickItem* install = find("install_update_button");
        EXPECT_EQ(install->property("label").toString().toStdString(), c.install_label);
        EXPECT_EQ(later->isEnabled(), !c.installing);
        EXPECT_EQ(install->isEnabled(), !c.installing);
        EXPECT_DOUBLE_EQ(later->opacity(), c.installing ? 0.55 : 1.0);
        // Wrapping the status in std::string compares its characters; two plain C strings would be
        // compared by address.
        EXPECT_EQ(exists("status_row"), std::string(c.status) != "");
        EXPECT_EQ(exists("progress_row"), c.installing);
        if (c.installing) {
            EXPECT_EQ(text_of("update_progress_line").toStdString(), c.progress_line);
            // For 0.426 the fill is 468 x 0.426, about 199.37. The tolerance takes up float
            // rounding.
            EXPECT_NEAR(find_item(find("update_track"), "fill")->width(), 468 * std::min(1.0f, c.progress), 0.001);
            EXPECT_EQ(argb(install->property("label_colour").value<QColor>()), "#ff6d7383");
        } else {
            EXPECT_EQ(argb(install->property("label_colour").value<QColor>()), "#ffffffff");
        }
        // The accessible state is read from the "face" item inside each button, and it must agree
        // with isEnabled().
        for (QQuickItem* button : {later, install})
            EXPECT_EQ(QAccessible::queryAccessibleInterface(find_item(button, "face"))->state().disabled, c.installing);
        // Clicks and the accessible actions do nothing while installing.
        click(install);
        press_accessibly(install);
        // Later comes last because it closes the prompt when enabled, and the install button must
        // be tried twice before that.
        press_accessibly(later);
        EXPECT_EQ(mw.calls("on_install_update").size(), c.installing ? 0u : 2u);
        EXPECT_EQ(mw.get_update_prompt_open(), c.installing) << "Later closes only when not installing";
        // The idle cases have just closed the prompt, so it is opened again for the next round's
        // lookups.
        mw.set_update_prompt_open(true);
        relayout();
    }
}

TEST_F(UpdatePromptTest, ButtonsSitAtTheRightAndTheirWidthsFollowTheirLabels)
{
    ASSERT_TRUE(open_prompt());
    QQuickItem* later = find("later_button");
    QQuickItem* install = find("install_update_button");
    // 468 is the card's width of 520 less 52, so the button ends at the right edge of the content.
    EXPECT_DOUBLE_EQ(install->x() + install->width(), 468);
    EXPECT_DOUBLE_EQ(later->x() + later->width(), install->x() - 8);
    const double wide = install->width();
    // The button's width is its label plus a fixed 25, so a change of label resizes it. The right
    // edge stays put and the left edge moves.
    EXPECT_DOUBLE_EQ(wide, find_item(install, "label")->width() + 25);
    mw.set_update_installing(true);
    relayout();
    EXPECT_LT(install->width(), wide); // "Updating…" is shorter
    EXPECT_DOUBLE_EQ(install->x() + install->width(), 468);

    // Later is disabled while installing, so the flag must be off again before the keys are tried.
    mw.set_update_installing(false);
    relayout();
    ASSERT_TRUE(tab_to(later));
    // Ctrl and Alt make the press keys do nothing, while Shift+Space below still presses the
    // button and closes the prompt.
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(mw.get_update_prompt_open());
    key(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(mw.get_update_prompt_open());
}

} // namespace
} // namespace kl::ui::test
