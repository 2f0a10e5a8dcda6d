import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.SmartNest

// One nesting layout as a drawing: heading, roll length, the clipped drawing and a
// caption. The wheel zooms (1 to 10), a drag pans one to one, a double click
// resets the view. The panel couples the view of its two cards.
Rectangle {
    id: card

    property string title: ""
    property string length_text: ""
    property bool accent: false
    property var preview: null
    property real zoom: 1.0
    property real pan_x: 0
    property real pan_y: 0
    property real drag_start_x: 0
    property real drag_start_y: 0

    readonly property alias drawing: drawing
    readonly property alias viewing_area: area

    radius: 12
    border.width: 1
    border.color: accent ? Theme.accent_soft : Theme.border
    color: Theme.surface

    implicitHeight: 30 + 24 + caption.implicitHeight + 48

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        NestText {
            objectName: "card_title"
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            text: card.title
            pixel_size: 12
            font.weight: 600
            wrapMode: Text.WordWrap
            color: card.accent ? Theme.accent : Theme.text_secondary
        }
        NestText {
            objectName: "card_length"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            text: NestRules.length_line(card.length_text)
            pixel_size: 18
            font.weight: 600
            maximumLineCount: 1
        }
        Rectangle {
            id: area
            objectName: "viewing_area"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.canvas
            clip: true

            LayoutDrawing {
                id: drawing
                objectName: "layout_drawing"
                image: card.preview
                width: card.zoom * area.width
                height: card.zoom * area.height
                x: card.pan_x + (area.width - width) / 2
                y: card.pan_y + (area.height - height) / 2
                Accessible.role: Accessible.Graphic
            }

            MouseArea {
                id: touch
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                property real press_x: 0
                property real press_y: 0
                onPressed: (mouse) => {
                    card.drag_start_x = card.pan_x
                    card.drag_start_y = card.pan_y
                    press_x = mouse.x
                    press_y = mouse.y
                }
                onPositionChanged: (mouse) => {
                    if (!pressed)
                        return
                    card.pan_x = card.drag_start_x + (mouse.x - press_x)
                    card.pan_y = card.drag_start_y + (mouse.y - press_y)
                }
                onWheel: (wheel) => {
                    const delta = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y
                    card.zoom = NestRules.wheel_zoom(card.zoom, delta)
                    wheel.accepted = true
                }
                onDoubleClicked: {
                    card.zoom = 1.0
                    card.pan_x = 0
                    card.pan_y = 0
                }
            }
        }
        NestText {
            id: caption
            objectName: "card_caption"
            Layout.fillWidth: true
            text: "Same physical scale \u00b7 dashed line marks roll end"
            pixel_size: 10
            color: Theme.text_muted
            maximumLineCount: 1
        }
    }
}
