import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// "Remove selection": discards the Smart Select subject. Always enabled, neutral
// look, 32 px tall whatever its row's height.
Item {
    id: row

    property QtObject main_window: null
    readonly property Item button: button

    implicitWidth: button.implicitWidth
    implicitHeight: 32
    Layout.minimumWidth: button.implicitWidth
    Layout.preferredWidth: button.implicitWidth
    Layout.minimumHeight: 32
    Layout.maximumHeight: 32

    PushButton {
        id: button
        objectName: "remove_selection"
        x: 0
        y: 0
        width: row.width
        text: "Remove selection"
        onClicked: if (row.main_window) row.main_window.invoke_on_clear_smart_select_subject()
    }
}
