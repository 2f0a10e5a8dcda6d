import QtQuick

// Stand-in for the overlay of the same name until its panel is built; it lies
// over the whole window and places its own content.
Item {
    objectName: "AboutBox"
    property QtObject main_window
}
