import QtQuick
import Kestraline.Common
import Kestraline.Preview
import Kestraline.Wizard

// The rounded canvas on which a preview pane shows a document. It draws nothing
// of the document itself: its picture asks `render_view` for an image of the
// pane's size in physical pixels at the current zoom, pan and backdrop. Dragging
// pans, the wheel zooms about the pointer, a double click resets the view and a
// short click is reported through `point_clicked`. Instances add their own layers
// (children of the pane) above the picture and the touch area and below the label
// chip.
Rectangle {
    id: pane

    // There is something to show: creates the picture and enables the gestures.
    property bool has_image: false
    property string label: ""
    // The short text after the caption (also called the pane's summary text).
    property string info_text: ""
    property alias summary_text: pane.info_text
    // The idle pointer is a crosshair instead of an open hand.
    property bool pick_cursor: false

    // The view: zoom 1 is fitted; the pan is the document's offset from the pane
    // centre in logical pixels. Instances link them two-way to the main window.
    property real zoom: 1
    property real pan_x: 0
    property real pan_y: 0

    property int backdrop: 0
    property int revision: 0
    // function(width, height, scale, zoom, pan_x, pan_y, backdrop, revision)
    // returning an image; sizes and pans in physical pixels.
    property var render_view: null
    // Physical pixels per logical pixel.
    property real pixel_scale: Screen.devicePixelRatio

    // Captured at the last left-button press.
    property real pan_start_x: 0
    property real pan_start_y: 0
    property bool press_control: false
    property bool press_shift: false
    property real press_x: 0
    property real press_y: 0

    readonly property alias touch: touch
    default property alias layers: layer_slot.data

    // A short click at (x, y): positions and sizes in physical pixels.
    signal point_clicked(real x, real y, real width, real height, real scale, bool control, bool shift)

    color: Theme.canvas
    border.width: 1
    border.color: Theme.border
    radius: 12
    // Overlays that reach past the pane are cut at its edges; the picture keeps
    // to the rounded outline itself.
    clip: true

    Loader {
        id: picture
        objectName: "PreviewImageLayer"
        active: pane.has_image
        visible: active
        width: pane.width
        height: pane.height
        sourceComponent: PaneImage {
            objectName: "pane_image"
            renderer: pane.render_view
            pixel_scale: pane.pixel_scale
            zoom: pane.zoom
            pan_x: pane.pan_x
            pan_y: pane.pan_y
            backdrop: pane.backdrop
            revision: pane.revision
            corner_radius: pane.radius
            border_width: pane.border.width
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }
    }

    MouseArea {
        id: touch
        objectName: "pane_touch"
        anchors.fill: parent
        enabled: pane.has_image
        acceptedButtons: Qt.LeftButton
        cursorShape: !pane.has_image ? Qt.ArrowCursor
                     : pressed ? Qt.ClosedHandCursor
                     : pane.pick_cursor ? Qt.CrossCursor : Qt.OpenHandCursor
        Accessible.ignored: true

        onPressed: (mouse) => {
            pane.press_control = (mouse.modifiers & Qt.ControlModifier) !== 0
            pane.press_shift = (mouse.modifiers & Qt.ShiftModifier) !== 0
            pane.pan_start_x = pane.pan_x
            pane.pan_start_y = pane.pan_y
            pane.press_x = mouse.x
            pane.press_y = mouse.y
        }
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            const pan = WizardRules.drag_pan(pane.pan_start_x, pane.pan_start_y,
                                             pane.press_x, pane.press_y, mouse.x, mouse.y)
            pane.pan_x = pan.pan_x
            pane.pan_y = pan.pan_y
        }
        onClicked: (mouse) => {
            if (!WizardRules.is_click(pane.press_x, pane.press_y, mouse.x, mouse.y))
                return
            const s = pane.pixel_scale
            pane.point_clicked(mouse.x * s, mouse.y * s, pane.width * s, pane.height * s, s,
                               pane.press_control, pane.press_shift)
        }
        onDoubleClicked: {
            pane.zoom = 1
            pane.pan_x = 0
            pane.pan_y = 0
        }
        onWheel: (wheel) => {
            wheel.accepted = true
            const next = WizardRules.wheel_zoom(pane.zoom, pane.pan_x, pane.pan_y, wheel.angleDelta.y,
                                                wheel.x, wheel.y, pane.width, pane.height)
            // At a limit the zoom stays as it is stored; so does the view. (The
            // stored 0.1 is a little above 0.1, and would drift the pan.)
            if (Math.fround(next.zoom) === Math.fround(pane.zoom))
                return
            pane.pan_x = next.pan_x
            pane.pan_y = next.pan_y
            pane.zoom = next.zoom
        }
    }

    Item {
        id: layer_slot
        objectName: "pane_layers"
        width: pane.width
        height: pane.height
    }

    // The frame's border once more over the layers: a card that reaches past the
    // pane is cut at the border, not drawn over it.
    Rectangle {
        objectName: "pane_edge"
        anchors.fill: parent
        color: "transparent"
        radius: pane.radius
        border.width: pane.border.width
        border.color: pane.border.color
    }

    PaneLabelChip {
        objectName: "PaneLabelChip"
        x: 12
        y: 12
        caption: pane.label
        info_text: pane.info_text
    }
}
