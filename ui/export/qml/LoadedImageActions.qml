import QtQuick
import Kestraline.Common
import Kestraline.Export

// What the Advanced sidebar's source card shows while a document is open: the
// source image in a rounded frame, its name and details, "Replace" (opens another
// file) and the icon-only "Remove image" (closes the document).
Item {
    id: actions
    objectName: "LoadedImageActions"

    property QtObject main_window: null
    readonly property QtObject mw: main_window

    function call(method) {
        if (actions.mw)
            actions.mw[method]()
    }

    width: 319
    height: 160
    implicitWidth: 319
    implicitHeight: 160

    Rectangle {
        id: frame
        objectName: "source_preview_frame"
        x: 10
        y: 10
        width: actions.width - 20
        height: actions.height - 30 - 32
        radius: 8
        color: Theme.canvas
        clip: true
        SourcePicture {
            objectName: "source_preview_image"
            x: 8
            y: 8
            width: frame.width - 16
            height: frame.height - 16
            image: actions.mw ? actions.mw.source_image : undefined
            Accessible.role: Accessible.Graphic
        }
    }

    Item {
        id: bottom_row
        x: 10
        y: actions.height - 10 - 32
        width: actions.width - 20
        height: 32

        Column {
            objectName: "source_text_column"
            width: Math.max(0, bottom_row.width - replace.width - 32 - 16)
            spacing: 1
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "source_title_line"
                width: parent.width
                text: actions.mw ? actions.mw.source_name_text : ""
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.family: Theme.ui_font
                font.pointSize: Theme.points(12.5)
                font.weight: 600
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "source_info_line"
                width: parent.width
                text: actions.mw ? actions.mw.source_info_text : ""
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text_muted
                font.family: Theme.ui_font
                font.pointSize: Theme.points(11)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        PushButton {
            id: replace
            objectName: "replace_button"
            x: bottom_row.width - 32 - 8 - width
            width: implicitWidth
            label: "Replace"
            onClicked: actions.call("invoke_on_open_file")
        }
        PushButton {
            objectName: "remove_image_button"
            x: bottom_row.width - 32
            width: 32
            icon: "\ue711"
            icon_accessible: true
            accessible_label: "Remove image"
            onClicked: actions.call("invoke_on_close_document")
        }
    }
}
