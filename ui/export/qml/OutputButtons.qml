import QtQuick
import Kestraline.Common
import Kestraline.Export

// The Advanced action bar's output buttons after the flexible gap: Save SVG (the
// accent button once there is a result), Print & Cut, Export… (the format menu),
// Open, and the icon-only Open output folder, which always works. Its implicit
// width is its width in the bar. It also opens the export format menu whenever
// the view asks for it (`view.export_menu_requested`), under the Export… button,
// closing the one it opened before.
Item {
    id: bar
    objectName: "OutputButtons"

    property QtObject main_window: null
    // The Advanced view: its export_menu_requested opens the menu.
    property QtObject view: null
    readonly property QtObject mw: main_window

    readonly property bool has_output: !!mw && mw.result_ready
    // The menu opened last; a new opening closes it first.
    property var export_menu_handle: null

    function call(method) {
        if (bar.mw)
            bar.mw[method]()
    }
    function request_export_menu() {
        if (bar.view)
            bar.view.export_menu_requested()
        else
            bar.open_export_menu()
    }
    function open_export_menu() {
        if (bar.export_menu_handle) {
            bar.export_menu_handle.close()
            bar.export_menu_handle.destroy()
            bar.export_menu_handle = null
        }
        const menu = menu_component.createObject(export_cell, {
            main_window: bar.mw,
            x: export_button.width - 236,
            y: 50
        })
        bar.export_menu_handle = menu
        menu.open()
    }

    implicitWidth: row.implicitWidth
    implicitHeight: 56

    Component {
        id: menu_component
        ExportFormatMenu {}
    }

    Connections {
        target: bar.view
        ignoreUnknownSignals: true
        function onExport_menu_requested() { bar.open_export_menu() }
    }

    Row {
        id: row
        spacing: 10
        height: 56

        PanelButton {
            objectName: "output_save_svg_button"
            y: 12
            refuse_modifiers: true
            primary: bar.has_output
            icon: "\ue74e"
            label: "Save SVG"
            enabled: bar.has_output
            onClicked: bar.call("invoke_on_save_prepared_design")
        }
        PanelButton {
            objectName: "output_print_and_cut_button"
            y: 12
            refuse_modifiers: true
            icon: "\ue749"
            label: "Print & Cut"
            enabled: bar.has_output
            onClicked: bar.call("invoke_on_send_to_hot_folder")
        }
        Item {
            id: export_cell
            objectName: "output_export_cell"
            width: export_button.width
            height: 56
            PanelButton {
                id: export_button
                objectName: "output_export_button"
                y: 12
                refuse_modifiers: true
                icon: "\uee71"
                label: "Export\u2026"
                enabled: bar.has_output
                onClicked: bar.request_export_menu()
            }
        }
        PanelButton {
            objectName: "output_open_button"
            y: 12
            refuse_modifiers: true
            icon: "\ue8a7"
            label: "Open"
            enabled: bar.has_output
            onClicked: bar.call("invoke_on_save_prepared_design_as")
        }
        PanelButton {
            objectName: "output_open_folder_button"
            y: 12
            width: 34
            refuse_modifiers: true
            icon: "\ue838"
            accessible_label: "Open output folder"
            label_colour: Theme.text
            onClicked: bar.call("invoke_on_reveal_saved_file")
        }
    }
}
