import QtQuick
import Kestraline.Common

// One tab of a SegmentedChoice. The current tab is filled, shadowed and bold.
Item {
    id: tab

    property string label: ""
    property int tab_index: 0
    property bool is_current: false
    property bool interactive: true
    // The choice's box has the keyboard: assistive technology hears it on the chosen tab.
    property bool choice_focused: false
    readonly property bool hovered: touch.containsMouse

    signal chosen()

    // The current tab's drop shadow: blur 4, 0x66000000, no offset.
    SoftShadow {
        objectName: "tab_shadow"
        anchors.fill: parent
        radius: 6
        blur: tab.is_current ? 4 : 0
        color: "#66000000"
    }

    Rectangle {
        id: fill
        objectName: "tab_fill"
        anchors.fill: parent
        radius: 6
        color: tab.is_current ? Theme.control_pressed
               : tab.hovered ? Theme.hover_tint : "transparent"
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.Linear } }

        // Exposed as a tab (see accessible_control.h).
        property string kl_a11y: "tab"
        property string kl_a11y_name: tab.label
        property bool kl_a11y_checked: tab.is_current
        property bool kl_a11y_focused: tab.is_current && tab.choice_focused
        onKl_a11y_focusedChanged: if (kl_a11y_focused) AccessibleFocus.announce(fill)
        function kl_a11y_press() { if (tab.interactive) tab.chosen() }
        Accessible.role: Accessible.PageTab
        Accessible.name: tab.label

        Text {
            objectName: "tab_label"
            x: (parent.width - implicitWidth) / 2
            y: (28 - implicitHeight) / 2
            text: tab.label
            font.family: Theme.ui_font
            font.pixelSize: 12
            font.weight: tab.is_current ? 600 : 500
            color: tab.is_current ? Theme.text : Theme.text_secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: tab.label
        }

        MouseArea {
            id: touch
            anchors.fill: parent
            enabled: tab.interactive
            hoverEnabled: true
            cursorShape: tab.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: tab.chosen()
        }
    }
}
