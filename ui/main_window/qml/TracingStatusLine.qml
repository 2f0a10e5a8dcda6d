import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The header pill that says what the tracing engine is doing and what kind of
// document is open, with a dot of the matching colour. Busy wins over every other
// state.
Item {
    id: slot

    property QtObject main_window

    readonly property bool busy: main_window ? main_window.busy : false
    readonly property bool edit_as_vector: main_window ? main_window.edit_as_vector : false
    readonly property bool vector_mode: main_window ? main_window.vector_mode : false
    readonly property bool document_open: main_window ? main_window.document_open : false

    readonly property string status_text: busy ? "Tracing\u2026"
        : edit_as_vector ? "Vector preparation \u00b7 traced image"
        : vector_mode ? "Vector artwork"
        : document_open ? "Raster tracing"
        : "Local \u00b7 CPU \u00b7 deterministic"
    // The violet of vector preparation is the same in both themes.
    readonly property color dot_colour: busy ? Theme.accent
        : edit_as_vector ? "#ffa173ff" : Theme.success

    // 12 + 7 (dot) + 8 + text + 14.
    readonly property real pill_width: Math.ceil(label.implicitWidth) + 41

    objectName: "TracingStatusLine"
    implicitWidth: pill_width
    implicitHeight: 58
    Layout.minimumWidth: pill_width
    Layout.preferredWidth: pill_width
    Layout.maximumWidth: pill_width

    Rectangle {
        id: pill
        objectName: "tracing_pill"
        y: 14
        width: slot.pill_width
        height: 30
        radius: 15
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        Rectangle {
            objectName: "tracing_dot"
            x: 12
            y: 11.5
            width: 7
            height: 7
            radius: 3.5
            color: slot.dot_colour
        }

        Text {
            id: label
            objectName: "tracing_text"
            x: 27
            height: 30
            text: slot.status_text
            font.family: Theme.text_font
            font.pointSize: Theme.points(11.5)
            color: Theme.text_secondary
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
