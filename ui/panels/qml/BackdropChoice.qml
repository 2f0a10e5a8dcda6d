import QtQuick
import Kestraline.Common
import Kestraline.Panels

// What the preview draws behind the artwork: a 100 x 34 px strip of three swatch
// buttons, checkered (0), white (1) and black (2). A click or the accessible
// default action sets `value`; there is no callback. For the two-way link to the
// window's setting give `link` and `link_property`: the strip shows the property
// and writes it.
Rectangle {
    id: strip

    property int value: 0
    property var link: null
    property string link_property: ""
    readonly property bool linked: link !== null && link !== undefined && link_property !== ""

    Binding {
        target: strip
        property: "value"
        when: strip.linked
        value: strip.linked ? strip.link[strip.link_property] : 0
    }

    function choose(r) {
        if (linked)
            PropertyLink.write(link, link_property, r)
        value = r
    }

    // The label rule: 0 checkered, 1 white, anything else black.
    function label_of(r) {
        return r === 0 ? "Checkered backdrop" : r === 1 ? "White backdrop" : "Black backdrop"
    }

    implicitWidth: 100
    implicitHeight: 34
    width: 100
    height: 34
    radius: 9
    border.width: 1
    color: Theme.background
    border.color: Theme.border

    Repeater {
        model: 3
        delegate: Rectangle {
            id: option
            required property int index
            readonly property int r: index
            readonly property bool selected: r === strip.value
            readonly property bool hovered: touch.containsMouse

            objectName: "backdrop_option_" + r
            x: 4 + r * 30
            y: 4
            width: 26
            height: 26
            radius: 6
            color: Theme.control
            border.width: selected ? 1.5 : 1
            border.color: selected ? Theme.accent : hovered ? Theme.border_strong : Theme.border

            // Exposed as a tab (see accessible_control.h); no keyboard focus.
            property string kl_a11y: "tab"
            property string kl_a11y_name: strip.label_of(r)
            property bool kl_a11y_checked: selected
            function kl_a11y_press() { strip.choose(option.r) }
            Accessible.role: Accessible.PageTab
            Accessible.name: kl_a11y_name

            Rectangle {
                objectName: "swatch"
                x: 6
                y: 6
                width: 14
                height: 14
                radius: 3
                color: option.r === 1 ? "#ffffffff" : option.r === 2 ? "#ff000000" : "#ffe9eaee"
                border.width: option.r === 2 ? 1 : 0
                border.color: Theme.border_strong

                Loader {
                    active: option.r === 0
                    visible: active
                    anchors.fill: parent
                    // The two dark quarters; each keeps the swatch's rounded outer
                    // corner (a rounded square with its three inner corners filled).
                    sourceComponent: Item {
                        Rectangle { objectName: "checker_top_left"; x: 0; y: 0; width: 7; height: 7; radius: 3; color: "#ffb9bdc6" }
                        Rectangle { x: 3; y: 0; width: 4; height: 7; color: "#ffb9bdc6" }
                        Rectangle { x: 0; y: 3; width: 7; height: 4; color: "#ffb9bdc6" }
                        Rectangle { objectName: "checker_bottom_right"; x: 7; y: 7; width: 7; height: 7; radius: 3; color: "#ffb9bdc6" }
                        Rectangle { x: 7; y: 7; width: 4; height: 7; color: "#ffb9bdc6" }
                        Rectangle { x: 7; y: 7; width: 7; height: 4; color: "#ffb9bdc6" }
                    }
                }
            }

            MouseArea {
                id: touch
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.choose(option.r)
            }
        }
    }
}
