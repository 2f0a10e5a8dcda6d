import QtQuick
import QtQuick.Shapes
import Kestraline.Common

// One icon, sized and coloured like text. `text` is the icon font's code point;
// the icon table decides whether it is drawn as a font character or as lines.
Item {
    id: root

    property string text: ""
    property alias font: glyph.font
    // The ready-made widgets' foreground: white in the dark theme, 90 % black in the light.
    property color color: Theme.dark ? "#ffffffff" : "#e6000000"
    property int horizontalAlignment: Text.AlignHCenter

    // Buttons whose icon is read out on its own (the side-panel button) set this.
    property bool accessible: false

    readonly property string drawing: Icons.path(text)
    readonly property bool drawn: drawing !== ""

    // Heard as a text, never as a control that takes the focus (accessible_control.h).
    property string kl_a11y: "text"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !accessible

    implicitWidth: drawn ? font.pixelSize : glyph.implicitWidth
    implicitHeight: drawn ? font.pixelSize : glyph.implicitHeight

    Text {
        id: glyph
        anchors.fill: parent
        visible: !root.drawn
        text: root.drawn ? "" : Icons.glyph(root.text)
        color: root.color
        font.family: Theme.icon_font
        font.pixelSize: 14
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: root.horizontalAlignment
        Accessible.ignored: true
    }

    Loader {
        active: root.drawn
        visible: active
        // A square of the font size, placed like the glyph would be.
        width: root.font.pixelSize
        height: root.font.pixelSize
        y: (root.height - height) / 2
        x: root.horizontalAlignment === Text.AlignLeft ? 0
           : root.horizontalAlignment === Text.AlignRight ? root.width - width
           : (root.width - width) / 2
        sourceComponent: Shape {
            objectName: "icon_drawing"
            ShapePath {
                strokeColor: root.color
                strokeWidth: Math.max(1, root.font.pixelSize / 11)
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                scale: Qt.size(root.font.pixelSize / 16, root.font.pixelSize / 16)
                PathSvg { path: root.drawing }
            }
        }
    }
}
