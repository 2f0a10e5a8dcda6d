// The vector editing rows on a recording window: the shape-mode choice with its
// hint, note and "Reset all"; "Edit as Vector" with its enable table and hint; the
// vector editing banner and the background note. Each row exists under the host's
// condition, shows the window's state and raises exactly one call per activation.
#include "panels_test_support.h"

using namespace kl::ui::test;

namespace {

// The TRACING section's rows and the sidebar rows, each under its condition.
const char* const kSidebar =
    "Item { property QtObject mw: null\n"
    " Column { x: 14; y: 10; width: 291; spacing: 10\n"
    "  Loader { objectName: 'reset_cell'; active: mw !== null && !mw.vector_mode; visible: active;"
    "   sourceComponent: VectorResetAllButton { main_window: mw } }\n"
    "  ShapeModeChoice { width: 291; track_width: 291; main_window: mw }\n"
    "  Loader { objectName: 'mode_hint_cell'; active: mw !== null && !mw.vector_mode; visible: active;"
    "   width: 291; sourceComponent: ShapeModeHint { main_window: mw } }\n"
    "  Loader { objectName: 'artwork_note_cell'; active: mw !== null && mw.vector_mode && !mw.edit_as_vector;"
    "   visible: active; width: 291; sourceComponent: VectorArtworkNote {} }\n"
    "  Loader { objectName: 'edit_cell'; active: mw !== null && !mw.vector_mode; visible: active;"
    "   width: 291; height: 32; sourceComponent: EditAsVectorSection { main_window: mw } }\n"
    "  Loader { objectName: 'edit_hint_cell'; active: mw !== null && !mw.vector_mode; visible: active;"
    "   width: 291; sourceComponent: EditAsVectorHint { main_window: mw } }\n"
    "  Loader { objectName: 'banner_cell'; active: mw !== null && mw.edit_as_vector; visible: active;"
    "   width: 291; sourceComponent: VectorEditingBanner { main_window: mw } }\n"
    "  Loader { objectName: 'bg_note_cell'; active: mw !== null && mw.bg_remove && mw.bg_notice_text !== '';"
    "   visible: active; width: 291; sourceComponent: BackgroundNoteHint { main_window: mw } } } }";

// Expected hint for output_style 0. It is compared in full, so a change of wording in the panel
// has to be made here too.
const QString kSeamlessHint =
    QStringLiteral("Shapes stack over an own-colour underlay: no hairline seams in any viewer.");
// Expected hint for output_style 1; a click on the second segment has to swap it in without a
// reload.
const QString kEditableHint =
    QStringLiteral("Every shape is exact with real holes, for editing in Illustrator or Inkscape.");
// Also expected while the button is disabled for lack of a result, a running trace or a Smart
// Select session, since none of these brings up the warning.
const QString kEditDefault = QStringLiteral(
    "Use the traced shapes as vector artwork: pick background shapes, trim to the cut lines, add vector "
    "bleed and put white or gloss on chosen shapes.");
const QString kEditWarning = QStringLiteral(
    "Edit as Vector works on the traced shapes: turn off Use original pixels and the Smart Select subject first.");

// Adds the sidebar scene and name lookups to the shared fixture. The helpers search again on each
// call, because a Loader destroys its item when its condition fails and a kept pointer would then
// dangle.
class VectorEditingTest : public PanelsTest {
protected:
  // Window state set before this call survives it: clear() drops only the recorded calls. Each
  // load therefore counts from zero, and the transcript holds nothing from the setup.
  QQuickItem* load_sidebar() {
    QQuickItem* root = load_panels(kSidebar, 400, 620);
    set_dark(false);
    mw_.clear();
    return root;
  }
  // An index without a segment gives null, which the layout test relies on to check that both
  // exist.
  QQuickItem* tab(int i) { return find_items(find("shape_mode"), "tab_fill").value(i); }
  // The accessible node sits on the inner face, so roles, names, states and the default action are
  // reached through it and not through the button item.
  QQuickItem* face_of(const char* name) { return find_item(find(name), "face"); }
};

// Enabled exactly with a trace result, no trace running, original pixels off, no
// subject and no Smart Select session; the hint warns for pixels or a subject only.
TEST_F(VectorEditingTest, EditAsVectorEnableTableAndHint) {
  struct Case {
    bool result, busy, pixels, subject, session;
    bool enabled;
    bool warning;
  };
  // Each condition is broken alone first, then combined. A session alone, {true, false, false,
  // false, true}, disables the button but keeps the default hint; with pixels and a subject added
  // the warning shows.
  const Case cases[] = {
      {true, false, false, false, false, true, false},  {false, false, false, false, false, false, false},
      {true, true, false, false, false, false, false},  {true, false, true, false, false, false, true},
      {true, false, false, true, false, false, true},   {true, false, false, false, true, false, false},
      {true, false, true, true, true, false, true},     {false, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << c.busy << c.pixels << c.subject << c.session);
    // All five flags are written in every round, since the window outlives the reloads and would
    // carry the previous case over.
    mw_.set_result_ready(c.result);
    mw_.set_busy(c.busy);
    mw_.set_pixel_output(c.pixels);
    mw_.set_smart_select_subject_set(c.subject);
    mw_.set_smart_select_active(c.session);
    ASSERT_TRUE(load_sidebar());
    QQuickItem* button = find("edit_as_vector");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    EXPECT_DOUBLE_EQ(button->opacity(), c.enabled ? 1.0 : 0.55);
    EXPECT_EQ(argb(colour(button, "label_colour")), c.enabled ? "#ffffffff" : "#ff7a8091");
    // The background stays the accent colour in both states; a disabled button differs by its
    // opacity and label colour.
    EXPECT_EQ(argb(colour(button, "background_colour")), "#ff5466ee");
    EXPECT_EQ(a11y(face_of("edit_as_vector"))->state().disabled, !c.enabled);
    EXPECT_EQ(made("edit_hint_cell")->property("text").toString(), c.warning ? kEditWarning : kEditDefault);
    // Every way in: one call while enabled, none otherwise (Tab skips a disabled button).
    click(button);
    press_action(face_of("edit_as_vector"));
    // Puts the focus back at the root so that the Tab walk starts from the same place in every
    // case.
    root_->forceActiveFocus();
    // The shape mode takes the first Tab and an enabled button the second. The limit of three ends
    // the walk when the button is disabled and never gets the focus.
    for (int i = 0; i < 3 && !holds_focus(button); ++i)
      key(Qt::Key_Tab);
    EXPECT_EQ(holds_focus(button), c.enabled);
    key(Qt::Key_Return);
    key(Qt::Key_Return, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::AltModifier);
    // The three are the click, the accessible action and the plain Return. Return with Ctrl and
    // Space with Alt must add nothing.
    EXPECT_EQ(calls("on_edit_as_vector"), c.enabled ? 3u : 0u);
  }
}

TEST_F(VectorEditingTest, EditAsVectorLookAndItsAnswer) {
  mw_.set_result_ready(true);
  ASSERT_TRUE(load_sidebar());
  QQuickItem* button = find("edit_as_vector");
  EXPECT_EQ(button->width(), 291);
  EXPECT_EQ(button->height(), 32);
  EXPECT_EQ(border_width_of(find_item(button, "face")), 0);
  // Pencil and label centred as a group: 12 px / 13 px padding, 7 px between.
  QQuickItem* icon = find_item(button, "icon_cell");
  QQuickItem* label = find_item(button, "label_cell");
  ASSERT_TRUE(icon && label);
  EXPECT_DOUBLE_EQ(label->x(), icon->x() + icon->width() + 7);
  // The 25 is both paddings, 12 + 13. With an icon of 14 and a label of 100, content is 146 and
  // the icon starts at 12 + 145 / 2 = 84.5, half a pixel left of true centre because the paddings
  // differ.
  const double content = icon->width() + 7 + label->width() + 25;
  EXPECT_DOUBLE_EQ(icon->x(), 12 + (291 - content) / 2);
  // What is drawn: the accent face at the left end, clear of the content.
  settle(150);
  laid_out();
  // pixel() reads the drawn window, so the point, 4 px in and halfway down the 32 px button, is
  // mapped to scene coordinates first.
  const QPoint face = button->mapToScene(QPointF(4, 16)).toPoint();
  EXPECT_EQ(argb(pixel(face.x(), face.y())), "#ff5466ee");
  // Assistive technology: the button, then its pencil and its label as texts.
  QAccessibleInterface* a = a11y(face_of("edit_as_vector"));
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(a->text(QAccessible::Name), "Edit as Vector");
  ASSERT_EQ(a->childCount(), 2);
  // The icon is a text glyph from the private use area, so its accessible name is that bare
  // character.
  EXPECT_EQ(a->child(0)->text(QAccessible::Name), QString(QChar(0xE70F)));
  EXPECT_EQ(a->child(1)->text(QAccessible::Name), "Edit as Vector");
  EXPECT_EQ(a11y(made("edit_hint_cell"))->role(), QAccessible::StaticText);
  hover(button);
  settle(150);
  EXPECT_EQ(argb(colour(button, "background_colour")), "#ff8c9cff");
  set_dark(true);
  // Moves the pointer to the corner of the 400 x 620 window, outside the 291 px column, so that
  // the dark colour read next is the resting one and not the hovered one.
  QTest::mouseMove(view_.get(), QPoint(395, 615));
  settle(150);
  EXPECT_EQ(argb(colour(button, "background_colour")), "#ff8091ff");
  // A successful request: both rows go at once, with a focused button and its ring.
  key(Qt::Key_Tab);
  // The first Tab stopped at the shape mode; this one reaches the button.
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(button));
  // The test plays the program's part here, as the recording window only notes the request. This
  // write alone removes both rows, and `button` must not be used after it; the next write brings
  // the banner.
  mw_.set_vector_mode(true);
  mw_.set_edit_as_vector(true);
  EXPECT_EQ(made("edit_cell"), nullptr);
  EXPECT_EQ(made("edit_hint_cell"), nullptr);
  EXPECT_TRUE(made("banner_cell"));
}

