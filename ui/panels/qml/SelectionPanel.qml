import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The region picked on the preview while the background is removed: a swatch in
// its colour, a title, "Remove" / "Restore" and the icon button that drops the
// selection. One 28 px row that keeps no state: everything follows the window's
// properties, and the buttons only call the window. Without a window (while it is
// torn down) it shows the unremoved look and ignores activations.
Item {
    id: panel

    property QtObject main_window: null

    readonly property bool removed: main_window ? main_window.picked_shape_removed === true : false
    readonly property color region_colour: main_window ? main_window.picked_shape_color : "transparent"
    readonly property string title: removed ? "Selected (removed)" : "Selected region"

    // Swatch, title, Remove/Restore, clear button, 8 px apart.
    readonly property real minimum_width: 20 + Math.ceil(title_text.implicitWidth)
                                          + act.implicitWidth + 28 + 24
    implicitWidth: minimum_width
    implicitHeight: 28
    Layout.minimumWidth: minimum_width
    Layout.minimumHeight: 28
    Layout.preferredHeight: 28
    Layout.maximumHeight: 28

    Item {
        objectName: "swatch_box"
        x: 0
        y: 0
        width: 20
        height: panel.height
        PanelCard {
            objectName: "swatch"
            x: 0
            y: Math.max(0, (panel.height - 20) / 2)
            width: 20
            height: 20
            background: panel.region_colour
        }
    }

    Text {
        id: title_text
        objectName: "title"
        x: 28
        y: 0
        width: Math.max(0, act.x - 8 - 28)
        height: panel.height
        text: panel.title
        font.family: Theme.ui_font
        font.pixelSize: 12
        color: Theme.text_secondary
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PushButton {
        id: act
        objectName: "remove_restore"
        x: clear.x - 8 - width
        y: 0
        width: implicitWidth
        button_height: 28
        text: panel.removed ? "Restore" : "Remove"
        accent: !panel.removed
        onClicked: if (panel.main_window) panel.main_window.invoke_on_artwork_object_clicked()
    }

    PushButton {
        id: clear
        objectName: "clear_selection"
        x: panel.width - 28
        y: 0
        width: 28
        button_height: 28
        icon: "\ue711"
        icon_size: 13
        icon_accessible: true
        accessible_label: "Clear selection"
        onClicked: if (panel.main_window) panel.main_window.invoke_on_reset_region_picks()
    }
}
