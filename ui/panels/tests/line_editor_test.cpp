// The line editor on a recording window: when it exists, its column, the tool
// group (clicks, arrows at the ends, choices from outside), the straighten toolbar,
// and Delete / Undo / Redo with their texts, enabled states and activations.
#include "panels_test_support.h"

#include <QFontMetricsF>

#include <functional>

using namespace kl::ui::test;

namespace {

// The sidebar's two cells: the editor while the cut tools are offered and the
// editor is open, and the hand-edit note after it. Keys nobody handles end up in
// `passed`, the way they would reach the window's own key handling.
const char* const kSidebar =
    "Item { property QtObject mw: null; property var passed: []\n"
    " Keys.onPressed: (e) => { if (e.key !== Qt.Key_Tab && e.key !== Qt.Key_Control && e.key !== Qt.Key_Alt"
    "   && e.key !== Qt.Key_Shift) passed = passed.concat([e.key]) }\n"
    " Column { x: 14; y: 10; width: 291; spacing: 10\n"
    "  Loader { objectName: 'editor_cell'; active: mw !== null && mw.own_cut_line_active && mw.cut_editing;"
    "   visible: active; width: 291; sourceComponent: LineEditor { main_window: mw } }\n"
    "  Loader { objectName: 'edits_cell'; active: mw !== null && mw.own_cut_line_active && mw.cut_edits_text !== '';"
    "   visible: active; width: 291; sourceComponent: LineEditorHint { main_window: mw } } } }";

const QString kSelectHint = QStringLiteral("Click a cut line to select it. Press Delete to remove. Ctrl+Z to undo.");
const QString kSecondPoint = QStringLiteral(
    "Click the second point on the same cut line. Shift or H/V lock keeps the line horizontal/vertical. Esc cancels.");

class LineEditorTest : public PanelsTest {
protected:
  QQuickItem* open_editor() {
    mw_.set_cut_enabled(true);
    mw_.set_cut_editing(true);
    QQuickItem* root = load_panels(kSidebar, 400, 420);
    set_dark(false);
    root->forceActiveFocus();
    mw_.clear();
    return made("editor_cell");
  }
  QVariantList passed() const { return root_->property("passed").toList(); }
  QQuickItem* tab(int i) { return find_items(find("tool_group"), "tab_fill").value(i); }
  QQuickItem* face_of(const char* name) { return find_item(find(name), "face"); }
  double label_width(const QString& text) const {
    QFont f(singleton("Theme")->property("ui_font").toString());
    f.setPointSizeF(12.5 * 72.0 / 96.0);
    f.setWeight(QFont::Weight(500));
    return std::ceil(QFontMetricsF(f).horizontalAdvance(text));
  }
};

TEST_F(LineEditorTest, ExistsOnlyWithTheCutToolsOfferedAndTheEditorOpen) {
  struct Case {
    bool cut, file_lines, use_file, open, editor;
  };
  const Case cases[] = {
      {true, false, false, true, true},   {true, false, false, false, false},
      {false, false, false, true, false}, {true, true, true, true, false},
      {true, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cut << c.file_lines << c.use_file << c.open);
    mw_.set_cut_enabled(c.cut);
    mw_.set_file_cut_lines_found(c.file_lines);
    mw_.set_use_file_cut_lines(c.use_file);
    mw_.set_cut_editing(c.open);
    ASSERT_TRUE(load_panels(kSidebar, 400, 420));
    EXPECT_EQ(made("editor_cell") != nullptr, c.editor);
  }
}

TEST_F(LineEditorTest, ColumnWithAndWithoutTheToolbar) {
  QQuickItem* editor = open_editor();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->mapToScene({0, 0}).x(), 14);
  EXPECT_EQ(editor->width(), 291);
  QQuickItem* group = find("tool_group");
  QQuickItem* hint = find("line_editor_hint");
  QQuickItem* actions = find("cut_actions");
  // Positions in the panel; the column lays out before the frame is drawn.
  auto in_editor = [&](QQuickItem* item) {
    laid_out();
    return item->mapToItem(editor, QPointF(0, 0));
  };
  EXPECT_EQ(in_editor(group), QPointF(8, 8));
  EXPECT_EQ(group->width(), 275);
  EXPECT_EQ(group->height(), 34);
  EXPECT_EQ(hint->property("text").toString(), kSelectHint);
  EXPECT_EQ(hint->width(), 275);
  EXPECT_EQ(in_editor(hint).y(), 8 + 34 + 6);
  EXPECT_EQ(in_editor(actions).y(), in_editor(hint).y() + hint->height() + 6);
  EXPECT_EQ(actions->width(), 275);
  EXPECT_EQ(editor->height(), in_editor(actions).y() + 32 + 8);
  EXPECT_EQ(made("straighten_cell"), nullptr);
  const double select_height = editor->height();

