import QtQuick
import Kestraline.Common
import Kestraline.SmartSelect

// The Wizard's step for cutting out the subject of a photo: what to do, the status
// line of the AI work with a busy bar while it runs, the Keep/Remove choice of the
// next click on the photo, "Undo last click", the settings the mask will be made
// with, "Cancel" / "Apply mask" and the way to the full controls in Advanced. It
// keeps nothing of its own: every value is the Wizard view's, every action one of
// the view's signals, which the Wizard host forwards to the main window.
Item {
    id: step

    // The Wizard view (its names: ai_busy, smart_select_click_count for the points
    // of all objects, ai_status_text, smart_select_click_mode, cut_smooth_mm,
    // ai_fill_pct, panel_width).
    property var wizard: null
    readonly property bool linked: wizard !== null && wizard !== undefined

    readonly property bool ai_busy: linked && wizard.ai_busy === true
    readonly property int total_points: linked ? wizard.smart_select_click_count : 0
    readonly property bool can_undo: total_points > 0 && !ai_busy
    readonly property bool can_apply: total_points > 0 && !ai_busy
    readonly property int click_mode: linked ? wizard.smart_select_click_mode : 0
    readonly property var click_mode_labels: ["Keep (+)", "Remove (\u2212)"]
    readonly property string status_text: linked ? wizard.ai_status_text : ""
    readonly property string summary_text: linked
        ? SmartSelectTexts.settings_summary(wizard.cut_smooth_mm, wizard.ai_fill_pct)
        : SmartSelectTexts.settings_summary(0, 0)

    // The column's width and the buttons' widths: the full-width buttons grow only
    // for a label that does not fit; "Cancel" keeps its natural width and "Apply
    // mask" takes the rest of its row.
    readonly property real column_width: linked ? wizard.panel_width - 12 : 328
    readonly property real undo_width: Math.max(column_width, undo_button.implicitWidth)
    readonly property real more_options_width: Math.max(column_width, more_options_button.implicitWidth)
    readonly property real cancel_width: cancel_button.implicitWidth
    readonly property real apply_width: Math.max(apply_button.implicitWidth, column_width - 10 - cancel_width)

    // The assistive default actions; a disabled button's does nothing.
    function undo_default_action() { if (can_undo) undo_button.clicked() }
    function cancel_default_action() { cancel_button.clicked() }
    function apply_mask_default_action() { if (can_apply) apply_button.clicked() }
    function more_options_default_action() { more_options_button.clicked() }

    objectName: "wizard_smart_select_step"
    width: column_width
    implicitWidth: Math.max(column_width, undo_width, more_options_width)
    implicitHeight: column.implicitHeight

    Column {
        id: column
        objectName: "smart_select_step_column"
        width: step.column_width
        spacing: 14

        Text {
            objectName: "smart_select_step_title"
            width: column.width
            text: "Select your photo subject"
            wrapMode: Text.WordWrap
            color: Theme.text
            font.family: Theme.ui_font
            font.pointSize: Theme.points(19)
            font.weight: 650
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HintText {
            objectName: "smart_select_step_instruction"
            width: column.width
            text: "Click the subject to keep it. Use Remove to exclude an unwanted area, then Apply mask."
            color: Theme.text_secondary
        }
        HintText {
            objectName: "smart_select_step_status"
            width: column.width
            text: step.status_text
            color: Theme.text_secondary
        }
        Loader {
            objectName: "smart_select_step_busy"
            active: step.ai_busy
            visible: active
            width: column.width
            height: 3
            sourceComponent: IndeterminateProgressBar { width: column.width; height: 3 }
        }
        SegmentedChoice {
            objectName: "smart_select_click_mode"
            width: column.width
            track_width: column.width
            options: step.click_mode_labels
            // Locked while the AI works, so the mode of a click cannot change under it.
            enabled: !step.ai_busy
            link: step.linked ? step.wizard : null
            link_property: "smart_select_click_mode"
        }
        PushButton {
            id: undo_button
            objectName: "undo_last_click_button"
            width: step.undo_width
            label: "Undo last click"
            enabled: step.can_undo
            onClicked: if (step.linked) step.wizard.smart_select_undo()
        }
        HintText {
            objectName: "smart_select_step_summary"
            width: column.width
            text: step.summary_text
        }
        Item {
            objectName: "smart_select_step_button_row"
            width: column.width
            height: 32
            PushButton {
                id: cancel_button
                objectName: "subject_cancel_button"
                width: step.cancel_width
                label: "Cancel"
                onClicked: if (step.linked) step.wizard.smart_select_finish()
            }
            PushButton {
                id: apply_button
                objectName: "apply_mask_button"
                x: step.cancel_width + 10
                width: step.apply_width
                label: "Apply mask"
                variant: "primary"
                enabled: step.can_apply
                onClicked: if (step.linked) step.wizard.smart_select_point()
            }
        }
        PushButton {
            id: more_options_button
            objectName: "more_options_button"
            width: step.more_options_width
            label: "More options in Advanced\u2026"
            onClicked: if (step.linked) step.wizard.switch_to_advanced()
        }
        HintText {
            objectName: "smart_select_step_note"
            width: column.width
            text: "Advanced has all mask, hole-filling, feather and cleanup controls. You can return here with your selection intact."
        }
    }
}
