import QtQuick
import QtQuick.Controls.Basic
import Kestraline.Common

// The Smart Select package page, the last section of the Settings window: the
// package's state, the model and device choice, the running task's progress, the
// notes, the keep-ready switch and the package buttons. It holds no state: each
// element shows a main-window property, each action raises a main-window callback,
// and its choices act at once, whatever Save or Cancel does later.
Column {
    id: section

    required property QtObject main_window
    readonly property QtObject mw: main_window

    readonly property bool busy: mw.ai_package_busy
    readonly property bool installed: mw.ai_package_installed
    readonly property var device_options: ["Automatic", "Graphics card", "Processor"]

    objectName: "SmartSelectSection"
    width: 548
    spacing: 6

    HeadingRow {
        objectName: "smart_select_heading"
        width: parent.width
        heading: "Smart Select"
        status: section.mw.ai_package_status_text
        status_colour: section.mw.ai_package_status_ok ? Theme.success : Theme.text_muted
    }

    // "Model" and "Runs on" share the spare width 2 : 1; neither drop-down is
    // narrower than 160.
    Item {
        id: choice_row
        objectName: "choice_row"
        readonly property real model_preferred: Math.max(160, model_caption.implicitWidth, model_box.implicitWidth)
        readonly property real device_preferred: Math.max(160, device_caption.implicitWidth, device_box.implicitWidth)
        readonly property real spare: Math.max(0, width - 8 - model_preferred - device_preferred)
        width: parent.width
        height: Math.max(model_column.height, device_column.height)

        Column {
            id: model_column
            width: choice_row.model_preferred + choice_row.spare * 2 / 3
            spacing: 2
            Text {
                id: model_caption
                objectName: "model_caption"
                width: parent.width
                text: "Model"
                color: Theme.text_muted
                font.family: Theme.ui_font
                font.pixelSize: 11
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ComboBox {
                id: model_box
                objectName: "model_box"
                width: Math.max(160, parent.width)
                height: Math.max(32, implicitHeight)
                model: section.mw.ai_model_rows
                textRole: "text"
                // A refresh hands in a new list, and the drop-down starts a new list at
                // its first entry: the chosen index is put back once the list is in.
                currentIndex: section.mw.ai_model_index
                onModelChanged: Qt.callLater(model_box.show_chosen)
                function show_chosen() {
                    if (currentIndex !== section.mw.ai_model_index)
                        currentIndex = Qt.binding(() => section.mw.ai_model_index)
                }
                enabled: !section.busy
                font.family: Theme.ui_font
                font.pixelSize: 12
                Accessible.name: "Model"
                onActivated: (index) => {
                    PropertyLink.write(section.mw, "ai_model_index", index)
                    section.mw.invoke_on_ai_model_changed(index)
                }
            }
        }
        Column {
            id: device_column
            x: model_column.width + 8
            width: choice_row.device_preferred + choice_row.spare / 3
            spacing: 2
            Text {
                id: device_caption
                objectName: "device_caption"
                width: parent.width
                text: "Runs on"
                color: Theme.text_muted
                font.family: Theme.ui_font
                font.pixelSize: 11
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ComboBox {
                id: device_box
                objectName: "device_box"
                width: Math.max(160, parent.width)
                height: Math.max(32, implicitHeight)
                model: section.device_options
                currentIndex: section.mw.ai_device_index
                enabled: !section.busy
                font.family: Theme.ui_font
                font.pixelSize: 12
                Accessible.name: "Runs on"
                onActivated: (index) => {
                    PropertyLink.write(section.mw, "ai_device_index", index)
                    section.mw.invoke_on_ai_device_changed(index)
                }
            }
        }
    }

    // The running task: a 6 px track, 4 px, one line of text.
    Loader {
        objectName: "package_progress"
        active: section.busy
        visible: active
        width: parent.width
        sourceComponent: Column {
            objectName: "AiPackageProgress"
            width: 548
            spacing: 4
            FillTrack {
                objectName: "package_track"
                width: parent.width
                progress: section.mw.ai_package_progress
            }
            Text {
                objectName: "package_progress_text"
                width: parent.width
                text: section.mw.ai_package_progress_text
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.text_muted
                font.family: Theme.ui_font
                font.pixelSize: 11
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    HintText {
        objectName: "package_note"
        width: parent.width
        text: section.mw.ai_package_note_text
    }

    Loader {
        objectName: "keep_ready_switch"
        active: section.installed
        visible: active
        width: parent.width
        sourceComponent: CheckRow {
            objectName: "KeepReadySwitch"
            width: 548
            height: Math.max(18, implicitHeight)
            text: "Keep Smart Select ready in the background"
            link: section.mw
            link_property: "smart_select_ready"
            onRow_toggled: section.mw.invoke_on_smart_select_option_changed(checked)
        }
    }
    Loader {
        objectName: "keep_ready_hint"
        active: section.installed
        visible: active
        width: parent.width
        sourceComponent: HintText {
            objectName: "KeepReadyHint"
            width: 548
            text: "Loads the model when Kestraline opens and analyses each photo ahead of time, so Smart Select starts straight away. Uses more memory while Kestraline is open; turn it off on computers with little memory."
        }
    }

    // The package buttons, packed from the left; an absent one takes no room.
    Row {
        objectName: "package_buttons"
        width: parent.width
        height: 32
        spacing: 8
        Loader {
            objectName: "install_cell"
            active: !section.busy
            visible: active
            sourceComponent: PushButton {
                objectName: "install_button"
                label: section.installed ? "Reinstall / repair" : "Install"
                primary: !section.installed
                width: implicitWidth
                onClicked: section.mw.invoke_on_install_ai_package()
            }
        }
        Loader {
            objectName: "cancel_download_cell"
            active: section.busy
            visible: active
            sourceComponent: PushButton {
                objectName: "cancel_download_button"
                label: "Cancel download"
                width: implicitWidth
                onClicked: section.mw.invoke_on_cancel_ai_package()
            }
        }
        Loader {
            objectName: "run_test_cell"
            active: section.installed && !section.busy
            visible: active
            sourceComponent: PushButton {
                objectName: "run_test_button"
                label: "Run test"
                width: implicitWidth
                onClicked: section.mw.invoke_on_test_ai_package()
            }
        }
        Loader {
            objectName: "remove_package_cell"
            active: section.mw.ai_package_folder_exists && !section.busy
            visible: active
            sourceComponent: PushButton {
                objectName: "remove_package_button"
                label: "Remove package"
                danger: true
                width: implicitWidth
                onClicked: section.mw.invoke_on_remove_ai_package()
            }
        }
    }
}
