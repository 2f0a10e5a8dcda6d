import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The program's push button: a rounded face with an optional icon and label, a
// focus ring while it holds the keyboard focus, activation by click, Return or
// Space, and the accessible default action. A click never takes the focus.
//
// Looks (`variant`): "secondary" (default), "primary", "quiet"; the shape-picking
// and Varov Azar panels name the same looks "neutral", "accent" and "flat" (their
// colours are the palette's, the accent is the palette's blue); "danger" is the
// secondary look with a red label and a translucent red border (a destructive
// action). Owners may still bind their own colours.
FocusScope {
    id: root

    property string label: ""
    property alias text: root.label
    property string icon: ""
    property string accessible_label: label

    property bool primary: false
    property bool quiet: false
    property bool accent: false
    property bool flat: false
    property bool danger: false
    property string variant: primary ? "primary" : quiet ? "quiet"
                             : accent ? "accent" : flat ? "flat"
                             : danger ? "danger" : "secondary"

    // Ctrl or Alt with Return or Space passes the key on; the side-panel button
    // activates regardless of modifiers and clears this.
    property bool refuse_modifiers: true

    property real button_height: 32
    // 3 px outside on every side: 38 for the usual 32 px button, and taller buttons
    // (the 42 px forward button, the 44 px save button) keep their ring around them.
    property real ring_height: height + 6
    property real icon_size: 13
    // Whether assistive technology reads the icon as a text of its own.
    property bool icon_accessible: false

    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed
    readonly property bool focused: scope.activeFocus

    property color background_colour: face_colour()
    property color border_colour: variant === "danger" ? "#55ff6f6f" : Theme.border_strong
    property real border_width: variant === "secondary" || variant === "neutral"
                                || variant === "danger" ? 1 : 0
    property real radius: 8
    property color label_colour: content_colour()
    property color ring_colour: Theme.accent

    signal clicked()

    // Cells of the content row: the icon, then the label; 12 / 13 px padding while
    // there is a label, none without.
    readonly property real pad_left: label !== "" ? 12 : 0
    readonly property real pad_right: label !== "" ? 13 : 0
    readonly property real icon_width: icon !== "" && icon_loader.item ? icon_loader.item.implicitWidth : 0
    readonly property real label_width: label !== "" && label_loader.item
                                        ? Math.ceil(label_loader.item.implicitWidth) : 0
    readonly property real content_width: icon_width + label_width
                                          + (icon !== "" && label !== "" ? 7 : 0)
    readonly property real row_preferred_width: pad_left + content_width + pad_right
    readonly property real content_x: pad_left + Math.max(0, (width - row_preferred_width) / 2)

    implicitWidth: Math.max(32, row_preferred_width)
    implicitHeight: button_height
    Layout.minimumWidth: Math.max(32, row_preferred_width)
    Layout.preferredWidth: implicitWidth
    Layout.minimumHeight: button_height
    Layout.maximumHeight: button_height
    Layout.preferredHeight: button_height

    opacity: enabled ? 1.0 : 0.55

    function activate() {
        if (root.enabled)
            root.clicked()
    }

    function face_colour() {
        const on = root.enabled
        switch (root.variant) {
        case "primary":
        case "accent":
            if (root.pressed && on) return "#ff6c7cf0"
            if (root.hovered && on) return "#ff8c9cff"
            return Theme.accent
        default: // secondary, neutral, danger, quiet, flat
            if (root.pressed && on) return Theme.control_pressed
            if (root.hovered && on) return Theme.control_hover
            if (root.variant === "quiet" || root.variant === "flat") return "transparent"
            return Theme.control
        }
    }

    function content_colour() {
        if (root.variant === "accent") return "#ffffffff"
        if (!root.enabled) return Theme.text_muted
        if (root.variant === "primary") return "#ffffffff"
        if (root.variant === "danger") return Theme.danger
        return Theme.text
    }

    Rectangle {
        id: face
        objectName: "face"
        anchors.fill: parent
        color: root.background_colour
        radius: root.radius
        border.width: root.border_width
        border.color: root.border_colour
        Behavior on color { ColorAnimation { duration: 90; easing.type: Easing.Linear } }

        // Exposed as the button (see accessible_control.h).
        property string kl_a11y: "button"
        property string kl_a11y_name: root.accessible_label
        function kl_a11y_press() { root.activate() }
        Accessible.role: Accessible.Button
        Accessible.name: root.accessible_label

        Loader {
            id: icon_loader
            objectName: "icon_cell"
            active: root.icon !== ""
            visible: active
            x: root.content_x
            width: root.icon_width
            height: root.height
            sourceComponent: IconGlyph {
                text: root.icon
                font.pixelSize: root.icon_size
                color: root.label_colour
                accessible: root.icon_accessible
            }
        }

        Loader {
            id: label_loader
            objectName: "label_cell"
            active: root.label !== ""
            visible: active
            x: root.content_x + (root.icon !== "" ? root.icon_width + 7 : 0)
            width: root.label_width
            height: root.height
            sourceComponent: Text {
                objectName: "label"
                text: root.label
                color: root.label_colour
                font.family: Theme.ui_font
                font.pointSize: Theme.points(12.5)
                font.weight: 500
                verticalAlignment: Text.AlignVCenter
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: root.label
            }
        }

        Item {
            id: scope
            objectName: "focus_scope"
            anchors.fill: parent
            focus: true
            activeFocusOnTab: true
            enabled: root.enabled
            Keys.onPressed: (event) => {
                const held = event.modifiers
                if (root.refuse_modifiers && (held & (Qt.ControlModifier | Qt.AltModifier))) {
                    event.accepted = false
                    return
                }
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                        || event.key === Qt.Key_Space) {
                    event.accepted = true
                    root.clicked()
                    return
                }
                event.accepted = false
            }
        }

        Loader {
            objectName: "ring_cell"
            active: scope.activeFocus
            visible: active
            sourceComponent: FocusRing {
                target: root
                ring_height: root.ring_height
                border.color: root.ring_colour
            }
        }

        MouseArea {
            id: touch
            anchors.fill: parent
            enabled: root.enabled
            hoverEnabled: true
            cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root.clicked()
        }
    }
}