TEST_F(VectorEditingTest, ShapeModeRowsByDocumentKind) {
  struct Case {
    bool vector, edit_as_vector;
    bool reset_and_hint, note;
  };
  // The note needs edit_as_vector off and the banner needs it on, so they never show together:
  // {true, false} gives the note, {true, true} the banner.
  const Case cases[] = {{false, false, true, false}, {true, false, false, true}, {true, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vector << c.edit_as_vector);
    mw_.set_vector_mode(c.vector);
    mw_.set_edit_as_vector(c.edit_as_vector);
    ASSERT_TRUE(load_sidebar());
    // made() returns the item a Loader has created, and null while the Loader is inactive.
    EXPECT_EQ(made("reset_cell") != nullptr, c.reset_and_hint);
    EXPECT_EQ(made("mode_hint_cell") != nullptr, c.reset_and_hint);
    EXPECT_EQ(made("artwork_note_cell") != nullptr, c.note);
    EXPECT_EQ(made("banner_cell") != nullptr, c.edit_as_vector);
    // Both segments always in view, undimmed.
    EXPECT_TRUE(tab(0) && tab(1));
    EXPECT_DOUBLE_EQ(find("shape_mode")->opacity(), 1.0);
    if (QQuickItem* note = made("artwork_note_cell")) {
      EXPECT_EQ(argb(colour(note, "color")), "#ff5466ee");
      EXPECT_TRUE(note->property("text").toString().startsWith("Vector artwork is used exactly as it is"));
    }
  }
}

