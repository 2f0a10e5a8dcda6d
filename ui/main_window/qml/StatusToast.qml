import QtQuick
import Kestraline.Common

// The transient status message near the bottom of the window. Its size follows the
// message: 32 px wider than the text, at least 24 px from each side of the window,
// at most 760 wide and at least 38 high; its bottom stays 72 px above the window's.
// A click dismisses it by emptying `status_text`.
Item {
    id: toast

    required property QtObject main_window
    property real window_width: parent ? parent.width : 0
    property real window_height: parent ? parent.height : 0

    readonly property string message: main_window.status_text

    objectName: "StatusToast"
    width: Math.min(measure.implicitWidth + 32, window_width - 48, 760)
    height: Math.max(text.implicitHeight + 20, 38)
    x: (window_width - width) / 2
    y: window_height - 72 - height

    // Black at 60 %, 20 px of blur, no offset.
    SoftShadow {
        objectName: "toast_shadow"
        anchors.fill: parent
        radius: 10
        blur: 20
        color: "#99000000"
    }

    Rectangle {
        id: box
        objectName: "toast_box"
        anchors.fill: parent
        radius: 10
        color: Theme.selected_surface
        border.width: 1
        border.color: Theme.border_strong
        Accessible.role: Accessible.StaticText
        Accessible.name: toast.message
    }

    Text {
        id: measure
        visible: false
        text: toast.message
        font: text.font
        textFormat: Text.PlainText
    }

    Text {
        id: text
        objectName: "toast_text"
        x: 16
        y: 10
        width: toast.width - 32
        height: toast.height - 20
        text: toast.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        // A message taller than the window allows is cut off, never elided.
        clip: true
        verticalAlignment: Text.AlignVCenter
        color: Theme.text
        font.family: Theme.text_font
        font.pointSize: Theme.points(12.5)
        Accessible.role: Accessible.StaticText
        Accessible.name: toast.message
    }

    MouseArea {
        objectName: "toast_area"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toast.main_window.status_text = ""
    }
}
