// The line editor over the program's own cut handlers: Delete, Undo and Redo from
// the panel change the document's cut editor, and the panel follows what the view
// refresh reports back; the keys the panel passes on reach the window's own key
// rules. The refresh here is a stand-in that reports the selection and the
// hand-edit count the way the real one does, without a traced scene.
#include "qml_harness.h"

#include <panels_module.h>

#include "handlers/cut_handlers.h"
#include "handlers/testing/handler_bench.h"
#include "main_window_keys.h"

#include <QTest>

using namespace kl;
using namespace kl::ui::test;

namespace {

class CutEditHistoryTest : public QmlTest {
protected:
  void SetUp() override {
    kl::ui::register_panels_module();
    QmlTest::SetUp();
    bench.ctx.doc.steps->refresh_view = [this](const DocumentContext& ctx) {
      std::size_t selected = 0, deleted = 0;
      {
        const auto doc = ctx.document->borrow();
        selected = doc->cut_editor.selected.size();
        deleted = doc->cut_editor.removed.size();
      }
      ++refreshes;
      if (auto w = ctx.window_here()) {
        w->set_cut_selected_count(int(selected));
        w->set_cut_edits_text(deleted ? QStringLiteral("Hand edits: %1 cut line(s) deleted").arg(deleted) : QString());
      }
    };
    install_cut_handlers(*bench.window, bench.ctx);
    bench.window->set_cut_enabled(true);
    bench.window->set_cut_editing(true);
    QQuickItem* root = load(QStringLiteral(
        "import Kestraline.Panels\n"
        "Item { property QtObject mw: null; property var passed: []\n"
        // What no element takes goes to the window's key rules (see route_keys).
        " Keys.onPressed: (e) => { if (e.key === Qt.Key_Tab || e.key === Qt.Key_Backtab) { e.accepted = false; return }\n"
        "  if (e.key !== Qt.Key_Control && e.key !== Qt.Key_Shift && e.key !== Qt.Key_Alt)\n"
        "   passed = passed.concat([[e.key, e.modifiers]]); e.accepted = true }\n"
        " Loader { objectName: 'editor_cell'; active: mw !== null && mw.own_cut_line_active && mw.cut_editing;"
        "  x: 14; width: 291; sourceComponent: LineEditor { main_window: mw } } }"),
        360, 240);
    ASSERT_TRUE(root);
    root->setProperty("mw", QVariant::fromValue<QObject*>(bench.window.get()));
  }
  void select(std::set<std::uint64_t> lines) {
    bench.ctx.doc.document->borrow_mut()->cut_editor.selected = std::move(lines);
    refresh_view(bench.ctx.doc);
  }
  tracer::CutEditState editor() const { return bench.ctx.doc.document->borrow()->cut_editor; }
  void click(const char* name) {
    QQuickItem* item = find(QString::fromLatin1(name));
    ASSERT_TRUE(item);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, 16)).toPoint(), 600);
  }
  // Presses a key on whatever holds the focus; what the panel leaves goes on to the
  // window's key rules, as the window's shortcut scope does.
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(view_.get(), Qt::Key(key), mods);
    const QVariantList passed = root_->property("passed").toList();
    root_->setProperty("passed", QVariantList());
    for (const QVariant& entry : passed) {
      const QVariantList k = entry.toList();
      kl::main_window_key_pressed(*bench.window, k.value(0).toInt(), Qt::KeyboardModifiers(k.value(1).toInt()));
    }
  }
  bool focused(const char* name) const {
    for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
      if (p->objectName() == QLatin1String(name))
        return true;
    return false;
  }
  QString delete_text() const { return find(QStringLiteral("cut_delete"))->property("label").toString(); }
  bool delete_enabled() const { return find(QStringLiteral("cut_delete"))->isEnabled(); }

  kl::testing::HandlerBench bench;
  int refreshes = 0;
};