  // Straightening: the toolbar sits between the hint and the actions, the panel grows.
  mw_.set_cut_tool_hint(kSecondPoint);
  mw_.set_cut_edit_tool(1);
  QQuickItem* bar = made("straighten_cell");
  ASSERT_TRUE(bar);
  EXPECT_EQ(hint->property("text").toString(), kSecondPoint);
  const double bar_y = in_editor(find("straighten_cell")).y();
  EXPECT_EQ(bar_y, in_editor(hint).y() + hint->height() + 6);
  EXPECT_EQ(in_editor(actions).y(), bar_y + 32 + 6);
  EXPECT_EQ(editor->height(), in_editor(actions).y() + 32 + 8);
  EXPECT_GT(editor->height(), select_height + 38 - 1);
  // A change of tool from outside the panel invokes nothing.
  EXPECT_EQ(calls("on_cancel_cut_tool"), 0u);
  // The colours: the accent tint, the frame, the hint.
  for (const bool dark : {false, true}) {
    set_dark(dark);
    EXPECT_EQ(argb(colour(editor, "color")), dark ? "#1f8091ff" : "#1a5466ee");
    EXPECT_EQ(argb(colour(hint, "color")), dark ? "#ffeceef3" : "#ff15171c");
    QQuickItem* track = find_item(group, "track");
    EXPECT_EQ(argb(colour(track, "color")), dark ? "#ff0b0c0f" : "#fff3f4f7");
    EXPECT_EQ(argb(border_of(track)), dark ? "#ff23262e" : "#ffdde0e7");
  }
}

TEST_F(LineEditorTest, ToolChoicesByPointerAndArrows) {
  ASSERT_TRUE(open_editor());
  // A click: the tool first, then one cancel; the same segment again cancels again.
  click(tab(1));
  EXPECT_EQ(mw_.get_cut_edit_tool(), 1);
  EXPECT_EQ(calls("on_cancel_cut_tool"), 1u);
  EXPECT_TRUE(made("straighten_cell"));
  EXPECT_EQ(mw_.transcript().first(), "set cut_edit_tool = 1");
  click(tab(1));
  EXPECT_EQ(calls("on_cancel_cut_tool"), 2u);
  // A click does not focus the group: its border stays neutral.
  EXPECT_FALSE(holds_focus(find("tool_group")));
  press_action(tab(0));
  EXPECT_EQ(mw_.get_cut_edit_tool(), 0);
  EXPECT_EQ(calls("on_cancel_cut_tool"), 3u);
  EXPECT_EQ(made("straighten_cell"), nullptr);

  // Arrows: Left at "Select" and Right at "Straighten" pass on; Ctrl does not matter.
  mw_.clear();
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("tool_group")));
  EXPECT_EQ(argb(border_of(find_item(find("tool_group"), "track"))), "#ff5466ee");
  key(Qt::Key_Left);
  EXPECT_EQ(calls("on_cancel_cut_tool"), 0u);
  key(Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(mw_.get_cut_edit_tool(), 1);
  EXPECT_EQ(calls("on_cancel_cut_tool"), 1u);
  key(Qt::Key_Right);
  EXPECT_EQ(calls("on_cancel_cut_tool"), 1u);
  // Delete and Ctrl+Z are the window's keys, not the group's.
  key(Qt::Key_Delete);
  key(Qt::Key_Z, Qt::ControlModifier);
  key(Qt::Key_Left);
  EXPECT_EQ(mw_.get_cut_edit_tool(), 0);
  EXPECT_EQ(calls("on_cancel_cut_tool"), 2u);
  EXPECT_EQ(passed(), (QVariantList{int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Delete),
                                    int(Qt::Key_Z)}));

  // Reopening shows the tool last chosen.
  mw_.set_cut_edit_tool(1);
  mw_.set_cut_editing(false);
  EXPECT_EQ(made("editor_cell"), nullptr);
  mw_.set_cut_editing(true);
  ASSERT_TRUE(made("editor_cell"));
  EXPECT_TRUE(made("straighten_cell"));
  EXPECT_TRUE(a11y(tab(1))->state().checked);
  EXPECT_FALSE(a11y(tab(0))->state().checked);
}

