import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestraline.Common
import Kestraline.Wizard

// The Wizard page: step bar, heading and subtitle, the side column with the panel
// of the current step and its notes, the canvas column and the footer. It owns no
// document state: its host binds every value to the main window and forwards every
// signal to the main-window callback of the same meaning.
Rectangle {
    id: view
    objectName: "WizardView"

    // Linked two-way with the main window.
    property bool bg_remove: false
    property real cut_offset_mm: 0
    property real cut_bleed_mm: 0
    property real cut_join_mm: 0
    property real cut_smooth_mm: 0
    property int cut_mode: 0
    property bool cut_holes: false
    property bool cut_trim: false
    property bool pixel_output: false
    property bool use_own_cut_lines: false
    property int smart_select_click_mode: 0
    // The notice of the opened document: the canvas column's card shows it and
    // its Dismiss empties it (also for the Advanced view's notice bar).
    property string document_notice: ""
    property bool preview_show_artwork: true
    property bool preview_show_cut_line: true
    property bool preview_show_white_ink: true
    property bool preview_show_gloss: true
    property bool preview_show_bleed: true
    property real view_zoom: 1
    property real view_pan_x: 0
    property real view_pan_y: 0

    // Inputs from the main window.
    property real wizard_step: 0
    property int wizard_job_type: -1
    property bool job_has_cut_line: false
    property bool job_has_bleed: false
    property bool job_has_gloss: false
    property bool job_has_white_ink: false
    property bool cut_from_traced_pixels: false
    property bool job_ready_to_export: false
    property string wizard_job_summary: ""
    property bool document_loaded: false
    property bool preview_ready: false
    property bool file_has_cut_lines: false
    property bool vector_mode: false
    property bool edit_as_vector: false
    property string source_info_text: ""
    property string scene_notice_text: ""
    property bool shape_picked: false
    property bool selected_shape_removed: false
    property string cut_note_text: ""
    property bool cut_note_flag: false
    property string bleed_note_text: ""
    property bool bleed_available: false
    property bool background_kept: false
    property bool drop_hover: false
    property bool smart_select_active: false
    property bool smart_select_subject_set: false
    property bool ai_busy: false
    property string ai_status_text: ""
    property real ai_fill_pct: 0
    property int smart_select_click_count: 0
    property string print_cut_dir: ""
    property bool print_cut_dir_set: false
    property string nest_editing_design_name: ""
    property string nest_queue_summary: ""
    // The file written last by a save or a send; the Export step shows it.
    property string last_saved_path: ""
    // Inputs the host does not bind yet; their main-window sources are named in
    // the hand-over notes of this module.
    property bool document_ready: document_loaded
    property string canvas_badge_source_text: ""
    property bool busy: false
    // Computed by the host.
    property bool working: false
    // The failure notice's title and message while it is shown, else the check
    // message of the Wizard steps.
    property string wizard_alert_text: ""
    property int preview_key: 0

    // The view's own state.
    readonly property bool back_enabled: WizardRules.back_enabled(wizard_step, working, smart_select_active)
    readonly property color back_label_colour: back_enabled ? Theme.text : Theme.text_muted
    readonly property real panel_width: 340
    readonly property real scroll_area_width: panel_width
    readonly property bool keep_file_cut_lines: file_has_cut_lines && use_own_cut_lines
    readonly property bool canvas_picking: WizardRules.canvas_picking(wizard_step, smart_select_active, bg_remove)
    readonly property bool canvas_image_visible: WizardRules.canvas_image_visible(wizard_step, preview_ready, document_loaded)
    readonly property string canvas_badge_text: canvas_badge_source_text
    readonly property bool render_from_preview: WizardRules.render_from_preview(wizard_step, smart_select_active)
    readonly property var step_labels: ["Import", "Choose a job", "Prepare", "Preview", "Export"]
    readonly property var shown: WizardRules.children(wizard_step, smart_select_active, busy, ai_busy,
                                                      cut_note_text, cut_note_flag,
                                                      cut_bleed_mm, wizard_job_type, wizard_alert_text)
    property bool show_more_options: false
    // Whether the Export step shows its other formats; kept here so the choice
    // survives leaving and re-entering the step.
    property bool other_formats_open: false
    // Physical pixels per logical pixel, as the canvas's clicks report them.
    property real scale_factor: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1

    // The two preview renderers: functions(request) that the host supplies; each
    // returns the image of the main window's renderer.
    property var render_preview_a: null
    property var render_preview_c: null

    // The panels of the Prepare, Preview, Export and Smart Select steps come from
    // their own modules; each reads this view as `wizard`.
    property Component prepare_step: null
    property Component preview_step: null
    property Component export_step: null
    property Component smart_select_step: null

    signal switch_to_advanced()
    signal step_changed()
    signal next_step(int delta)
    signal job_chosen(int job)
    signal open_file()
    signal open_sample()
    signal stop()
    signal preview_clicked(real x, real y, real width, real height, real scale, bool mode, bool shift)
    signal artwork_object_clicked()
    signal reset_background_edit()
    signal cut_option_changed()
    signal toggle_vector_mode()
    signal subject_mode()
    signal smart_select_point()
    signal smart_select_undo()
    signal smart_select_finish()
    signal export_chosen(int format)
    signal send()
    signal add_to_nest_queue()
    signal refresh_nest_queue()
    signal open_smart_nest()

    function fit_view() {
        view_zoom = 1
        view_pan_x = 0
        view_pan_y = 0
    }
    function fit_clicked() { fit_view() }
    function go_back() { next_step(-1) }
    function back_clicked() {
        if (back_enabled)
            go_back()
    }
    // A click on the canvas reaches the main window only where it picks.
    function canvas_clicked(x, y, width, height, scale, control, shift) {
        if (canvas_picking)
            preview_clicked(x, y, width, height, scale, control, shift)
    }
    function render_canvas(request) {
        const renderer = render_from_preview ? render_preview_c : render_preview_a
        return renderer ? renderer(request) : undefined
    }

    // What the main window's layout asks of the page: the rows' heights, 18 apart
    // inside 24 of padding; the body at least the side column's 50 px, or what the
    // canvas column needs without its frame.
    readonly property real header_height: heading.implicitHeight + 5 + subtitle.implicitHeight
    readonly property real canvas_column_minimum: canvas_column.fixed_height
    readonly property real body_minimum: Math.max(50, canvas_column_minimum)
    readonly property real minimum_height: 40 + header_height + body_minimum + 42 + 102

    color: Theme.background
    implicitWidth: 340 + 22 + 48 + canvas_column.minimum_width
    implicitHeight: minimum_height
    Layout.minimumWidth: implicitWidth
    Layout.minimumHeight: minimum_height
    Layout.preferredHeight: minimum_height

    ColumnLayout {
        id: root_column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        // Step bar: the pills share the width beyond their text widths equally.
        Item {
            id: step_bar
            objectName: "step_bar"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.minimumHeight: 40
            Layout.maximumHeight: 40
            readonly property var text_widths: {
                const out = []
                for (let i = 0; i < pills.count; ++i)
                    out.push(pills.itemAt(i) ? pills.itemAt(i).text_width : 0)
                return out
            }
            readonly property var widths: BoxLayout.share(text_widths, width, 10, 0, 0)
            Repeater {
                id: pills
                model: view.step_labels
                WizardStepPill {
                    required property string modelData
                    required index
                    label: modelData
                    wizard_step: view.wizard_step
                    width: step_bar.widths.length > index ? step_bar.widths[index] : text_width
                    x: {
                        let at = 0
                        for (let i = 0; i < index; ++i)
                            at += (step_bar.widths.length > i ? step_bar.widths[i] : 0) + 10
                        return at
                    }
                }
            }
        }

        // Header.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            Text {
                id: heading
                objectName: "wizard_heading"
                Layout.fillWidth: true
                text: WizardRules.heading(view.wizard_step)
                maximumLineCount: 1
                font.family: Theme.ui_font
                font.pointSize: Theme.points(27)
                font.weight: 700
                color: Theme.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: subtitle
                objectName: "wizard_subtitle"
                Layout.fillWidth: true
                text: WizardRules.subtitle(view.wizard_step)
                wrapMode: Text.WordWrap
                font.family: Theme.ui_font
                font.pointSize: Theme.points(13)
                color: Theme.text_secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Body: the side column and the canvas column.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50
            spacing: 22

            ScrollView {
                id: side
                objectName: "side_column"
                Layout.preferredWidth: 340
                Layout.minimumWidth: 340
                Layout.maximumWidth: 340
                Layout.fillHeight: true
                Layout.minimumHeight: 50
                contentWidth: 340
                contentHeight: step_column.implicitHeight
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                clip: true
                // A step's options can run below the column's end: Tab shows the one it focuses.
                property FocusInView focus_in_view: FocusInView { flickable: side.contentItem }

                Column {
                    id: step_column
                    objectName: "step_column"
                    width: 340
                    rightPadding: 12
                    spacing: 14

                    Loader {
                        objectName: "ImportDropZone"
                        active: view.shown.import_drop_zone
                        visible: active
                        sourceComponent: ImportPage {
                            has_artwork: view.document_loaded
                            busy: view.working
                            file_name: view.canvas_badge_source_text
                            file_details: view.source_info_text
                            column_width: view.scroll_area_width
                            onChoose_file: view.open_file()
                            onTry_sample: view.open_sample()
                        }
                    }
                    Loader {
                        objectName: "JobChoicePanel"
                        active: view.shown.job_choice_panel
                        visible: active
                        sourceComponent: JobChoicePanel {
                            wizard_job_type: view.wizard_job_type
                            column_width: view.scroll_area_width
                            onJob_chosen: (kind) => view.job_chosen(kind)
                        }
                    }
                    StepPanel { objectName: "WizardSmartSelectStep"; active: view.shown.smart_select_step; sourceComponent: view.smart_select_step }
                    StepPanel { objectName: "PrepareStep"; active: view.shown.prepare_step; sourceComponent: view.prepare_step }
                    StepPanel { objectName: "PreviewStep"; active: view.shown.preview_step; sourceComponent: view.preview_step }
                    StepPanel { objectName: "ExportStep"; active: view.shown.export_step; sourceComponent: view.export_step }
                    // The note rows: the job summary, the flagged cut-line note, the
                    // bleed note, then (after the busy panel) the alert.
                    NoteRow {
                        objectName: "WizardNoteRow1"
                        active: view.shown.note_row1
                        text: view.wizard_job_summary
                        colour: Theme.text_secondary
                    }
                    NoteRow {
                        objectName: "WizardNoteRow2"
                        active: view.shown.note_row2
                        text: view.cut_note_text
                        colour: Theme.warning
                    }
                    NoteRow {
                        objectName: "WizardNoteRow3"
                        active: view.shown.note_row3
                        text: view.bleed_note_text
                        colour: Theme.warning
                    }
                    Loader {
                        objectName: "WizardBusyPanel"
                        active: view.shown.busy_panel
                        visible: active
                        width: 328
                        sourceComponent: WizardBusyPanel {
                            width: 328
                            smart_select_busy: view.ai_busy
                            onStop_clicked: view.stop()
                        }
                    }
                    NoteRow {
                        objectName: "WizardNoteRow4"
                        active: view.shown.note_row4
                        text: view.wizard_alert_text
                        colour: Theme.danger
                    }
                }
            }

            WizardCanvasColumn {
                id: canvas_column
                objectName: "canvas_column"
                wizard: view
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }

        // Footer.
        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            Layout.preferredHeight: 42
            Layout.maximumHeight: 42
            spacing: 12

            PushButton {
                objectName: "back_button"
                Layout.preferredWidth: 110
                Layout.minimumWidth: 110
                Layout.maximumWidth: 110
                button_height: 42
                ring_height: 48
                label: "Back"
                icon: "\ue72b"
                icon_size: 13
                icon_accessible: true
                enabled: view.back_enabled
                label_colour: view.back_label_colour
                onClicked: view.go_back()
            }
            Item { Layout.fillWidth: true; Layout.preferredHeight: 42 }
            Loader {
                objectName: "WizardNextButton"
                active: view.shown.next_button
                visible: active
                Layout.preferredHeight: 42
                Layout.minimumWidth: 160
                Layout.preferredWidth: item ? Math.max(160, item.row_preferred_width) : 160
                sourceComponent: PushButton {
                    objectName: "next_button"
                    variant: "primary"
                    button_height: 42
                    ring_height: 48
                    label: WizardRules.next_label(view.wizard_step)
                    enabled: WizardRules.next_enabled(view.wizard_step, view.working, view.smart_select_active,
                                                      view.document_ready, view.wizard_job_type,
                                                      view.job_ready_to_export)
                    onClicked: view.next_step(1)
                }
            }
            Loader {
                objectName: "PrepareAnotherFileButton"
                active: view.shown.prepare_another_button
                visible: active
                Layout.preferredHeight: 42
                Layout.minimumWidth: item ? Math.max(32, item.row_preferred_width) : 32
                Layout.preferredWidth: item ? Math.max(32, item.row_preferred_width) : 32
                sourceComponent: PushButton {
                    objectName: "prepare_another_button"
                    button_height: 42
                    ring_height: 48
                    label: "Prepare another file"
                    onClicked: view.open_file()
                }
            }
        }
    }
}
