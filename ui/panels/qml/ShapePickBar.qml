import QtQuick
import Kestraline.Common
import Kestraline.Panels

// The bar under "Selected shapes" of an ink's scope choice: the pick toggle, "Clear"
// and the number of shapes picked for that ink. It holds no state: `picking` and
// `picked_count` come from the host, and the two actions go back up.
Item {
    id: bar

    property int picked_count: 0
    property bool picking: false

    signal toggle_picking()
    signal clear_picks()

    readonly property string count_text: PanelRules.shape_count_text(picked_count)

    // Buttons at their label widths, 6 px apart, then the count text; the rest of
    // the width stays empty.
    implicitWidth: toggle.implicitWidth + 6 + clear.implicitWidth + 6 + Math.ceil(count.implicitWidth)
    implicitHeight: 32

    PushButton {
        id: toggle
        objectName: "pick_toggle"
        x: 0
        y: 0
        width: implicitWidth
        text: bar.picking ? "Done picking" : "Pick shapes"
        accent: bar.picking
        onClicked: bar.toggle_picking()
    }

    PushButton {
        id: clear
        objectName: "clear_picks"
        x: toggle.width + 6
        y: 0
        width: implicitWidth
        text: "Clear"
        flat: true
        enabled: bar.picked_count > 0
        onClicked: bar.clear_picks()
    }

    Text {
        id: count
        objectName: "pick_count"
        x: clear.x + clear.width + 6
        y: 0
        width: Math.max(0, Math.min(Math.ceil(implicitWidth), bar.width - x))
        height: bar.height
        text: bar.count_text
        font.family: Theme.ui_font
        font.pointSize: Theme.points(11.5)
        color: bar.picked_count === 0 ? Theme.warning : Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
