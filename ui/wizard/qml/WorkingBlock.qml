import QtQuick
import Kestraline.Common

// The block shown in the step column while work runs, with the busy bar and a
// way to stop.
Column {
    id: block
    signal stop_clicked()
    objectName: "working_block"
    spacing: 8

    Text {
        width: block.width
        text: "Preparing your artwork\u2026"
        wrapMode: Text.WordWrap
        font.family: Theme.ui_font
        font.pointSize: Theme.points(13)
        font.weight: 600
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    IndeterminateProgressBar { width: block.width }
    PushButton {
        objectName: "stop_button"
        label: "Stop"
        onClicked: block.stop_clicked()
    }
}
