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

    // The callback of each row, in the card's order.
    readonly property var calls: ["invoke_on_export_svg", "invoke_on_export_pdf", "invoke_on_export_eps",
                                  "invoke_on_export_png"]

    function choose(index) {
        const window = menu.main_window
        const method = menu.calls[index]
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

    background: null
    contentItem: ExportFormatCard {
        onChosen: (index) => menu.choose(index)
    }
}
