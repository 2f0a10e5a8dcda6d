import QtQuick
import Kestraline.Common
import Kestraline.TextViews

// The open log panel: a 38 px header row with "Diagnostics" and the "Open log
// file" button at its right end, the log text below. The scene stands in for
// the main window and carries the values each state sets.
Rectangle {
    id: scene
    width: 640
    height: 200
    color: Theme.surface
    property string log_text: ""
    property int log_line_count: 0
    function invoke_on_save_log() {}

    Text {
        x: 18
        height: 38
        verticalAlignment: Text.AlignVCenter
        text: "Diagnostics"
        font.family: Theme.ui_font
        font.pointSize: Theme.points(12.5)
        font.weight: 600
        color: Theme.text
    }
    OpenLogFileButton {
        x: scene.width - 12 - width
        main_window: scene
    }
    LogTextView {
        y: 38
        width: scene.width
        height: scene.height - 38
        main_window: scene
    }
}
