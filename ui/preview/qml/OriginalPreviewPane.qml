import QtQuick
import Kestraline.Preview

// The ORIGINAL pane: the opened source as the program renders it (the main
// window's on_render_preview_a), with the view shared with every other pane and
// clicks reported to on_preview_clicked after the keyboard focus went back to the
// window's shortcuts. Its placeholder shows while nothing is open.
PreviewPane {
    id: pane

    property QtObject main_window
    // The main window's way of giving the keyboard focus back to its shortcuts.
    property var return_focus: null

    objectName: "OriginalPreviewPane"
    has_image: main_window ? main_window.document_open : false
    label: "ORIGINAL"
    info_text: main_window ? main_window.source_dimensions_text : ""
    pick_cursor: main_window ? main_window.bg_remove : false
    backdrop: main_window ? main_window.backdrop : 0
    revision: main_window ? main_window.render_revision : 0
    render_view: (w, h, s, z, px, py, b, r) =>
                 main_window ? main_window.invoke_on_render_preview_a(w, h, s, z, px, py, b) : undefined

    onPoint_clicked: (x, y, w, h, s, control, shift) => {
        if (!pane.main_window)
            return
        if (pane.return_focus)
            pane.return_focus()
        pane.main_window.invoke_on_preview_clicked(x, y, w, h, s, control, shift)
    }

    property ViewLink view_link: ViewLink { pane: pane; main_window: pane.main_window }

    Loader {
        objectName: "PreviewPlaceholder"
        active: !pane.has_image
        visible: active
        width: pane.width
        height: pane.height
        sourceComponent: PreviewPlaceholder {}
    }
}
