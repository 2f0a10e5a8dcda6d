// The push button: activation by click, keys and accessibility; focus only by
// Tab; the ring; the disabled look; the content row and its widths.
#include "qml_harness.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QKeyEvent>
#include <QTest>

using namespace kl::ui::test;

namespace {

// Clicks and passed-on keys are counted by QML handlers in the scene itself; the helpers read
// these counters and look items up by objectName.
class UiCommonPushButtonTest : public QmlTest {
protected:
  // Two buttons so that focus can move between them; clicks are counted.
  QQuickItem* load_pair(const QString& first_props = {}, const QString& second_props = {}) {
    // The Item's key handler sees a key only when the focused button left it unaccepted, which
    // makes parent_keys the measure of what passed through. Shift, Control and Alt are kept out of
    // the count because keyClick with a modifier also sends the modifier's own press. Both extra
    // property texts go in through one arg() call, so %1 and %2 are replaced in a single pass.
    return load(QStringLiteral(
                    "Item { property int first_clicks: 0; property int second_clicks: 0;"
                    " property int parent_keys: 0;"
                    " Keys.onPressed: (e) => { if (e.key !== Qt.Key_Shift && e.key !== Qt.Key_Control"
                    "   && e.key !== Qt.Key_Alt) parent_keys++ }"
                    " PushButton { id: a; objectName: 'first'; x: 20; y: 20; width: 120; "
                    "   label: 'Open log file'; onClicked: first_clicks++; %1 }"
                    " PushButton { objectName: 'second'; x: 200; y: 20; width: 120; "
                    "   label: 'Fewer options'; onClicked: second_clicks++; %2 } }")
                    .arg(first_props, second_props));
  }
  int clicks(const char* which) { return root_->property(which).toInt(); }
  QQuickItem* ring() { return find("ring_cell"); }
  // What tells is the cell's item property: it holds the ring and is null while none is shown. A
  // button without a ring_cell also counts as having no ring.
  bool has_ring(QQuickItem* button) {
    auto* cell = button->findChild<QQuickItem*>("ring_cell");
    return cell && cell->property("item").value<QObject*>() != nullptr;
  }
  void tab() { QTest::keyClick(view_.get(), Qt::Key_Tab); }
  QPoint centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
};

TEST_F(UiCommonPushButtonTest, KeyTable) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool activates;
  };
  // Shift and the keypad flag do not stop Return, Enter or Space, while Control or Alt does, and
  // other keys are ignored. For Control+Return the row expects 0 clicks and 1 key at the parent;
  // for Shift+Return, 1 click and 0 keys.
  const Case cases[] = {
      {Qt::Key_Return, Qt::NoModifier, true},      {Qt::Key_Enter, Qt::KeypadModifier, true},
      {Qt::Key_Space, Qt::NoModifier, true},       {Qt::Key_Space, Qt::ShiftModifier, true},
      {Qt::Key_Return, Qt::ShiftModifier, true},   {Qt::Key_Return, Qt::ControlModifier, false},
      {Qt::Key_Space, Qt::ControlModifier, false}, {Qt::Key_Return, Qt::AltModifier, false},
      {Qt::Key_Space, Qt::AltModifier, false},     {Qt::Key_A, Qt::NoModifier, false},
      {Qt::Key_Right, Qt::NoModifier, false},
  };
  ASSERT_TRUE(load_pair());
  tab();
  // Focus lands on the focus_scope item inside the button, not on the button itself, so the check
  // goes there; without it a failed Tab would show up as a string of wrong click counts below.
  ASSERT_TRUE(find("first")->findChild<QQuickItem*>("focus_scope")->hasActiveFocus());
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.mods).toString().toStdString());
    const int before = clicks("first_clicks");
    const int keys_before = root_->property("parent_keys").toInt();
    QTest::keyClick(view_.get(), c.key, c.mods);
    EXPECT_EQ(clicks("first_clicks") - before, c.activates ? 1 : 0);
    // What the button does not take reaches the panel around it.
    EXPECT_EQ(root_->property("parent_keys").toInt() - keys_before, c.activates ? 0 : 1);
  }
}

// A held key activates once per repeated press.
TEST_F(UiCommonPushButtonTest, AutoRepeatActivatesEachTime) {
  ASSERT_TRUE(load_pair());
  tab();
  for (int i = 0; i < 3; ++i) {
    // Three presses with no release between them: i = 0 is the first press, 1 and 2 are marked as
    // repeats. Counting 3 clicks without a release shows that the key acts on its press; keyClick
    // would send a release after each one.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", /*autorep=*/i > 0);
    QCoreApplication::sendEvent(view_.get(), &press);
  }
  EXPECT_EQ(clicks("first_clicks"), 3);
}

