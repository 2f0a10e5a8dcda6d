import QtQuick
import Kestraline.Panels

// The sidebar's place of the Smart Select object editor while a session is open:
// one panel, as tall as its content. The sidebar creates it while the window's
// `smart_select_active` holds and places it 14 px in, 291 px wide.
Item {
    id: host

    property QtObject main_window: null
    readonly property Item panel: panel

    implicitWidth: 291
    implicitHeight: panel.implicitHeight

    SmartSelectPanel {
        id: panel
        objectName: "smart_select_panel"
        width: host.width
        height: implicitHeight
        main_window: host.main_window
    }
}
