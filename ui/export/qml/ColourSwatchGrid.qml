import QtQuick
import Kestraline.Common
import Kestraline.Export

// The colours of the current result as 20 px swatches, eleven to a row on a 26 by
// 25 px pitch, each with the card's thin border so white and black both show.
// `colours` is the main window's palette (rows with a "colour" role) or a list.
Item {
    id: grid
    objectName: "ColourSwatchGrid"

    property var colours: []
    readonly property int count: swatches.count

    implicitHeight: OutputRules.swatch_grid_height(count)
    height: implicitHeight

    Repeater {
        id: swatches
        model: grid.colours
        delegate: Rectangle {
            objectName: "colour_swatch"
            x: OutputRules.swatch_x(index)
            y: OutputRules.swatch_y(index)
            width: 20
            height: 20
            radius: 5
            color: model.colour !== undefined ? model.colour : model.modelData
            border.width: 1
            border.color: Theme.dark ? "#22ffffff" : "#26000000"
        }
    }
}