TEST_F(CutEditHistoryTest, DeleteUndoRedoFromThePanel) {
  select({3, 7});
  EXPECT_EQ(delete_text(), "Delete 2");
  ASSERT_TRUE(delete_enabled());

  click("cut_delete");
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{3, 7}));
  EXPECT_TRUE(editor().selected.empty());
  EXPECT_EQ(editor().undo.size(), 1u);
  // The refresh after the edit turns Delete off again.
  EXPECT_EQ(delete_text(), "Delete");
  EXPECT_FALSE(delete_enabled());
  EXPECT_EQ(bench.window->get_cut_edits_text(), "Hand edits: 2 cut line(s) deleted");

  click("cut_undo");
  EXPECT_TRUE(editor().removed.empty());
  EXPECT_EQ(editor().redo.size(), 1u);
  EXPECT_TRUE(bench.window->get_cut_edits_text().isEmpty());

  click("cut_redo");
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{3, 7}));
  EXPECT_EQ(editor().undo.size(), 1u);
  EXPECT_TRUE(editor().redo.empty());

  // With an empty redo history, Redo changes nothing, refreshes nothing and keeps
  // a new selection (and with it Delete) as it was.
  select({9});
  const int before = refreshes;
  click("cut_redo");
  EXPECT_EQ(refreshes, before);
  EXPECT_EQ(editor().selected, (std::set<std::uint64_t>{9}));
  EXPECT_TRUE(delete_enabled());
  EXPECT_TRUE(bench.window->writes("status_text").isEmpty());
  // Undo then clears the selection while stepping back.
  click("cut_undo");
  EXPECT_TRUE(editor().removed.empty());
  EXPECT_TRUE(editor().selected.empty());
  EXPECT_FALSE(delete_enabled());
}

TEST_F(CutEditHistoryTest, ChangingTheToolDropsTheSelection) {
  select({4});
  ASSERT_TRUE(delete_enabled());
  // Choosing "Select" again (already chosen) runs the cancel: the selection goes.
  QQuickItem* select_tab = find_items(find(QStringLiteral("tool_group")), QStringLiteral("tab_fill")).value(0);
  ASSERT_TRUE(select_tab);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                    select_tab->mapToScene(QPointF(select_tab->width() / 2, 14)).toPoint(), 600);
  EXPECT_TRUE(editor().selected.empty());
  EXPECT_FALSE(delete_enabled());
  EXPECT_TRUE(editor().removed.empty());
}

// The editor's keys: Return and Space act on the focused button, arrows on the tool
// group; Delete, Escape, Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z pass the panel by and run
// the window's rules, which reach the same handlers.
TEST_F(CutEditHistoryTest, KeysPastThePanelReachTheWindowRules) {
  root_->forceActiveFocus();
  press(Qt::Key_Tab);
  press(Qt::Key_Tab);
  ASSERT_TRUE(focused("cut_undo")); // Delete is off, so Tab skips it
  select({1, 2});
  press(Qt::Key_Delete);
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{1, 2}));
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(editor().removed.empty());
  press(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{1, 2}));
  press(Qt::Key_Z, Qt::ControlModifier);
  press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{1, 2}));
  // Return on the focused Undo is the button's own click, not a window rule.
  press(Qt::Key_Return);
  EXPECT_TRUE(editor().removed.empty());
  // Backspace deletes too; Escape drops a selection made since.
  select({5});
  press(Qt::Key_Backspace);
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{5}));
  select({6});
  press(Qt::Key_Escape);
  EXPECT_TRUE(editor().selected.empty());
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{5}));

  // On the tool group the arrows choose the tool (and cancel), other keys pass on.
  root_->forceActiveFocus();
  press(Qt::Key_Tab);
  ASSERT_TRUE(focused("tool_group"));
  select({7});
  press(Qt::Key_Right);
  EXPECT_EQ(bench.window->get_cut_edit_tool(), 1);
  EXPECT_TRUE(editor().selected.empty());
  select({7});
  press(Qt::Key_Delete);
  EXPECT_EQ(editor().removed, (std::set<std::uint64_t>{5, 7}));
  press(Qt::Key_Left);
  EXPECT_EQ(bench.window->get_cut_edit_tool(), 0);
}

} // namespace
