// The region-selection elements of the Advanced sidebar, each on a recording
// window: texts and looks by the window's state, the row geometry, exactly one
// call per activation (pointer, keys, accessible action), the elements going
// away when the program answers, and what they do without a window.
#include "panels_test_support.h"

using namespace kl::ui::test;

namespace {

// A stand-in for the sidebar column: each element exists under its condition,
// 291 px wide, and the program's answer to each call is scripted in the test.
const char* const kColumn =
    "Column { property QtObject mw: null; x: 14; y: 10; spacing: 8; width: 291\n"
    " Loader { objectName: 'panel_cell'; active: mw !== null && mw.bg_remove && mw.has_picked_shape;"
    "   visible: active; width: 291; height: 28; sourceComponent: SelectionPanel { main_window: mw } }\n"
    " Loader { objectName: 'reset_cell'; active: mw !== null && mw.bg_remove && mw.bg_has_picks;"
    "   visible: active; width: 291; sourceComponent: SelectionResetButton { main_window: mw } }\n"
    " Loader { objectName: 'entry_cell'; active: mw !== null && !mw.vector_mode && !mw.smart_select_active;"
    "   visible: active; width: 291; height: 32; sourceComponent: SmartSelectEntryButton { main_window: mw } }\n"
    " Loader { objectName: 'hint_cell'; active: mw !== null && !mw.vector_mode && !mw.smart_select_active"
    "   && mw.smart_select_subject_set;"
    "   visible: active; width: 291; sourceComponent: SelectionHint { main_window: mw; width: 291 } }\n"
    " PushButton { objectName: 'after'; label: 'After' } }";

class PanelsRegionTest : public PanelsTest {
protected:
  QQuickItem* load_column() { return load_panels(kColumn, 400, 260); }
  QQuickItem* panel() { return made("panel_cell"); }
  QQuickItem* entry() { return made("entry_cell"); }
  QQuickItem* face_of(const char* name) { return find_item(find(name), "face"); }
  void select_region(bool removed = false) {
    mw_.set_bg_remove(true);
    mw_.set_has_picked_shape(true);
    mw_.set_picked_shape_color(kl::Rgba{0x20, 0x80, 0x40, 0xff});
    mw_.set_picked_shape_removed(removed);
  }
};

TEST_F(PanelsRegionTest, SelectionPanelTextsAndLooks) {
  struct Case {
    bool removed;
    bool dark;
    const char* title;
    const char* button;
    const char* face;
    double border;
    const char* label;
  };
  const Case cases[] = {
      {false, false, "Selected region", "Remove", "#ff5466ee", 0, "#ffffffff"},
      {false, true, "Selected region", "Remove", "#ff8091ff", 0, "#ffffffff"},
      {true, false, "Selected (removed)", "Restore", "#fff6f7f9", 1, "#ff15171c"},
      {true, true, "Selected (removed)", "Restore", "#ff1b1e24", 1, "#ffeceef3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.title << (c.dark ? " dark" : " light"));
    select_region(c.removed);
    ASSERT_TRUE(load_column());
    set_dark(c.dark);
    settle(150);
    ASSERT_TRUE(panel());
    QQuickItem* act = find("remove_restore");
    EXPECT_EQ(find("title")->property("text").toString(), c.title);
    EXPECT_EQ(act->property("label").toString(), c.button);
    EXPECT_EQ(argb(colour(act, "background_colour")), c.face);
    EXPECT_EQ(act->property("border_width").toDouble(), c.border);
    EXPECT_EQ(argb(colour(act, "label_colour")), c.label);
    EXPECT_EQ(argb(colour(find("title"), "color")), c.dark ? "#ffa7adbb" : "#ff4b5162");
    // The clear button: neutral, its glyph in the neutral label colour.
    QQuickItem* clear = find("clear_selection");
    EXPECT_EQ(argb(colour(clear, "background_colour")), c.dark ? "#ff1b1e24" : "#fff6f7f9");
    EXPECT_EQ(argb(colour(clear, "label_colour")), c.dark ? "#ffeceef3" : "#ff15171c");
    QQuickItem* swatch = find("swatch");
    EXPECT_EQ(argb(colour(swatch, "color")), "#ff208040");
    EXPECT_EQ(argb(border_of(swatch)), c.dark ? "#22ffffff" : "#26000000");
  }
}

TEST_F(PanelsRegionTest, SelectionPanelGeometry) {
  select_region();
  ASSERT_TRUE(load_column());
  QQuickItem* act = find("remove_restore");
  QQuickItem* clear = find("clear_selection");
  QQuickItem* title = find("title");
  EXPECT_EQ(panel()->height(), 28);
  EXPECT_EQ(find("swatch")->y(), 4);
  EXPECT_EQ(find("swatch")->width(), 20);
  EXPECT_EQ(clear->x(), 291 - 28);
  EXPECT_EQ(clear->width(), 28);
  EXPECT_EQ(clear->height(), 28);
  EXPECT_EQ(act->height(), 28);
  EXPECT_EQ(act->x() + act->width(), clear->x() - 8);
  EXPECT_EQ(title->x(), 28);
  EXPECT_EQ(title->x() + title->width(), act->x() - 8);
  auto* label = find_item(act, "label_cell");
  EXPECT_EQ(act->width(), label->width() + 25);
  // The glyph is centred in the clear button, with no padding.
  auto* glyph = find_item(clear, "icon_cell");
  EXPECT_DOUBLE_EQ(glyph->x(), (28 - glyph->width()) / 2);
  // "Restore" is wider: only the button's left edge and the title's width move.
  const double remove_x = act->x();
  mw_.set_picked_shape_removed(true);
  EXPECT_NE(act->x(), remove_x);
  EXPECT_EQ(act->x() + act->width(), clear->x() - 8);
  EXPECT_EQ(title->x() + title->width(), act->x() - 8);
  // The focus ring of a 28 px button is 34 px tall.
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(act));
  auto* ring = find_item(act, "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->height(), 34);
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(clear));
  ring = find_item(clear, "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->width(), 34);
  EXPECT_EQ(ring->height(), 34);
}

TEST_F(PanelsRegionTest, SelectionPanelActivationsAndAnswers) {
  select_region();
  ASSERT_TRUE(load_column());
  QQuickItem* act = find("remove_restore");
  // Pointer, keys, accessible action: one call each, none with modifiers.
  click(act);
  EXPECT_EQ(calls("on_artwork_object_clicked"), 1u);
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(act));
  key(Qt::Key_Return);
  key(Qt::Key_Space);
  key(Qt::Key_Return, Qt::ControlModifier);
  key(Qt::Key_Space, Qt::AltModifier);
  press_action(face_of("remove_restore"));
  EXPECT_EQ(calls("on_artwork_object_clicked"), 4u);
  EXPECT_TRUE(mw_.calls("on_artwork_object_clicked")[0].isEmpty());
  EXPECT_EQ(calls("on_reset_region_picks"), 0u);
  // The program flips the region: the panel stays and follows.
  mw_.set_picked_shape_removed(true);
  EXPECT_EQ(find("remove_restore")->property("label").toString(), "Restore");

  // Clear from the keyboard: one call; the program's answer drops the panel, ring and all.
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("clear_selection")));
  key(Qt::Key_Space);
  EXPECT_EQ(calls("on_reset_region_picks"), 1u);
  mw_.set_has_picked_shape(false);
  EXPECT_EQ(panel(), nullptr);
  EXPECT_EQ(find("clear_selection"), nullptr);
}

