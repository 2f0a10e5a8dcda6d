import QtQuick
import Kestraline.Common

// The empty state of a pane: a large glyph above one or two centred lines, the
// group centred vertically with 6 px between rows. The ORIGINAL pane shows the
// picture glyph and "No image loaded"; the VECTOR pane gives its own glyph and
// texts. Takes no pointer input.
Item {
    id: placeholder

    property string glyph: "\ue91b"
    property string caption: "No image loaded"
    // The second, smaller line; none while empty.
    property string hint: ""

    readonly property real glyph_height: glyph_item.implicitHeight
    readonly property real caption_height: caption_item.implicitHeight
    readonly property real hint_height: hint !== "" && hint_loader.item ? hint_loader.item.implicitHeight : 0
    readonly property real group_height: glyph_height + 6 + caption_height
                                         + (hint !== "" ? 6 + hint_height : 0)
    readonly property real group_top: (height - group_height) / 2

    IconGlyph {
        id: glyph_item
        objectName: "placeholder_glyph"
        x: 0
        y: placeholder.group_top
        width: placeholder.width
        height: implicitHeight
        text: placeholder.glyph
        font.pixelSize: 28
        color: Theme.border_strong
        accessible: true
    }

    Text {
        id: caption_item
        objectName: "placeholder_caption"
        x: 0
        y: placeholder.group_top + placeholder.glyph_height + 6
        width: placeholder.width
        height: implicitHeight
        text: placeholder.caption
        font.family: Theme.ui_font
        font.pixelSize: 13
        color: Theme.text_muted
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: placeholder.caption
    }

    Loader {
        id: hint_loader
        objectName: "placeholder_hint_cell"
        active: placeholder.hint !== ""
        visible: active
        x: 0
        y: caption_item.y + placeholder.caption_height + 6
        width: placeholder.width
        height: placeholder.hint_height
        sourceComponent: Text {
            objectName: "placeholder_hint"
            text: placeholder.hint
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            color: Theme.border_strong
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: placeholder.hint
        }
    }
}
