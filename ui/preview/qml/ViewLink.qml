import QtQuick

// Links a pane's zoom and pan both ways to the main window's view_zoom,
// view_pan_x and view_pan_y. On creation the main window's values win, so a pane
// made again shows the view that was left; afterwards a change on either side
// reaches the other at once. Every pane linked to the same window moves with it.
QtObject {
    id: link

    property Item pane
    property QtObject main_window

    function pull() {
        if (!link.pane || !link.main_window)
            return
        link.pane.zoom = link.main_window.view_zoom
        link.pane.pan_x = link.main_window.view_pan_x
        link.pane.pan_y = link.main_window.view_pan_y
    }
    onPaneChanged: pull()
    onMain_windowChanged: pull()

    property Connections from_window: Connections {
        target: link.main_window
        ignoreUnknownSignals: true
        function onView_zoomChanged() { if (link.pane) link.pane.zoom = link.main_window.view_zoom }
        function onView_pan_xChanged() { if (link.pane) link.pane.pan_x = link.main_window.view_pan_x }
        function onView_pan_yChanged() { if (link.pane) link.pane.pan_y = link.main_window.view_pan_y }
    }
    property Connections from_pane: Connections {
        target: link.main_window ? link.pane : null
        function onZoomChanged() {
            if (link.main_window.view_zoom !== link.pane.zoom)
                link.main_window.view_zoom = link.pane.zoom
        }
        function onPan_xChanged() {
            if (link.main_window.view_pan_x !== link.pane.pan_x)
                link.main_window.view_pan_x = link.pane.pan_x
        }
        function onPan_yChanged() {
            if (link.main_window.view_pan_y !== link.pane.pan_y)
                link.main_window.view_pan_y = link.pane.pan_y
        }
    }
}
