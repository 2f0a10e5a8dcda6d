import QtQuick
import Kestraline.Common
import Kestraline.WizardSteps

// One step panel in the Wizard's 340 px column, on the page background. The sheet
// stands in for the Wizard view: it carries the view's names, and the state files
// set them.
Rectangle {
    id: wiz
    property string step: "prepare"

    property real panel_width: 340
    property bool working: false
    property bool ai_busy: false
    property bool bg_remove: true
    property string scene_notice_text: ""
    property bool shape_picked: false
    property bool selected_shape_removed: false
    property bool vector_mode: false
    property bool edit_as_vector: false
    property bool file_has_cut_lines: false
    property bool use_own_cut_lines: true
    property bool cut_from_traced_pixels: true
    property real wizard_step: 2
    property int wizard_job_type: 1
    property bool bleed_available: true
    property bool smart_select_subject_set: false
    property bool show_more_options: false
    property real cut_offset_mm: -1
    property real cut_smooth_mm: 3
    property real cut_bleed_mm: 1
    property real cut_join_mm: 3
    property int cut_mode: 0
    property bool cut_holes: false
    property bool cut_trim: false
    property bool pixel_output: false
    property bool background_kept: false
    property bool job_has_cut_line: true
    property bool job_has_white_ink: false
    property bool job_has_gloss: false
    property bool job_has_bleed: false
    property bool preview_show_artwork: true
    property bool preview_show_cut_line: true
    property bool preview_show_white_ink: true
    property bool preview_show_gloss: true
    property bool preview_show_bleed: true
    signal reset_background_edit()
    signal artwork_object_clicked()
    signal subject_mode()
    signal cut_option_changed()
    signal step_changed()
    signal toggle_vector_mode()
    signal switch_to_advanced()

    width: 352
    height: (loader.item ? loader.item.implicitHeight : 0) + 24
    color: Theme.background

    Loader {
        id: loader
        x: 6
        y: 12
        width: 328
        sourceComponent: wiz.step === "prepare" ? prepare : preview
    }
    Component { id: prepare; PrepareStep { wizard: wiz } }
    Component { id: preview; PreviewStep { wizard: wiz } }
}
