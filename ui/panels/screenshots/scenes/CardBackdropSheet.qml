import QtQuick
import Kestraline.Common
import Kestraline.Panels

// Colour cards (an unset one shows only its border) and the backdrop strip.
Column {
    spacing: 14
    property int backdrop: 0
    Row {
        spacing: 8
        PanelCard { width: 20; height: 20 }
        PanelCard { width: 20; height: 20; background: "#ffd94444" }
        PanelCard { width: 20; height: 20; background: "#ff17a06d" }
        PanelCard { width: 20; height: 20; background: "#ffffffff" }
        PanelCard { width: 20; height: 20; background: "#ff000000" }
    }
    BackdropChoice {
        objectName: "backdrop"
        link: parent
        link_property: "backdrop"
        // Where the pointer rests for the hovered state: over the white option.
        Item { objectName: "over_white"; x: 34; y: 4; width: 26; height: 26 }
    }
}
