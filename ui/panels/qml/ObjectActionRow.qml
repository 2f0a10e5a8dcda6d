import QtQuick
import Kestraline.Common

// A row of two object-editor buttons, 32 px high, 6 px apart. Shared rows give
// both buttons their preferred widths and split the rest; an end-aligned row keeps
// the preferred widths at the right end while they fit.
Item {
    id: row

    property string first_name: ""
    property string first_label: ""
    property bool first_enabled: true
    property string second_name: ""
    property string second_label: ""
    property bool second_enabled: true
    property string second_variant: "secondary"
    property bool end_aligned: false

    signal first_clicked()
    signal second_clicked()

    readonly property var preferred_widths: [first.implicitWidth, second.implicitWidth]
    readonly property real preferred_sum: first.implicitWidth + 6 + second.implicitWidth
    readonly property bool keeps_preferred: end_aligned && preferred_sum <= width
    readonly property var cell_widths: keeps_preferred
                                       ? preferred_widths
                                       : BoxLayout.share(preferred_widths, width, 6, 0, 0)

    implicitWidth: preferred_sum
    implicitHeight: 32

    PushButton {
        id: first
        objectName: row.first_name
        x: row.keeps_preferred ? row.width - row.preferred_sum : 0
        width: row.cell_widths[0] ?? implicitWidth
        label: row.first_label
        enabled: row.first_enabled
        onClicked: row.first_clicked()
    }
    PushButton {
        id: second
        objectName: row.second_name
        x: first.x + first.width + 6
        width: row.cell_widths[1] ?? implicitWidth
        label: row.second_label
        variant: row.second_variant
        enabled: row.second_enabled
        onClicked: row.second_clicked()
    }
}
