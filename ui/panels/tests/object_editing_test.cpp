// The Smart Select object editor and the original-pixels option on a recording
// window: which buttons are live for the window's point counts, one call per
// activation, the rows' geometry, the Keep/Remove choice, the host going with the
// session, and "Use original pixels" with its hint. Also the texts the program
// formats for these panels.
#include "panels_test_support.h"

#include <panel_rules.h>

using namespace kl::ui::test;

namespace {

// Each cell is a Loader bound to window flags, so clearing a flag destroys its item and the tests
// then see null from `made`. The `mw !== null` guard comes first because `mw` starts out null.
// `visible: active` takes an empty cell out of the Column, spacing included, which the 10 px gap
// checked further down relies on.
const char* const kSidebar =
    "Item { property QtObject mw: null\n"
    " Column { x: 14; y: 6; width: 291; spacing: 10\n"
    "  Loader { objectName: 'host_cell'; active: mw !== null && mw.smart_select_active; visible: active;"
    "   width: 291; sourceComponent: SmartSelectPanelHost { main_window: mw } }\n"
    "  Loader { objectName: 'pixels_cell'; active: mw !== null && !mw.vector_mode; visible: active;"
    "   width: 291; sourceComponent: UseOriginalPixelsOption { main_window: mw } }\n"
    "  Loader { objectName: 'pixels_hint_cell'; active: mw !== null && !mw.vector_mode && mw.pixel_output;"
    "   visible: active; width: 291; sourceComponent: OriginalPixelsHint {} } } }";

// Listed in the order Tab is expected to visit them. `kCallbacks` and `Case::live` are read with
// the same index, so a reordering has to touch all three.
const char* const kButtons[] = {"add_object", "delete_object", "object_undo",
                                "reset_object", "object_cancel", "object_apply"};
// Entry i is what `kButtons[i]` must invoke; "object_cancel" pairs with on_smart_select_finish.
const char* const kCallbacks[] = {"on_smart_select_object_add", "on_smart_select_object_remove",
                                  "on_smart_select_undo",       "on_smart_select_object_reset",
                                  "on_smart_select_finish",     "on_smart_select_apply"};

class ObjectEditingTest : public PanelsTest {
protected:
  // Sets the window up as if a session were running. The active flag is written last, so a host
  // loaded because of it finds the names, counts and busy state already in place.
  void session(int objects, int object_points, int total_points, bool busy = false) {
    QStringList names;
    for (int i = 0; i < objects; ++i)
      names << QStringLiteral("Object %1").arg(i + 1);
    mw_.set_smart_select_objects(kl::Rows::of_strings(names));
    mw_.set_smart_select_object_points(object_points);
    mw_.set_smart_select_point_total(total_points);
    mw_.set_smart_select_busy(busy);
    mw_.set_smart_select_active(true);
  }
  // Call this after `session`: the closing clear drops the setup's own writes, so counts and
  // transcripts start from zero here. Focusing the root gives Tab a known starting point, and the
  // light theme fixes the colours compared later.
  QQuickItem* load_sidebar() {
    QQuickItem* root = load_panels(kSidebar, 360, 900);
    set_dark(false);
    root->forceActiveFocus();
    mw_.clear();
    return root;
  }
  // Accessible state and presses belong to the inner "face"; position, size and opacity are read
  // from the outer button.
  QQuickItem* face_of(const char* name) { return find_item(find(name), "face"); }
  // `value(i)` yields null for an index beyond the tabs found, where `[i]` would assert or read
  // out of range.
  QQuickItem* tab(int i) { return find_items(find("object_choice"), "tab_fill").value(i); }
  // Tab from the start until `name` holds the focus (the object buttons come first).
  bool tab_to(const char* name) {
    root_->forceActiveFocus();
    // The bound of 16 turns an unreachable button into a false result instead of an endless loop.
    for (int i = 0; i < 16 && !holds_focus(find(name)); ++i)
      key(Qt::Key_Tab);
    return holds_focus(find(name));
  }
};

TEST_F(ObjectEditingTest, ButtonsLiveByThePointCounts) {
  struct Case {
    const char* name;
    int objects, object_points, total_points;
    bool busy;
    bool live[6];
  };
  // The rows fit this pattern: Add and Reset follow the selected object's points, Undo and Apply
  // the total, and Delete needs points or a second object. With 2 objects, 0 points in the
  // selected one and 3 in total, Add and Reset are off while the other four are live. Busy
  // switches off Apply alone; Cancel is live in all five rows.
  const Case cases[] = {
      {"one empty object", 1, 0, 0, false, {false, false, false, false, true, false}},
      {"first click", 1, 1, 1, false, {true, true, true, true, true, true}},
      {"helper busy", 1, 1, 1, true, {true, true, true, true, true, false}},
      {"two objects, the selected empty", 2, 0, 3, false, {false, true, true, false, true, true}},
      {"two objects, nothing clicked", 2, 0, 0, false, {false, true, false, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session(c.objects, c.object_points, c.total_points, c.busy);
    // The panel is loaded afresh for each row, which also resets the call counts that the
    // expectations below depend on.
    ASSERT_TRUE(load_sidebar());
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(kButtons[i]);
      QQuickItem* b = find(kButtons[i]);
      ASSERT_TRUE(b);
      EXPECT_DOUBLE_EQ(b->opacity(), c.live[i] ? 1.0 : 0.55);
      EXPECT_EQ(a11y(face_of(kButtons[i]))->state().disabled, !c.live[i]);
      // The recording window just notes the call, so pressing Cancel leaves the session up and
      // Apply can still be found after it.
      click(b);
      press_action(face_of(kButtons[i]));
      // One call from the click plus one from the accessible press makes 2; a dimmed button must
      // ignore both.
      EXPECT_EQ(calls(kCallbacks[i]), c.live[i] ? 2u : 0u);
    }
    // "Apply" keeps its accent face when it is off; its label goes muted.
    QTest::mouseMove(view_.get(), QPoint(355, 895));
    // The last click left the pointer over Apply, so it has been moved to the corner of the 360 x
    // 900 window. The wait gives hover and colour transitions time to end before the colours are
    // read.
    settle(150);
    EXPECT_EQ(argb(colour(find("object_apply"), "background_colour")), "#ff5466ee");
    EXPECT_EQ(argb(colour(find("object_apply"), "label_colour")), c.live[5] ? "#ffffffff" : "#ff7a8091");
    // Tab visits the live buttons only (and the choice between the rows).
    root_->forceActiveFocus();
    QStringList order;
    // Twelve steps are more than the stops need, so focus may come round again; `contains` keeps
    // the first visit only.
    for (int step = 0; step < 12; ++step) {
      key(Qt::Key_Tab);
      for (const char* name : kButtons)
        if (holds_focus(find(name)) && !order.contains(name))
          order << name;
    }
    QStringList expected;
    for (int i = 0; i < 6; ++i)
      if (c.live[i])
        expected << kButtons[i];
    // Comparing whole lists checks the order and also that no dimmed button took the focus.
    EXPECT_EQ(order, expected);
  }
}

TEST_F(ObjectEditingTest, KeysOnAFocusedButton) {
  session(1, 2, 2);
  ASSERT_TRUE(load_sidebar());
  ASSERT_TRUE(tab_to("add_object"));
  key(Qt::Key_Return);
  key(Qt::Key_Space);
  key(Qt::Key_Return, Qt::ControlModifier);
  key(Qt::Key_Space, Qt::AltModifier);
  key(Qt::Key_A);
  // Plain Return and plain Space count; Ctrl+Return, Alt+Space and the letter A must not.
  EXPECT_EQ(calls("on_smart_select_object_add"), 2u);
  auto* ring = find_item(find("add_object"), "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  // The ring reaches 3 px beyond the button on both sides, hence width + 6 and 32 + 6 = 38 high.
  EXPECT_EQ(ring->width(), find("add_object")->width() + 6);
  EXPECT_EQ(ring->height(), 38);
  // A click runs the action without moving the focus or its ring.
  click(find("delete_object"));
  EXPECT_EQ(calls("on_smart_select_object_remove"), 1u);
  EXPECT_TRUE(holds_focus(find("add_object")));
  EXPECT_FALSE(holds_focus(find("delete_object")));
}

TEST_F(ObjectEditingTest, HostAndRowGeometry) {
  session(3, 1, 4);
  ASSERT_TRUE(load_sidebar());
  QQuickItem* host = made("host_cell");
  ASSERT_TRUE(host);
  laid_out();
  EXPECT_EQ(host->mapToScene({0, 0}).x(), 14);
  EXPECT_EQ(host->width(), 291);
  QQuickItem* panel = find("smart_select_panel");
  EXPECT_EQ(host->height(), panel->height());
  EXPECT_GT(panel->height(), 400);
  auto in_panel = [&](QQuickItem* item) { return item->mapToItem(panel, QPointF(0, 0)); };
  for (const char* row : {"action_row_1", "action_row_2", "action_row_3"}) {
    SCOPED_TRACE(row);
    // The side margins add up: 10 + 271 + 10 = 291, the host's width.
    EXPECT_EQ(in_panel(find(row)).x(), 10);
    EXPECT_EQ(find(row)->width(), 271);
    EXPECT_EQ(find(row)->height(), 32);
  }
  // Rows 1 and 2 filled edge to edge, 6 px between; row 3 at the right end.
  for (const auto& [first, second] : {std::pair{"add_object", "delete_object"}, {"object_undo", "reset_object"}}) {
    EXPECT_EQ(find(first)->x(), 0);
    EXPECT_EQ(find(second)->x(), find(first)->width() + 6);
    EXPECT_EQ(find(second)->x() + find(second)->width(), 271);
  }
  QQuickItem* cancel = find("object_cancel");
  QQuickItem* apply = find("object_apply");
  EXPECT_EQ(apply->x() + apply->width(), 271);
  EXPECT_EQ(apply->x(), cancel->x() + cancel->width() + 6);
  // Unlike rows 1 and 2, this row does not stretch its buttons: Cancel keeps its natural width and
  // the spare room stays on the left.
  EXPECT_EQ(cancel->width(), cancel->implicitWidth());
  EXPECT_GT(cancel->x(), 100);
  // The choice: 34 px high, 271 wide, between rows 1 and 2.
  QQuickItem* choice = find("object_choice");
  EXPECT_EQ(choice->height(), 34);
  EXPECT_EQ(choice->width(), 271);
  // A row of 32 px plus the 8 px gap; the choice's own 34 px plus 8 then leads to row 2.
  EXPECT_EQ(in_panel(choice).y(), in_panel(find("action_row_1")).y() + 32 + 8);
  EXPECT_EQ(in_panel(find("action_row_2")).y(), in_panel(choice).y() + 34 + 8);
  // The card and the panel's own rows.
  EXPECT_EQ(argb(border_of(panel)), "#ff5466ee");
  EXPECT_EQ(argb(colour(panel, "color")), "#1a5466ee");
  EXPECT_EQ(find("objects_heading")->property("text").toString(), "Objects — editing Object 1");
  // The index is zero-based while the heading counts from one, so 1 reads as "Object 2".
  mw_.set_smart_select_object_index(1);
  EXPECT_EQ(find("objects_heading")->property("text").toString(), "Objects — editing Object 2");
  // The panel's texts are read out as they are shown.
  for (const char* name : {"smart_select_heading", "smart_select_status", "objects_heading", "smart_select_hint"}) {
    QAccessibleInterface* text = a11y(find(name));
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    EXPECT_EQ(text->text(QAccessible::Name), find(name)->property("text").toString());
  }
  // One button per object, two to a 32 px line; a click picks that object.
  const QList<QQuickItem*> objects = find_items(panel, "object_button");
  ASSERT_EQ(objects.size(), 3);
  EXPECT_EQ(objects[1]->property("label").toString(), "Object 2");
  // With two buttons to a line the third object opens the second line, 32 px below the first.
  EXPECT_EQ(objects[2]->mapToItem(panel, QPointF(0, 0)).y(), objects[0]->mapToItem(panel, QPointF(0, 0)).y() + 32);
  // Object 2 has the primary look because the index was set to 1 above.
  EXPECT_EQ(objects[1]->property("variant").toString(), "primary");
  click(objects[2]);
  ASSERT_EQ(mw_.calls("on_smart_select_object_selected").size(), 1u);
  // The callback gets the zero-based index, so the third button reports 2.
  EXPECT_EQ(mw_.calls("on_smart_select_object_selected")[0], QVariantList{2});
  EXPECT_EQ(find("busy_cell")->property("active").toBool(), false);
  mw_.set_smart_select_busy(true);
  EXPECT_EQ(find("busy_cell")->property("active").toBool(), true);
}

TEST_F(ObjectEditingTest, KeepRemoveChoiceLinkedWithTheClickMode) {
  session(1, 1, 1);
  ASSERT_TRUE(load_sidebar());
  EXPECT_EQ(tab(0)->property("kl_a11y_name").toString(), "Keep (+)");
  // The label holds the minus sign U+2212, not the ASCII hyphen, and the two do not compare equal.
  EXPECT_EQ(tab(1)->property("kl_a11y_name").toString(), QString::fromUtf8("Remove (\u2212)"));
  EXPECT_TRUE(a11y(tab(0))->state().checked);
  click(tab(1));
  EXPECT_EQ(mw_.get_smart_select_click_mode(), 1);
  settle(150);
  EXPECT_EQ(argb(colour(tab(1), "color")), "#ffe2e5eb");
  // Alpha 00: the unselected tab paints nothing and lets the track show through.
  EXPECT_EQ(argb(colour(tab(0), "color")), "#00000000");
  EXPECT_FALSE(holds_focus(find("object_choice")));
  // The program's "+ Object" resets the mode: Keep without a click.
  mw_.set_smart_select_click_mode(0);
  EXPECT_TRUE(a11y(tab(0))->state().checked);
  // Arrows from the keyboard stop at the ends; no callback either way.
  ASSERT_TRUE(tab_to("object_choice"));
  EXPECT_EQ(argb(border_of(find_item(find("object_choice"), "track"))), "#ff5466ee");
  key(Qt::Key_Left);
  EXPECT_EQ(mw_.get_smart_select_click_mode(), 0);
  key(Qt::Key_Right);
  key(Qt::Key_Right);
  EXPECT_EQ(mw_.get_smart_select_click_mode(), 1);
  // Three writes remain: the click, the program's reset and the first Right. Left at Keep and the
  // second Right at Remove must not write the value again, and a "call" entry here would mean the
  // choice had invoked a callback.
  EXPECT_EQ(mw_.transcript(), (QStringList{"set smart_select_click_mode = 1", "set smart_select_click_mode = 0",
                                           "set smart_select_click_mode = 1"}));
}

TEST_F(ObjectEditingTest, CancelEndsTheSessionAndTheHostGoes) {
  session(1, 1, 1);
  ASSERT_TRUE(load_sidebar());
  ASSERT_TRUE(tab_to("object_cancel"));
  key(Qt::Key_Space);
  EXPECT_EQ(calls("on_smart_select_finish"), 1u);
  // The recorded finish call does not end the session, so the test clears the flag in the
  // program's place.
  mw_.set_smart_select_active(false);
  EXPECT_EQ(made("host_cell"), nullptr);
  EXPECT_EQ(find("object_cancel"), nullptr);
  // A new session starts from the window's state.
  mw_.set_smart_select_click_mode(1);
  // The mode is set while no host exists, so the new one has to read it on creation rather than
  // wait for a change.
  mw_.set_smart_select_active(true);
  ASSERT_TRUE(made("host_cell"));
  EXPECT_TRUE(a11y(tab(1))->state().checked);
}

TEST_F(ObjectEditingTest, OriginalPixelsOptionAndHint) {
  const QString hint = QStringLiteral(
      "Prints the source image itself, clipped to the traced outline when the background is removed. Tracing "
      "still finds the outline and the cut; exports embed the full-resolution image.");
  // No preview yet: shown, disabled, still showing the stored setting.
  mw_.set_pixel_output(true);
  ASSERT_TRUE(load_sidebar());
  QQuickItem* box = made("pixels_cell");
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->isEnabled());
  EXPECT_TRUE(box->property("checked").toBool());
  ASSERT_TRUE(made("pixels_hint_cell"));
  // Pointer and keyboard are both tried on the disabled box; neither may alter the setting or
  // report an edit.
  click(box);
  key(Qt::Key_Tab);
  key(Qt::Key_Space);
  EXPECT_TRUE(mw_.get_pixel_output());
  EXPECT_EQ(calls("on_object_edit_done"), 0u);

  mw_.set_result_ready(true);
  EXPECT_TRUE(box->isEnabled());
  click(box);
  EXPECT_FALSE(mw_.get_pixel_output());
  EXPECT_EQ(made("pixels_hint_cell"), nullptr);
  EXPECT_EQ(calls("on_object_edit_done"), 1u);
  // The order matters: the property is written before the callback, so a handler reading it sees
  // the new value.
  EXPECT_EQ(mw_.transcript(), (QStringList{"set result_ready = true", "set pixel_output = false",
                                           "call on_object_edit_done()"}));
  click(box);
  QQuickItem* note = made("pixels_hint_cell");
  ASSERT_TRUE(note);
  laid_out();
  EXPECT_EQ(note->property("text").toString(), hint);
  EXPECT_EQ(note->width(), 291);
  // The 10 px is the Column's spacing between neighbouring cells.
  EXPECT_EQ(note->mapToScene({0, 0}).y(), box->mapToScene({0, 0}).y() + box->height() + 10);
  EXPECT_EQ(calls("on_object_edit_done"), 2u);
  // The program's own change follows without a rebuild.
  mw_.set_pixel_output(false);
  // This comes after two user clicks on purpose: a click that replaced the `checked` binding with
  // a plain value would leave the box deaf to the program's change.
  EXPECT_FALSE(box->property("checked").toBool());
  EXPECT_EQ(calls("on_object_edit_done"), 2u);
  // Assistive technology: a check box named by its text.
  QAccessibleInterface* a = a11y(box);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Name), "Use original pixels");
  EXPECT_FALSE(a->state().checked);
  EXPECT_EQ(box->width(), 291);
  press_action(box);
  EXPECT_TRUE(mw_.get_pixel_output());
  EXPECT_TRUE(a->state().checked);
  EXPECT_EQ(calls("on_object_edit_done"), 3u);
  mw_.set_result_ready(false);
  // With no result ready the accessible press is refused as well, so the count stays at 3.
  press_action(box);
  EXPECT_TRUE(mw_.get_pixel_output());
  EXPECT_EQ(calls("on_object_edit_done"), 3u);
  // Vector artwork: neither exists; back to the trace, the option shows the setting.
  mw_.set_vector_mode(true);
  EXPECT_EQ(made("pixels_cell"), nullptr);
  mw_.set_pixel_output(false);
  mw_.set_pixel_output(true);
  // The hint needs both conditions; turning the setting off and on again must not bring it back in
  // vector mode.
  EXPECT_EQ(made("pixels_hint_cell"), nullptr);
  mw_.set_vector_mode(false);
  // The Loader has built a new item, so `box` and `a` from before vector mode must not be used
  // here; ask `made` again.
  ASSERT_TRUE(made("pixels_cell"));
  EXPECT_TRUE(made("pixels_cell")->property("checked").toBool());
}

