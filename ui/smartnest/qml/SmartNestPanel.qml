import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.SmartNest

// The Varov Azar workspace. Left, the 300 px settings column: the job queue, the
// roll media, the rotation and search options, and the optimise, stop, export and
// send buttons. Right, the layout column: title and optimiser status, the
// comparison toolbar, the two coupled layout previews, the savings card, the row
// that moves a placed copy, and the footer note.
//
// The panel holds no job state: its host binds what it shows to the main window,
// links what the user types or chooses two-way, and forwards every signal to the
// main-window callback. A signal is raised only after the value it concerns has
// been written into its property.
Rectangle {
    id: panel
    objectName: "SmartNestPanel"

    // Linked two-way with the main window.
    property string nest_width_text: ""
    property string nest_left_margin_text: ""
    property string nest_right_margin_text: ""
    property string nest_end_margin_text: ""
    property string nest_spacing_text: ""
    property int nest_units: 0
    property int nest_media_preset: 0
    property bool nest_quarter_turns: false
    property bool nest_free_angles: false
    property bool nest_show_footprints: false
    property int nest_search_budget: 0
    property int nest_comparison_choice: 0
    property string currency_symbol: ""
    property string nest_media_price_text: ""
    property string nest_layouts_per_month_text: ""
    property int nest_selected_design: 0
    property string nest_copies_text: ""
    property int nest_selected_copy: 0
    property int nest_sample_job: 0

    // Inputs from the main window.
    property string nest_message: ""
    property string nest_queue_message: ""
    property string nest_queue_summary: ""
    property var nest_queue_model: null
    property string nest_editing_design_name: ""
    property bool nest_samples_enabled: false
    property bool nest_optimising: false
    property string nest_optimiser_status: ""
    property bool nest_layout_ready: false
    property bool nest_layout_stale: false
    property var nest_layout_preview: null
    property string nest_layout_length_text: ""
    property string nest_comparison_name: ""
    property var nest_comparison_preview: null
    property string nest_comparison_length_text: ""
    property string nest_layout_lengths_text: ""
    property string nest_media_usage_text: ""
    property string nest_usable_width_text: ""
    property var nest_copy_choices: null
    property int nest_rotation_step: 0
    property string nest_vinyl_saved_text: ""
    property string nest_saving_percent_text: ""
    property string nest_comparison_cost_text: ""
    property string nest_smart_cost_text: ""
    property string nest_saving_per_layout_text: ""
    property string nest_saving_per_month_text: ""
    property string nest_cost_message: ""

    readonly property real sidebar_width: 300
    readonly property real queue_column_width: sidebar_width

    readonly property int design_count: settings_list.queue_repeater.count
    readonly property bool can_optimise: !nest_optimising && design_count > 0
    readonly property bool can_export_layout: nest_layout_ready && !nest_optimising && !nest_layout_stale
    readonly property bool can_send_layout: can_export_layout
    // The selected-copy list and the five adjustment buttons: a copy can be chosen
    // or moved only on a validated layout while no optimisation runs.
    readonly property bool copy_adjust_enabled: nest_layout_ready && !nest_optimising
    readonly property int status_state: NestRules.status_state(nest_optimising, nest_layout_ready, nest_layout_stale)

    // The shared view of the two previews: the first card's, which the second follows.
    property alias layout_zoom: comparison_card.zoom
    property alias layout_pan_x: comparison_card.pan_x
    property alias layout_pan_y: comparison_card.pan_y
    function zoom_out() { comparison_card.zoom = NestRules.zoom_out(comparison_card.zoom) }
    function zoom_in() { comparison_card.zoom = NestRules.zoom_in(comparison_card.zoom) }
    function fit() {
        comparison_card.zoom = 1.0
        comparison_card.pan_x = 0
        comparison_card.pan_y = 0
    }

    signal nest_queue_add()
    signal nest_queue_change()
    signal nest_queue_remove()
    signal nest_queue_refresh()
    signal nest_apply_quantity()
    signal nest_design_selected()
    signal nest_new_job()
    signal open_nest_pdf()
    signal load_nest_samples()
    signal nest_cost_changed()
    signal optimise_nest()
    signal stop_optimise()
    signal nest_status_tick()
    signal nest_layout_choice()
    signal export_nest_pdf()
    signal send_nest_to_hot_folder()
    signal nest_media_changed(int kind)
    signal nest_adjust_copy(real dx, real dy, bool rotate)

    color: Theme.background
    Layout.minimumHeight: Math.max(226, layout_column.implicitHeight) + 32
    Layout.preferredHeight: Layout.minimumHeight

    // The label colour of the panel's state-driven buttons.
    function label_colour(on) { return on ? Theme.text : Theme.text_muted }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 18

        Rectangle {
            id: job_column
            objectName: "JobColumn"
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            radius: 10
            color: Theme.surface

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ScrollView {
                    id: scroll
                    objectName: "JobSettingsScroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 50
                    Layout.preferredHeight: 50
                    clip: true

                    // The list is as tall as the visible area, or its own height when
                    // that is more, and then it scrolls.
                    Flickable {
                        id: settings_flick
                        contentWidth: panel.sidebar_width
                        contentHeight: Math.max(settings_flick.height, settings_list.implicitHeight + 32)
                        boundsBehavior: Flickable.StopAtBounds
                        // Most settings lie below the list's end: Tab shows the one it focuses.
                        property FocusInView focus_in_view: FocusInView { flickable: settings_flick }
                        JobSettingsList {
                            id: settings_list
                            objectName: "JobSettingsList"
                            panel: panel
                            x: 16
                            y: 16
                            width: panel.sidebar_width - 32
                        }
                    }
                }

                Item {
                    objectName: "NestActionsBox"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 176
                    Layout.minimumHeight: 176
                    Layout.maximumHeight: 176

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 8

                        component ActionButton: PushButton {
                            Layout.preferredWidth: Math.max(implicitWidth, 276)
                            variant: "neutral"
                            label_colour: panel.label_colour(enabled)
                        }
                        ActionButton {
                            objectName: "OptimiseButton"
                            label: panel.nest_optimising ? "Optimising\u2026" : "Optimise Layout"
                            enabled: panel.can_optimise
                            onClicked: panel.optimise_nest()
                        }
                        ActionButton {
                            objectName: "StopButton"
                            label: "Stop \u00b7 keep best layout"
                            enabled: panel.nest_optimising
                            onClicked: panel.stop_optimise()
                        }
                        ActionButton {
                            objectName: "ExportBestLayoutButton"
                            label: "Export best layout PDF\u2026"
                            enabled: panel.can_export_layout
                            onClicked: panel.export_nest_pdf()
                        }
                        ActionButton {
                            objectName: "SendToPrintCutButton"
                            icon: "\ue749"
                            label: "Send to Print & Cut folder"
                            enabled: panel.can_send_layout
                            onClicked: panel.send_nest_to_hot_folder()
                        }
                    }
                }
            }
        }

        ColumnLayout {
            id: layout_column
            objectName: "LayoutColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10

            RowLayout {
                objectName: "PanelHeaderRow"
                Layout.fillWidth: true
                spacing: 0
                ColumnLayout {
                    objectName: "PanelTitleBlock"
                    Layout.fillWidth: true
                    spacing: 3
                    NestText {
                        objectName: "PanelTitle"
                        text: "Varov Azar"
                        pixel_size: 26
                        font.weight: 700
                    }
                    NestText {
                        objectName: "PanelSubtitle"
                        Layout.fillWidth: true
                        text: NestRules.subtitle_text(panel.nest_media_usage_text)
                        pixel_size: 12
                        color: Theme.text_secondary
                        wrapMode: Text.WordWrap
                    }
                }
                NestText {
                    objectName: "StatusPill"
                    Layout.alignment: Qt.AlignVCenter
                    text: NestRules.status_text(panel.status_state)
                    pixel_size: 11
                    color: panel.status_state === 0 ? Theme.accent
                         : panel.status_state === 1 ? Theme.warning
                         : panel.status_state === 2 ? Theme.success : Theme.text_muted
                }
            }

            RowLayout {
                objectName: "ViewToolbar"
                Layout.fillWidth: true
                spacing: 8
                ComboBox {
                    objectName: "ComparisonLayoutComboBox"
                    Accessible.role: Accessible.ComboBox
                    // Assistive tools hear the chosen entry and can open the list.
                    property string kl_a11y: "combobox"
                    property string kl_a11y_name: Accessible.name
                    function kl_a11y_press() { if (enabled) popup.open() }
                    Layout.preferredWidth: 220
                    Layout.minimumHeight: Math.max(32, implicitHeight)
                    Layout.alignment: Qt.AlignTop
                    font.family: Theme.ui_font
                    model: ["Conventional Nesting", "Optimised Rectangular", "Varov Azar"]
                    currentIndex: panel.nest_comparison_choice
                    onActivated: (index) => {
                        panel.nest_comparison_choice = index
                        panel.nest_status_tick()
                    }
                }
                CheckBox {
                    objectName: "RectangularFootprintsCheckBox"
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: text
                    Layout.minimumHeight: Math.max(18, implicitHeight)
                    Layout.alignment: Qt.AlignTop
                    font.family: Theme.ui_font
                    text: "Show rectangular footprints"
                    checked: panel.nest_show_footprints
                    onToggled: {
                        panel.nest_show_footprints = checked
                        panel.nest_layout_choice()
                    }
                }
                Item { Layout.fillWidth: true }
                PushButton {
                    objectName: "ZoomOutButton"
                    Layout.alignment: Qt.AlignTop
                    variant: "neutral"
                    label: "\u2212"
                    accessible_label: "Zoom out"
                    onClicked: panel.zoom_out()
                }
                NestText {
                    objectName: "ZoomLevelText"
                    Layout.alignment: Qt.AlignVCenter
                    text: NestRules.zoom_text(comparison_card.zoom)
                    color: Theme.text_secondary
                }
                PushButton {
                    objectName: "ZoomInButton"
                    Layout.alignment: Qt.AlignTop
                    variant: "neutral"
                    label: "+"
                    accessible_label: "Zoom in"
                    onClicked: panel.zoom_in()
                }
                PushButton {
                    objectName: "FitButton"
                    Layout.alignment: Qt.AlignTop
                    variant: "neutral"
                    label: "Fit"
                    onClicked: panel.fit()
                }
            }

            RowLayout {
                objectName: "LayoutPreviewRow"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12
                LayoutPreviewCard {
                    id: comparison_card
                    objectName: "ComparisonPreviewCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    title: panel.nest_comparison_name
                    length_text: panel.nest_comparison_length_text
                    preview: panel.nest_comparison_preview
                    onZoomChanged: nest_card.zoom = zoom
                    onPan_xChanged: nest_card.pan_x = pan_x
                    onPan_yChanged: nest_card.pan_y = pan_y
                }
                LayoutPreviewCard {
                    id: nest_card
                    objectName: "NestPreviewCard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    title: "Varov Azar \u2014 True-Shape Optimisation"
                    accent: true
                    length_text: panel.nest_layout_length_text
                    preview: panel.nest_layout_preview
                    onZoomChanged: comparison_card.zoom = zoom
                    onPan_xChanged: comparison_card.pan_x = pan_x
                    onPan_yChanged: comparison_card.pan_y = pan_y
                }
            }

            SavingsCard {
                objectName: "SavingsCard"
                panel: panel
                Layout.fillWidth: true
                Layout.preferredHeight: 162
                Layout.minimumHeight: 162
                Layout.maximumHeight: 162
            }

            RowLayout {
                objectName: "CopyMoveRow"
                Layout.fillWidth: true
                spacing: 5
                ComboBox {
                    objectName: "SelectedCopyComboBox"
                    Accessible.role: Accessible.ComboBox
                    // Assistive tools hear the chosen entry and can open the list.
                    property string kl_a11y: "combobox"
                    property string kl_a11y_name: Accessible.name
                    function kl_a11y_press() { if (enabled) popup.open() }
                    Layout.fillWidth: true
                    Layout.minimumWidth: 160
                    Layout.minimumHeight: Math.max(32, implicitHeight)
                    Layout.alignment: Qt.AlignTop
                    font.family: Theme.ui_font
                    enabled: panel.copy_adjust_enabled
                    model: panel.nest_copy_choices
                    textRole: "text"
                    currentIndex: panel.nest_selected_copy
                    onActivated: (index) => { panel.nest_selected_copy = index }
                }
                component MoveButton: PushButton {
                    Layout.alignment: Qt.AlignTop
                    variant: "neutral"
                    enabled: panel.copy_adjust_enabled
                    label_colour: panel.label_colour(enabled)
                }
                MoveButton {
                    objectName: "MoveCopyToLeftButton"
                    label: NestRules.move_left_label(panel.nest_units)
                    accessible_label: "Move selected copy left"
                    onClicked: panel.nest_adjust_copy(-1.0, 0.0, false)
                }
                MoveButton {
                    objectName: "MoveCopyToRightButton"
                    label: "\u2192"
                    accessible_label: "Move selected copy right"
                    onClicked: panel.nest_adjust_copy(1.0, 0.0, false)
                }
                MoveButton {
                    objectName: "MoveCopyUpButton"
                    label: "\u2191"
                    accessible_label: "Move selected copy up"
                    onClicked: panel.nest_adjust_copy(0.0, -1.0, false)
                }
                MoveButton {
                    objectName: "MoveCopyDownButton"
                    label: "\u2193"
                    accessible_label: "Move selected copy down"
                    onClicked: panel.nest_adjust_copy(0.0, 1.0, false)
                }
                MoveButton {
                    objectName: "RotateCopyButton"
                    label: NestRules.rotate_label(panel.nest_rotation_step)
                    enabled: panel.copy_adjust_enabled && panel.nest_rotation_step > 0
                    onClicked: panel.nest_adjust_copy(0.0, 0.0, true)
                }
            }

            NestText {
                objectName: "FooterNote"
                Layout.fillWidth: true
                text: NestRules.footer_text(panel.nest_optimiser_status, panel.nest_message)
                pixel_size: 11
                color: Theme.text_secondary
                wrapMode: Text.WordWrap
            }
        }
    }
}
