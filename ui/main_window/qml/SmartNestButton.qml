import QtQuick

// Stand-in for the header cell of the same name until its panel is built: it
// reads the main window through `main_window` and takes no space of its own.
Item {
    objectName: "SmartNestButton"
    property QtObject main_window
    implicitWidth: 0
    implicitHeight: 58
}