TEST_F(UiCommonPushButtonTest, PanelVariantActivatesWithModifiersAndReadsItsIcon) {
  ASSERT_TRUE(load("Item { property int n: 0;"
                   " PanelButton { objectName: 'b'; x: 10; y: 10; width: 160; height: 44;"
                   "   label: 'Save PDF'; icon: '\\ue74e'; primary: true; onClicked: n++ } }"));
  tab();
  // The panel variant takes both combinations that the ordinary button passes on, Control+Return
  // and Alt+Space, while a plain letter still does nothing: 2 clicks from three keys.
  QTest::keyClick(view_.get(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(view_.get(), Qt::Key_Space, Qt::AltModifier);
  QTest::keyClick(view_.get(), Qt::Key_A);
  EXPECT_EQ(root_->property("n").toInt(), 2);
  // Its ring follows the 44 px height.
  auto* ring = find_item(find("b"), "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->height(), 50);
  // Icon and label are texts of their own inside the button.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(find_item(find("b"), "face"));
  // An ordinary button exposes its label alone; here the icon comes first as a child of its own,
  // named by its glyph character.
  ASSERT_EQ(face->childCount(), 2);
  EXPECT_EQ(face->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(face->child(0)->text(QAccessible::Name), QString(QChar(0xE74E)));
  EXPECT_EQ(face->child(1)->text(QAccessible::Name), "Save PDF");
}

TEST_F(UiCommonPushButtonTest, ClickDoesNotTakeFocusTabShowsOneRing) {
  ASSERT_TRUE(load_pair());
  QQuickItem* first = find("first");
  QQuickItem* second = find("second");
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre(first));
  EXPECT_EQ(clicks("first_clicks"), 1);
  EXPECT_FALSE(has_ring(first));
  // A Return after the click does not reach the clicked button.
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_EQ(clicks("first_clicks"), 1);

  // The click left the focus where it was, so the first Tab lands on the first button; had the
  // click taken focus, this Tab would have moved on to the second.
  tab();
  EXPECT_TRUE(has_ring(first));
  EXPECT_FALSE(has_ring(second));
  tab();
  EXPECT_FALSE(has_ring(first));
  EXPECT_TRUE(has_ring(second));
}

TEST_F(UiCommonPushButtonTest, RingGeometryFollowsWidthAndTheme) {
  ASSERT_TRUE(load_pair());
  tab();
  QQuickItem* first = find("first");
  auto* ring = first->findChild<QQuickItem*>("ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->x(), -3);
  EXPECT_EQ(ring->y(), -3);
  // The ring reaches 3 px past the face on both sides: 120 + 6 = 126 wide and, at the ordinary
  // height of 32, 32 + 6 = 38 high. The width of 140 set below gives 146.
  EXPECT_EQ(ring->width(), 126);
  EXPECT_EQ(ring->height(), 38);
  first->setWidth(140);
  EXPECT_EQ(ring->width(), 146);

  // The 2 px band lies 1 to 3 px outside the face; the gap pixel is the window's.
  settle();
  const QPoint top_left = first->mapToScene(QPointF(0, 0)).toPoint();
  // 70 is half of the new width 140, which keeps the samples on the straight top edge, away from
  // the corners. With the face starting at y = 20, the band is read at 17 and 18 and the gap at
  // 19.
  const int mid = top_left.x() + 70;
  EXPECT_EQ(argb(pixel(mid, top_left.y() - 3)), "#ff8091ff");
  EXPECT_EQ(argb(pixel(mid, top_left.y() - 2)), "#ff8091ff");
  EXPECT_EQ(argb(pixel(mid, top_left.y() - 1)), "#ff000000");
  // The scene starts in the dark theme, as the colours above show. No wait follows the switch, so
  // the ring has to be drawn in the light colour in the very next grab.
  set_dark(false);
  EXPECT_EQ(argb(pixel(mid, top_left.y() - 2)), "#ff5466ee");
  EXPECT_TRUE(has_ring(first));
}

// A taller button keeps the ring 3 px outside its bottom edge too.
TEST_F(UiCommonPushButtonTest, RingSurroundsTallerButtons) {
  ASSERT_TRUE(load("PushButton { objectName: 'next'; x: 10; y: 10; width: 120; button_height: 42; label: 'Next' }"));
  tab();
  auto* ring = find_item(find("next"), "ring_cell")->property("item").value<QQuickItem*>();
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->height(), 48);
  EXPECT_EQ(ring->y() + ring->height(), 42 + 3);
}

TEST_F(UiCommonPushButtonTest, DisabledLookAndInput) {
  ASSERT_TRUE(load_pair("enabled: false"));
  QQuickItem* first = find("first");
  EXPECT_DOUBLE_EQ(first->opacity(), 0.55);
  // The cursor belongs to the last child item of the face, which lies on top of its siblings
  // unless a z value says otherwise. An item added after it in the face would be picked up here
  // instead.
  auto* touch = first->findChild<QQuickItem*>("face")->childItems().last();
  EXPECT_EQ(touch->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre(first));
  EXPECT_EQ(clicks("first_clicks"), 0);
  // Tab passes over the disabled button to the next one.
  tab();
  EXPECT_FALSE(has_ring(first));
  EXPECT_TRUE(has_ring(find("second")));

  // The accessible default action does nothing while disabled.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(first->findChild<QQuickItem*>("face"));
  ASSERT_TRUE(face);
  EXPECT_EQ(face->role(), QAccessible::Button);
  EXPECT_EQ(face->text(QAccessible::Name), "Open log file");
  EXPECT_TRUE(face->state().disabled);
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks("first_clicks"), 0);

  // The same touch item and accessible interface are read again after the switch, so both must
  // follow the enabled state live. The action that was ignored before now counts one click.
  first->setProperty("enabled", true);
  EXPECT_DOUBLE_EQ(first->opacity(), 1.0);
  EXPECT_EQ(touch->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(face->state().disabled);
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks("first_clicks"), 1);
}

TEST_F(UiCommonPushButtonTest, DisabledColoursPerVariant) {
  struct Case {
    const char* variant;
    bool dark;
    const char* face;  // at rest, under the pointer while disabled
    const char* label; // label colour while disabled
  };
  const Case cases[] = {
      {"secondary", false, "#fff6f7f9", "#ff7a8091"},
      {"primary", false, "#ff5466ee", "#ff7a8091"},
      {"quiet", true, "#00000000", "#ff6d7383"},
      // The shape-picking panels' names of the same looks, in the same colours.
      {"neutral", false, "#fff6f7f9", "#ff7a8091"},
      {"neutral", true, "#ff1b1e24", "#ff6d7383"},
      {"flat", false, "#00000000", "#ff7a8091"},
  };
  // The Theme singleton lives in the view's engine and load makes a new view, so the theme can be
  // set only after load, and a row inherits no theme from the one before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + (c.dark ? " dark" : " light"));
    ASSERT_TRUE(load(QStringLiteral("PushButton { objectName: 'b'; x: 10; y: 10; width: 100;"
                                    " label: 'Apply'; variant: '%1'; enabled: false }")
                         .arg(c.variant)));
    set_dark(c.dark);
    // The button covers x 10 to 110 and y 10 to 42. The pointer first goes to a spot outside and
    // then to the middle, so that it truly enters the button. A disabled face must not react:
    // neutral in light stays at #fff6f7f9, where an enabled one turns to #ffeceef2.
    QTest::mouseMove(view_.get(), QPoint(300, 150));
    QTest::mouseMove(view_.get(), QPoint(60, 26));
    settle(150);
    QQuickItem* b = find("b");
    EXPECT_EQ(argb(b->property("background_colour").value<QColor>()), c.face);
    EXPECT_EQ(argb(b->property("label_colour").value<QColor>()), c.label);
  }
}

TEST_F(UiCommonPushButtonTest, FaceColoursFollowPointer) {
  ASSERT_TRUE(load("PushButton { objectName: 'b'; x: 10; y: 10; width: 100; label: 'Fit' }"));
  set_dark(false);
  QQuickItem* b = find("b");
  // background_colour holds the target colour and switches at once, so the checks through this
  // lambda need no wait; the painted pixels lag behind it.
  auto face = [&] { return argb(b->property("background_colour").value<QColor>()); };
  EXPECT_EQ(face(), "#fff6f7f9");
  QTest::mouseMove(view_.get(), QPoint(300, 150));
  QTest::mouseMove(view_.get(), QPoint(60, 26));
  EXPECT_EQ(face(), "#ffeceef2");
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(60, 26));
  EXPECT_EQ(face(), "#ffe2e5eb");
  // The pointer is still over the button after the release, so the face goes back to the hover
  // colour, not to the rest colour.
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(60, 26));
  EXPECT_EQ(face(), "#ffeceef2");
  // The drawn face reaches the hover colour after its 90 ms fade.
  settle(200);
  // x = 14 is 4 px inside the left edge, before the 12 px where the text can start, so the sample
  // hits bare face.
  EXPECT_EQ(argb(pixel(14, 26)), "#ffeceef2");
}

