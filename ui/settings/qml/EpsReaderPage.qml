import QtQuick
import Kestraline.Common
import Kestraline.Settings

// The Ghostscript section of developer runs: which Ghostscript program the EPS
// reader compares against. The path is the main window's; each edit refreshes its
// status at once.
Column {
    id: page

    required property QtObject main_window

    objectName: "EpsReaderPage"
    width: 548
    spacing: 6

    HeadingRow {
        objectName: "ghostscript_heading"
        width: parent.width
        heading: "Ghostscript (development builds: EPS reader comparison)"
        status: page.main_window.settings_ghostscript_status
        status_colour: page.main_window.settings_ghostscript_ok ? Theme.success : Theme.text_muted
    }
    Item {
        objectName: "ghostscript_row"
        width: parent.width
        height: ghostscript_field.height
        FolderField {
            id: ghostscript_field
            objectName: "ghostscript_field"
            main_window: page.main_window
            link_property: "settings_ghostscript"
            accessible_label: "Ghostscript"
            placeholderText: SettingsRules.ghostscript_placeholder_text()
            width: parent.width - 8 - ghostscript_browse.width
            onEdited: page.main_window.invoke_on_ghostscript_path_edited()
        }
        PushButton {
            id: ghostscript_browse
            objectName: "ghostscript_browse"
            label: "Browse…"
            x: parent.width - width
            width: implicitWidth
            onClicked: page.main_window.invoke_on_browse_ghostscript()
        }
    }
    HintText {
        objectName: "ghostscript_note"
        width: parent.width
        text: "Used only when the EPS switch is set to Ghostscript. Customer builds never run it."
    }
}
