import QtQuick
import Kestraline.Common

// One segment of the theme switch: the sun (light) or the moon (dark), drawn as
// selected while its theme is in force.
Rectangle {
    id: segment

    property bool row_value: false
    property int row_index: 0
    property bool selected: false

    // A click or the accessible default action; the switch raises its `changed`.
    signal chosen(bool dark)

    objectName: row_value ? "theme_dark" : "theme_light"
    y: 2
    height: 26
    radius: 13
    color: selected ? Theme.selected_surface : (area.containsMouse ? Theme.hover_tint : "transparent")

    property string kl_a11y: "tab"
    property string kl_a11y_name: row_value ? "Dark theme" : "Light theme"
    property bool kl_a11y_checked: selected
    function kl_a11y_press() { segment.chosen(segment.row_value) }
    Accessible.role: Accessible.PageTab
    Accessible.name: kl_a11y_name
    Accessible.checkable: true
    Accessible.checked: selected

    IconGlyph {
        id: glyph
        objectName: segment.objectName + "_glyph"
        text: segment.row_value ? "\ue708" : "\ue706"
        font.pixelSize: 13
        color: segment.selected ? Theme.text : Theme.text_muted
        accessible: true
        x: (segment.width - width) / 2
        y: (26 - height) / 2
        width: implicitWidth
        height: implicitHeight
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: segment.chosen(segment.row_value)
    }
}