// The shape-picking panels' looks are the palette's: neutral as the secondary
// button, accent as the primary one (its hover and press the same in both
// themes, its label white), flat as the quiet one.
TEST_F(UiCommonPushButtonTest, ShapePickingLooksUseThePalette) {
  struct Case {
    const char* variant;
    bool dark;
    const char* rest;
    const char* hovered;
    const char* pressed;
    const char* label;
    double border;
  };
  const Case cases[] = {
      {"neutral", false, "#fff6f7f9", "#ffeceef2", "#ffe2e5eb", "#ff15171c", 1},
      {"neutral", true, "#ff1b1e24", "#ff22252d", "#ff2b2f39", "#ffeceef3", 1},
      {"accent", false, "#ff5466ee", "#ff8c9cff", "#ff6c7cf0", "#ffffffff", 0},
      {"accent", true, "#ff8091ff", "#ff8c9cff", "#ff6c7cf0", "#ffffffff", 0},
      {"flat", false, "#00000000", "#ffeceef2", "#ffe2e5eb", "#ff15171c", 0},
      {"flat", true, "#00000000", "#ff22252d", "#ff2b2f39", "#ffeceef3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + (c.dark ? " dark" : " light"));
    ASSERT_TRUE(load(QStringLiteral("PushButton { objectName: 'b'; x: 10; y: 10; width: 100;"
                                    " label: 'Clear'; variant: '%1' }")
                         .arg(c.variant)));
    set_dark(c.dark);
    QQuickItem* b = find("b");
    auto face = [&] { return argb(b->property("background_colour").value<QColor>()); };
    EXPECT_EQ(face(), c.rest);
    EXPECT_EQ(argb(b->property("label_colour").value<QColor>()), c.label);
    EXPECT_EQ(b->property("border_width").toDouble(), c.border);
    // border_colour depends on the theme alone and keeps its value even where border_width is 0,
    // as for accent and flat.
    EXPECT_EQ(argb(b->property("border_colour").value<QColor>()), c.dark ? "#ff343944" : "#ffc5cad4");
    QTest::mouseMove(view_.get(), QPoint(300, 150));
    QTest::mouseMove(view_.get(), QPoint(60, 26));
    EXPECT_EQ(face(), c.hovered);
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(60, 26));
    EXPECT_EQ(face(), c.pressed);
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(60, 26));
  }
}

