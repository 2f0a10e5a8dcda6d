import QtQuick
import Kestraline.Common

// The sidebar's large Retrace button: traces the image again with the current
// options, or, while the trace is edited as vector artwork, goes back to tracing.
// It keeps no state; pointer only (no keyboard focus).
Item {
    id: button

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool active: linked && main_window.document_open === true
                                   && main_window.busy !== true
                                   && (main_window.vector_mode !== true || main_window.edit_as_vector === true)
    readonly property string label: !linked ? "Retrace"
                                    : main_window.busy === true ? "Tracing\u2026"
                                    : main_window.edit_as_vector === true ? "Back to Tracing" : "Retrace"

    objectName: "retrace_button"
    implicitWidth: 319
    implicitHeight: 46
    // Heard as a button that says when it is inert (accessible_control.h); its one
    // action does what a click does.
    property string kl_a11y: "button"
    property string kl_a11y_name: label
    property bool kl_a11y_enabled: active
    function kl_a11y_press() { click() }
    Accessible.role: Accessible.Button
    Accessible.name: label

    function click() {
        if (!active)
            return
        if (main_window.edit_as_vector === true)
            main_window.invoke_on_back_to_tracing()
        else
            main_window.invoke_on_trace()
    }

    // The glow under the active button: accent blue at 25 %, 18 px of blur, 4 px down.
    SoftShadow {
        objectName: "retrace_shadow"
        anchors.fill: parent
        radius: 12
        blur: button.active ? 18 : 0
        color: "#408091ff"
        offset_y: 4
    }

    Rectangle {
        id: body
        objectName: "retrace_body"
        anchors.fill: parent
        radius: 12
        color: Theme.control

        Rectangle {
            objectName: "retrace_gradient"
            anchors.fill: parent
            radius: 12
            visible: button.active
            // 120 degrees (0 up, clockwise): close to left to right.
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: touch.pressed ? "#6f80f2" : touch.containsMouse ? "#8e9dff" : "#8091ff" }
                GradientStop { position: 1; color: touch.pressed ? "#8f63ef" : touch.containsMouse ? "#ad82ff" : "#a173ff" }
            }
        }

        Row {
            anchors.centerIn: parent
            height: parent.height
            spacing: 10
            // The glyph and the label are heard as texts, as every text of the view is.
            IconGlyph {
                text: "\ue72c"
                accessible: true
                height: parent.height
                font.pixelSize: 14
                color: button.active ? "#ffffff" : Theme.text_muted
            }
            Text {
                objectName: "retrace_label"
                text: button.label
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                font.family: Theme.ui_font
                font.pixelSize: 14
                font.weight: 650
                color: button.active ? "#ffffff" : Theme.text_muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: button.active
        hoverEnabled: true
        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.click()
    }
}
