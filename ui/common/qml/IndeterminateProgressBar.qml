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
    // The clock can be gone first while a view is torn down.
    readonly property real segment_x:
        (((clock ? clock.time : 0) % sweep_ms) / sweep_ms) * (width + segment_width) - segment_width

    implicitHeight: 3
    color: Theme.control_hover
    radius: 1.5

    Component.onCompleted: if (clock === UiClock) UiClock.acquire()
    Component.onDestruction: if (clock === UiClock) UiClock.release()

    // The segment, cut to the track: drawn only over [visible_from, visible_to] so
    // that its ends take the track's rounded corners. The gradient keeps its place
    // along the full segment; stops outside the cut are moved to its ends.
    readonly property real visible_from: Math.max(segment_x, 0)
    readonly property real visible_to: Math.min(segment_x + segment_width, width)
    readonly property var stops: [[0.0, "#008091ff"], [0.45, "#ff8091ff"],
                                  [0.70, "#ffa173ff"], [1.0, "#00a173ff"]]

    function colour_at(p) {
        for (let i = 1; i < stops.length; ++i) {
            if (p <= stops[i][0]) {
                const a = Qt.color(stops[i - 1][1]), b = Qt.color(stops[i][1])
                const f = (p - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0])
                return Qt.rgba(a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f,
                               a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f)
            }
        }
        return Qt.color(stops[stops.length - 1][1])
    }
    // Position along the full segment (0..1) of a point x of the track.
    function along(x) { return segment_width > 0 ? (x - segment_x) / segment_width : 0 }
    // Position within the drawn part of a stop at `p` of the full segment.
    function placed(p) {
        const span = visible_to - visible_from
        if (span <= 0) return 0
        return Math.min(1, Math.max(0, (segment_x + p * segment_width - visible_from) / span))
    }
    function stop_colour(i) {
        const p = stops[i][0], lo = along(visible_from), hi = along(visible_to)
        return p < lo ? colour_at(lo) : p > hi ? colour_at(hi) : Qt.color(stops[i][1])
    }

    Rectangle {
        objectName: "segment"
        // The full segment's place, for owners and tests; it draws nothing.
        x: track.segment_x
        width: track.segment_width
        height: track.height
        color: "transparent"
        visible: track.width > 0
    }

    Rectangle {
        objectName: "segment_drawn"
        x: track.visible_from
        width: Math.max(0, track.visible_to - track.visible_from)
        height: track.height
        radius: 1.5
        visible: track.width > 0 && width > 0
        // Both themes use the same gradient.
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: track.placed(0.0); color: track.stop_colour(0) }
            GradientStop { position: track.placed(0.45); color: track.stop_colour(1) }
            GradientStop { position: track.placed(0.70); color: track.stop_colour(2) }
            GradientStop { position: track.placed(1.0); color: track.stop_colour(3) }
        }
    }
}