TEST_F(UiCommonPushButtonTest, ContentRowPaddingAndWidths) {
  ASSERT_TRUE(load("Column { PushButton { objectName: 'text'; label: 'Open log file' }"
                   " PushButton { objectName: 'wide'; width: 200; label: 'Fit' }"
                   " PushButton { objectName: 'icon_only'; icon: '\\ue71f' }"
                   " PushButton { objectName: 'short'; label: 'i' }"
                   " PushButton { objectName: 'with_icon'; icon: '\\ue9a6'; label: 'Fit' } }"));
  QQuickItem* text = find("text");
  auto* label = text->findChild<QQuickItem*>("label_cell");
  const double label_w = label->width();
  ASSERT_GT(label_w, 0);
  // A content-sized button: 12 before, 13 after the text.
  EXPECT_EQ(text->width(), label_w + 25);
  EXPECT_EQ(label->x(), 12);
  EXPECT_EQ(text->height(), 32);

  // A wider button centres the label between the paddings.
  QQuickItem* wide = find("wide");
  auto* wide_label = wide->findChild<QQuickItem*>("label_cell");
  // The label gets the middle of the 175 px left between the paddings. A label 21 px wide, for
  // instance, would start at 12 + (175 - 21) / 2 = 89.
  EXPECT_DOUBLE_EQ(wide_label->x(), 12 + (200 - 25 - wide_label->width()) / 2);

  // Icon only: no padding, no label element, at least 32 wide.
  QQuickItem* icon_only = find("icon_only");
  EXPECT_EQ(icon_only->width(), 32);
  EXPECT_EQ(icon_only->findChild<QQuickItem*>("label_cell")->property("item").value<QObject*>(), nullptr);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(icon_only->findChild<QQuickItem*>("face"));
  EXPECT_EQ(face->text(QAccessible::Name), "");

  EXPECT_EQ(find("short")->width(), 32);

  // Icon then label, 7 px apart.
  QQuickItem* with_icon = find("with_icon");
  auto* icon = with_icon->findChild<QQuickItem*>("icon_cell");
  auto* icon_label = with_icon->findChild<QQuickItem*>("label_cell");
  EXPECT_EQ(icon->x(), 12);
  EXPECT_EQ(icon->width(), 13);
  EXPECT_EQ(icon_label->x(), 12 + 13 + 7);
  EXPECT_EQ(with_icon->width(), 12 + 13 + 7 + icon_label->width() + 13);
  // Only the label is read out inside an ordinary button, focused or not.
  with_icon->forceActiveFocus(Qt::TabFocusReason);
  QAccessibleInterface* with_icon_face = QAccessible::queryAccessibleInterface(find_item(with_icon, "face"));
  ASSERT_EQ(with_icon_face->childCount(), 1);
  EXPECT_EQ(with_icon_face->child(0)->text(QAccessible::Name), "Fit");
}

