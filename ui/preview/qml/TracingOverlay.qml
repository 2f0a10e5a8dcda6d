import QtQuick
import Kestraline.Common

// While the first trace of a document runs and there is nothing to show yet: the
// busy bar, "Tracing…" and a Cancel button, stacked in the middle of the pane
// (rows 0, the title's height and 32 high, 14 px apart). Cancel by click, Return,
// Enter, Space or the accessible default action emits `cancel` once. The overlay
// has no fill and takes no pointer input beside the button.
Item {
    id: overlay

    signal cancel()

    readonly property real title_height: title.implicitHeight

    // What the overlay needs, for a layout that asks: the bar, the title and the
    // button side by side at their widths, the rows stacked with their gaps.
    implicitWidth: Math.max(220, title.implicitWidth, cancel_button.implicitWidth)
    implicitHeight: title_height + 32 + 28
    // The bar row is 0 high; the title 14 below it, the button row 14 below that.
    readonly property real bar_row_y: (height - (title_height + 60)) / 2

    IndeterminateProgressBar {
        objectName: "tracing_bar"
        x: Math.max(overlay.width - 220, 0) / 2
        y: overlay.bar_row_y - 1.5
        width: 220
        height: 3
    }

    Text {
        id: title
        objectName: "tracing_title"
        x: 0
        y: overlay.bar_row_y + 14
        width: overlay.width
        height: implicitHeight
        text: "Tracing…"
        font.family: Theme.ui_font
        font.pixelSize: 14
        font.weight: 600
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PushButton {
        id: cancel_button
        objectName: "tracing_cancel"
        x: Math.max(overlay.width - width, 0) / 2
        y: overlay.bar_row_y + 14 + overlay.title_height + 14
        width: implicitWidth
        label: "Cancel"
        onClicked: overlay.cancel()
    }
}
