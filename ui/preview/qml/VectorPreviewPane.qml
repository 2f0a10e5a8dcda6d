import QtQuick
import Kestraline.Preview

// The VECTOR pane: the traced or prepared result as the program renders it (the
// main window's on_render_preview_b), with the ORIGINAL pane's view and clicks.
// It follows the work on the document through three main-window values:
//   result_ready      busy    notice shown   shows
//   false             false   false          the placeholder
//   false             true    any            the tracing overlay
//   true              true    any            the picture under the updating badge
//   true              false   false          the picture
//   any               false   true           the notice card (over the picture if any)
// The label chip is always on top.
PreviewPane {
    id: pane

    property QtObject main_window
    property var return_focus: null
    // The notice card sizes itself from the main window's width, not the pane's.
    property real window_width: Window.width

    readonly property bool result_ready: main_window ? main_window.result_ready : false
    readonly property bool busy: main_window ? main_window.busy : false
    readonly property bool notice_shown: main_window ? main_window.notice_card.shown : false

    objectName: "VectorPreviewPane"
    has_image: result_ready
    label: "VECTOR"
    info_text: main_window ? main_window.vector_summary_text : ""
    pick_cursor: main_window ? main_window.bg_remove : false
    backdrop: main_window ? main_window.backdrop : 0
    revision: main_window ? main_window.render_revision : 0
    render_view: (w, h, s, z, px, py, b, r) =>
                 main_window ? main_window.invoke_on_render_preview_b(w, h, s, z, px, py, b) : undefined

    onPoint_clicked: (x, y, w, h, s, control, shift) => {
        if (!pane.main_window)
            return
        if (pane.return_focus)
            pane.return_focus()
        pane.main_window.invoke_on_preview_clicked(x, y, w, h, s, control, shift)
    }

    function stop() {
        if (pane.main_window)
            pane.main_window.invoke_on_stop()
    }
    // The overlay's button may hold the keyboard focus and goes with the overlay:
    // after its Cancel the window's shortcuts have the focus again.
    function stop_and_return_focus() {
        pane.stop()
        if (pane.return_focus)
            pane.return_focus()
    }

    property ViewLink view_link: ViewLink { pane: pane; main_window: pane.main_window }

    Loader {
        objectName: "VectorResultPlaceholder"
        active: !pane.result_ready && !pane.busy && !pane.notice_shown
        visible: active
        width: pane.width
        height: pane.height
        sourceComponent: VectorResultPlaceholder {}
    }

    Loader {
        objectName: "TracingOverlay"
        active: pane.busy && !pane.result_ready
        visible: active
        width: pane.width
        height: pane.height
        sourceComponent: TracingOverlay { onCancel: pane.stop_and_return_focus() }
    }

    Loader {
        objectName: "UpdatingBadge"
        active: pane.busy && pane.result_ready
        visible: active
        x: pane.width - 162
        y: 12
        sourceComponent: UpdatingBadge { onCancel: pane.stop() }
    }

    Loader {
        objectName: "PreviewNoticeCard"
        active: pane.notice_shown && !pane.busy
        visible: active
        width: pane.width
        height: pane.height
        sourceComponent: PreviewNoticeCard {
            notice: pane.main_window.notice_card
            window_width: pane.window_width
        }
    }
}
