import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The Advanced sidebar's way into Smart Select: "Smart Select…" (or "Edit Smart
// Select…" once a subject exists), enabled while a document is loaded, and, while a
// subject exists, "Remove selection" 8 px to its right. The button takes the rest
// of the row.
Item {
    id: row

    property QtObject main_window: null

    readonly property bool subject_set: main_window ? main_window.smart_select_subject_set === true : false
    readonly property bool removal_present: removal.active

    implicitWidth: entry.implicitWidth + (removal.active && removal.item ? 8 + removal.item.implicitWidth : 0)
    implicitHeight: 32
    Layout.minimumWidth: implicitWidth
    Layout.preferredWidth: implicitWidth
    Layout.minimumHeight: 32
    Layout.maximumHeight: 32

    PushButton {
        id: entry
        objectName: "smart_select_entry"
        x: 0
        y: 0
        width: removal.active && removal.item ? row.width - 8 - removal.item.implicitWidth : row.width
        text: row.subject_set ? "Edit Smart Select…" : "Smart Select…"
        enabled: row.main_window ? row.main_window.document_open === true : false
        onClicked: if (row.main_window) row.main_window.invoke_on_analyse_photo()
    }

    Loader {
        id: removal
        objectName: "removal_cell"
        active: row.subject_set
        visible: active
        x: entry.width + 8
        y: 0
        width: item ? item.implicitWidth : 0
        height: 32
        sourceComponent: SelectionRemovalButton { main_window: row.main_window }
    }
}
