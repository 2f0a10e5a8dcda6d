import QtQuick
import Kestraline.Common
import Kestraline.Wizard

// One pill of the step bar: a passive marker of a step that is current, done or
// still ahead. It takes no pointer or keyboard input.
Rectangle {
    id: pill

    property string label: ""
    property int index: 0
    property real wizard_step: 0

    // 0 current, 1 done, 2 upcoming.
    readonly property int state_code: WizardRules.pill_state(index, wizard_step)
    readonly property string pill_text: WizardRules.pill_text(index, label)
    readonly property real text_width: Math.ceil(caption.implicitWidth)

    objectName: "step_pill_" + index
    height: 40
    implicitHeight: 40
    implicitWidth: text_width
    radius: 8
    border.width: 1
    color: state_code === 0 ? Theme.accent_tint : Theme.surface
    border.color: state_code === 0 ? Theme.accent_soft : Theme.border
    Accessible.ignored: true

    Text {
        id: caption
        objectName: "pill_label"
        text: pill.pill_text
        anchors.centerIn: parent
        font.family: Theme.ui_font
        font.pointSize: Theme.points(13)
        font.weight: 600
        maximumLineCount: 1
        color: pill.state_code === 0 ? Theme.text : pill.state_code === 1 ? Theme.accent : Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
