import QtQuick
import Kestraline.Common
import Kestraline.Panels

// An ink's scope choice at the width of the special inks card (291 px + 26 px of
// indent in the choice itself).
Item {
    width: 317
    height: 72
    property int scope: 0
    property int picked: 0
    property bool picking: false
    ExportScopeChoice {
        objectName: "choice"
        width: 317
        current_index: parent.scope
        picked_count: parent.picked
        picking: parent.picking
    }
    // Where the pointer rests for the hovered state: over "Selected shapes".
    Item { objectName: "over_selected"; x: 26 + 3 + 146; y: 3; width: 130; height: 28 }
}
