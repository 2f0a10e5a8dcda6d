import QtQuick
import QtQuick.Controls.Basic
import Kestraline.Common
import Kestraline.Export

// The export format menu of the Advanced action bar: SVG, PDF and EPS, a divider,
// then PNG, each row with what the format is for. A row calls the main window's
// export callback of its format; any click, on a row or outside, closes the menu.
Popup {
    id: menu
    objectName: "ExportFormatMenu"

    property QtObject main_window: null

    readonly property var rows: [
        { title: "SVG\u2026", subtitle: "Web, Illustrator, Inkscape", call: "invoke_on_export_svg" },
        { title: "PDF\u2026", subtitle: "Vector print \u00b7 96 px = 1 in", call: "invoke_on_export_pdf" },
        { title: "EPS\u2026", subtitle: "PostScript for RIP / sign software", call: "invoke_on_export_eps" },
        { title: "PNG\u2026", subtitle: "Raster preview at 2\u00d7 source size", call: "invoke_on_export_png" }
    ]

    function choose(index) {
        const window = menu.main_window
        const method = menu.rows[index].call
        // The click that chose closes the menu before the save dialog opens.
        menu.close()
        if (window)
            window[method]()
    }

    width: 236
    height: 191
    padding: 0
    modal: false
    focus: false
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    background: Item {
        // The 20 px soft shadow without offset, as rings fading outwards (plain
        // rectangles draw with every scene-graph backend).
        Repeater {
            model: 10
            delegate: Rectangle {
                required property int index
                readonly property real spread: 1 + index * 2
                x: -spread
                y: -spread
                width: menu.width + 2 * spread
                height: menu.height + 2 * spread
                radius: 10 + spread
                color: Qt.rgba(0, 0, 0, 0.6 * 0.12 * Math.exp(-index / 3.3))
            }
        }
        Rectangle {
            objectName: "export_menu_card"
            anchors.fill: parent
            radius: 10
            color: Theme.control
            border.width: 1
            border.color: Theme.border_strong
        }
    }

    contentItem: Item {
        Repeater {
            model: 3
            ExportFormatRow {
                required property int index
                x: 5
                y: 5 + index * 45
                width: 226
                title: menu.rows[index].title
                subtitle: menu.rows[index].subtitle
                onClicked: menu.choose(index)
            }
        }
        Rectangle {
            objectName: "export_menu_divider"
            x: 5
            y: 140
            width: 226
            height: 1
            color: Theme.border
        }
        ExportFormatRow {
            x: 5
            y: 142
            width: 226
            title: menu.rows[3].title
            subtitle: menu.rows[3].subtitle
            onClicked: menu.choose(3)
        }
    }
}
