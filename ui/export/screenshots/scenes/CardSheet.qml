import QtQuick
import Kestraline.Common
import Kestraline.Export

// The Advanced source card's two contents in a 319 × 160 card, on the sidebar's
// background. The sheet stands in for the main window; the state files set it.
Rectangle {
    id: sheet
    property bool document_open: false
    property bool drop_hover: false
    property var source_image: undefined
    property string source_name_text: "badge-with-a-rather-long-name-for-the-sidebar.png"
    property string source_info_text: "300 × 200 px · PNG · 96 ppi"
    function invoke_on_open_file() {}
    function invoke_on_close_document() {}

    width: 343
    height: 184
    color: Theme.background

    Rectangle {
        x: 12
        y: 12
        width: 319
        height: 160
        radius: 12
        color: sheet.drop_hover ? Theme.accent_tint : Theme.surface
        border.width: sheet.drop_hover ? 2 : 1
        border.color: sheet.drop_hover ? Theme.accent : Theme.border
        Loader {
            active: !sheet.document_open
            visible: active
            sourceComponent: ArtworkDropZone { main_window: sheet }
        }
        Loader {
            active: sheet.document_open
            visible: active
            sourceComponent: LoadedImageActions { main_window: sheet }
        }
    }
}