TEST_F(VectorEditingTest, ShapeModeChoicesWriteTheStyleThenRetrace) {
  ASSERT_TRUE(load_sidebar());
  EXPECT_EQ(made("mode_hint_cell")->property("text").toString(), kSeamlessHint);
  click(tab(1));
  // The whole transcript is compared, so the order counts: a retrace requested before the write
  // would still find the old style. It also proves that nothing else was written or called.
  EXPECT_EQ(mw_.transcript(), (QStringList{"set output_style = 1", "call on_trace_option_changed()"}));
  EXPECT_EQ(made("mode_hint_cell")->property("text").toString(), kEditableHint);
  // The chosen one again still asks for a retrace.
  click(tab(1));
  press_action(tab(1));
  EXPECT_EQ(calls("on_trace_option_changed"), 3u);
  // Arrows from the keyboard; the ends pass on.
  key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(find("shape_mode")));
  key(Qt::Key_Right);
  // Style 1 is the last segment, so Right leaves the count at 3, unlike a click on the chosen
  // segment. Left then moves to 0 and makes it 4, and another Left at the first segment adds
  // nothing.
  EXPECT_EQ(calls("on_trace_option_changed"), 3u);
  key(Qt::Key_Left);
  EXPECT_EQ(mw_.get_output_style(), 0);
  key(Qt::Key_Left);
  EXPECT_EQ(calls("on_trace_option_changed"), 4u);
  // "Reset all": one call; the program's reset moves the choice back to Seamless.
  mw_.set_output_style(1);
  QQuickItem* reset = made("reset_cell");
  EXPECT_EQ(argb(colour(reset, "color")), "#ff7a8091");
  hover(reset);
  EXPECT_EQ(argb(colour(reset, "color")), "#ff15171c");
  click(reset);
  EXPECT_EQ(calls("on_reset_trace_options"), 1u);
  // The click only recorded a call, so the style is set back by hand; the checked segment and the
  // hint must follow the window's value.
  mw_.set_output_style(0);
  EXPECT_TRUE(a11y(tab(0))->state().checked);
  EXPECT_EQ(made("mode_hint_cell")->property("text").toString(), kSeamlessHint);
  EXPECT_EQ(a11y(reset)->role(), QAccessible::StaticText);
  EXPECT_EQ(a11y(reset)->text(QAccessible::Name), "Reset all");
}

