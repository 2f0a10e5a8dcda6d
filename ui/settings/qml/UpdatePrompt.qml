import QtQuick
import Kestraline.Common
import Kestraline.Settings

// The update prompt: names the offered version, the running one and the download,
// says what installing does, and offers "Later" and "Install and restart". While
// the update downloads and installs, both buttons are faded and refuse input (the
// accessible actions too) and the progress row shows; a failed install shows its
// message in red and lets the user try again.
OverlayCard {
    id: prompt

    required property QtObject main_window
    readonly property QtObject mw: main_window
    // The program's logo as an image address ("" draws nothing in its place).
    property string logo_source: ""

    readonly property bool installing: mw.update_installing
    readonly property string install_label: installing ? "Updating…" : "Install and restart"
    readonly property string notes: mw.update_release_text
    readonly property string status_text: mw.update_progress_text

    objectName: "UpdatePrompt"
    card_width: 520
    content_height: column.implicitHeight

    function dismiss() { prompt.mw.update_prompt_open = false }
    function install() { prompt.mw.invoke_on_install_update() }

    Column {
        id: column
        objectName: "card_column"
        x: 26
        y: 26
        width: 468
        spacing: 14

        // The icon (36 × 36, at the top) and, 12 to its right, the title above the
        // subtitle, centred as a pair when they are lower than the icon.
        Item {
            objectName: "header_row"
            width: parent.width
            height: Math.max(36, titles.implicitHeight)
            Image {
                objectName: "icon"
                width: 36
                height: 36
                source: prompt.logo_source
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(72, 72)
                Accessible.role: Accessible.Graphic
            }
            Column {
                id: titles
                x: 48
                y: (parent.height - implicitHeight) / 2
                width: parent.width - 48
                spacing: 2
                Text {
                    objectName: "update_title"
                    width: parent.width
                    text: "Kestraline " + prompt.mw.update_version_text + " is available"
                    maximumLineCount: 1
                    color: Theme.text
                    font.family: Theme.ui_font
                    font.pixelSize: 16
                    font.weight: 650
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "update_subtitle"
                    width: parent.width
                    text: "You have v" + prompt.mw.version_text + " · download " + prompt.mw.update_details_text
                    wrapMode: Text.WordWrap
                    color: Theme.text_muted
                    font.family: Theme.ui_font
                    font.pointSize: Theme.points(11.5)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Loader {
            objectName: "notes_row"
            active: prompt.notes !== ""
            visible: active
            width: parent.width
            sourceComponent: Text {
                objectName: "UpdateNotesText"
                width: 468
                text: prompt.notes
                wrapMode: Text.WordWrap
                color: Theme.text_secondary
                font.family: Theme.ui_font
                font.pointSize: Theme.points(12.5)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        HintText {
            objectName: "update_paragraph"
            width: parent.width
            font.family: Theme.ui_font
            text: SettingsRules.update_paragraph_text()
        }

        Loader {
            objectName: "progress_row"
            active: prompt.installing
            visible: active
            width: parent.width
            sourceComponent: Column {
                objectName: "UpdateProgress"
                width: 468
                spacing: 6
                FillTrack {
                    objectName: "update_track"
                    width: parent.width
                    progress: prompt.mw.update_progress
                }
                Text {
                    objectName: "update_progress_line"
                    width: parent.width
                    text: SettingsRules.update_progress_text(prompt.mw.update_progress)
                    maximumLineCount: 1
                    color: Theme.text_muted
                    font.family: Theme.ui_font
                    font.pointSize: Theme.points(11.5)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Loader {
            objectName: "status_row"
            active: prompt.status_text !== ""
            visible: active
            width: parent.width
            sourceComponent: Text {
                objectName: "UpdateStatusText"
                width: 468
                text: prompt.status_text
                wrapMode: Text.WordWrap
                color: Theme.danger
                font.family: Theme.ui_font
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // "Later", 8 px, then the install button, ending at the right edge.
        Item {
            objectName: "button_row"
            width: parent.width
            height: 32
            PushButton {
                id: later_button
                objectName: "later_button"
                label: "Later"
                enabled: !prompt.installing
                x: install_button.x - 8 - width
                width: implicitWidth
                onClicked: prompt.dismiss()
            }
            PushButton {
                id: install_button
                objectName: "install_update_button"
                label: prompt.install_label
                primary: true
                enabled: !prompt.installing
                x: parent.width - width
                width: implicitWidth
                onClicked: prompt.install()
            }
        }
    }
}
