import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Advanced
import Kestraline.Common
import Kestraline.Hosts
import Kestraline.Settings
import Kestraline.Wizard

// The main window: the header (logo, title, mode switch, theme switch, status cells,
// the update and settings buttons) above exactly one workspace, and the overlays
// above both. Every panel exists only while its condition holds; what must outlive
// a panel lives in the main window's properties (`mw`).
ApplicationWindow {
    id: root

    required property QtObject mw
    // The C++ side: keyboard rules and the header logo's image.
    required property QtObject glue

    objectName: "main_window"
    title: "Kestraline v" + mw.version_text
    minimumWidth: 1120
    minimumHeight: 720
    width: 1480
    height: 940
    // The largest size is the shown workspace's below the 58 px header row; the
    // header's spacer takes any width, so the workspace alone bounds it.
    readonly property Item workspace: nest_host.item ?? wizard_host.item ?? advanced_host.item
    maximumWidth: window_limit(Math.max(1120, workspace ? workspace.Layout.maximumWidth : Infinity))
    maximumHeight: window_limit(workspace ? 58 + Math.max(workspace.Layout.maximumHeight,
                                                          workspace.Layout.minimumHeight)
                                          : Infinity)
    visible: false
    color: Theme.window_background
    font.family: Theme.text_font
    font.pixelSize: 13

    readonly property var mode_model: ["Wizard", "Advanced"]
    // Follows the mode until a tab is chosen; a choice assigns it.
    property int mode_index: mw.wizard_mode ? 0 : 1
    readonly property bool dark_theme: Theme.dark
    readonly property bool checking_updates: mw.update_state === 1
    readonly property color update_foreground: checking_updates ? Theme.text_muted : Theme.text

    readonly property Item shortcut_scope: shortcut_scope

    // The toolkit's window sizes are whole pixels up to this bound.
    function window_limit(size) { return Math.min(size, 16777215) }

    // Puts the keyboard focus back on the shortcuts, as a programmatic change.
    function return_focus() {
        shortcut_scope.forceActiveFocus(Qt.OtherFocusReason)
    }
    // A request of a hosted view: the callback first, then the focus goes back.
    function forward_request(callback) {
        callback()
        root.return_focus()
    }
    // A click in a preview pane: the focus goes back first, so that the shortcuts
    // already work inside the click's handler.
    function preview_clicked(x, y, width, height, scale, mode, shift) {
        root.return_focus()
        mw.invoke_on_preview_clicked(x, y, width, height, scale, mode, shift)
    }
    function choose_mode(index) {
        root.mode_index = index
        mw.invoke_mode_tab_chosen(index)
    }

    // A plain item rather than a focus scope: focusing a scope hands the focus on to
    // the child that had it last, which would trap Tab at the last header control
    // and keep the shortcuts from getting the focus back.
    Item {
        id: shortcut_scope
        objectName: "shortcut_scope"
        anchors.fill: parent
        focus: true
        activeFocusOnTab: true
        Keys.onPressed: (event) => {
            event.accepted = root.glue.key_pressed(event.key, event.modifiers)
        }

        ColumnLayout {
            id: main_column
            anchors.fill: parent
            spacing: 0

            Rectangle {
                id: header
                objectName: "header"
                Layout.fillWidth: true
                Layout.minimumHeight: 58
                Layout.maximumHeight: 58
                Layout.preferredHeight: 58
                color: Theme.window_background

                Rectangle {
                    objectName: "header_separator"
                    x: 0
                    y: 57
                    width: header.width
                    height: 1
                    color: Theme.border
                }

                RowLayout {
                    id: header_row
                    objectName: "header_row"
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 16
                    spacing: 12

                    Item {
                        objectName: "logo_cell"
                        Layout.preferredWidth: 28
                        Layout.minimumWidth: 28
                        Layout.maximumWidth: 28
                        Layout.fillHeight: true
                        Image {
                            objectName: "logo"
                            y: 15
                            width: 28
                            height: 28
                            source: root.glue.logo_source
                            fillMode: Image.PreserveAspectFit
                            Accessible.role: Accessible.Graphic
                        }
                    }

                    Item {
                        objectName: "title_block"
                        Layout.preferredWidth: title_column.width
                        Layout.minimumWidth: title_column.width
                        Layout.fillHeight: true

                        Column {
                            id: title_column
                            y: (58 - height) / 2
                            spacing: 1

                            Row {
                                id: name_row
                                spacing: 8
                                Text {
                                    id: product_name
                                    objectName: "product_name"
                                    text: "Kestraline"
                                    font.family: Theme.text_font
                                    font.pixelSize: 15
                                    font.weight: 650
                                    color: Theme.text
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                                Item {
                                    width: badge.width
                                    height: Math.max(product_name.height, 18)
                                    Rectangle {
                                        id: badge
                                        objectName: "version_badge"
                                        y: Math.max(parent.height - 18, 0) / 2
                                        width: Math.ceil(badge_text.implicitWidth) + 14
                                        height: 18
                                        radius: 9
                                        border.width: 1
                                        border.color: Theme.border
                                        color: Theme.surface_alt
                                        Text {
                                            id: badge_text
                                            objectName: "version_text"
                                            text: "v" + root.mw.version_text
                                            font.family: Theme.text_font
                                            font.pointSize: Theme.points(10.5)
                                            font.weight: 600
                                            color: Theme.text_secondary
                                            x: (badge.width - width) / 2
                                            y: (18 - height) / 2
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: text
                                        }
                                    }
                                }
                            }
                            Text {
                                objectName: "tagline"
                                text: "Professional Print & Cut Preparation"
                                font.family: Theme.text_font
                                font.pixelSize: 11
                                color: Theme.text_muted
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }

                    Item {
                        objectName: "spacer"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.preferredWidth: 0
                    }

                    Loader {
                        objectName: "smart_nest_button_cell"
                        Layout.fillHeight: true
                        sourceComponent: SmartNestToggleButton { main_window: root.mw }
                    }

                    Item {
                        objectName: "mode_switch_cell"
                        Layout.preferredWidth: 190
                        Layout.minimumWidth: 190
                        Layout.maximumWidth: 190
                        Layout.fillHeight: true
                        SegmentedChoice {
                            id: mode_switch
                            objectName: "mode_switch"
                            y: 12
                            width: 190
                            height: 34
                            track_width: 190
                            options: root.mode_model
                            current_index: root.mode_index
                            onOption_chosen: (index) => root.choose_mode(index)
                        }
                    }

                    Item {
                        objectName: "theme_switch_cell"
                        Layout.preferredWidth: 64
                        Layout.minimumWidth: 64
                        Layout.maximumWidth: 64
                        Layout.fillHeight: true
                        ThemeSwitch {
                            id: theme_switch
                            objectName: "theme_switch"
                            y: 14
                            value: Theme.dark
                            glue: root.glue
                            onChanged: (dark) => root.mw.invoke_on_window_setting_toggled(dark)
                        }
                    }

                    Loader {
                        objectName: "eps_reader_cell"
                        active: root.mw.dev_tools
                        visible: active
                        Layout.preferredWidth: 210
                        Layout.minimumWidth: 210
                        Layout.maximumWidth: 210
                        Layout.fillHeight: true
                        sourceComponent: EpsReaderChoice { main_window: root.mw }
                    }

                    Loader {
                        objectName: "tracing_status_cell"
                        active: !root.mw.wizard_mode || root.mw.busy
                        visible: active
                        Layout.fillHeight: true
                        sourceComponent: TracingStatusLine { main_window: root.mw }
                    }

                    Loader {
                        objectName: "update_status_cell"
                        active: root.mw.update_message !== ""
                        visible: active
                        Layout.fillHeight: true
                        sourceComponent: UpdateStatusLine { main_window: root.mw }
                    }

                    Item {
                        objectName: "update_cell"
                        Layout.preferredWidth: 34
                        Layout.minimumWidth: 34
                        Layout.maximumWidth: 34
                        Layout.fillHeight: true
                        HeaderIconButton {
                            id: update_button
                            objectName: "update_button"
                            y: 13
                            label: "Check for updates"
                            blocked: root.checking_updates
                            glue: root.glue
                            icon: Component {
                                UpdateButtonIcon { foreground: root.update_foreground }
                            }
                            onActivated: root.mw.invoke_check_updates_requested()
                            onAccessible_pressed: root.mw.invoke_update_button_activated()
                        }
                        Loader {
                            objectName: "update_marker"
                            y: 13
                            active: root.mw.update_state === 3
                            visible: active
                            sourceComponent: UpdateAvailableBadge {}
                        }
                    }

                    Item {
                        objectName: "settings_cell"
                        Layout.preferredWidth: 34
                        Layout.minimumWidth: 34
                        Layout.maximumWidth: 34
                        Layout.fillHeight: true
                        HeaderIconButton {
                            id: settings_button
                            objectName: "settings_button"
                            y: 13
                            label: "Settings"
                            glue: root.glue
                            icon: Component { SettingsButtonIcon {} }
                            onActivated: root.mw.invoke_open_settings_requested()
                            onAccessible_pressed: root.mw.invoke_settings_button_activated()
                        }
                    }
                }
            }

            // Exactly one workspace: Varov Azar decides first, then the mode.
            Loader {
                id: nest_host
                objectName: "smart_nest_host"
                active: root.mw.nest_open
                visible: active
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: SmartNestHost {
                    main_window: root.mw
                    return_focus: root.return_focus
                }
            }
            Loader {
                id: wizard_host
                objectName: "wizard_host"
                active: root.mw.wizard_mode && !root.mw.nest_open
                visible: active
                // The host reports the Wizard's size; the loader passes it on.
                Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
                Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
                Layout.preferredWidth: item ? item.Layout.preferredWidth : -1
                Layout.preferredHeight: item ? item.Layout.preferredHeight : -1
                Layout.maximumWidth: item ? item.Layout.maximumWidth : Number.POSITIVE_INFINITY
                Layout.maximumHeight: item ? item.Layout.maximumHeight : Number.POSITIVE_INFINITY
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: WizardHost {
                    main_window: root.mw
                    return_focus: root.return_focus
                }
            }
            Loader {
                id: advanced_host
                objectName: "advanced_host"
                active: !root.mw.wizard_mode && !root.mw.nest_open
                visible: active
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: AdvancedViewHost {
                    main_window: root.mw
                    return_focus: root.return_focus
                }
            }
        }
    }

    // Files dragged onto the window: the hover shows in `drop_hover`, a drop goes to
    // on_file_drag_event with the file's path, whatever is shown.
    WindowFileDrops {
        objectName: "file_drops"
        target: root.mw
    }

    // The overlays, in drawing order: the About box lies over the Settings window,
    // and the status toast over everything. An overlay that goes takes the focus it
    // held with it: the shortcuts get it back.
    Loader {
        objectName: "settings_window"
        anchors.fill: parent
        onActiveChanged: if (!active) root.return_focus()
        active: root.mw.settings_open
        visible: active
        sourceComponent: SettingsWindow { main_window: root.mw }
    }
    Loader {
        objectName: "update_prompt"
        anchors.fill: parent
        onActiveChanged: if (!active) root.return_focus()
        active: root.mw.update_prompt_open
        visible: active
        sourceComponent: UpdatePrompt {
            main_window: root.mw
            logo_source: root.glue.logo_source
        }
    }
    Loader {
        objectName: "about_box"
        anchors.fill: parent
        onActiveChanged: if (!active) root.return_focus()
        active: root.mw.about_open
        visible: active
        sourceComponent: AboutBox { main_window: root.mw }
    }
    Loader {
        objectName: "status_toast"
        // No size of its own: a sized Loader would stretch the toast over it.
        active: root.mw.status_text !== ""
        visible: active
        sourceComponent: StatusToast {
            main_window: root.mw
            window_width: root.width
            window_height: root.height
        }
    }
}
