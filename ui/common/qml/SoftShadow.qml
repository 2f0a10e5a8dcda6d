import QtQuick
import Kestraline.Common

// The drop shadow of a rounded rectangle: give it the shape's geometry (e.g.
// anchors.fill on the card, declared before the card so it lies beneath), its
// corner `radius`, `blur`, `color` and offset. Nothing is drawn while blur is 0.
Item {
    id: shadow

    property real radius: 0
    property real blur: 0
    property color color: "#66000000"
    property real offset_x: 0
    property real offset_y: 0

    ShadowPainter {
        id: painter
        objectName: "shadow_painter"
        visible: shadow.blur > 0
        shape_width: shadow.width
        shape_height: shadow.height
        radius: shadow.radius
        blur: shadow.blur
        color: shadow.color
        x: shadow.offset_x - margin
        y: shadow.offset_y - margin
        width: shadow.width + 2 * margin
        height: shadow.height + 2 * margin
    }
}
