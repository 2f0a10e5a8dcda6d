import QtQuick
import Kestraline.Common
import Kestraline.Export

// The Advanced action bar's zoom group: Zoom out, the zoom readout, Zoom in and
// Fit in a rounded box, faded while the SVG source is shown (the zoom means
// nothing there). Its implicit width is its width in the bar.
Item {
    id: group
    objectName: "OutputZoomGroup"

    property QtObject main_window: null
    readonly property QtObject mw: main_window

    readonly property bool zoom_enabled: !!mw && mw.preview_mode !== 3
    readonly property real zoom: mw ? mw.view_zoom : 1

    function zoom_by(factor) {
        if (group.mw)
            group.mw.zoom_view(factor)
    }
    function fit() {
        if (!group.mw)
            return
        group.mw.view_zoom = 1
        group.mw.view_pan_x = 0
        group.mw.view_pan_y = 0
    }

    implicitWidth: 3 + 28 + 2 + 46 + 2 + 28 + 2 + fit_button.implicitWidth + 3
    implicitHeight: 56

    Rectangle {
        objectName: "zoom_group_box"
        y: 11
        width: group.implicitWidth
        height: 34
        radius: 9
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        opacity: group.zoom_enabled ? 1.0 : 0.4

        PanelButton {
            objectName: "output_zoom_out_button"
            x: 3
            y: 3
            width: 28
            height: 26
            button_height: 26
            quiet: true
            refuse_modifiers: true
            icon: "\ue71f"
            accessible_label: "Zoom out"
            enabled: group.zoom_enabled
            onClicked: group.zoom_by(0.8)
        }
        Text {
            objectName: "output_zoom_readout"
            x: 33
            y: 3
            width: 46
            height: 28
            text: OutputRules.zoom_percent(group.zoom)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme.text_secondary
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PanelButton {
            objectName: "output_zoom_in_button"
            x: 81
            y: 3
            width: 28
            height: 26
            button_height: 26
            quiet: true
            refuse_modifiers: true
            icon: "\ue8a3"
            accessible_label: "Zoom in"
            enabled: group.zoom_enabled
            onClicked: group.zoom_by(1.25)
        }
        PanelButton {
            id: fit_button
            objectName: "output_fit_button"
            x: 111
            y: 3
            width: implicitWidth
            height: 26
            button_height: 26
            quiet: true
            refuse_modifiers: true
            label: "Fit"
            enabled: group.zoom_enabled
            onClicked: group.fit()
        }
    }
}
