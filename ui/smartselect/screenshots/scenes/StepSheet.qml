import QtQuick
import Kestraline.Common
import Kestraline.SmartSelect

// The Smart Select step in the Wizard's 340 px column, on the page background. The
// sheet stands in for the Wizard view: it carries the view's names, and the state
// files set them.
Rectangle {
    id: wiz

    property real panel_width: 340
    property bool ai_busy: false
    property int smart_select_click_count: 0
    property int smart_select_click_mode: 0
    property string ai_status_text: "Click the subject in the photo."
    property real cut_smooth_mm: 1.5
    property real ai_fill_pct: 3
    signal smart_select_undo()
    signal smart_select_finish()
    signal smart_select_point()
    signal switch_to_advanced()

    width: 352
    height: step.implicitHeight + 24
    color: Theme.background

    WizardSmartSelectStep {
        id: step
        x: 6
        y: 12
        wizard: wiz
    }
}