TEST_F(UiCommonPushButtonTest, LayoutNeverNarrowerThanContent) {
  ASSERT_TRUE(load("RowLayout { width: 60; PushButton { objectName: 'b'; label: 'Continue to export' } }", 300, 60));
  QQuickItem* b = find("b");
  auto* label = b->findChild<QQuickItem*>("label_cell");
  // The row offers 60 px, but the label with its 12 and 13 px paddings needs more; the button then
  // sticks out of the row instead of cutting its text.
  EXPECT_EQ(b->width(), label->width() + 25);
}

TEST_F(UiCommonPushButtonTest, LabelElementFollowsText) {
  ASSERT_TRUE(load("PushButton { objectName: 'b'; label: 'More options' }"));
  QQuickItem* b = find("b");
  auto* cell = b->findChild<QQuickItem*>("label_cell");
  QObject* label = cell->property("item").value<QObject*>();
  ASSERT_TRUE(label);
  b->setProperty("label", "Fewer options");
  // The same element shows the new text.
  EXPECT_EQ(cell->property("item").value<QObject*>(), label);
  EXPECT_EQ(label->property("text").toString(), "Fewer options");
  // This write goes to text, not label, and an empty text still takes the label element away; the
  // button then falls back to its minimum width of 32.
  b->setProperty("text", "");
  EXPECT_EQ(cell->property("item").value<QObject*>(), nullptr);
  EXPECT_EQ(b->width(), 32);
}

// A button that shows nowhere, scrolled out of a clipped list or past the window's
// edge, reports itself offscreen: its place is no spot to click.
TEST_F(UiCommonPushButtonTest, OffscreenWhileNoneOfItShows) {
  ASSERT_TRUE(load("Item {"
                   " Flickable { objectName: 'list'; width: 300; height: 100; clip: true; contentHeight: 600;"
                   "  PushButton { objectName: 'top'; y: 10; label: 'Top' }"
                   "  PushButton { objectName: 'edge'; y: 90; label: 'Edge' }"
                   "  PushButton { objectName: 'low'; y: 300; label: 'Low' } }"
                   " PushButton { objectName: 'outside'; x: 420; y: 10; label: 'Outside' } }",
                   400, 200));
  const auto offscreen = [&](const char* name) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(find_item(find(name), "face"));
    return face && face->state().offscreen;
  };
  struct Case {
    double content_y;
    bool top, edge, low;
  };
  // The edge button is partly inside the list at first: it still shows.
  for (const Case& c : {Case{0, false, false, true}, Case{280, true, true, false}}) {
    // contentY is the list's scroll position, and the list shows 100 px from there. At 0 it shows
    // 0 to 100, so edge, at 90 to 122, is cut but visible, and low at 300 is not. At 280 it shows
    // 280 to 380, which holds low at 300 to 332 and neither of the others.
    find("list")->setProperty("contentY", c.content_y);
    EXPECT_EQ(offscreen("top"), c.top) << c.content_y;
    EXPECT_EQ(offscreen("edge"), c.edge) << c.content_y;
    EXPECT_EQ(offscreen("low"), c.low) << c.content_y;
    // This button starts at x = 420 in a window 400 wide and is no part of the list, so scrolling
    // never brings it in.
    EXPECT_TRUE(offscreen("outside")) << c.content_y;
  }
}

} // namespace
