import QtQuick
import Kestraline.Common
import Kestraline.Export

// What the export format menu draws: a 236 × 191 card with its soft shadow, the
// rows "SVG…", "PDF…" and "EPS…", a divider, then "PNG…". A row raises
// `chosen(index)`; the menu around it decides what that calls.
Item {
    id: card
    objectName: "ExportFormatCard"

    readonly property var rows: [
        { title: "SVG\u2026", subtitle: "Web, Illustrator, Inkscape" },
        { title: "PDF\u2026", subtitle: "Vector print \u00b7 96 px = 1 in" },
        { title: "EPS\u2026", subtitle: "PostScript for RIP / sign software" },
        { title: "PNG\u2026", subtitle: "Raster preview at 2\u00d7 source size" }
    ]
    signal chosen(int index)

    width: 236
    height: 191
    implicitWidth: 236
    implicitHeight: 191

    // Black at 60 %, 20 px of blur, no offset, the same in both themes.
    SoftShadow {
        objectName: "export_menu_shadow"
        anchors.fill: parent
        radius: 10
        blur: 20
        color: "#99000000"
    }
    Rectangle {
        objectName: "export_menu_card"
        anchors.fill: parent
        radius: 10
        color: Theme.control
        border.width: 1
        border.color: Theme.border_strong
    }
    // Rows 44 px high, 1 px apart inside 5 px of padding; the divider before PNG.
    ExportFormatRow {
        objectName: "export_format_row_0"
        x: 5
        y: 5
        width: 226
        title: card.rows[0].title
        subtitle: card.rows[0].subtitle
        onClicked: card.chosen(0)
    }
    ExportFormatRow {
        objectName: "export_format_row_1"
        x: 5
        y: 50
        width: 226
        title: card.rows[1].title
        subtitle: card.rows[1].subtitle
        onClicked: card.chosen(1)
    }
    ExportFormatRow {
        objectName: "export_format_row_2"
        x: 5
        y: 95
        width: 226
        title: card.rows[2].title
        subtitle: card.rows[2].subtitle
        onClicked: card.chosen(2)
    }
    ExportFormatRow {
        objectName: "export_format_row_3"
        x: 5
        y: 142
        width: 226
        title: card.rows[3].title
        subtitle: card.rows[3].subtitle
        onClicked: card.chosen(3)
    }
    Rectangle {
        objectName: "export_menu_divider"
        x: 5
        y: 140
        width: 226
        height: 1
        color: Theme.border
    }
}
