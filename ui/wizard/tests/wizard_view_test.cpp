// The Wizard page as a whole: texts, pills, the children of each step, the footer
// buttons, the layout widths and the file drops on the window.
#include "wizard_test_support.h"

#include <QAccessible>
#include <QFile>
#include <QMetaMethod>
#include <QRegularExpression>

namespace kl::ui::test {
namespace {

// The width is filled in by load_page. The height equals the window height passed there, and the
// footer test counts on it when it expects the Back button to end at 760 - 24.
const QString page = QStringLiteral("WizardView { width: %1; height: 760 }");

// Fixture that loads the whole page and then plays its host: tests write the page's properties
// through root_ and read the result from named items, made items and signals.
class WizardViewTest : public WizardTest {
protected:
    // The same width goes to the page and to the window, so the page fills the window exactly and
    // scene positions can be compared with the width.
    QQuickItem* load_page(int w = 1100) { return load_wizard(page.arg(w), w, 760); }
    // QObject::setProperty on an undeclared name creates a dynamic property instead of failing,
    // and the result is not looked at here. A misspelt name would therefore show up just as a page
    // that does not react.
    void set(const char* name, const QVariant& value) { root_->setProperty(name, value); }
    // The item has to exist, as the result of find is used without a check.
    QString text_of(const QString& name) const { return find(name)->property("text").toString(); }
};

// One page is taken through the steps without reloading, so each row also proves that the panel,
// pill and button of the step before have gone.
TEST_F(WizardViewTest, EachStepShowsItsTextsPillsPanelsAndFooter)
{
    struct Case {
        int step;
        const char* heading;
        const char* panel;
        const char* caption;
        const char* next; // empty: the Prepare another file button instead
        const char* pills[5];
    };
    // Pill colours are written as alpha, red, green, blue. The current pill is the accent at an
    // alpha of 1a, about 10 percent; done and upcoming pills share the same white here and are
    // told apart by their label colours further down.
    const Case cases[] = {
        {0, "Let\u2019s prepare your artwork.", "ImportDropZone", "YOUR ORIGINAL ARTWORK", "Next",
         {"#1a5466ee", "#ffffffff", "#ffffffff", "#ffffffff", "#ffffffff"}},
        {1, "What would you like to do?", "JobChoicePanel", "YOUR ORIGINAL ARTWORK", "Next",
         {"#ffffffff", "#1a5466ee", "#ffffffff", "#ffffffff", "#ffffffff"}},
        {2, "Make it yours.", "PrepareStep", "LIVE PREVIEW", "Preview artwork",
         {"#ffffffff", "#ffffffff", "#1a5466ee", "#ffffffff", "#ffffffff"}},
        {3, "Check your finished artwork.", "PreviewStep", "LIVE PREVIEW", "Continue to export",
         {"#ffffffff", "#ffffffff", "#ffffffff", "#1a5466ee", "#ffffffff"}},
        {4, "Ready to save.", "ExportStep", "LIVE PREVIEW", "",
         {"#ffffffff", "#ffffffff", "#ffffffff", "#ffffffff", "#1a5466ee"}},
    };
    const char* panels[] = {"ImportDropZone", "JobChoicePanel", "WizardSmartSelectStep",
                            "PrepareStep",    "PreviewStep",    "ExportStep"};
    ASSERT_TRUE(load_page());
    set_dark(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        set("wizard_step", c.step);
        EXPECT_EQ(text_of("wizard_heading").toStdString(), c.heading);
        EXPECT_EQ(text_of("canvas_caption").toStdString(), c.caption);
        // Walks the whole panel list, not just the expected one, so two panels showing at once is
        // a failure.
        for (const char* p : panels)
            EXPECT_EQ(exists(p), std::string(p) == c.panel) << p;
        EXPECT_EQ(exists("WizardNoteRow1"), c.step >= 2 && c.step != 4);
        // An empty text marks step 4. The text rule still returns "Next" for that step, but the
        // page has no Next button there, so its absence is what gets checked.
        if (*c.next) {
            ASSERT_TRUE(made("WizardNextButton"));
            EXPECT_EQ(made("WizardNextButton")->property("label").toString().toStdString(), c.next);
            EXPECT_FALSE(exists("PrepareAnotherFileButton"));
        } else {
            EXPECT_FALSE(exists("WizardNextButton"));
            ASSERT_TRUE(made("PrepareAnotherFileButton"));
        }
        for (int i = 0; i < 5; ++i) {
            QQuickItem* pill = find(QStringLiteral("step_pill_%1").arg(i));
            ASSERT_TRUE(pill);
            EXPECT_EQ(argb(pill->property("color").value<QColor>()), c.pills[i]) << "pill " << i;
        }
    }
    // Done pills show accent text, upcoming ones muted text (step 2 here).
    set("wizard_step", 2);
    // Each pill is searched on its own, because the label inside has the same object name in all
    // five.
    auto label_colour = [&](int i) {
        return argb(find_item(find(QStringLiteral("step_pill_%1").arg(i)), "pill_label")
                        ->property("color").value<QColor>());
    };
    EXPECT_EQ(label_colour(0), "#ff5466ee");
    EXPECT_EQ(label_colour(2), "#ff15171c");
    EXPECT_EQ(label_colour(4), "#ff7a8091");
    // The theme changes on the loaded page, so this also checks that colours already shown are
    // updated.
    set_dark(true);
    EXPECT_EQ(label_colour(0), "#ff8091ff");
    EXPECT_EQ(argb(find("wizard_heading")->property("color").value<QColor>()), "#ffeceef3");
    // Subject selection takes the Prepare step's place on step 2.
    set("smart_select_active", true);
    EXPECT_TRUE(exists("WizardSmartSelectStep"));
    EXPECT_FALSE(exists("PrepareStep"));
    EXPECT_EQ(text_of("canvas_caption"), QStringLiteral("CLICK YOUR SUBJECT"));
}

// The enabled rule is exercised through the live page: document, then job, then working. The
// signal carries a relative step of +1 and the test sets wizard_step itself, as a host would.
TEST_F(WizardViewTest, NextButtonFollowsItsEnabledRuleAndSendsPlusOne)
{
    ASSERT_TRUE(load_page());
    QSignalSpy next(root_, SIGNAL(next_step(int)));
    QQuickItem* button = made("WizardNextButton");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->opacity(), 0.55);
    // A mouse click on the disabled button must be swallowed; the opacity above shows just its
    // looks.
    click(button);
    EXPECT_EQ(next.count(), 0);

