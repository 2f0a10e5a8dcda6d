import QtQuick
import Kestraline.Common

// The cut options that "More options" opens: how the cut goes around the design,
// the join distance of the outer outline, holes, trimming, the original pixels,
// and the way out to the full controls. Rows that do not apply take no place;
// the rest stack 12 px apart.
OptionColumn {
    id: block
    objectName: "cut_options_block"

    property Item prepare: null
    readonly property bool linked: prepare !== null
    readonly property bool own_cut_lines: linked && prepare.file_cut_lines_used
    readonly property bool prints: linked && prepare.wizard_job_type !== 0

    // Which rows exist, by name.
    readonly property var rows_present: ({
        "CutAroundLabel": !own_cut_lines,
        "CutAroundChoice": !own_cut_lines,
        "JoinGapsSetting": linked && prepare.cut_mode === 1 && !own_cut_lines,
        "CutInsideHolesCheck": !own_cut_lines,
        "TrimPrintingCheck": prints && prepare.background_kept,
        "PrintOriginalPixelsCheck": prints && !prepare.smart_select_subject_set
                                    && (!prepare.vector_mode || prepare.edit_as_vector)
    })

    spacing: 12

    Loader {
        objectName: "CutAroundLabel"
        active: block.rows_present.CutAroundLabel
        visible: active
        sourceComponent: Text {
            text: "Cut around"
            font.family: Theme.ui_font
            font.pointSize: Theme.points(Theme.ui_font_size)
            color: Theme.text_secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Loader {
        objectName: "CutAroundChoice"
        active: block.rows_present.CutAroundChoice
        visible: active
        OptionRow.fixed_height: 34
        sourceComponent: SegmentedChoice {
            objectName: "cut_around_choice"
            options: ["Each shape", "Outer outline"]
            track_width: block.width
            link: block.prepare.wizard
            link_property: "cut_mode"
            onOption_chosen: block.prepare.cut_settings_changed()
        }
    }
    Loader {
        objectName: "JoinGapsSetting"
        active: block.rows_present.JoinGapsSetting
        visible: active
        sourceComponent: JoinGapsSetting { prepare: block.prepare }
    }
    Loader {
        objectName: "CutInsideHolesCheck"
        active: block.rows_present.CutInsideHolesCheck
        visible: active
        OptionRow.minimum_floor: 18
        sourceComponent: CheckRow {
            objectName: "cut_holes_check"
            text: "Also cut inside holes"
            link: block.prepare.wizard
            link_property: "cut_holes"
            onRow_toggled: block.prepare.cut_settings_changed()
        }
    }
    Loader {
        objectName: "TrimPrintingCheck"
        active: block.rows_present.TrimPrintingCheck
        visible: active
        OptionRow.minimum_floor: 18
        sourceComponent: CheckRow {
            objectName: "cut_trim_check"
            text: "Trim printing to the cut shapes"
            link: block.prepare.wizard
            link_property: "cut_trim"
            onRow_toggled: block.prepare.cut_settings_changed()
        }
    }
    Loader {
        objectName: "PrintOriginalPixelsCheck"
        active: block.rows_present.PrintOriginalPixelsCheck
        visible: active
        OptionRow.minimum_floor: 18
        sourceComponent: CheckRow {
            objectName: "pixel_output_check"
            text: "Print the original image pixels"
            link: block.prepare.wizard
            link_property: "pixel_output"
            onRow_toggled: block.prepare.pixel_output_toggled()
        }
    }
    PushButton {
        objectName: "OpenFullControls"
        OptionRow.fixed_height: 32
        label: "Open full controls"
        onClicked: if (block.prepare) block.prepare.open_full_controls()
    }
}
