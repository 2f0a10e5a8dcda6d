// The Varov Azar host: its links survive closing and reopening the area, its inputs
// follow the controller's properties, and every panel action reaches its callback
// with its arguments unchanged.
#include "host_test_support.h"
#include "view_harness.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

namespace kl::ui::test {
namespace {

// Checks the traffic between the main window's nest properties and callbacks and the
// SmartNestPanel item, which can be found only while nest_open is true. SetUp opens the area and
// then clears the record of calls, so a test starts with a live panel and nothing counted. The
// property tests take their name pairs from the host's own two_way and one_way lists, while the
// action test spells out its pairs by hand. A panel pointer does not outlast a change of
// nest_open, so panel() looks the item up again on each call.
class SmartNestHostTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        mw_->set_nest_open(true);
        settle();
        mw_->clear();
    }
    QQuickItem* panel() const { return view_->item(QStringLiteral("SmartNestPanel")); }
    // The null check in the middle shows that the old panel is gone, so what a test reads
    // afterwards comes from a new one. A failed ASSERT leaves this helper, not the test that
    // called it.
    void close_and_reopen()
    {
        mw_->set_nest_open(false);
        settle();
        ASSERT_EQ(panel(), nullptr);
        mw_->set_nest_open(true);
        settle();
        ASSERT_NE(panel(), nullptr);
    }
};

TEST_F(SmartNestHostTest, TypedValuesSurviveClosingTheArea)
{
    const QStringList links = wiring_list(find("SmartNestHost"), "two_way");
    // wiring_list returns an empty list when no child of the host has the property, and the loop
    // would then pass without checking a thing. The exact count rules that out and has to change
    // along with the wiring.
    ASSERT_EQ(links.size(), 19);
    std::vector<std::pair<QByteArray, QVariant>> typed;
    for (const QString& entry : links) {
        // An entry "a=b" gives a for the panel and b for the main window; an entry without "="
        // gives the same name for both.
        const auto [panel_name, window_name] = sides(entry);
        const QVariant next = changed_value(mw_->property(window_name));
        // changed_value returns an invalid variant for a type it has no case for, so a linked
        // property of a new type stops here until the helper learns it.
        ASSERT_TRUE(next.isValid()) << window_name.constData();
        ASSERT_TRUE(panel()->setProperty(panel_name, next)) << panel_name.constData();
        EXPECT_TRUE(same(mw_->property(window_name), next)) << entry.toStdString();
        // Keeps the panel's own reading instead of next, so the values before and after the
        // reopening are compared in the form in which the panel hands them out.
        typed.emplace_back(panel_name, panel()->property(panel_name));
    }
    close_and_reopen();
    for (const auto& [name, value] : typed)
        EXPECT_TRUE(same(panel()->property(name), value)) << name.constData();

    // The program's change shows at once while the area is open.
    mw_->set_nest_units(1);
    // There is no settle before this line: the link has to deliver the value within the setter's
    // call.
    EXPECT_EQ(panel()->property("nest_units").toInt(), 1);
}

TEST_F(SmartNestHostTest, FirstOpeningShowsTheMainWindowsDefaults)
{
    // SetUp wrote nothing but nest_open, so these are starting values. A changed default in the
    // main window has to be changed here too.
    QQuickItem* p = panel();
    EXPECT_EQ(p->property("nest_media_price_text").toString().toStdString(), "8.00");
    EXPECT_EQ(p->property("nest_layouts_per_month_text").toString().toStdString(), "100");
    EXPECT_EQ(p->property("currency_symbol").toString().toStdString(), "£");
    EXPECT_EQ(p->property("nest_copies_text").toString().toStdString(), "1");
    EXPECT_EQ(p->property("nest_width_text").toString().toStdString(), "500");
    EXPECT_TRUE(p->property("nest_quarter_turns").toBool());
    EXPECT_FALSE(p->property("nest_free_angles").toBool());
    EXPECT_TRUE(p->property("nest_show_footprints").toBool());
    EXPECT_EQ(p->property("nest_comparison_name").toString().toStdString(), "Conventional Nesting");
    EXPECT_EQ(p->property("nest_rotation_step").toInt(), 90);
}

TEST_F(SmartNestHostTest, AnActionMayCloseTheAreaItCameFrom)
{
    // The handlers of a new job and of reopening a design close Varov Azar from
    // inside the panel's own action.
    mw_->on_nest_new_job([this] { mw_->set_nest_open(false); });
    // The handler runs inside this call, so the area is told to close while the panel is still
    // raising its action. The panel's absence is checked after settle, once the pending work has
    // run.
    ASSERT_TRUE(QMetaObject::invokeMethod(panel(), "nest_new_job"));
    settle();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(exists("WizardHost"));
    mw_->set_nest_open(true);
    settle();
    mw_->on_reopen_nest_design([this] { mw_->set_nest_open(false); });
    ASSERT_TRUE(QMetaObject::invokeMethod(panel(), "open_nest_pdf"));
    settle();
    EXPECT_EQ(panel(), nullptr);
}