TEST_F(VectorEditingTest, ShapeModeIsInertForVectorArtwork) {
  mw_.set_vector_mode(true);
  ASSERT_TRUE(load_sidebar());
  hover(tab(1));
  settle(150);
  // Fully transparent: even after the time a hover gets to show, the segment has no hover fill.
  EXPECT_EQ(argb(colour(tab(1), "color")), "#00000000");
  click(tab(1));
  press_action(tab(1));
  root_->forceActiveFocus();
  key(Qt::Key_Tab);
  EXPECT_FALSE(holds_focus(find("shape_mode")));
  key(Qt::Key_Right);
  // Pointer, accessible action and key were all tried by now, and neither the style nor the call
  // count may have moved.
  EXPECT_EQ(mw_.get_output_style(), 0);
  EXPECT_EQ(calls("on_trace_option_changed"), 0u);
  EXPECT_TRUE(a11y(tab(1))->state().disabled);
}

TEST_F(VectorEditingTest, BannerLayoutKeysAndAnswer) {
  mw_.set_vector_mode(true);
  mw_.set_edit_as_vector(true);
  ASSERT_TRUE(load_sidebar());
  QQuickItem* banner = made("banner_cell");
  ASSERT_TRUE(banner);
  QQuickItem* title = find("banner_title");
  QQuickItem* body = find("banner_body");
  QQuickItem* back = find("back_to_tracing");
  EXPECT_EQ(banner->width(), 291);
  EXPECT_EQ(title->x(), 10);
  EXPECT_EQ(title->y(), 10);
  EXPECT_EQ(title->width(), 271);
  EXPECT_EQ(body->width(), 271);
  EXPECT_EQ(body->y(), 10 + title->height() + 8);
  EXPECT_GT(body->height(), 2 * title->height());
  EXPECT_EQ(back->width(), 271);
  EXPECT_EQ(back->height(), 32);
  EXPECT_EQ(back->y(), body->y() + body->height() + 8);
  // 68 is the fixed part: 10 + 8 + 8 + 32 + 10. With a title of 20 and a body of 60, the body
  // starts at 38, the button at 106, and the banner is 148 high.
  EXPECT_EQ(banner->height(), 68 + title->height() + body->height());
  EXPECT_EQ(title->property("lineCount").toInt(), 1);
  // Dark comes last on purpose: the theme stays on after the loop, and the ring's first pixel
  // check below expects the dark accent.
  for (const bool dark : {false, true}) {
    set_dark(dark);
    EXPECT_EQ(argb(colour(banner, "color")), dark ? "#1f8091ff" : "#1a5466ee");
    EXPECT_EQ(argb(border_of(banner)), dark ? "#ff8091ff" : "#ff5466ee");
    EXPECT_EQ(argb(colour(back, "label_colour")), dark ? "#ffeceef3" : "#ff15171c");
  }
  // Pointer, keys, accessible action: one call each; a click gives no focus.
  click(back);
  EXPECT_FALSE(holds_focus(back));
  press_action(face_of("back_to_tracing"));
  root_->forceActiveFocus();
  for (int i = 0; i < 3 && !holds_focus(back); ++i)
    key(Qt::Key_Tab);
  ASSERT_TRUE(holds_focus(back));
  // The ring's 2 px band 3 px outside the button, in the dark accent; 1 px gap inside it.
  settle(150);
  laid_out();
  // The band covers x from -3 to -1 beside the button, so -2 lies inside it; 16 is half the
  // button's height.
  const QPoint band = back->mapToScene(QPointF(-2, 16)).toPoint();
  EXPECT_EQ(argb(pixel(band.x(), band.y())), "#ff8091ff");
  set_dark(false);
  EXPECT_EQ(argb(pixel(band.x(), band.y())), "#ff5466ee");
  key(Qt::Key_Return);
  key(Qt::Key_Space, Qt::ShiftModifier);
  key(Qt::Key_Return, Qt::ControlModifier);
  // Click, accessible action, Return and Space with Shift make four; Return with Ctrl is not
  // counted.
  EXPECT_EQ(calls("on_back_to_tracing"), 4u);
  QAccessibleInterface* face = a11y(face_of("back_to_tracing"));
  EXPECT_EQ(face->text(QAccessible::Name), "Back to Tracing");
  ASSERT_EQ(face->childCount(), 2);
  EXPECT_EQ(face->child(0)->text(QAccessible::Name), QString(QChar(0xE72B)));
  EXPECT_EQ(face->child(1)->text(QAccessible::Name), "Back to Tracing");
  // The program's answer drops the banner, focused button and all.
  mw_.set_vector_mode(false);
  // The banner hangs on this flag alone, while the previous write already brought the "Edit as
  // Vector" row back. `banner` and `back` are dead from here on.
  mw_.set_edit_as_vector(false);
  EXPECT_EQ(made("banner_cell"), nullptr);
  EXPECT_TRUE(made("edit_cell"));
}

TEST_F(VectorEditingTest, BackgroundNoteNeedsRemovalAndText) {
  const QString note = QStringLiteral(
      "No colour owns most of the canvas edge (best 41%). Click a region in the preview to select it for removal.");
  ASSERT_TRUE(load_sidebar());
  mw_.set_bg_remove(true);
  // Removal alone is not enough while the notice text is empty.
  EXPECT_EQ(made("bg_note_cell"), nullptr);
  mw_.set_bg_notice_text(note);
  QQuickItem* hint = made("bg_note_cell");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->property("text").toString(), note);
  EXPECT_EQ(hint->width(), 291);
  EXPECT_EQ(argb(colour(hint, "color")), "#ff7a8091");
  // The text is still set, so this shows the other half of the condition; `hint` must not be used
  // afterwards.
  mw_.set_bg_remove(false);
  EXPECT_EQ(made("bg_note_cell"), nullptr);
}

} // namespace
