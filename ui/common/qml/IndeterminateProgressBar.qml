import QtQuick
import Kestraline.Common

// Work is running, amount unknown: a soft segment sweeps the 3 px track every
// 1700 ms. The position is a function of the shared clock and the width only, so
// every bar is in the same phase. Owners create the bar only while busy.
Rectangle {
    id: track

    // The clock to read; tests hand in their own object with a `time` property.
    property var clock: UiClock
    readonly property real sweep_ms: 1700
    readonly property real segment_width: 0.38 * width
    readonly property real segment_x:
        ((clock.time % sweep_ms) / sweep_ms) * (width + segment_width) - segment_width

    implicitHeight: 3
    color: Theme.control_hover
    radius: 1.5
    clip: true

    Component.onCompleted: if (clock === UiClock) UiClock.acquire()
    Component.onDestruction: if (clock === UiClock) UiClock.release()

    Rectangle {
        objectName: "segment"
        x: track.segment_x
        width: track.segment_width
        height: track.height
        radius: 1.5
        visible: track.width > 0
        // Both themes use the same gradient.
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "#008091ff" }
            GradientStop { position: 0.45; color: "#ff8091ff" }
            GradientStop { position: 0.70; color: "#ffa173ff" }
            GradientStop { position: 1.0; color: "#00a173ff" }
        }
    }
}
