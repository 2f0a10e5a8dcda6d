import QtQuick
import Kestraline.Common
import Kestraline.TextViews
import Kestraline.Advanced

// The diagnostics panel at the foot of the main area: a 38 px header (chevron,
// "Diagnostics", the log's line count, and the "Open log file" button while open)
// that opens and closes the panel with a click, above the log while open.
Rectangle {
    id: panel

    property QtObject main_window
    property bool show_log_view: false
    property bool show_output_source: false
    readonly property bool open: main_window ? main_window.diagnostics_open : false
    readonly property int line_count: main_window ? main_window.log_line_count : 0
    readonly property string subtitle_text: line_count > 0
        ? line_count + (line_count === 1 ? " line" : " lines")
        : "Palette, timings and tracing parameters"

    color: Theme.surface
    clip: true

    // The header row: spacing 9, 18 px in from the left, 12 from the right; the
    // subtitle takes what the others leave, so the button ends 12 px from the edge.
    readonly property var header_positions: ViewLayout.solve([
        { min: chevron.implicitWidth, preferred: chevron.implicitWidth, max: chevron.implicitWidth },
        { min: title.implicitWidth, preferred: title.implicitWidth, max: title.implicitWidth },
        { min: 0, preferred: subtitle.implicitWidth, stretch: 1 },
        { min: log_button.width_wanted, preferred: log_button.width_wanted, max: log_button.width_wanted }
    ].slice(0, show_log_view ? 4 : 3), width, 9, 18, 12)

    MouseArea {
        id: toggle
        objectName: "diagnostics_toggle"
        width: panel.width
        height: 38
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (panel.main_window)
                panel.main_window.diagnostics_open = !panel.main_window.diagnostics_open
        }
    }

    IconGlyph {
        id: chevron
        objectName: "diagnostics_chevron"
        x: panel.header_positions[0].position
        width: panel.header_positions[0].length
        y: (38 - height) / 2
        text: panel.open ? "\ue70d" : "\ue70e"
        font.family: Theme.icon_font
        font.pixelSize: 10
        color: Theme.text_muted
    }
    Text {
        id: title
        objectName: "diagnostics_title"
        x: panel.header_positions[1].position
        width: panel.header_positions[1].length
        height: 38
        verticalAlignment: Text.AlignVCenter
        text: "Diagnostics"
        font.family: Theme.ui_font
        font.pixelSize: 12
        font.weight: 600
        color: toggle.containsMouse ? Theme.text : Theme.text_secondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        id: subtitle
        objectName: "diagnostics_subtitle"
        x: panel.header_positions[2].position
        width: panel.header_positions[2].length
        height: 38
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: panel.subtitle_text
        font.family: Theme.ui_font
        font.pointSize: Theme.points(11.5)
        color: Theme.text_muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Loader {
        id: log_button
        objectName: "log_view_cell"
        readonly property real width_wanted: item ? item.implicitWidth : 0
        active: panel.show_log_view
        visible: active
        x: active ? panel.header_positions[3].position : 0
        width: width_wanted
        height: 38
        sourceComponent: OpenLogFileButton { main_window: panel.main_window }
    }

    Loader {
        objectName: "output_source_cell"
        active: panel.show_output_source
        visible: active
        y: 38
        width: Math.max(50, panel.width)
        height: Math.max(50, panel.height - 38)
        sourceComponent: LogTextView { main_window: panel.main_window }
    }

    Rectangle {
        objectName: "diagnostics_divider"
        width: panel.width
        height: 1
        color: Theme.border
    }
}
