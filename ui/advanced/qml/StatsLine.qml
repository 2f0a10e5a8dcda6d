import QtQuick
import Kestraline.Common
import Kestraline.Advanced

// The statistics line under the preview: trace time, colours, paths and SVG size
// at fixed widths, then the saved-file line, which takes the rest of the width and
// shows the last written file ("SAVED") or else the output folder; a click on it
// shows that file or opens the folder.
Item {
    id: line

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property string saved_path: linked ? main_window.saved_file_text : ""
    readonly property bool saved: saved_path !== ""
    function stat(name) { return linked ? main_window[name] : "\u2014" }

    objectName: "stats_line"
    implicitHeight: 58

    // 22 in from the left, 18 from the right, cells 28 apart; the tiles keep their
    // widths and the saved-file line gets what is left.
    readonly property var positions: ViewLayout.solve([
        { min: 90, preferred: 90, max: 90 },
        { min: 70, preferred: 70, max: 70 },
        { min: 70, preferred: 70, max: 70 },
        { min: 80, preferred: 80, max: 80 },
        { min: 0, preferred: 0, stretch: 1 }
    ], width, 28, 22, 18)

    Repeater {
        model: [
            { name: "stats_trace_time", caption: "TRACE TIME", property: "result_stats_6" },
            { name: "stats_colours", caption: "COLOURS", property: "result_stats_2" },
            { name: "stats_paths", caption: "PATHS", property: "result_stats_3" },
            { name: "stats_svg_size", caption: "SVG SIZE", property: "result_stats_5" }
        ]
        StatTile {
            required property var modelData
            required property int index
            objectName: modelData.name
            x: line.positions[index].position
            width: line.positions[index].length
            height: 48
            caption: modelData.caption
            value: line.stat(modelData.property)
        }
    }

    Item {
        id: saved_line
        objectName: "saved_file_line"
        x: line.positions[4].position
        width: line.positions[4].length
        height: 48

        Text {
            id: saved_caption
            objectName: "saved_file_caption"
            width: parent.width
            text: line.saved ? "SAVED" : "OUTPUT FOLDER"
            clip: true
            font.pixelSize: 10
            font.weight: 600
            font.letterSpacing: 0.8
            color: Theme.text_muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: saved_value
            objectName: "saved_file_value"
            y: saved_caption.implicitHeight + 3
            width: parent.width
            text: line.saved ? line.saved_path : (line.linked ? line.main_window.output_dir : "")
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            font.pointSize: Theme.points(12.5)
            color: reveal.containsMouse ? Theme.accent : Theme.text_secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        MouseArea {
            id: reveal
            objectName: "saved_file_reveal"
            y: saved_value.y
            width: parent.width
            height: saved_value.implicitHeight
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: if (line.linked) line.main_window.invoke_on_reveal_saved_file()
        }
    }
}
