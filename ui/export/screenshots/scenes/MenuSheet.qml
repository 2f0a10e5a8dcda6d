import QtQuick
import Kestraline.Common
import Kestraline.Export

// The export format menu's card on the page background, with room for its shadow.
Rectangle {
    width: 236 + 48
    height: 191 + 48
    color: Theme.background
    ExportFormatCard { x: 24; y: 24 }
}
