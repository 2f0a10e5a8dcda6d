// Shared set-up of the step panel tests: the harness of the shared components with
// the step module registered, a stand-in Wizard view that carries the real view's
// property and signal names and records each callback with the state it saw, and
// small helpers for rows by name.
#pragma once

#include "qml_harness.h"

#include <wizard_steps_module.h>

#include <QQuickItem>
#include <QTest>

#include <string>
#include <vector>

namespace kl::ui::test {

// The Wizard view's names that the steps read and call; `calls` records
// "<callback> <watched value>" so that a test sees what the handler found.
inline const char* const kWizardStandIn = R"(
QtObject {
    id: wiz
    objectName: "wiz"
    property real panel_width: 340
    property bool working: false
    property bool ai_busy: false
    property bool bg_remove: false
    property string scene_notice_text: ""
    property bool shape_picked: false
    property bool selected_shape_removed: false
    property bool vector_mode: false
    property bool edit_as_vector: false
    property bool file_has_cut_lines: false
    property bool use_own_cut_lines: true
    property bool cut_from_traced_pixels: false
    property real wizard_step: 2
    property int wizard_job_type: 1
    property bool bleed_available: false
    property bool smart_select_subject_set: false
    property bool show_more_options: false
    property real cut_offset_mm: 0
    property real cut_smooth_mm: 0
    property real cut_bleed_mm: 0
    property real cut_join_mm: 0
    property int cut_mode: 0
    property bool cut_holes: false
    property bool cut_trim: false
    property bool pixel_output: false
    property bool background_kept: false
    property bool job_has_cut_line: false
    property bool job_has_white_ink: false
    property bool job_has_gloss: false
    property bool job_has_bleed: false
    property bool preview_show_artwork: true
    property bool preview_show_cut_line: true
    property bool preview_show_white_ink: true
    property bool preview_show_gloss: true
    property bool preview_show_bleed: true
    property var calls: []
    signal reset_background_edit()
    signal artwork_object_clicked()
    signal subject_mode()
    signal cut_option_changed()
    signal step_changed()
    signal toggle_vector_mode()
    signal switch_to_advanced()
    onReset_background_edit: calls = calls.concat(["reset " + bg_remove])
    onArtwork_object_clicked: calls = calls.concat(["object"])
    onSubject_mode: calls = calls.concat(["subject"])
    onCut_option_changed: {
        calls = calls.concat(["cut " + use_own_cut_lines + " " + cut_offset_mm + " " + cut_smooth_mm])
        settings_seen = settings_seen.concat(
            [cut_bleed_mm + " " + cut_join_mm + " " + cut_mode + " " + cut_holes + " " + cut_trim])
    }
    onStep_changed: calls = calls.concat(["step " + preview_show_cut_line])
    onToggle_vector_mode: calls = calls.concat(["pixels " + pixel_output])
    onSwitch_to_advanced: calls = calls.concat(["full controls"])
    // The bleed and cut options each settings callback found.
    property var settings_seen: []
}
)";

class StepsTest : public QmlTest {
protected:
    void SetUp() override
    {
        kl::ui::register_wizard_steps_module();
        QmlTest::SetUp();
    }
    // Loads `panel` (QML of one step, reading `wiz`) beside the stand-in view.
    QQuickItem* load_step(const QString& panel, int w = 360, int h = 900)
    {
        QQuickItem* root = load(QStringLiteral("import Kestraline.WizardSteps\nItem {\n") + kWizardStandIn
                                    + panel + QStringLiteral("\n}"),
                                w, h);
        wiz_ = root ? root->findChild<QObject*>(QStringLiteral("wiz")) : nullptr;
        return root;
    }
    void set(const char* name, const QVariant& value) { wiz_->setProperty(name, value); }
    QVariant get(const char* name) const { return wiz_->property(name); }
    QStringList calls() const { return wiz_->property("calls").toStringList(); }
    void clear_calls() { wiz_->setProperty("calls", QVariantList{}); }
    // Names of the visible children of the item named `column`, in order; none
    // when there is no such item.
    std::vector<std::string> present(const char* column) const
    {
        std::vector<std::string> out;
        QQuickItem* c = find(QString::fromLatin1(column));
        if (!c)
            return out;
        for (QQuickItem* child : c->childItems())
            if (child->isVisible())
                out.push_back(child->objectName().toStdString());
        return out;
    }
    // Let bindings, loaders and the column's layout pass run.
    void relayout() { QTest::qWait(30); }
    bool exists(const QString& loader) const
    {
        QQuickItem* l = find(loader);
        return l && l->property("active").toBool() && l->isVisible();
    }
    QQuickItem* made(const QString& loader) const
    {
        QQuickItem* l = find(loader);
        return l && l->property("active").toBool() ? l->property("item").value<QQuickItem*>() : nullptr;
    }
    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    static QColor border_of(QQuickItem* item)
    {
        return item->property("border").value<QObject*>()->property("color").value<QColor>();
    }
    QPoint at(QQuickItem* item, double x, double y) const { return item->mapToScene(QPointF(x, y)).toPoint(); }
    void click(QQuickItem* item, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(view_.get(), Qt::LeftButton, mods, centre(item), 600);
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(view_.get(), Qt::Key(k), mods); }
    // Moves the keyboard focus with Tab until `item` (or a child) holds it.
    bool tab_to(QQuickItem* item, int limit = 30)
    {
        for (int i = 0; i < limit; ++i) {
            key(Qt::Key_Tab);
            for (QQuickItem* p = view_->activeFocusItem(); p; p = p->parentItem())
                if (p == item)
                    return true;
        }
        return false;
    }

    QObject* wiz_ = nullptr;
};

} // namespace kl::ui::test
