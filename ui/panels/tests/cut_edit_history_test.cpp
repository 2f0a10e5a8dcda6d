// The line editor over the program's own cut handlers: Delete, Undo and Redo from
// the panel change the document's cut editor, and the panel follows what the view
// refresh reports back. The refresh here is a stand-in that reports the selection
// and the hand-edit count the way the real one does, without a traced scene.
#include "qml_harness.h"

#include <panels_module.h>

#include "handlers/cut_handlers.h"
#include "handlers/testing/handler_bench.h"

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
        "Item { property QtObject mw: null\n"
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

} // namespace
