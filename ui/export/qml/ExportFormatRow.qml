import QtQuick
import Kestraline.Common

// One row of the export format menu: the format's name over what it is for, a
// hover fill, a click (or the accessible default action) raises `clicked`.
Rectangle {
    id: row
    objectName: "ExportFormatRow"

    property string title: ""
    property string subtitle: ""
    signal clicked()

    height: 44
    radius: 7
    color: touch.containsMouse ? Theme.control_hover : "transparent"

    property string kl_a11y: "button"
    property string kl_a11y_name: title
    function kl_a11y_press() { row.clicked() }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle

    Column {
        x: 12
        width: row.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width
            text: row.title
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(12.5)
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            width: parent.width
            text: row.subtitle
            color: Theme.text_muted
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
