import QtQuick
import Kestraline.Common
import Kestraline.Settings

// The About box: the product and its running version, the tagline, the maker, where
// the third-party notices are, the toolkit's badge and "Close". Only "Close" closes
// it (Escape does not); it lies above the Settings window, which stays open beneath.
OverlayCard {
    id: box

    required property QtObject main_window

    signal close()

    objectName: "AboutBox"
    card_width: 420
    card_padding: 24
    card_border: false
    card_shadow: false
    content_height: column.implicitHeight
    onClose: box.main_window.about_open = false

    Column {
        id: column
        objectName: "card_column"
        x: 24
        y: 24
        width: 372
        spacing: 12

        Text {
            objectName: "version_line"
            width: parent.width
            text: "Kestraline " + box.main_window.version_text
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.ui_font
            font.pixelSize: 18
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "tagline"
            width: parent.width
            text: "Professional Print & Cut Preparation"
            maximumLineCount: 1
            color: Theme.text_secondary
            font.family: Theme.ui_font
            font.pointSize: Theme.points(12.5)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "maker_line"
            width: parent.width
            text: "Made by the Kestraline team."
            maximumLineCount: 1
            color: Theme.text_muted
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "notices_line"
            width: parent.width
            text: "Third-party notices are installed with Kestraline in the ThirdPartyNotices folder."
            wrapMode: Text.WordWrap
            color: Theme.text_muted
            font.family: Theme.ui_font
            font.pointSize: Theme.points(11.5)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The toolkit's own about element: its picture and its line.
        Rectangle {
            objectName: "toolkit_badge"
            width: parent.width
            height: 130
            radius: 10
            color: Theme.control
            border.width: 1
            border.color: Theme.border
            Rectangle {
                objectName: "toolkit_picture"
                x: 16
                y: (parent.height - height) / 2
                width: 56
                height: 56
                radius: 12
                color: Theme.accent
                Accessible.role: Accessible.Graphic
                Accessible.name: "Qt"
                Text {
                    anchors.centerIn: parent
                    text: "Qt"
                    color: "#ffffffff"
                    font.family: Theme.ui_font
                    font.pixelSize: 24
                    font.weight: 700
                }
            }
            Text {
                objectName: "toolkit_text"
                x: 88
                width: parent.width - 88 - 16
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                text: SettingsRules.toolkit_text()
                color: Theme.text_secondary
                font.family: Theme.ui_font
                font.pointSize: Theme.points(11.5)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        PushButton {
            objectName: "close_button"
            label: "Close"
            width: Math.max(372, implicitWidth)
            onClicked: box.close()
        }
    }
}
