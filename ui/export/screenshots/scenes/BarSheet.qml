import QtQuick
import Kestraline.Common
import Kestraline.Export

// The Advanced action bar's components in a row as the view places them, the notice bar
// under it and the colour swatches, on the page background. The sheet stands in
// for the main window; the state files set its names.
Rectangle {
    id: mw
    property bool result_ready: true
    property int preview_mode: 0
    property real view_zoom: 1
    property real view_pan_x: 0
    property real view_pan_y: 0
    property string document_notice: ""
    property int colour_count: 0
    readonly property var palette: {
        const base = ["#ffd01c1c", "#ff1c5bd0", "#ffffffff", "#ff101010", "#fff3b65c", "#ff17a06d"]
        const out = []
        for (let i = 0; i < colour_count; ++i)
            out.push(base[i % base.length])
        return out
    }
    function zoom_view(factor) { view_zoom = Math.max(0.1, Math.min(64, view_zoom * factor)) }
    function invoke_on_save_prepared_design() {}
    function invoke_on_send_to_hot_folder() {}
    function invoke_on_save_prepared_design_as() {}
    function invoke_on_reveal_saved_file() {}
    function invoke_on_export_svg() {}
    function invoke_on_export_pdf() {}
    function invoke_on_export_eps() {}
    function invoke_on_export_png() {}
    property bool menu_open: false
    onMenu_openChanged: if (menu_open) buttons.open_export_menu()

    width: 900
    height: 56 + notice.implicitHeight + 20 + grid.height + (menu_open ? 200 : 0)
    color: Theme.background

    OutputZoomGroup { id: zoom; objectName: "zoom"; x: 18; main_window: mw }
    OutputButtons {
        id: buttons
        objectName: "buttons"
        x: mw.width - 18 - implicitWidth
        main_window: mw
    }
    OutputNoticeBar {
        id: notice
        y: 56
        width: mw.width
        visible: mw.document_notice !== ""
        main_window: mw
    }
    ColourSwatchGrid {
        id: grid
        x: 32
        y: 56 + (notice.visible ? notice.implicitHeight : 0) + 10
        width: 291
        colours: mw.palette
    }
}