TEST(PanelTexts, DeleteAndMaskOptionValues) {
  using namespace kl::ui;
  // The count appears from 2 upwards; 0 and 1 share the plain text, and large counts get no digit
  // grouping.
  EXPECT_EQ(delete_cut_lines_text(0), "Delete");
  EXPECT_EQ(delete_cut_lines_text(1), "Delete");
  EXPECT_EQ(delete_cut_lines_text(2), "Delete 2");
  EXPECT_EQ(delete_cut_lines_text(1000000), "Delete 1000000");
  // Values up to 0.001 and NaN read "Off". Above that, at most two decimals are shown and trailing
  // zeros dropped: 1.234 gives 1.23, 3 stays 3.
  const std::pair<double, const char*> fills[] = {
      {0, "Off"}, {0.0005, "Off"}, {0.001, "Off"}, {0.25, "≤ 0.25% of subject"},
      {3, "≤ 3% of subject"}, {1.234, "≤ 1.23% of subject"}, {0.05, "≤ 0.05% of subject"},
      {std::nan(""), "Off"}};
  for (const auto& [pct, text] : fills)
    EXPECT_EQ(fill_holes_text(pct), QString::fromUtf8(text)) << pct;
  // Halves round away from zero: 2.5 gives 3 and -0.5 gives -1, where floor(x + 0.5) would give 0
  // for the latter. NaN has to become 0 instead of reaching the text.
  const std::pair<double, const char*> px[] = {
      {0, "0 px"}, {2.5, "3 px"}, {2.49, "2 px"}, {-0.5, "-1 px"}, {30, "30 px"}, {std::nan(""), "0 px"}};
  for (const auto& [value, text] : px)
    EXPECT_EQ(whole_px_text(value), text) << value;
}

} // namespace