TEST_F(PanelsRegionTest, SelectionPanelAccessibleTree) {
  select_region();
  ASSERT_TRUE(load_column());
  QAccessibleInterface* title = a11y(find("title"));
  EXPECT_EQ(title->role(), QAccessible::StaticText);
  EXPECT_EQ(title->text(QAccessible::Name), "Selected region");
  QAccessibleInterface* act = a11y(face_of("remove_restore"));
  EXPECT_EQ(act->role(), QAccessible::Button);
  EXPECT_EQ(act->text(QAccessible::Name), "Remove");
  EXPECT_FALSE(act->state().disabled);
  ASSERT_EQ(act->childCount(), 1);
  EXPECT_EQ(act->child(0)->text(QAccessible::Name), "Remove");
  QAccessibleInterface* clear = a11y(face_of("clear_selection"));
  EXPECT_EQ(clear->role(), QAccessible::Button);
  EXPECT_EQ(clear->text(QAccessible::Name), "Clear selection");
  ASSERT_EQ(clear->childCount(), 1);
  EXPECT_EQ(clear->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(clear->child(0)->text(QAccessible::Name), QString(QChar(0xE711)));
  press_action(face_of("clear_selection"));
  EXPECT_EQ(calls("on_reset_region_picks"), 1u);
}

// Which elements exist for the window's flags (the host's conditions).
TEST_F(PanelsRegionTest, ElementsExistUnderTheirConditions) {
  struct Case {
    bool bg_remove, picked, marks, vector, active, subject;
    bool panel, reset, entry, hint;
  };
  const Case cases[] = {
      {false, true, true, false, false, false, false, false, true, false},
      {true, false, false, false, false, false, false, false, true, false},
      {true, true, false, false, false, false, true, false, true, false},
      {true, true, true, false, false, true, true, true, true, true},
      {true, false, true, true, false, true, false, true, false, false},
      {false, false, false, false, true, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bg_remove << c.picked << c.marks << c.vector << c.active << c.subject);
    mw_.set_bg_remove(c.bg_remove);
    mw_.set_has_picked_shape(c.picked);
    mw_.set_bg_has_picks(c.marks);
    mw_.set_vector_mode(c.vector);
    mw_.set_smart_select_active(c.active);
    mw_.set_smart_select_subject_set(c.subject);
    ASSERT_TRUE(load_column());
    EXPECT_EQ(made("panel_cell") != nullptr, c.panel);
    EXPECT_EQ(made("reset_cell") != nullptr, c.reset);
    EXPECT_EQ(made("entry_cell") != nullptr, c.entry);
    EXPECT_EQ(made("hint_cell") != nullptr, c.hint);
  }
}

TEST_F(PanelsRegionTest, ResetLinkClicksHoverAndNoKeys) {
  mw_.set_bg_remove(true);
  mw_.set_bg_has_picks(true);
  ASSERT_TRUE(load_column());
  QQuickItem* link = made("reset_cell");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->width(), 291);
  EXPECT_EQ(link->property("text").toString(), "Reset to automatic");
  for (const bool dark : {false, true}) {
    set_dark(dark);
    QTest::mouseMove(view_.get(), QPoint(395, 255));
    EXPECT_EQ(argb(colour(link, "color")), dark ? "#ff8091ff" : "#ff5466ee");
    // Far to the right of the words is still the link.
    QTest::mouseMove(view_.get(), at(link, 280, 5));
    EXPECT_EQ(argb(colour(link, "color")), dark ? "#ffeceef3" : "#ff15171c");
    EXPECT_EQ(find_item(link, "reset_touch")->cursor().shape(), Qt::PointingHandCursor);
  }
  // Press inside, release outside (and the reverse): no call.
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, at(link, 10, 5));
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(395, 255));
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(395, 255), 600);
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, at(link, 10, 5));
  EXPECT_EQ(calls("on_reset_region_selection"), 0u);
  // Tab never stops on it; assistive technology finds a static text without action.
  key(Qt::Key_Tab);
  EXPECT_TRUE(holds_focus(find("smart_select_entry")) || holds_focus(find("after")));
  QAccessibleInterface* text = a11y(link);
  EXPECT_EQ(text->role(), QAccessible::StaticText);
  EXPECT_EQ(text->text(QAccessible::Name), "Reset to automatic");
  // No press action (the toolkit may still offer to move its accessibility focus).
  if (QAccessibleActionInterface* actions = text->actionInterface()) {
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
  }
  key(Qt::Key_Return);
  EXPECT_EQ(calls("on_reset_region_selection"), 0u);

  click(link);
  EXPECT_EQ(calls("on_reset_region_selection"), 1u);
  EXPECT_TRUE(mw_.calls("on_reset_region_selection")[0].isEmpty());
  mw_.set_bg_has_picks(false);
  EXPECT_EQ(made("reset_cell"), nullptr);
}