TEST_F(LineEditorTest, DeleteTextAndEnabledByTheSelection) {
  struct Case {
    int selected;
    const char* text;
    bool enabled;
  };
  const Case cases[] = {{0, "Delete", false}, {1, "Delete", true}, {2, "Delete 2", true},
                        {12, "Delete 12", true}, {1234, "Delete 1234", true}};
  ASSERT_TRUE(open_editor());
  QQuickItem* remove = find("cut_delete");
  QQuickItem* undo = find("cut_undo");
  QQuickItem* redo = find("cut_redo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mw_.set_cut_selected_count(c.selected);
    EXPECT_EQ(remove->property("label").toString(), c.text);
    EXPECT_DOUBLE_EQ(remove->opacity(), c.enabled ? 1.0 : 0.55);
    EXPECT_EQ(argb(colour(remove, "label_colour")), c.enabled ? "#ff15171c" : "#ff7a8091");
    EXPECT_EQ(find_item(remove, "face")->property("kl_a11y_name").toString(), c.text);
    EXPECT_EQ(a11y(face_of("cut_delete"))->state().disabled, !c.enabled);
    // The row: three cells 6 px apart fill 275 px; none narrower than its text + 25.
    EXPECT_GE(remove->width(), label_width(c.text) + 25);
    EXPECT_EQ(undo->x(), remove->width() + 6);
    EXPECT_EQ(redo->x() + redo->width(), 275);
    EXPECT_EQ(redo->x(), undo->x() + undo->width() + 6);
  }
  // Twelve selected: the counted text still leaves Undo and Redo equal shares of
  // the width beyond their own texts (the texts themselves differ with the font).
  mw_.set_cut_selected_count(12);
  EXPECT_NEAR(undo->width() - label_width("Undo"), redo->width() - label_width("Redo"), 1.0);
}

