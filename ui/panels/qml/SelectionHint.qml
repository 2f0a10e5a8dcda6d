import QtQuick
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Panels

// The note under the Smart Select entry that summarises the mask in force, in the
// shared note style. Display only; its height follows the wrapped summary.
HintText {
    id: hint

    property QtObject main_window: null

    text: main_window ? main_window.smart_select_subject_text : ""
    font.family: Theme.ui_font
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop

    Layout.minimumHeight: Math.ceil(implicitHeight)
    Layout.preferredHeight: Math.ceil(implicitHeight)
}