TEST_F(SmartNestHostTest, InputsFollowTheControllerAlsoWhileClosed)
{
    const QStringList inputs = wiring_list(find("SmartNestHost"), "one_way");
    ASSERT_EQ(inputs.size(), 27);
    for (const QString& entry : inputs) {
        const auto [panel_name, window_name] = sides(entry);
        const QVariant next = changed_value(mw_->property(window_name));
        ASSERT_TRUE(next.isValid()) << window_name.constData();
        const QVariant before = mw_->property(window_name);
        ASSERT_TRUE(mw_->write_property(QString::fromUtf8(window_name), next)) << window_name.constData();
        const QVariant after = mw_->property(window_name);
        // Makes sure that the write really moved the property. If it had not, the panel would
        // match on the next line even without a working link.
        ASSERT_FALSE(same(before, after)) << window_name.constData();
        EXPECT_TRUE(same(panel()->property(panel_name), after)) << entry.toStdString();
    }
    mw_->set_nest_open(false);
    settle();
    // Written while no panel exists, so the new panel has to read the value when it is created;
    // there is no later change that could bring it.
    mw_->set_nest_message(QStringLiteral("Optimised: 3 designs."));
    mw_->set_nest_open(true);
    settle();
    EXPECT_EQ(panel()->property("nest_message").toString().toStdString(), "Optimised: 3 designs.");
}

TEST_F(SmartNestHostTest, EveryActionReachesItsCallback)
{
    // Several actions reach a callback of another name, such as nest_queue_refresh, which raises
    // on_nest_stop_editing, so the pairs cannot be derived from the names.
    const struct {
        const char* signal;
        const char* callback;
    } plain[] = {
        {"nest_queue_add", "on_nest_queue_add"},
        {"nest_queue_change", "on_nest_queue_change"},
        {"nest_queue_remove", "on_nest_queue_remove"},
        {"nest_queue_refresh", "on_nest_stop_editing"},
        {"nest_apply_quantity", "on_nest_apply_copies"},
        {"nest_design_selected", "on_nest_selection_changed"},
        {"nest_new_job", "on_nest_new_job"},
        {"open_nest_pdf", "on_reopen_nest_design"},
        {"load_nest_samples", "on_load_nest_samples"},
        {"nest_cost_changed", "on_nest_cost_changed"},
        {"optimise_nest", "on_optimise_nest"},
        {"stop_optimise", "on_stop_optimise"},
        {"nest_status_tick", "on_nest_redraw"},
        {"nest_layout_choice", "on_nest_layout_choice"},
        {"export_nest_pdf", "on_export_nest_pdf"},
        {"send_nest_to_hot_folder", "on_send_nest_to_hot_folder"},
    };
    for (const auto& p : plain) {
        mw_->clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(panel(), p.signal)) << p.signal;
        EXPECT_EQ(mw_->calls(QString::fromLatin1(p.callback)).size(), 1u) << p.signal;
        // Counts the calls of every name since the clear above: one in total means that the action
        // raised its own callback and no second one.
        EXPECT_EQ(calls().size(), 1u) << p.signal;
    }
    mw_->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(panel(), "nest_media_changed", Q_ARG(int, 3)));
    ASSERT_TRUE(QMetaObject::invokeMethod(panel(), "nest_adjust_copy", Q_ARG(double, -1.0),
                                          Q_ARG(double, 0.0), Q_ARG(bool, false)));
    ASSERT_EQ(mw_->calls(QStringLiteral("on_nest_media_changed")).size(), 1u);
    EXPECT_EQ(mw_->calls(QStringLiteral("on_nest_media_changed"))[0].at(0).toInt(), 3);
    const auto moved = mw_->calls(QStringLiteral("on_nest_move_instance"));
    ASSERT_EQ(moved.size(), 1u);
    // The action passes doubles and the callback's argument is read as a float. Both -1 and 0 are
    // exact in either type, so plain equality holds.
    EXPECT_EQ(moved[0].at(0).toFloat(), -1.0f);
    EXPECT_EQ(moved[0].at(1).toFloat(), 0.0f);
    EXPECT_FALSE(moved[0].at(2).toBool());
}

TEST_F(SmartNestHostTest, PlacementAndTheSharedPanelRules)
{
    QQuickWindow* window = view_->quick_window();
    window->resize(1600, 1000);
    settle(30);
    EXPECT_EQ(panel()->width(), 1600);
    EXPECT_EQ(panel()->mapToScene({0, 0}).y(), 58);
    // The panel starts 58 below the window's top and reaches its bottom edge: 942 high in a window
    // of 1000.
    EXPECT_EQ(panel()->height(), 1000 - 58);

    const struct {
        // The four rows are the whole truth table: copies can be adjusted when a comparison is
        // there and no optimising runs.
        bool ready, optimising, enabled;
    } rule[] = {{false, false, false}, {true, true, false}, {true, false, true}, {false, true, false}};
    for (const auto& r : rule) {
        mw_->set_nest_has_comparison(r.ready);
        mw_->set_nest_optimising(r.optimising);
        EXPECT_EQ(panel()->property("copy_adjust_enabled").toBool(), r.enabled) << r.ready << r.optimising;
    }

    panel()->setProperty("layout_zoom", 1.5);
    QMetaObject::invokeMethod(panel(), "zoom_out");
    // The steps are not equal differences: 1.5 goes to 1.2 and then to 1.0, where taking off 0.3
    // twice would give 0.9.
    EXPECT_DOUBLE_EQ(panel()->property("layout_zoom").toDouble(), 1.2);
    QMetaObject::invokeMethod(panel(), "zoom_out");
    EXPECT_DOUBLE_EQ(panel()->property("layout_zoom").toDouble(), 1.0);
}

} // namespace
} // namespace kl::ui::test