TEST_F(PanelsRegionTest, SmartSelectEntryByDocumentAndSubject) {
  struct Case {
    bool document;
    bool subject;
    const char* text;
    bool removal;
  };
  const Case cases[] = {
      {false, false, "Smart Select…", false},
      {true, false, "Smart Select…", false},
      {true, true, "Edit Smart Select…", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mw_.set_document_open(c.document);
    mw_.set_smart_select_subject_set(c.subject);
    ASSERT_TRUE(load_column());
    mw_.clear();
    QQuickItem* button = find("smart_select_entry");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("label").toString(), c.text);
    EXPECT_EQ(button->height(), 32);
    EXPECT_DOUBLE_EQ(button->opacity(), c.document ? 1.0 : 0.55);
    QAccessibleInterface* face = a11y(face_of("smart_select_entry"));
    EXPECT_EQ(face->text(QAccessible::Name), c.text);
    EXPECT_EQ(face->state().disabled, !c.document);
    QQuickItem* removal = made("removal_cell");
    EXPECT_EQ(removal != nullptr, c.removal);
    if (removal) {
      // The button takes the rest; "Remove selection" at its own width, 8 px after it.
      QQuickItem* remove = find("remove_selection");
      EXPECT_EQ(find("removal_cell")->x(), button->width() + 8);
      EXPECT_EQ(find("removal_cell")->x() + remove->width(), 291);
      EXPECT_EQ(remove->width(), find_item(remove, "label_cell")->width() + 25);
      EXPECT_EQ(remove->height(), 32);
    } else {
      EXPECT_EQ(button->width(), 291);
    }
    // Pointer, keys and the accessible action: one call each, only with a document.
    click(button);
    press_action(face_of("smart_select_entry"));
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    EXPECT_EQ(calls("on_analyse_photo"), c.document ? 3u : 0u);
    if (c.document) {
      EXPECT_TRUE(mw_.calls("on_analyse_photo")[0].isEmpty());
    }
  }
}

