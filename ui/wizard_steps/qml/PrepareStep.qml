import QtQuick
import QtQuick.Controls.Basic
import Kestraline.Common

// The Wizard's Prepare step: "Remove the background", the conditional rows that
// remove or restore shapes, pick a photo subject, choose the file's own cut lines
// and set the cut-line offset and smoothing, the options toggle and, while more
// options are shown, the cut options block. It keeps no document state: every
// value is read from the Wizard view (`wizard`), the user's choices are written to
// the view's two-way properties, and each change raises the view's callback.
Item {
    id: step
    objectName: "PrepareStepPanel"

    // The Wizard view that hosts the step; the inputs below are its values.
    property QtObject wizard: null
    readonly property bool linked: wizard !== null

    // Rows 14 to 17 and the cut options block after the toggle. The step's own
    // bleed, ink and cut option rows fill them; a test may hand in stand-ins.
    property Component bleed_setting: Component { BleedSetting { prepare: step } }
    property Component bleed_own_cut_lines_note: Component {
        HintText {
            objectName: "bleed_own_cut_lines_note"
            text: "Bleed isn't added to the file's own cut lines: the artwork prints as the file has it. "
                  + "Untick Use the file's own cut lines to add bleed around a new cut line."
        }
    }
    property Component bleed_unavailable_note: Component {
        HintText {
            objectName: "bleed_unavailable_note"
            text: step.bleed_unavailable_text
        }
    }
    property Component white_ink_note: Component { WhiteInkNote {} }
    property Component cut_options: Component { PrepareCutOptions { prepare: step } }

    // Inputs, under the names the rows use.
    readonly property real column_width: linked ? wizard.panel_width : 340
    readonly property real content_width: column_width - 12
    readonly property bool controls_locked: linked && (wizard.working || wizard.ai_busy)
    readonly property bool bg_remove: linked && wizard.bg_remove
    readonly property string background_hint: linked ? wizard.scene_notice_text : ""
    readonly property bool shape_selected: linked && wizard.shape_picked
    readonly property bool selected_shape_removed: linked && wizard.selected_shape_removed
    readonly property bool vector_mode: linked && wizard.vector_mode
    readonly property bool edit_as_vector: linked && wizard.edit_as_vector
    readonly property bool file_has_cut_lines: linked && wizard.file_has_cut_lines
    readonly property bool use_file_cut_lines: linked ? wizard.use_own_cut_lines : true
    readonly property bool file_cut_lines_used: file_has_cut_lines && use_file_cut_lines
    readonly property bool traced_offset_advice: linked && wizard.cut_from_traced_pixels
    readonly property int wizard_job_type: linked ? wizard.wizard_job_type : -1
    readonly property bool bleed_available: linked && wizard.bleed_available
    readonly property bool smart_select_subject_set: linked && wizard.smart_select_subject_set
    readonly property bool show_more_options: linked && wizard.show_more_options
    readonly property real cut_offset_mm: linked ? wizard.cut_offset_mm : 0
    readonly property real cut_smooth_mm: linked ? wizard.cut_smooth_mm : 0
    readonly property real cut_bleed_mm: linked ? wizard.cut_bleed_mm : 0
    readonly property real cut_join_mm: linked ? wizard.cut_join_mm : 0
    readonly property int cut_mode: linked ? wizard.cut_mode : 0
    readonly property bool pixel_output: linked && wizard.pixel_output
    readonly property bool background_kept: linked && wizard.background_kept

    // Why there is no bleed slider: original pixels and subject masks have no
    // outline of their own to spread; anything else needs its background removed
    // or trimming.
    readonly property string bleed_unavailable_text: pixel_output || smart_select_subject_set
        ? "Bleed is unavailable for original photos and subject masks. You can still print and cut them."
        : "Bleed needs a separate artwork outline. Remove the background or use trimming below."

    readonly property string options_label: show_more_options ? "Fewer options" : "More options"
    readonly property string options_glyph: show_more_options ? "\ue70e" : "\ue70d"

    // Which rows exist (rows 1 to 17 and 19 of the column; 18 is the toggle).
    readonly property bool job_is_cut_only: wizard_job_type === 0
    readonly property var rows_present: ({
        "PrepareStepHint": background_hint !== "",
        "ShapeRemoveButton": shape_selected,
        "ShapeClickNote": background_hint === "",
        "PhotoSubjectButton": !vector_mode || edit_as_vector,
        "OwnCutLinesCheck": file_has_cut_lines,
        "OwnCutLinesNote": file_has_cut_lines,
        "CutOffsetHeader": !file_cut_lines_used,
        "CutOffsetSlider": !file_cut_lines_used,
        "CutOffsetNote": !file_cut_lines_used,
        "TracedOffsetAdvice": traced_offset_advice && !file_cut_lines_used,
        "CutSmoothingHeader": !file_cut_lines_used,
        "CutSmoothingSlider": !file_cut_lines_used,
        "CutSmoothingNote": !file_cut_lines_used,
        "BleedSetting": !job_is_cut_only && bleed_available,
        "BleedOwnCutLinesNote": !job_is_cut_only && file_cut_lines_used,
        "BleedUnavailableNote": !job_is_cut_only && !bleed_available && !file_cut_lines_used,
        "WhiteInkNote": wizard_job_type === 2,
        "PrepareCutOptions": show_more_options
    })

    // The callbacks of the Wizard view, each raised after the property it follows
    // has its new value.
    signal background_toggled()
    signal artwork_object_clicked()
    signal photo_subject_clicked()
    signal cut_settings_changed()
    signal pixel_output_toggled()
    signal open_full_controls()
    onBackground_toggled: if (linked) wizard.reset_background_edit()
    onArtwork_object_clicked: if (linked) wizard.artwork_object_clicked()
    onPhoto_subject_clicked: if (linked) wizard.subject_mode()
    onCut_settings_changed: if (linked) wizard.cut_option_changed()
    onPixel_output_toggled: if (linked) wizard.toggle_vector_mode()
    onOpen_full_controls: if (linked) wizard.switch_to_advanced()

    function flip_options() {
        if (linked)
            wizard.show_more_options = !wizard.show_more_options
    }

    width: content_width
    implicitWidth: content_width
    implicitHeight: column.preferred_height

    OptionColumn {
        id: column
        objectName: "prepare_column"
        width: step.content_width
        height: Math.max(step.height, column.preferred_height)
        spacing: 14

        CheckRow {
            objectName: "bg_remove_check"
            OptionRow.minimum_floor: 18
            text: "Remove the background"
            link: step.wizard
            link_property: "bg_remove"
            enabled: !step.controls_locked
            onRow_toggled: step.background_toggled()
        }

        Loader {
            objectName: "PrepareStepHint"
            active: step.rows_present.PrepareStepHint
            visible: active
            sourceComponent: HintText {
                text: step.background_hint
                color: Theme.text_secondary
            }
        }
        Loader {
            objectName: "ShapeRemoveButton"
            active: step.rows_present.ShapeRemoveButton
            visible: active
            OptionRow.fixed_height: 32
            sourceComponent: PushButton {
                objectName: "shape_remove_button"
                label: step.selected_shape_removed ? "Restore selected shape" : "Remove selected shape"
                onClicked: step.artwork_object_clicked()
            }
        }
        Loader {
            objectName: "ShapeClickNote"
            active: step.rows_present.ShapeClickNote
            visible: active
            sourceComponent: HintText { text: "Click a shape in the preview to remove or restore it." }
        }
        Loader {
            objectName: "PhotoSubjectButton"
            active: step.rows_present.PhotoSubjectButton
            visible: active
            OptionRow.fixed_height: 32
            sourceComponent: PushButton {
                objectName: "photo_subject_button"
                icon: "\ue945"
                icon_accessible: true
                label: step.smart_select_subject_set ? "Edit photo subject\u2026" : "Select a photo subject\u2026"
                onClicked: step.photo_subject_clicked()
            }
        }
        Loader {
            objectName: "OwnCutLinesCheck"
            active: step.rows_present.OwnCutLinesCheck
            visible: active
            OptionRow.minimum_floor: 18
            sourceComponent: CheckRow {
                objectName: "own_cut_lines_check"
                text: "Use the file's own cut lines"
                link: step.wizard
                link_property: "use_own_cut_lines"
                enabled: !step.controls_locked
                onRow_toggled: step.cut_settings_changed()
            }
        }
        Loader {
            objectName: "OwnCutLinesNote"
            active: step.rows_present.OwnCutLinesNote
            visible: active
            sourceComponent: HintText {
                text: step.use_file_cut_lines
                      ? "Your file already has cut lines. They are cut exactly as drawn, including perforations. "
                        + "Untick to make a new cut line around the artwork instead."
                      : "A new cut line is made around the artwork, and the file's own cut lines are left out."
            }
        }

        // The cut-line offset: header, slider, note and, for traced images, the advice.
        Loader {
            objectName: "CutOffsetHeader"
            active: step.rows_present.CutOffsetHeader
            visible: active
            sourceComponent: SettingHeader {
                caption: "Cut line offset"
                value_text: MmText.length(step.cut_offset_mm)
            }
        }
        Loader {
            objectName: "CutOffsetSlider"
            active: step.rows_present.CutOffsetSlider
            visible: active
            OptionRow.minimum_floor: 20
            sourceComponent: SettingSlider {
                objectName: "cut_offset_slider"
                from: -5
                to: 5
                link: step.wizard
                link_property: "cut_offset_mm"
                enabled: !step.controls_locked
                onUser_changed: step.cut_settings_changed()
            }
        }
        Loader {
            objectName: "CutOffsetNote"
            active: step.rows_present.CutOffsetNote
            visible: active
            sourceComponent: HintText { text: "Positive adds a border. Negative moves the cut inside the design." }
        }
        Loader {
            objectName: "TracedOffsetAdvice"
            active: step.rows_present.TracedOffsetAdvice
            visible: active
            sourceComponent: TracedOffsetAdvice {}
        }

        // The cut-line smoothing: header ("Off" below 0.05 mm), slider, note.
        Loader {
            objectName: "CutSmoothingHeader"
            active: step.rows_present.CutSmoothingHeader
            visible: active
            sourceComponent: SettingHeader {
                caption: "Cut line smoothing"
                value_text: MmText.smoothing(step.cut_smooth_mm)
            }
        }
        Loader {
            objectName: "CutSmoothingSlider"
            active: step.rows_present.CutSmoothingSlider
            visible: active
            OptionRow.minimum_floor: 20
            sourceComponent: SettingSlider {
                objectName: "cut_smoothing_slider"
                from: 0
                to: 3
                link: step.wizard
                link_property: "cut_smooth_mm"
                enabled: !step.controls_locked
                onUser_changed: step.cut_settings_changed()
            }
        }
        Loader {
            objectName: "CutSmoothingNote"
            active: step.rows_present.CutSmoothingNote
            visible: active
            sourceComponent: HintText {
                text: step.traced_offset_advice
                      ? "Smooths jagged edges from traced pixels. Set to Off to follow the outline exactly."
                      : "Off keeps the cut on your original vector geometry."
            }
        }

        // Rows 14 to 17: the bleed setting, its notes and the white ink note.
        Loader {
            objectName: "BleedSetting"
            active: step.rows_present.BleedSetting && step.bleed_setting !== null
            visible: active
            sourceComponent: step.bleed_setting
        }
        Loader {
            objectName: "BleedOwnCutLinesNote"
            active: step.rows_present.BleedOwnCutLinesNote && step.bleed_own_cut_lines_note !== null
            visible: active
            sourceComponent: step.bleed_own_cut_lines_note
        }
        Loader {
            objectName: "BleedUnavailableNote"
            active: step.rows_present.BleedUnavailableNote && step.bleed_unavailable_note !== null
            visible: active
            sourceComponent: step.bleed_unavailable_note
        }
        Loader {
            objectName: "WhiteInkNote"
            active: step.rows_present.WhiteInkNote && step.white_ink_note !== null
            visible: active
            sourceComponent: step.white_ink_note
        }

        PushButton {
            objectName: "MoreOptionsToggle"
            OptionRow.fixed_height: 32
            variant: "quiet"
            label: step.options_label
            icon: step.options_glyph
            onClicked: step.flip_options()
        }

        Loader {
            objectName: "PrepareCutOptions"
            active: step.rows_present.PrepareCutOptions && step.cut_options !== null
            visible: active
            sourceComponent: step.cut_options
        }
    }
}
