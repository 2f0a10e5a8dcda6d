import QtQuick
import Kestraline.Common

// The tinted card shown while the trace is edited as vector artwork: a title, why
// the tracing settings are locked, and "Back to Tracing". The host keeps it while
// the window's `edit_as_vector` holds; the handler's answer drops it.
Rectangle {
    id: banner

    property QtObject main_window: null
    readonly property bool linked: main_window !== null && main_window !== undefined

    implicitWidth: 291
    // 10 px padding, the rows 8 px apart: title, wrapped body, the 32 px button.
    implicitHeight: 10 + title.implicitHeight + 8 + body.implicitHeight + 8 + 32 + 10

    radius: 9
    color: Theme.accent_tint
    border.width: 1
    border.color: Theme.accent
    Accessible.ignored: true

    Text {
        id: title
        objectName: "banner_title"
        x: 10
        y: 10
        width: banner.width - 20
        text: "Editing the trace as vector artwork"
        color: Theme.text
        font.family: Theme.ui_font
        font.pointSize: Theme.points(12.5)
        font.weight: 600
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    HintText {
        id: body
        objectName: "banner_body"
        x: 10
        y: title.y + title.height + 8
        width: banner.width - 20
        text: "These settings made the shapes and are locked while you prepare them. Back to Tracing keeps your background, cut line and ink choices; shapes a retrace changes lose their picks."
    }

    PushButton {
        objectName: "back_to_tracing"
        x: 10
        y: body.y + body.height + 8
        width: Math.max(banner.width - 20, implicitWidth)
        label: "Back to Tracing"
        icon: "\ue72b"
        icon_accessible: true
        onClicked: if (banner.linked) banner.main_window.invoke_on_back_to_tracing()
    }
}
