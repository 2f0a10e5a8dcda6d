import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One layer row of the Preview step: a colour swatch and the ready-made check
// box. `checked` is written before `toggled`; setting it from outside does not
// report a toggle.
Item {
    id: row

    property string text: ""
    property color swatch_color: "transparent"
    property bool checked: true
    signal toggled()

    implicitHeight: 38
    height: 38
    implicitWidth: box.implicitWidth + 22
    Layout.minimumWidth: 22
    Layout.minimumHeight: Math.max(18, box.implicitHeight)

    Rectangle {
        objectName: "layer_swatch"
        x: 0
        y: 13
        width: 12
        height: 12
        radius: 3
        color: row.swatch_color
        Accessible.ignored: true
    }

    CheckBox {
        id: box
        objectName: "layer_check"
        x: 22
        width: row.width - 22
        height: Math.max(implicitHeight, 38)
        text: row.text
        checked: row.checked
        onToggled: {
            row.checked = box.checked
            row.toggled()
        }
        Accessible.name: row.text
        // Heard as a check box of ours (accessible_control.h): its default action
        // flips it and reports the toggle, as a click does.
        property string kl_a11y: "checkbox"
        property string kl_a11y_name: row.text
        function kl_a11y_press() {
            if (!enabled)
                return
            toggle()
            toggled()
        }
    }
    // Keep the box following the row after a user toggle broke its binding.
    Binding { target: box; property: "checked"; value: row.checked }
}