    set("document_loaded", true); // document_ready follows it unless the host binds it
    EXPECT_TRUE(button->isEnabled());
    click(button);
    ASSERT_EQ(next.count(), 1);
    EXPECT_EQ(next.at(0).at(0).toInt(), 1);

    set("wizard_step", 1);
    // Fetched again after the step change, so that the checks below use the item the Loader holds
    // now.
    button = made("WizardNextButton");
    EXPECT_FALSE(button->isEnabled());
    set("wizard_job_type", 2);
    EXPECT_TRUE(button->isEnabled());
    set("working", true);
    EXPECT_FALSE(button->isEnabled());
    set("working", false);

    // Keys: Tab focus, Return and Shift+Return step on, Ctrl+Return and Alt+Space do not.
    ASSERT_TRUE(tab_to(button));
    next.clear();
    key(Qt::Key_Return);
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Space);
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    // The three are Return, Shift+Return and Space. The step stays at 1 throughout, since nothing
    // here answers the signal, so the button keeps its enabled state between the keys.
    EXPECT_EQ(next.count(), 3);
}

// The same rows as the Back rule's table, less the fractional step, but checked on the page:
// enabled state, opacity, label colour and whether a click gets through.
TEST_F(WizardViewTest, BackButtonIsInertOnImportWhileWorkingAndInSubjectSelection)
{
    ASSERT_TRUE(load_page());
    set_dark(false);
    QSignalSpy next(root_, SIGNAL(next_step(int)));
    QQuickItem* back = find("back_button");
    ASSERT_TRUE(back);
    struct Case { int step; bool working; bool subject; bool enabled; };
    const Case cases[] = {
        {0, false, false, false}, {1, false, false, true}, {4, false, false, true},
        {3, true, false, false},  {2, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        set("wizard_step", c.step);
        set("working", c.working);
        set("smart_select_active", c.subject);
        // The click is aimed at the button's centre in scene coordinates, so pending layout has to
        // finish first.
        relayout();
        next.clear();
        EXPECT_EQ(back->isEnabled(), c.enabled);
        EXPECT_DOUBLE_EQ(back->opacity(), c.enabled ? 1.0 : 0.55);
        EXPECT_EQ(argb(root_->property("back_label_colour").value<QColor>()),
                  c.enabled ? "#ff15171c" : "#ff7a8091");
        click(back);
        // ASSERT rather than EXPECT, because the signal's argument is read from the list next and
        // an empty list must stop the test before that.
        ASSERT_EQ(next.count(), c.enabled ? 1 : 0);
        if (c.enabled) {
            EXPECT_EQ(next.at(0).at(0).toInt(), -1);
        }
    }
    EXPECT_DOUBLE_EQ(back->width(), 110);
    EXPECT_DOUBLE_EQ(back->height(), 42);

    // Keys on the focused Back button: Return and Space step back, with Control or Alt nothing.
    set("wizard_step", 2);
    set("working", false);
    set("smart_select_active", false);
    ASSERT_TRUE(tab_to(back));
    next.clear();
    key(Qt::Key_Return);
    key(Qt::Key_Space);
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(next.count(), 2);
    // A disabled Back button takes no focus: Tab passes it by.
    set("wizard_step", 0);
    // The button held the focus until step 0 disabled it. The limit of 12 Tabs bounds the search,
    // which is meant to fail here.
    EXPECT_FALSE(tab_to(back, 12));
}

// Uses its own page text, since the shared one is fixed at 760 high and would not squeeze the
// column.
TEST_F(WizardViewTest, TallStepColumnScrollsAndStartsAtTheTop)
{
    ASSERT_TRUE(load_wizard(QStringLiteral("WizardView { width: 1000; height: 420; wizard_step: 1 }"), 1000, 420));
    relayout();
    QQuickItem* side = find("side_column");
    QQuickItem* column = find("step_column");
    EXPECT_GE(side->height(), 50);
    // Content taller than its viewport is what makes the column scroll; the zero y below shows
    // that it begins at its top edge.
    EXPECT_GT(column->height(), side->height()); // three cards and a note do not fit
    EXPECT_DOUBLE_EQ(column->width(), 340);
    EXPECT_DOUBLE_EQ(column->y(), 0);
    // In a very low window the side column keeps its 50 px.
    view_->resize(1000, 150);
    // The page's height was set to 420 in its QML, so it is changed along with the window.
    root_->setHeight(150);
    relayout();
    EXPECT_GE(side->height(), 50);
}

// Checked at two widths to show which parts are fixed. At 900 the canvas gets 900 - 48 - 340 - 22
// = 490 px, at 1400 it gets 990, and the side column keeps 340 in both.
TEST_F(WizardViewTest, SideColumnStaysAtItsWidthAndTheCanvasTakesTheRest)
{
    for (int w : {900, 1400}) {
        SCOPED_TRACE(w);
        ASSERT_TRUE(load_page(w));
        QQuickItem* side = find("side_column");
        QQuickItem* canvas = find("canvas_column");
        EXPECT_DOUBLE_EQ(side->width(), 340);
        EXPECT_DOUBLE_EQ(canvas->width(), w - 48 - 340 - 22);
        EXPECT_DOUBLE_EQ(side->mapToScene({0, 0}).x(), 24);
        // The pills share the bar: each at least its text, extra shared equally.
        double sum = 0;
        for (int i = 0; i < 5; ++i) {
            QQuickItem* pill = find(QStringLiteral("step_pill_%1").arg(i));
            EXPECT_GE(pill->width(), pill->property("text_width").toDouble());
            EXPECT_DOUBLE_EQ(pill->height(), 40);
            sum += pill->width();
        }
        // The five pills and the 40 px between them fill the page less its two 24 px margins. At
        // 900 that leaves 812 px for the pills; the half pixel allows for the division.
        EXPECT_NEAR(sum + 40, w - 48, 0.5);
        // The import panel spans the column less the scroll bar's 12 px.
        ASSERT_TRUE(made("ImportDropZone"));
        EXPECT_DOUBLE_EQ(made("ImportDropZone")->width(), 328);
    }
}

// Zoom and both pans are moved off their defaults first, so each one has to be reset for the test
// to pass. The second half repeats the reset by keyboard.
TEST_F(WizardViewTest, FitResetsZoomAndPan)
{
    ASSERT_TRUE(load_page());
    set("view_zoom", 3.5);
    set("view_pan_x", 40);
    set("view_pan_y", -12);
    click(find("fit_button"));
    EXPECT_DOUBLE_EQ(root_->property("view_zoom").toDouble(), 1);
    EXPECT_DOUBLE_EQ(root_->property("view_pan_x").toDouble(), 0);
    EXPECT_DOUBLE_EQ(root_->property("view_pan_y").toDouble(), 0);
    EXPECT_FALSE(exists("WizardSpacer")); // without a canvas image as well
    set("view_zoom", 2);
    ASSERT_TRUE(tab_to(find("fit_button")));
    key(Qt::Key_Space);
    EXPECT_DOUBLE_EQ(root_->property("view_zoom").toDouble(), 1);
}

TEST_F(WizardViewTest, DropHoverDrawsTheCanvasBorderInTheAccent)
{
    ASSERT_TRUE(load_page());
    set_dark(false);
    QQuickItem* frame = find("canvas_frame");
    EXPECT_EQ(argb(border_of(frame)), "#ffdde0e7");
    set("drop_hover", true);
    EXPECT_EQ(argb(border_of(frame)), "#ff5466ee");
    EXPECT_TRUE(made("ImportDropZone")); // the page itself does not change
}

TEST_F(WizardViewTest, ReportsTheHeightItNeedsAndPlacesTheFooterAtTheBottom)
{
    ASSERT_TRUE(load_page());
    const double minimum = root_->property("minimum_height").toDouble();
    const double header = find("wizard_heading")->height() + 5 + find("wizard_subtitle")->height();
    const double body = std::max(50.0, root_->property("canvas_column_minimum").toDouble());
    // The reported minimum must follow the real text heights, as these depend on the font. The
    // header is heading, 5 px gap and subtitle; the body is the canvas column's minimum, but never
    // under the 50 px the side column keeps; 42 is the height of the Back button.
    EXPECT_NEAR(minimum, 40 + header + body + 42 + 102, 0.01);
    QQuickItem* back = find("back_button");
    EXPECT_NEAR(back->mapToScene({0, back->height()}).y(), 760 - 24, 0.5);
    // A notice card adds its height and one gap.
    root_->setProperty("document_notice", QStringLiteral("Tracing stopped"));
    relayout();
    EXPECT_NEAR(root_->property("minimum_height").toDouble(),
                minimum + made("WizardNoticeCard")->height() + 10, 0.5);
}

// Reads rendered pixels, where the other tests read properties, so it also catches an item that
// has the right colour but is covered or not painted.
TEST_F(WizardViewTest, PixelsAtKnownPoints)
{
    ASSERT_TRUE(load_page());
    struct Case { bool dark; const char* background; const char* pill; const char* canvas; const char* accent; };
    const Case cases[] = {{false, "#fff3f4f7", "#ffffffff", "#ffe9ebf0", "#ff5466ee"},
                          {true, "#ff0b0c0f", "#ff15171c", "#ff101115", "#ff8091ff"}};
    // Turned on for both themes, so the frame's edge is drawn in the accent and differs from the
    // canvas inside it.
    root_->setProperty("drop_hover", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark);
        set_dark(c.dark);
        // Gives the new theme time to be laid out and drawn before pixels are read.
        relayout();
        QQuickItem* pill = find("step_pill_4"); // upcoming on step 0
        QQuickItem* frame = find("canvas_frame");
        // Half of the pill's 40 px height and 4 px in from its left edge, to land on the fill. The
        // frame is sampled on its left edge for the border and 20 px in from the top right corner
        // for the canvas.
        const QPointF p = pill->mapToScene({4, 20});
        const QPointF f = frame->mapToScene({0, frame->height() / 2});
        const QPointF inside = frame->mapToScene({frame->width() - 20, 20});
        EXPECT_EQ(argb(pixel(5, 5)), c.background);
        EXPECT_EQ(argb(pixel(int(p.x()), int(p.y()))), c.pill);
        EXPECT_EQ(argb(pixel(int(f.x()), int(f.y()))), c.accent);
        EXPECT_EQ(argb(pixel(int(inside.x()), int(inside.y()))), c.canvas);
    }
}