TEST_F(PanelsRegionTest, SmartSelectRunAndSubjectRemoval) {
  mw_.set_document_open(true);
  mw_.set_smart_select_subject_set(true);
  mw_.set_smart_select_subject_text("2 objects · 41% of the image · holes filled");
  ASSERT_TRUE(load_column());
  // "Remove selection": always enabled, one call per activation.
  QQuickItem* remove = find("remove_selection");
  ASSERT_TRUE(remove);
  click(remove);
  press_action(face_of("remove_selection"));
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("remove_selection")));
  key(Qt::Key_Space);
  key(Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(calls("on_clear_smart_select_subject"), 3u);
  // The program discards the subject: the removal button (focused) and the hint go.
  mw_.set_smart_select_subject_set(false);
  EXPECT_EQ(made("removal_cell"), nullptr);
  EXPECT_EQ(made("hint_cell"), nullptr);
  EXPECT_EQ(find("smart_select_entry")->width(), 291);
  EXPECT_EQ(find("smart_select_entry")->property("label").toString(), "Smart Select…");

  // A run starts: the row goes, even with the focus on its button.
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("smart_select_entry")));
  mw_.set_smart_select_active(true);
  EXPECT_EQ(entry(), nullptr);
  EXPECT_EQ(find("smart_select_entry"), nullptr);
}

TEST_F(PanelsRegionTest, HintWrapsAndFollowsTheSummary) {
  mw_.set_smart_select_subject_set(true);
  mw_.set_smart_select_subject_text("1 object");
  ASSERT_TRUE(load_column());
  QQuickItem* hint = made("hint_cell");
  ASSERT_TRUE(hint);
  const double one_line = hint->implicitHeight();
  EXPECT_GT(one_line, 0);
  EXPECT_EQ(a11y(hint)->text(QAccessible::Name), "1 object");
  mw_.set_smart_select_subject_text(
      "3 objects · 38% of the image · small holes filled · feather 2 px · clean-up 3 px · "
      "prints the subject, the background stays blank");
  EXPECT_GT(hint->implicitHeight(), 2 * one_line - 1);
  EXPECT_EQ(hint->property("lineCount").toInt() >= 2, true);
  EXPECT_LE(hint->property("contentWidth").toDouble(), 291);
  for (const bool dark : {false, true}) {
    set_dark(dark);
    EXPECT_EQ(argb(colour(hint, "color")), dark ? "#ff6d7383" : "#ff7a8091");
  }
  // Display only: Tab passes it.
  key(Qt::Key_Tab);
  EXPECT_FALSE(holds_focus(hint));
  // A run under way hides it; its end brings it back with the summary of that moment.
  mw_.set_smart_select_active(true);
  EXPECT_EQ(made("hint_cell"), nullptr);
  mw_.set_smart_select_subject_text("1 object");
  mw_.set_smart_select_active(false);
  ASSERT_TRUE(made("hint_cell"));
  EXPECT_EQ(made("hint_cell")->property("text").toString(), "1 object");
}

// Without a window (while it is torn down) the elements show their fallbacks and
// ignore activations.
TEST_F(PanelsRegionTest, NoWindowNoCalls) {
  ASSERT_TRUE(load_panels("Column { width: 291\n"
                          " SelectionPanel { objectName: 'p'; width: 291; height: 28 }\n"
                          " SelectionResetButton { objectName: 'r'; width: 291 }\n"
                          " SmartSelectEntryButton { objectName: 'e'; width: 291; height: 32 }\n"
                          " SelectionHint { objectName: 'h'; width: 291 } }",
                          400, 200));
  EXPECT_EQ(find("title")->property("text").toString(), "Selected region");
  EXPECT_EQ(find("remove_restore")->property("label").toString(), "Remove");
  EXPECT_EQ(find("remove_restore")->property("variant").toString(), "accent");
  EXPECT_EQ(argb(colour(find("swatch"), "color")), "#00000000");
  EXPECT_EQ(find("smart_select_entry")->property("label").toString(), "Smart Select…");
  EXPECT_FALSE(find("smart_select_entry")->isEnabled());
  EXPECT_EQ(made("removal_cell"), nullptr);
  EXPECT_EQ(find("h")->property("text").toString(), "");
  click(find("remove_restore"));
  click(find("clear_selection"));
  click(find("r"));
  EXPECT_TRUE(mw_.events().empty());
}

} // namespace
