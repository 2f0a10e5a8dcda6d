import QtQuick
import Kestraline.Common

// A determinate progress track: 6 px, radius 3, filled from the left by
// `progress` clamped to 0..1, redrawn at once (no animation). Not accessible:
// the line of text under it speaks for it.
Rectangle {
    id: track

    property real progress: 0
    readonly property real fill_width:
        (isNaN(progress) ? 0 : Math.max(0, Math.min(1, progress))) * width

    implicitHeight: 6
    height: 6
    radius: 3
    color: Theme.control

    Rectangle {
        objectName: "fill"
        width: track.fill_width
        height: 6
        radius: 3
        visible: width > 0
        color: Theme.accent
    }
}
