import QtQuick
import QtQuick.Shapes
import Kestraline.Common

// One card of the corner shape choice: a small drawing of the corner and its
// name. Selected while its index is the window's `cut_corner`; a click (only
// while a new cut line is made) stores the index and has the cut line rebuilt.
Rectangle {
    id: segment

    property QtObject main_window: null
    property int corner_index: 0
    property string label: ""
    property string path_data: ""
    readonly property bool live: main_window !== null && main_window !== undefined
                                 && main_window.own_cut_line_active === true
    readonly property bool selected: main_window !== null && main_window !== undefined
                                     && main_window.cut_corner === corner_index

    height: 52
    radius: 8
    border.width: 1
    border.color: selected ? Theme.accent : Theme.border
    color: selected ? (Theme.dark ? "#1f8091ff" : "#1a5466ee")
                    : (touch.containsMouse && live) ? Theme.control_hover : Theme.background
    // Heard as a tab "Round corners" (see accessible_control.h), checked while
    // selected, disabled while the choice is inert; it takes no keyboard focus.
    property string kl_a11y: "tab"
    property string kl_a11y_name: label + " corners"
    property bool kl_a11y_checked: selected
    property bool kl_a11y_enabled: live
    function kl_a11y_press() { choose() }
    // Declared so that the card is in the accessibility tree from the start.
    Accessible.role: Accessible.PageTab
    Accessible.name: kl_a11y_name

    function choose() {
        if (!live)
            return
        PropertyLink.write(main_window, "cut_corner", corner_index)
        main_window.invoke_on_cut_option_changed()
    }

    Row {
        x: 10
        height: parent.height
        spacing: 8
        Item {
            width: 22
            height: 52
            Shape {
                y: 15
                width: 22
                height: 22
                antialiasing: true
                ShapePath {
                    fillColor: "transparent"
                    strokeColor: segment.selected ? Theme.accent : Theme.text_secondary
                    strokeWidth: 2.4
                    capStyle: ShapePath.FlatCap
                    joinStyle: ShapePath.MiterJoin
                    miterLimit: 4
                    scale: Qt.size(22 / 36, 22 / 36)
                    PathSvg { path: segment.path_data }
                }
            }
        }
        Text {
            height: 52
            text: segment.label
            font.family: Theme.ui_font
            font.pixelSize: 12
            font.weight: segment.selected ? 600 : 500
            color: segment.selected ? Theme.text : Theme.text_secondary
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: segment.label
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: segment.live
        hoverEnabled: true
        cursorShape: segment.live ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: segment.choose()
    }
}
