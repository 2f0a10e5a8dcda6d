import QtQuick
import Kestraline.Common

// A note row of the step column: its text wrapped at the column's inner width.
Loader {
    id: row
    property string text: ""
    visible: active
    width: 328
    sourceComponent: HintText {
        width: 328
        text: row.text
    }
}
