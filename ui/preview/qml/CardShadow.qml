import QtQuick

// A soft black shadow around a rounded card, without offset: rings whose alpha
// falls off outwards over about `blur` px. Drawn with plain rectangles, so it
// shows with every scene-graph backend.
Item {
    id: shadow

    property real radius: 14
    property real blur: 24
    // The colour's alpha at the card's edge; the rings fade from there.
    property real strength: 0.5

    readonly property int rings: Math.max(1, Math.round(blur / 2))

    Repeater {
        model: shadow.rings
        delegate: Rectangle {
            required property int index
            readonly property real spread: 1 + index * 2
            x: -spread
            y: -spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(0, 0, 0, shadow.strength * 0.18 * Math.exp(-index / (shadow.rings / 3)))
        }
    }
}
