import QtQuick
import Kestraline.Common

// The Import step: a card inviting a file, the sample offer or the open file's
// name and details, and the reassurance line. It has no drop target of its own:
// the window takes dropped files.
Column {
    id: page

    property bool has_artwork: false
    property bool busy: false
    property string file_name: ""
    property string file_details: ""
    property real column_width: 340
    readonly property real content_width: column_width - 12
    readonly property string choose_button_label: has_artwork ? "Choose another file" : "Choose artwork"
    signal choose_file()
    signal try_sample()

    objectName: "import_page"
    width: content_width
    spacing: 18

    Rectangle {
        id: card
        objectName: "import_card"
        width: page.content_width
        height: card_column.implicitHeight + 48
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        Column {
            id: card_column
            x: 24
            y: 24
            width: page.content_width - 48
            spacing: 18

            IconGlyph {
                objectName: "import_icon"
                width: parent.width
                height: 48
                text: "\ue898"
                font.pixelSize: 36
                color: Theme.accent
                accessible: true
            }
            Text {
                objectName: "import_heading"
                width: parent.width
                text: "Drop your artwork here"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: Theme.ui_font
                font.pointSize: Theme.points(19)
                font.weight: 600
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            HintText {
                objectName: "import_subtitle"
                width: parent.width
                text: "Or choose a file from your computer."
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text_secondary
            }
            PushButton {
                objectName: "choose_button"
                variant: "primary"
                button_height: 42
                ring_height: 48
                width: Math.max(parent.width, Math.max(32, row_preferred_width))
                label: page.choose_button_label
                onClicked: page.choose_file()
            }
            HintText {
                objectName: "formats_note"
                width: parent.width
                text: "Images: JPG, PNG, WebP, BMP, GIF, TIFF, ICO\nArtwork: PDF, PDF-compatible AI, EPS, SVG"
            }
        }
    }

    Loader {
        objectName: "sample_button"
        active: !page.has_artwork && !page.busy
        visible: active
        width: page.content_width
        height: 32
        sourceComponent: PushButton {
            objectName: "sample_push"
            variant: "quiet"
            button_height: 32
            width: Math.max(page.content_width, Math.max(32, row_preferred_width))
            label: "No artwork yet? Try a sample"
            onClicked: page.try_sample()
        }
    }

    Loader {
        objectName: "file_name_line"
        active: page.has_artwork
        visible: active
        width: page.content_width
        sourceComponent: Text {
            width: page.content_width
            text: page.file_name
            wrapMode: Text.WordWrap
            font.family: Theme.ui_font
            font.pointSize: Theme.points(13)
            font.weight: 600
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        objectName: "file_details_line"
        active: page.has_artwork
        visible: active
        width: page.content_width
        sourceComponent: HintText {
            width: page.content_width
            text: page.file_details
        }
    }

    HintText {
        objectName: "import_footnote"
        width: page.content_width
        text: "Your original file stays untouched."
    }
}