TEST_F(WizardViewTest, AccessibleHeaderAndFooter)
{
    ASSERT_TRUE(load_page());
    struct Case { const char* item; QAccessible::Role role; const char* name; bool disabled; };
    const Case cases[] = {
        {"wizard_heading", QAccessible::StaticText, "Let’s prepare your artwork.", false},
        {"wizard_subtitle", QAccessible::StaticText, "Start with an image or an existing design.", false},
        {"canvas_caption", QAccessible::StaticText, "YOUR ORIGINAL ARTWORK", false},
        {"pill_label", QAccessible::StaticText, "1  Import", false},
    };
    for (const auto& c : cases) {
        // Five pills hold an item called pill_label; the expected name shows that find yields the
        // one of the first pill.
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(find(c.item));
        ASSERT_TRUE(a11y) << c.item;
        EXPECT_EQ(a11y->role(), c.role) << c.item;
        EXPECT_EQ(a11y->text(QAccessible::Name).toStdString(), c.name);
    }
    // The buttons: role, name and the disabled state, and the default action.
    struct Button { const char* item; const char* name; bool enabled; };
    // The states are those of a fresh page: on step 0 without a document both Back and Next are
    // off, while Fit is on.
    const Button buttons[] = {{"back_button", "Back", false}, {"next_button", "Next", false},
                              {"fit_button", "Fit", true}};
    for (const auto& b : buttons) {
        // The accessible role sits on the inner face of a button, not on the named item around it.
        QQuickItem* face = find_item(find(b.item), "face");
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(face);
        ASSERT_TRUE(a11y) << b.item;
        EXPECT_EQ(a11y->role(), QAccessible::Button) << b.item;
        EXPECT_EQ(a11y->text(QAccessible::Name).toStdString(), b.name);
        EXPECT_EQ(a11y->state().disabled, !b.enabled) << b.item;
    }
    QSignalSpy next(root_, SIGNAL(next_step(int)));
    root_->setProperty("wizard_step", 1);
    // Triggers the action as assistive technology does, past mouse and key handling, so the
    // enabled check on this path is tested separately. A failing ASSERT leaves the lambda, not the
    // whole test.
    auto press = [&](const char* item) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(find_item(find(item), "face"));
        ASSERT_TRUE(a11y && a11y->actionInterface());
        a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press("back_button");
    EXPECT_EQ(next.count(), 1);
    root_->setProperty("working", true);
    press("back_button"); // the default action checks the enabled state too
    EXPECT_EQ(next.count(), 1);
}

} // namespace
} // namespace kl::ui::test
