import QtQuick
import Kestraline.Common

// Every palette entry as a swatch with its name, on the page background.
Rectangle {
    id: sheet
    readonly property var names: [
        "accent", "accent_soft", "accent_tint", "accent_alt", "background", "surface",
        "control", "control_hover", "control_pressed", "canvas", "border", "border_strong",
        "hover_tint", "scrim", "overlay", "text", "text_soft", "text_secondary",
        "text_tertiary", "text_muted", "success", "warning", "danger", "danger_tint", "cut_line"]
    width: 4 * 150 + 24
    height: Math.ceil(names.length / 4) * 56 + 24
    color: Theme.surface

    Grid {
        x: 12; y: 12
        columns: 4
        spacing: 0
        Repeater {
            model: sheet.names
            delegate: Item {
                required property string modelData
                width: 150; height: 56
                // A checkerboard under each swatch shows the translucent entries.
                Rectangle { x: 4; y: 4; width: 40; height: 40; color: "#ffffff"
                    Grid { columns: 4; Repeater { model: 16
                        Rectangle { required property int index; width: 10; height: 10
                            color: (index + Math.floor(index / 4)) % 2 ? "#c0c0c0" : "#ffffff" } } } }
                Rectangle { x: 4; y: 4; width: 40; height: 40; color: Theme[parent.modelData]
                    border.width: 1; border.color: Theme.border }
                Text { x: 50; y: 8; text: parent.modelData; color: Theme.text
                    font.family: Theme.ui_font; font.pixelSize: 11 }
                Text { x: 50; y: 24; text: String(Theme[parent.modelData]); color: Theme.text_muted
                    font.family: Theme.mono_font; font.pixelSize: 10 }
            }
        }
    }
}
