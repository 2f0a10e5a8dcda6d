import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// "Open log file" at the right end of the log panel's header: writes the kept
// log lines to a new file and opens it (the main window's on_save_log). Enabled
// while the log holds a line. A 26 px body 6 px down a 38 px cell; never narrower
// than its label and paddings.
Item {
    id: root
    objectName: "OpenLogFileButton"

    property QtObject main_window: null
    readonly property bool log_has_lines: main_window ? main_window.log_line_count > 0 : false

    implicitWidth: button.implicitWidth
    implicitHeight: 38
    Layout.minimumWidth: button.implicitWidth
    Layout.preferredWidth: button.implicitWidth
    Layout.minimumHeight: 26
    Layout.preferredHeight: 26

    PushButton {
        id: button
        objectName: "open_log_file_button"
        x: 0
        y: 6
        width: Math.max(root.width, implicitWidth)
        button_height: 26
        height: 26
        label: "Open log file"
        variant: "quiet"
        enabled: root.log_has_lines
        // A quiet button in the palette's text, control and accent colours.
        label_colour: enabled ? Theme.text
                              : Theme.text_muted
        background_colour: pressed && enabled ? Theme.control_pressed
                           : hovered && enabled ? Theme.control_hover
                           : "#00000000"
        ring_colour: Theme.accent
        onClicked: {
            if (root.main_window)
                root.main_window.invoke_on_save_log()
        }
    }
}
