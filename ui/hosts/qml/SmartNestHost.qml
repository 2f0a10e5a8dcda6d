import QtQuick

// Stand-in for the workspace host of the same name until its view is built: it
// fills the space below the header that the main window gives it.
Item {
    objectName: "SmartNestHost"
    property QtObject main_window
    // The view's own way of returning the keyboard focus to the shortcuts.
    property var return_focus: null
}
