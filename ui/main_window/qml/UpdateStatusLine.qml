import QtQuick
import QtQuick.Layouts
import Kestraline.Common

// The header's one-line report of the last update check, coloured by its state:
// accent when an update is available, warning when the check failed.
Item {
    id: slot

    property QtObject main_window

    readonly property int update_state: main_window ? main_window.update_state : 0

    objectName: "UpdateStatusLine"
    implicitWidth: Math.ceil(label.implicitWidth)
    implicitHeight: 58
    Layout.minimumWidth: implicitWidth
    Layout.preferredWidth: implicitWidth

    Text {
        id: label
        objectName: "update_text"
        width: slot.width
        y: (58 - height) / 2
        text: slot.main_window ? slot.main_window.update_message : ""
        font.family: Theme.text_font
        font.pointSize: Theme.points(11.5)
        color: slot.update_state === 3 ? Theme.accent
             : slot.update_state === 4 ? Theme.warning : Theme.text_muted
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
