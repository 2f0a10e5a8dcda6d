import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The "Auto" pill of a slider row: 40 x 20 px, checked while the value is left to
// the program. It reads and writes the row that holds it and keeps no state of
// its own beyond hover and press.
Rectangle {
    id: pill

    required property Item owner

    readonly property bool hovered: touch.containsMouse

    width: 40
    height: 20
    radius: 6
    border.width: 1
    color: owner.automatic ? Theme.accent_tint : hovered ? Theme.control_hover : "transparent"
    border.color: owner.automatic ? Theme.accent_soft : Theme.border_strong

    // Exposed as a check box (see accessible_control.h); its enabled state reads
    // "false" while the pill cannot act.
    property string kl_a11y: "checkbox"
    property string kl_a11y_name: "Automatic " + owner.label
    property bool kl_a11y_checked: owner.automatic
    property bool kl_a11y_enabled: owner.enabled && !owner.automatic
    function kl_a11y_press() { owner.choose_auto() }
    Accessible.role: Accessible.CheckBox
    Accessible.name: kl_a11y_name

    Text {
        objectName: "pill_label"
        x: (40 - implicitWidth) / 2
        y: (20 - implicitHeight) / 2
        text: "Auto"
        font.family: Theme.ui_font
        font.pixelSize: 10
        font.weight: 700
        color: pill.owner.automatic ? Theme.accent : Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: "Auto"
    }

    MouseArea {
        id: touch
        objectName: "pill_touch"
        anchors.fill: parent
        enabled: pill.owner.enabled && !pill.owner.automatic
        hoverEnabled: true
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: pill.owner.choose_auto()
    }
}