TEST_F(LineEditorTest, ActionButtonsActivateOncePerWay) {
  ASSERT_TRUE(open_editor());
  // Nothing selected: Delete ignores the pointer, the keys and the accessible action.
  click(find("cut_delete"));
  press_action(face_of("cut_delete"));
  EXPECT_EQ(calls("on_delete_cut_section"), 0u);

  // Undo and Redo are always live; Delete with a selection too.
  mw_.set_cut_selected_count(2);
  for (const char* name : {"cut_delete", "cut_undo", "cut_redo"}) {
    click(find(name));
    press_action(face_of(name));
  }
  // Tab order after the tool group: Delete, Undo, Redo; Return and Space activate,
  // Ctrl+Return and Alt+Space pass on.
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("cut_delete")));
  key(Qt::Key_Return);
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("cut_undo")));
  key(Qt::Key_Space);
  key(Qt::Key_Return, Qt::ControlModifier);
  key(Qt::Key_Space, Qt::AltModifier);
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("cut_redo")));
  key(Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(calls("on_delete_cut_section"), 3u);
  EXPECT_EQ(calls("on_undo_cut_edit"), 3u);
  EXPECT_EQ(calls("on_redo_cut_edit"), 3u);
  EXPECT_EQ(passed().size(), 2);
  // The focused button wears its ring: 3 px outside, 38 px high.
  auto* ring = find_item(find("cut_redo"), "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->x(), -3);
  EXPECT_EQ(ring->width(), find("cut_redo")->width() + 6);
  EXPECT_EQ(ring->height(), 38);
}

TEST_F(LineEditorTest, StraightenToolbarLockAndSection) {
  mw_.set_cut_edit_tool(1);
  ASSERT_TRUE(open_editor());
  QQuickItem* lock = find("hv_lock");
  QQuickItem* other = find("other_side");
  QQuickItem* apply = find("straighten_apply");
  ASSERT_TRUE(lock && other && apply);
  // No section: the lock is live, the others dimmed and deaf.
  EXPECT_EQ(lock->property("label").toString(), "H/V lock: off");
  EXPECT_EQ(argb(colour(lock, "background_colour")), "#fff6f7f9");
  for (QQuickItem* b : {other, apply}) {
    EXPECT_DOUBLE_EQ(b->opacity(), 0.55);
    EXPECT_EQ(argb(colour(b, "label_colour")), "#ff7a8091");
  }
  click(other);
  click(apply);
  press_action(face_of("other_side"));
  press_action(face_of("straighten_apply"));
  EXPECT_EQ(calls("on_toggle_cut_tool_option") + calls("on_straighten_section"), 0u);

  // The lock flips the window's flag and nothing else, and survives a tool switch.
  click(lock);
  EXPECT_TRUE(mw_.get_straighten_hv_lock());
  EXPECT_EQ(lock->property("label").toString(), "H/V lock: on");
  EXPECT_EQ(argb(colour(lock, "label_colour")), "#ffffffff");
  EXPECT_EQ(border_width_of(find_item(lock, "face")), 0);
  mw_.set_cut_edit_tool(0);
  mw_.set_cut_edit_tool(1);
  EXPECT_EQ(find("hv_lock")->property("label").toString(), "H/V lock: on");
  press_action(face_of("hv_lock"));
  EXPECT_FALSE(mw_.get_straighten_hv_lock());
  EXPECT_EQ(mw_.calls("on_cancel_cut_tool").size(), 0u);

  // Both points picked: Apply takes the accent look; one call per click.
  mw_.set_cut_section_ready(true);
  apply = find("straighten_apply");
  other = find("other_side");
  settle(150);
  EXPECT_EQ(argb(colour(apply, "background_colour")), "#ff5466ee");
  EXPECT_EQ(argb(colour(apply, "label_colour")), "#ffffffff");
  EXPECT_EQ(argb(colour(other, "label_colour")), "#ff15171c");
  click(apply);
  click(other);
  EXPECT_EQ(calls("on_straighten_section"), 1u);
  EXPECT_EQ(calls("on_toggle_cut_tool_option"), 1u);
  EXPECT_FALSE(holds_focus(apply));
  // The row: 275 px, three cells 6 px apart.
  EXPECT_EQ(find("straighten_cell")->width(), 275);
  EXPECT_EQ(other->x(), find("hv_lock")->width() + 6);
  EXPECT_EQ(apply->x() + apply->width(), 275);
  // Accessibility: buttons named by their texts, each with one text child.
  QAccessibleInterface* face = a11y(face_of("hv_lock"));
  EXPECT_EQ(face->role(), QAccessible::Button);
  EXPECT_EQ(face->text(QAccessible::Name), "H/V lock: off");
  ASSERT_EQ(face->childCount(), 1);
  EXPECT_EQ(face->child(0)->text(QAccessible::Name), "H/V lock: off");
}

// What assistive technology reads, in order: the two tabs, the hint, the toolbar's
// buttons while straightening, the three actions; no panel, frame or focus scope.
TEST_F(LineEditorTest, AccessibleTreeInOrder) {
  mw_.set_cut_edit_tool(1);
  mw_.set_cut_tool_hint(kSecondPoint);
  ASSERT_TRUE(open_editor());
  QStringList seen;
  std::function<void(QAccessibleInterface*, bool)> walk = [&](QAccessibleInterface* node, bool in_control) {
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (!child)
        continue;
      const QAccessible::Role role = child->role();
      const bool control = role == QAccessible::Button || role == QAccessible::PageTab;
      if (control || (role == QAccessible::StaticText && !in_control))
        seen << QStringLiteral("%1:%2").arg(control ? (role == QAccessible::Button ? "button" : "tab") : "text",
                                            child->text(QAccessible::Name));
      walk(child, in_control || control);
    }
  };
  walk(QAccessible::queryAccessibleInterface(view_.get()), false);
  EXPECT_EQ(seen, (QStringList{"tab:Select", "tab:Straighten", "text:" + kSecondPoint, "button:H/V lock: off",
                               "button:Other side", "button:Apply", "button:Delete", "button:Undo",
                               "button:Redo"}));
}

TEST_F(LineEditorTest, HandEditNoteFollowsTheSummary) {
  const QString summary = QStringLiteral(
      "Hand edits: 1 cut line(s) deleted, 0 straightened (artwork, mask and inks unchanged). Switching "
      "Standard/Perforated keeps them; changing offset, corners, holes, cut line smoothing, cut line mode, "
      "join distance or the outline regenerates the cut lines and resets these edits.");
  ASSERT_TRUE(open_editor());
  EXPECT_EQ(made("edits_cell"), nullptr);
  mw_.set_cut_edits_text(summary);
  QQuickItem* note = made("edits_cell");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->property("text").toString(), summary);
  EXPECT_EQ(note->width(), 291);
  EXPECT_GT(note->height(), 3 * 12);
  EXPECT_EQ(a11y(note)->text(QAccessible::Name), summary);
  // Closing the editor keeps the note; the summary emptied drops it.
  mw_.set_cut_editing(false);
  EXPECT_TRUE(made("edits_cell"));
  mw_.set_cut_edits_text(QString());
  EXPECT_EQ(made("edits_cell"), nullptr);
}

} // namespace
